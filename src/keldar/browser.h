// What the browser's handlers share among the files that implement them:
// browser.cpp (dialog procedure, display, navigation), treefill.cpp (filling
// the tree from the server), notify.cpp (progress callbacks and prompts),
// downloads.cpp (download commands) and saveas.cpp (choice of local names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlgplatform.h"
#include "dirlist.h"
#include "keldar.h"

// The browser's own messages.
inline constexpr UINT UM_SHOWDIR = WM_USER + 1;
inline constexpr UINT UM_ENABLECONTROLS = WM_USER + 2;
inline constexpr UINT UM_GETROOT = WM_USER + 3;
inline constexpr UINT UM_NEWSITE = WM_USER + 4;
inline constexpr UINT UM_FETCHFILES = WM_USER + 5;
inline constexpr UINT UM_OPENDIR = WM_USER + 6;
inline constexpr UINT UM_SHOWINFO = WM_USER + 7;

// UM_OPENDIR flags.
inline constexpr WPARAM OPENDIR_REBUILD = 1;
inline constexpr WPARAM OPENDIR_UPDATE = 2;

// Controls of the browser (template 102).
inline constexpr int IDC_DIRLIST = 1001;
inline constexpr int IDC_FILELIST = 1002;
inline constexpr int IDC_REFRESH = 1003;
inline constexpr int IDC_GETALLSUBDIRS = 1013;
inline constexpr int IDC_PROMPT = 1012;
inline constexpr int IDC_APPEND = 1020;
inline constexpr int IDC_CLOSE = 1;
inline constexpr int IDC_CANCELTRANSFER = 2;
inline constexpr int IDC_NEWSITE = 1007;
inline constexpr int IDC_ABOUT = 1019;
inline constexpr int IDC_FETCH = 1008;
inline constexpr int IDC_CURRDIR = 1000;
inline constexpr int IDC_FILENAME = 1004;
inline constexpr int IDC_FILEDETAILS = 1005;
inline constexpr int IDC_SERVER = 1018;

inline constexpr const char* szDirMark = " ->";

// Browser state (browser.cpp).
extern DIR_LIST_PTR dlpCurrent;
// Set when the browser is closed while a fetch, transfer or connection attempt
// waits on the network: the wait has been cancelled and bCancel set. The
// running command must then end at once, sending nothing more and showing no
// message box; the browser closes its socket and ends once it has unwound.
// Stays set once the browser has closed.
extern int16_t bClosing;
extern int16_t nLastList;
extern char szTitle[14];  // "FSP Directory"
extern char szCurrDir[2048];

// The running download command (downloads.cpp), read by the progress callback.
extern uint16_t nFileList[128];  // indexes in the Files list, which may pass 32767
extern int16_t nNumFiles;
extern uint16_t wFileNum;
extern uint16_t wMaxFiles;
extern HWND hWndDownload;

// Download commands (downloads.cpp), called by InteractDlgProc; each returns
// the dialog procedure's result for the message.
BOOL OnFetchCommand(HWND hWnd);                   // WM_COMMAND 1008
BOOL OnFetchFiles(HWND hWnd, WPARAM wParam);      // UM_FETCHFILES
BOOL OnCancelTransfer(HWND hWnd);                 // WM_COMMAND 2
BOOL OnGetAllSubDirsCommand(HWND hWnd);           // WM_COMMAND 1013
BOOL OnAboutCommand(HWND hWnd);                   // WM_COMMAND 1019

// Save-as prompt (saveas.cpp). Non-zero: fetch into szFile; PROMPT_FETCH_ANEW
// when the user agreed to replace the file picked, so it is written anew even
// with append on.
inline constexpr int16_t PROMPT_FETCH_ANEW = 2;
int16_t PromptLocalFile(HWND hWnd, char* szFile, DIR_ENTRY* depEntry, int16_t bPrompt, int16_t bAppend);

// Progress callbacks and prompts (notify.cpp).
int16_t MyGetDirNotify(uint16_t wNotify);
int16_t MyGetFileNotify(uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize);

// Tree filling (treefill.cpp).
int16_t BuildDirList(SOCKET sMe, sockaddr_in* lpsaTo, DIR_ENTRY* depEntry);
void GetAllSubDirs(HWND hWnd, DIR_LIST_PTR dlpList);
// After a BuildDirList that succeeded: tells the user, once for that fetch,
// when the listing lost entries (a full list, or a full tree; during Get All
// Sub Dirs, bWalk set, the walk reports a full tree itself).
void ReportDroppedEntries(HWND hWnd, DIR_ENTRY* depEntry, int16_t bWalk);

// Copies szText into szBuf (cap bytes), shortened when it is longer than nMax
// bytes: its middle is replaced by "..." so that head and tail stay readable,
// and the cuts fall between UTF-8 characters. Returns szBuf.
const char* ShortenMiddle(const char* szText, std::size_t nMax, char* szBuf, std::size_t cap);

// The File Details text of an entry, "%-8ld %s" from its size and the local
// time of tTime without ctime's line feed; a time that cannot be converted
// shows a placeholder (browser.cpp).
void FormatEntryDetails(char* szBuf, std::size_t cap, uint32_t dwSize, int64_t tTime);

// Removes the loaded-directory mark from a list item's text, in place (browser.cpp).
void RemoveArrow(char* szFileName);
