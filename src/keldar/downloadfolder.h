// The folder downloads go into. Chosen on the command line before the
// program starts, it becomes the current folder, where downloads with bare
// names land and where "Save File As..." opens; the folder picked there
// takes its place. It is held by its path, never by what is open: before
// each file the path is entered again, so a folder removed and made again at
// the same path is used, and one that has gone says so. The browser holds
// the path in its state; the command line hands it over as a shell's cd
// does, in PWD.
#pragma once

#include <string>

// The option value that stands for the user's Downloads folder; the desktop
// entry passes it, so that a start from the desktop menu puts downloads there.
inline constexpr const char* szDownloadsValue = "@downloads";

// Makes szValue (a folder, or szDownloadsValue) the current folder, creating
// it when it is missing, and names it in PWD as it was given (a link stays a
// link), made absolute. False with a message for the user in *lpszProblem
// when the folder cannot be used.
bool EnterDownloadFolder(const std::string& szValue, std::string* lpszProblem);
// When no folder is chosen: downloads go into the current folder by its own
// path, whatever PWD the program inherited.
void DownloadIntoCurrentFolder();

// The folder that XDG_DOWNLOAD_DIR names in szText, the contents of a
// user-dirs.dirs file: "$HOME" (or "${HOME}") at its start stands for
// szHome. Empty when the text does not name one. Only an absolute path is
// taken: any other value (relative, empty, not in double quotes, with other
// shell expansions) gives an empty result and says why in *lpszProblem.
std::string DownloadDirFromUserDirs(const std::string& szText, const std::string& szHome, std::string* lpszProblem);

// The download folder's path, szFolder below, is empty when the current
// folder's is unknown.
// Sets szFolder to the current folder when the browser starts: the path PWD
// holds (what EnterDownloadFolder entered) when it names the current folder
// still, else the current folder's own path.
void KeepDownloadFolder(std::string& szFolder);
// The folder of szFile (a path chosen in "Save File As...", relative ones
// from szFolder) becomes the download folder.
void FollowSaveFolder(std::string& szFolder, const char* szFile);
// Enters the download folder by its path; false when it has gone.
bool ReenterDownloadFolder(const std::string& szFolder);
// True when nothing is at the download folder's path any more, or not a folder.
bool DownloadFolderGone(const std::string& szFolder);
