// Choice of the local name for each downloaded file: the user's pick in the
// file-save dialog, or the derived name, or a fresh unique variant of it so
// that no local file is overwritten or wrongly continued.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "browser.h"
#include "downloadfolder.h"
#include "fsp.h"
#include "printdebug.h"
#include "textutil.h"

namespace {

// One filter that matches every file; each text NUL-ended, the list ended by
// another NUL (the literal's own NUL is the fourth).
constexpr char kFilter[22] = "All files (*.*)\0*.*\0\0";
static_assert(sizeof kFilter == 22);

constexpr char kSaveTitle[] = "Save File As...";

// A name is taken when anything has it: a file, a folder, a FIFO, a device,
// or a link, even one that leads nowhere (writing to it would create its
// target, wherever that is).
bool NameTaken(const char* szName) {
    struct stat st {};
    return ::lstat(szName, &st) == 0 || errno != ENOENT;
}

// Something other than a regular file has the name: it is never written to.
bool NotARegularFile(const char* szName) {
    struct stat st {};
    return ::lstat(szName, &st) == 0 && !S_ISREG(st.st_mode);
}

// A regular file that is not the user's own: another user's, or one with
// another name somewhere (a hard link). Its owner, or whoever holds the
// other name, may change it at any time: it is never written to.
bool NotOwnFile(const char* szName) {
    struct stat st {};
    return ::lstat(szName, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid != ::geteuid() || st.st_nlink > 1);
}

// How the local file szName compares with the remote one: 1 when it is its
// start, 0 when not, and -1 when a cancel or a close cut the comparison
// short, which leaves it without an answer. A server that stays silent
// brings the download's time-out prompt.
int16_t CompareWithRemote(const char* szName, DIR_ENTRY* depEntry, FSP_CHECKED_FILE* lpChecked) {
    const int16_t bFits =
        FSP_CheckFile(g_browser.sHost, &g_browser.saHost, szName, depEntry, lpChecked, MyGetFileNotify);
    if (g_browser.bCancel || g_browser.bClosing) return -1;
    return bFits ? 1 : 0;
}

// The dialog asks before replacing when append is off; with append on the
// question comes only when the file picked is not the start of the remote
// one. Either way the user's file is never changed without a Yes.
int16_t AskSaveAs(HWND hWnd, char* szFile, DIR_ENTRY* depEntry, int16_t bAppend, FSP_CHECKED_FILE* lpChecked) {
    for (;;) {
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hWnd;
        ofn.lpstrFilter = kFilter;
        ofn.lpstrFile = szFile;
        ofn.nMaxFile = DL_PATH_MAX;
        ofn.lpstrTitle = kSaveTitle;
        ofn.Flags = OFN_HIDEREADONLY | (bAppend ? DWORD{0} : DWORD{OFN_OVERWRITEPROMPT});
        if (!GetSaveFileName(&ofn)) return 0;
        FollowSaveFolder(szFile);  // the folder chosen is the one for the following files

        const bool bNotRegular = NotARegularFile(szFile);
        if (bNotRegular || NotOwnFile(szFile)) {
            char szText[TEXT_MAX], szShort[TEXT_MAX], szShown[kShownMax];
            BoundedFormat(
                szText, sizeof szText,
                bNotRegular
                    ? "'%s' is not a regular file: Keldar saves only to regular files."
                    : "'%s' belongs to another user or has other names: Keldar saves only to files of your own.",
                ShortenMiddle(ShownText(szFile, szShown, sizeof szShown), sizeof szText - 96, szShort, sizeof szShort));
            MessageBox(hWnd, szText, szAppName, MB_OK | MB_ICONEXCLAMATION);
            continue;  // back to the dialog, where the refused name is offered again
        }
        // A name nothing has is created, never continued: a file that
        // appears there meanwhile was not compared.
        if (!NameTaken(szFile)) return PROMPT_FETCH_NEW;
        if (!bAppend) return 1;

        const int16_t nFits = CompareWithRemote(szFile, depEntry, lpChecked);
        if (nFits < 0) return 0;
        if (nFits) return 1;
        return DlgAskReplace(hWnd, szFile, kSaveTitle) ? PROMPT_FETCH_ANEW : 0;
    }
}

std::size_t CharCount(const char* szText) {
    const std::size_t nLen = std::strlen(szText);
    std::size_t nChars = 0;
    for (std::size_t i = 0; i < nLen; ++nChars) i += Utf8CharLength(szText + i, nLen - i);
    return nChars;
}

// The first free name made of the first 5 characters of the base name and a
// three-digit counter, written into szFile; 0 when all 1000 are taken. With
// append on, a name on the way that already holds a copy of this remote file
// (the second of two remote files with one local name) is continued instead,
// once it is found to be the start of it: fetching it again under yet another
// name would leave the part already there behind.
int16_t FindUniqueName(char* szFile, DIR_ENTRY* depEntry, int16_t bAppend, FSP_CHECKED_FILE* lpChecked) {
    // Parts of an 8.3 name whose characters take up to 4 bytes each.
    char szDrive[5], szDir[119], szBase[8 * 4 + 1], szExt[1 + 3 * 4 + 1];
    char szName[TEXT_MAX];
    lstrcpy(szName, szFile);
    // Only derived 8.3 names come here; anything else is refused, not cut.
    if (!_splitpath(szName, szDrive, szDir, szBase, szExt) || CharCount(szBase) > 8 || CharCount(szExt) > 4) {
        _PRINTDEBUG("PromptLocalFile: Name '%s' is too long for a unique name!\n", szName);
        return 0;
    }
    szBase[Utf8Head(szBase, std::strlen(szBase), 5, sizeof szBase)] = '\0';

    char szNewBase[sizeof szBase + 3];
    for (int i = 0; i <= 999; ++i) {
        BoundedFormat(szNewBase, sizeof szNewBase, "%s%03d", szBase, i);
        _makepath(szName, szDrive, szDir, szNewBase, szExt);
        if (!NameTaken(szName)) {
            BoundedCopy(szFile, DL_PATH_MAX, szName);
            _PRINTDEBUG("PromptLocalFile: Unique name is '%s'\n", szFile);
            return PROMPT_FETCH_NEW;
        }
        if (!bAppend || !FSP_IsLocalCopy(szName, &g_browser.saHost, depEntry)) continue;
        const int16_t nFits = CompareWithRemote(szName, depEntry, lpChecked);
        if (nFits < 0) return 0;
        if (nFits) {
            BoundedCopy(szFile, DL_PATH_MAX, szName);
            _PRINTDEBUG("PromptLocalFile: Copy continued is '%s'\n", szFile);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int16_t PromptLocalFile(HWND hWnd, char* szFile, DIR_ENTRY* depEntry, int16_t bPrompt, int16_t bAppend,
                        FSP_CHECKED_FILE* lpChecked) {
    if (bPrompt) return AskSaveAs(hWnd, szFile, depEntry, bAppend, lpChecked);

    // A local file that holds the start of the remote one is continued
    // under its own name.
    if (!NameTaken(szFile)) return PROMPT_FETCH_NEW;
    if (bAppend) {
        const int16_t nFits = CompareWithRemote(szFile, depEntry, lpChecked);
        if (nFits) return nFits > 0 ? 1 : 0;
    }
    return FindUniqueName(szFile, depEntry, bAppend, lpChecked);
}
