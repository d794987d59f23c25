// The folder downloads go into, chosen on the command line before the
// program starts: it becomes the current folder, where downloads with bare
// names land and where "Save File As..." opens.
#pragma once

#include <string>

// The option value that stands for the user's Downloads folder; the desktop
// entry passes it, so that a start from the desktop menu puts downloads there.
inline constexpr const char* szDownloadsValue = "@downloads";

// Makes szValue (a folder, or szDownloadsValue) the current folder, creating
// it when it is missing. False with a message for the user in *lpszProblem when
// the folder cannot be used.
bool EnterDownloadFolder(const std::string& szValue, std::string* lpszProblem);
