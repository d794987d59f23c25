// What the browser's handlers share among the files that implement them:
// browser.cpp (dialog procedure, display, navigation), browsertext.cpp (its
// shortened paths and the File Details line), treefill.cpp (filling the tree
// from the server), notify.cpp (progress callbacks and prompts), downloads.cpp
// (download commands), saveas.cpp (choice of local names) and donenotice.cpp
// (the desktop notification at the end of a long command).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
inline constexpr int IDC_LONGNAMES = 1021;
inline constexpr int IDC_CLOSE = 1;
inline constexpr int IDC_CANCELTRANSFER = 2;
inline constexpr int IDC_NEWSITE = 1007;
inline constexpr int IDC_ABOUT = 1019;
inline constexpr int IDC_FETCH = 1008;
inline constexpr int IDC_CURRDIR = 1000;
inline constexpr int IDC_FILENAME = 1004;
inline constexpr int IDC_FILEDETAILS = 1005;
inline constexpr int IDC_SERVER = 1018;
inline constexpr int IDC_TRANSFER = 1022;

inline constexpr const char* szDirMark = " ->";
// The browser's title whenever no fetch or transfer runs.
inline constexpr char szTitle[] = "FSP Directory";

// Bytes of a formatted title, message or list item. Each function that
// formats one has its own buffer of this size: handlers run nested inside
// network waits, and a shared buffer would let one overwrite its caller's text.
inline constexpr std::size_t TEXT_MAX = 400;

// Where the browser is in its life. Idle: commands may start. Connecting:
// FSP_Connect runs (it may wait on a name lookup with the controls enabled).
// Busy: a fetch or transfer runs, with the controls disabled (UM_ENABLECONTROLS
// moves between Idle and Busy). Closing: the browser was closed while a fetch,
// transfer or connection attempt waited on the network; the wait has been
// cancelled and bCancel set, and the running command must end at once,
// sending nothing more and showing no message box; the browser closes its
// socket and ends once it has unwound. Closed: the close has been carried
// out (socket closed, dialog ended, quit posted); nothing starts any more.
enum class BrowserPhase { Idle, Connecting, Busy, Closing, Closed };

// What the Transfer line knows of the running download command
// (transferline.cpp): progress samples of the last few seconds, one from
// before them, and the command's totals.
struct TRANSFER_SAMPLE {
    uint64_t qwMs;
    uint64_t qwPos;
};
inline constexpr std::size_t TRANSFER_SAMPLES = 22;
struct TRANSFER_LINE {
    // The file being fetched.
    bool bFile = false;
    uint32_t dwFrom = 0;  // what the local file held before its transfer
    uint32_t dwPos = 0;   // where the transfer is
    uint64_t qwStartMs = 0;
    uint64_t qwProgressMs = 0;  // when the last block came (or the transfer began)
    uint64_t qwLastMs = 0;      // when the transfer last told anything
    uint64_t qwShownMs = 0;     // when the line was last set
    bool bSilent = false;       // the line says the server is not answering
    TRANSFER_SAMPLE samples[TRANSFER_SAMPLES]{};
    std::size_t nFirst = 0;
    std::size_t nCount = 0;
    // The command so far.
    bool bAny = false;  // a file's transfer has begun
    uint64_t qwBytes = 0;
    uint64_t qwMs = 0;
};

// The browser's connection, its tree and the running fetch or transfer.
// Written by the browser and its commands, read by the progress callbacks
// and at shutdown. Whoever creates the browser owns one (the program: WinMain)
// and hands it over as CreateDialogParam's lParam; the browser keeps it with
// its window, and every helper gets it as a parameter.
struct BROWSER_STATE {
    // The chosen server, the host dialog's answer, filled by each New Site.
    HOST_CHOICE host;
    // The connection: the socket (INVALID_SOCKET when not connected) and the
    // server's address, both made by FSP_Connect.
    SOCKET sHost = INVALID_SOCKET;
    sockaddr_in saHost{};

    // The tree: its root list (owner of the whole tree, none when there is no
    // tree) and the list on show (none before the first root fetch and
    // whenever its list has been destroyed), with its path.
    DIR_LIST_PTR dlpRoot = nullptr;
    DIR_LIST_PTR dlpCurrent = nullptr;
    char szCurrDir[DL_PATH_MAX] = "";
    // Path of the directory being fetched.
    char szFullDir[DL_PATH_MAX] = "";
    // The list (IDC_DIRLIST, IDC_FILELIST) that last had the focus; 0 until one has.
    int16_t nLastList = 0;
    // The download folder's path (downloadfolder.h): the current folder when
    // the browser starts, then the folder last chosen in "Save File As...".
    std::string szDownloadFolder;

    // Set by Cancel Transfer; cleared when a fetch or a file starts.
    int16_t bCancel = 0;
    BrowserPhase phase = BrowserPhase::Idle;

    // The running download command, read by the progress callback: the
    // number of the file being fetched (from 1), the files in the command (a
    // list holds at most 65,535 items), and the window whose title shows the
    // progress.
    uint16_t wFileNum = 0;
    uint16_t wMaxFiles = 0;
    HWND hWndDownload = nullptr;
    // The Transfer line of the running download command.
    TRANSFER_LINE transfer;

    // The dialog's own bookkeeping. Nesting depth of InteractDlgProc: a
    // deferred close is finished when the outermost call returns.
    int nDepth = 0;
    // A list that a display wanted focused while the controls were disabled
    // (a disabled control cannot take the focus): focused when they come back.
    int nPendingFocus = 0;
};

// Closing or closed: the running command ends quietly, nothing new starts.
inline bool IsClosing(const BROWSER_STATE& browser) {
    return browser.phase == BrowserPhase::Closing || browser.phase == BrowserPhase::Closed;
}

// The state a browser window keeps (nullptr once the window is gone, and for
// a browser created without one).
BROWSER_STATE* BrowserOf(HWND hWnd);

// Releases what the browser state holds (the socket, the tree) and gives it
// its initial values, the nesting depth apart: the state of a browser that
// has just been created. Called when the browser is created and by its owner
// when it is done with it.
void ResetBrowserState(BROWSER_STATE& browser);

// Download commands (downloads.cpp), called by InteractDlgProc; each returns
// the dialog procedure's result for the message.
BOOL OnFetchCommand(BROWSER_STATE& browser, HWND hWnd);               // WM_COMMAND IDC_FETCH
BOOL OnFetchFiles(BROWSER_STATE& browser, HWND hWnd, WPARAM wParam);  // UM_FETCHFILES
BOOL OnCancelTransfer(BROWSER_STATE& browser, HWND hWnd);             // WM_COMMAND IDC_CANCELTRANSFER
BOOL OnGetAllSubDirsCommand(BROWSER_STATE& browser, HWND hWnd);       // WM_COMMAND IDC_GETALLSUBDIRS
BOOL OnAboutCommand(HWND hWnd);                                       // WM_COMMAND IDC_ABOUT

// One file of a download command. The download loop fills in the entry
// and the name derived from its remote name; PromptLocalFile decides the
// rest: the local name (the derived one, the user's pick or a unique
// variant), how the file is written, and, for a file continued, which file
// the comparison found fit, for the download to make sure it still is.
struct DOWNLOAD_FILE {
    DIR_ENTRY* depEntry = nullptr;
    char szDerived[DL_PATH_MAX] = "";
    char szLocal[DL_PATH_MAX] = "";
    // Continue only after a comparison found the file fit; NewOnly when no
    // file had the name; Anew when the user agreed to replace the file.
    FspCreate create = FspCreate::NewOnly;
    std::optional<FSP_CHECKED_FILE> checked;  // with Continue only
};

// Save-as prompt (saveas.cpp): non-zero to fetch file as it now says, 0 to
// skip it. bLongNames: the derived name is a long name, and a unique one is
// made the long way (name (1).ext); otherwise it is an 8.3 name (READM000).
int16_t PromptLocalFile(BROWSER_STATE& browser, HWND hWnd, DOWNLOAD_FILE& file, int16_t bPrompt, int16_t bAppend,
                        int16_t bLongNames);

// Progress callbacks and prompts (notify.cpp), handed to the retrievals
// bound to the browser's state.
int16_t MyGetDirNotify(BROWSER_STATE& browser, uint16_t wNotify);
int16_t MyGetFileNotify(BROWSER_STATE& browser, uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize);
// The two callbacks bound to browser, as the retrievals take them; browser
// must outlive the retrieval.
GD_NOTIFY_PROC DirNotifyOf(BROWSER_STATE& browser);
GF_NOTIFY_PROC FileNotifyOf(BROWSER_STATE& browser);

// The Information box's Transfer line (transferline.cpp), on the clock of
// NET_NowMs. A download command starts and ends it; the download loop tells
// what the local file holds before each transfer (TransferFileFrom) and ends
// each file when FSP_GetFile returns (TransferFileEnd, at the transfer's
// last word); the progress callback tells the rest.
// Each takes the browser's TRANSFER_LINE.
void TransferCommandStart(TRANSFER_LINE& line, HWND hWnd);
void TransferFileFrom(TRANSFER_LINE& line, uint32_t dwFrom);
void TransferFileStart(TRANSFER_LINE& line, HWND hWnd);                                  // NOTIFY_INIT
void TransferProgress(TRANSFER_LINE& line, HWND hWnd, uint32_t dwPos, uint32_t dwSize);  // NOTIFY_UPDATE
void TransferWaiting(TRANSFER_LINE& line, HWND hWnd);                                    // NOTIFY_WAITING
void TransferFileDone(TRANSFER_LINE& line);                                              // NOTIFY_DONE, NOTIFY_ERROR
void TransferFileEnd(TRANSFER_LINE& line);
void TransferCommandEnd(TRANSFER_LINE& line, HWND hWnd);
// Empties the line and forgets the command (a new site).
void TransferLineClear(TRANSFER_LINE& line, HWND hWnd);

// The line's texts, each into szBuf (nCap bytes). A byte count in B below
// 1 KB, else in KB, MB, GB or TB (1024 each): tenths below 100, whole above
// ("512 B", "1.2 MB", "345 KB").
void FormatByteCount(char* szBuf, std::size_t nCap, uint64_t qwBytes);
// "0:42", "12:05", "1:02:03".
void FormatClock(char* szBuf, std::size_t nCap, uint64_t qwSeconds);
// "1.2 MB/s, 0:42 left"; the rate alone when nothing is known of the rest
// (nBytesLeft < 0) or nothing moves.
void FormatRateLine(char* szBuf, std::size_t nCap, uint64_t qwBytesPerSecond, int64_t nBytesLeft);
// "Not answering, trying again (12 s)".
void FormatSilenceLine(char* szBuf, std::size_t nCap, uint64_t qwSilentMs);
// "1.5 MB in 0:12, 128 KB/s"; without the rate when no time has passed.
void FormatSummaryLine(char* szBuf, std::size_t nCap, uint64_t qwBytes, uint64_t qwMs);

// Tree filling (treefill.cpp). hWnd is the browser, whose instance the
// progress callback is made for. *lpwDropped, when given, receives why the
// listing lost entries (GD_COMPLETE when it lost none, or when nothing was
// fetched).
int16_t BuildDirList(BROWSER_STATE& browser, HWND hWnd, SOCKET sMe, sockaddr_in* lpsaTo, DIR_ENTRY* depEntry,
                     uint16_t* lpwDropped = nullptr);
void GetAllSubDirs(BROWSER_STATE& browser, HWND hWnd, DIR_LIST_PTR dlpList);
// A directory entry whose path is no longer than the path of the list that
// holds it (an empty name, say) names that list or one above it, not a
// directory of its own: it is never fetched, so the tree never holds a copy
// of itself. *lpdlpSame, when given, receives the list of the tree that has
// that path, or null.
bool PathLoopsBack(DIR_ENTRY* depEntry, DIR_LIST_PTR* lpdlpSame);
// After a BuildDirList that succeeded: tells the user, once for that fetch,
// when the listing lost entries, wWhy as BuildDirList gave it (a full list,
// or a full tree; during Get All Sub Dirs, bWalk set, the walk reports a
// full tree itself).
void ReportDroppedEntries(const BROWSER_STATE& browser, HWND hWnd, DIR_ENTRY* depEntry, uint16_t wWhy, int16_t bWalk);

// Desktop notifications at the end of a download command and of Get All Sub
// Dirs (donenotice.cpp): sent only when the command ran for more than 10
// seconds by NET_NowMs() since qwStartMs and the browser is not the active
// window, and never while it closes. NotifyListingDone says whether every
// directory below dlpList, the list on show, got listed; after a cancel none
// is sent. Both are called before the browser's controls are enabled again.
void NotifyFetchDone(const BROWSER_STATE& browser, HWND hWnd, uint64_t qwStartMs, int nFetched, int nFailed);
void NotifyListingDone(const BROWSER_STATE& browser, HWND hWnd, uint64_t qwStartMs, DIR_LIST_PTR dlpList);

// The browser's texts (browsertext.cpp). Copies szText into szBuf (nCap
// bytes), shortened when it is longer than nMax bytes: its middle is replaced
// by "..." so that head and tail stay readable, and the cuts fall between
// UTF-8 characters. Returns szBuf.
const char* ShortenMiddle(const char* szText, std::size_t nMax, char* szBuf, std::size_t nCap);

// The File Details text of an entry, "%-8ld %s" from its size and the local
// time of tTime without ctime's line feed; a time that cannot be converted
// shows a placeholder.
void FormatEntryDetails(char* szBuf, std::size_t nCap, uint32_t dwSize, int64_t tTime);

// szText as the window shows it, into szBuf (nCap bytes): control characters
// and the marks that reorder text as visible escapes ("\n", "\x1b",
// "\u202e"), so a name from the server shows on one line and in its own
// order. Only for showing: requests use the name as the server gave it.
// Returns szBuf.
const char* ShownText(const char* szText, char* szBuf, std::size_t nCap);
// Room for any text of DL_PATH_MAX bytes once shown: an escape is four bytes
// for one.
inline constexpr std::size_t kShownMax = 4 * DL_PATH_MAX;

// szBefore, szPath (as shown) and szAfter into szBuf (nCap bytes), the path
// shortened in its middle so that the whole text fits.
void FormatWithPath(char* szBuf, std::size_t nCap, const char* szBefore, const char* szPath, const char* szAfter);

// The text of item nIndex of list box nId into szBuf (nCap bytes); false
// when there is no such item or its text does not fit (browser.cpp).
bool GetItemText(HWND hWnd, int nId, LRESULT nIndex, char* szBuf, std::size_t nCap);
