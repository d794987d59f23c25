// Choice of the local name for each downloaded file: the user's pick in the
// file-save dialog, or the derived name, or a fresh unique variant of it so
// that no local file is overwritten or wrongly continued.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
int16_t CompareWithRemote(BROWSER_STATE& browser, const char* szName, DIR_ENTRY* depEntry, FSP_CHECKED_FILE& checked) {
    const int16_t bFits =
        FSP_CheckFile(browser.sHost, &browser.saHost, szName, depEntry, checked, FileNotifyOf(browser));
    if (browser.bCancel || IsClosing(browser)) return -1;
    return bFits ? 1 : 0;
}

// The decisions, kept in file; each gives the prompt's answer to go on.
int16_t FetchAs(DOWNLOAD_FILE& file, FspCreate create) {
    file.create = create;
    file.checked.reset();
    return 1;
}
int16_t ContinueChecked(DOWNLOAD_FILE& file, const FSP_CHECKED_FILE& checked) {
    file.create = FspCreate::Continue;
    file.checked = checked;
    return 1;
}

// The dialog asks before replacing when append is off; with append on the
// question comes only when the file picked is not the start of the remote
// one. Either way the user's file is never changed without a Yes.
int16_t AskSaveAs(BROWSER_STATE& browser, HWND hWnd, DOWNLOAD_FILE& file, int16_t bAppend) {
    char* szFile = file.szLocal;
    for (;;) {
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hWnd;
        ofn.lpstrFilter = kFilter;
        ofn.lpstrFile = szFile;
        ofn.nMaxFile = sizeof file.szLocal;
        ofn.lpstrTitle = kSaveTitle;
        ofn.Flags = OFN_HIDEREADONLY | (bAppend ? DWORD{0} : DWORD{OFN_OVERWRITEPROMPT});
        if (!GetSaveFileName(&ofn)) return 0;
        FollowSaveFolder(browser.szDownloadFolder, szFile);  // the folder chosen is the one for the following files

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
        if (!NameTaken(szFile)) return FetchAs(file, FspCreate::NewOnly);
        if (!bAppend) return FetchAs(file, FspCreate::Anew);

        FSP_CHECKED_FILE checked;
        const int16_t nFits = CompareWithRemote(browser, szFile, file.depEntry, checked);
        if (nFits < 0) return 0;
        if (nFits) return ContinueChecked(file, checked);
        return DlgAskReplace(hWnd, szFile, kSaveTitle) ? FetchAs(file, FspCreate::Anew) : 0;
    }
}

std::size_t CharCount(const char* szText) {
    const std::size_t nLen = std::strlen(szText);
    std::size_t nChars = 0;
    for (std::size_t i = 0; i < nLen; ++nChars) i += Utf8CharLength(szText + i, nLen - i);
    return nChars;
}

// How the candidates for a unique name are made from a taken name.
struct UNIQUE_FORM {
    char szDrive[5];
    char szDir[DL_PATH_MAX];
    char szBase[DL_PATH_MAX];  // cut to what every candidate keeps of it (8.3)
    char szExt[DL_PATH_MAX];   // with its dot, or empty
    bool bLong;
    int nFirst, nLast;  // the counter's range
};

// The 8.3 form: the first 5 characters of the base name and a three-digit
// counter, 000 to 999 (README, READM000). Only derived 8.3 names come here;
// anything else is refused, not cut.
bool ShortForm(const char* szFile, UNIQUE_FORM* lpForm) {
    // Parts of an 8.3 name whose characters take up to 4 bytes each.
    char szBase[8 * 4 + 1], szExt[1 + 3 * 4 + 1];
    if (!_splitpath(szFile, lpForm->szDrive, lpForm->szDir, szBase, szExt) || CharCount(szBase) > 8 ||
        CharCount(szExt) > 4)
        return false;
    szBase[Utf8Head(szBase, std::strlen(szBase), 5, sizeof szBase)] = '\0';
    lstrcpy(lpForm->szBase, szBase);
    lstrcpy(lpForm->szExt, szExt);
    lpForm->bLong = false;
    lpForm->nFirst = 0;
    lpForm->nLast = 999;
    return true;
}

// Bytes a name may have on the file systems Linux uses.
constexpr std::size_t kNameMax = 255;
// The longest " (n)" the long form adds.
constexpr std::size_t kCounterMax = sizeof " (999)" - 1;

// The long form, as desktop programs make them: " (1)" to " (999)" before
// the extension (name (1).ext), or at the end of a name without one. The
// extension is what follows the last dot, ".tar" before it included
// (archive.tar.gz gives archive (1).tar.gz); one too long to leave room for
// the counter and a character of the name is no extension.
bool LongForm(const char* szFile, UNIQUE_FORM* lpForm) {
    lpForm->szDrive[0] = '\0';
    const char* lpName = std::strrchr(szFile, '/');
    lpName = lpName ? lpName + 1 : szFile;
    const std::size_t nDir = static_cast<std::size_t>(lpName - szFile);
    if (nDir >= sizeof lpForm->szDir) return false;
    std::memcpy(lpForm->szDir, szFile, nDir);
    lpForm->szDir[nDir] = '\0';

    const std::size_t nName = std::strlen(lpName);
    std::size_t nBase = nName;
    const char* lpDot = std::strrchr(lpName, '.');
    if (lpDot && lpDot > lpName && lpDot[1] != '\0') {
        nBase = static_cast<std::size_t>(lpDot - lpName);
        constexpr std::size_t kTar = sizeof ".tar" - 1;
        if (nBase > kTar && lstrncmpi(lpName + nBase - kTar, ".tar", kTar) == 0) nBase -= kTar;
        if (nName - nBase + kCounterMax >= kNameMax) nBase = nName;
    }
    BoundedCopy(lpForm->szExt, sizeof lpForm->szExt, lpName + nBase);
    std::memcpy(lpForm->szBase, lpName, nBase);
    lpForm->szBase[nBase] = '\0';
    lpForm->bLong = true;
    lpForm->nFirst = 1;
    lpForm->nLast = 999;
    return true;
}

// Candidate nTry into szName (DL_PATH_MAX bytes). In the long form the name
// is cut, between characters, so that with its counter and extension it
// keeps within 255 bytes.
void Candidate(const UNIQUE_FORM& form, int nTry, char* szName) {
    char szNewBase[DL_PATH_MAX];
    if (!form.bLong) {
        BoundedFormat(szNewBase, sizeof szNewBase, "%s%03d", form.szBase, nTry);
        _makepath_s(szName, DL_PATH_MAX, form.szDrive, form.szDir, szNewBase, form.szExt);
        return;
    }
    char szCounter[16];
    const std::size_t nCounter = BoundedFormat(szCounter, sizeof szCounter, " (%d)", nTry);
    const std::size_t nRoom = kNameMax - nCounter - std::strlen(form.szExt);
    const std::size_t nBase = Utf8Head(form.szBase, std::strlen(form.szBase), SIZE_MAX, nRoom);
    BoundedFormat(szName, DL_PATH_MAX, "%s%.*s%s%s", form.szDir, static_cast<int>(nBase), form.szBase, szCounter,
                  form.szExt);
}

// The first free candidate, written into file.szLocal; 0 when all are taken. With
// append on, a name on the way that already holds a copy of this remote file
// (the second of two remote files with one local name) is continued instead,
// once it is found to be the start of it: fetching it again under yet another
// name would leave the part already there behind.
int16_t FindUniqueName(BROWSER_STATE& browser, DOWNLOAD_FILE& file, int16_t bAppend, int16_t bLongNames) {
    char* szFile = file.szLocal;
    UNIQUE_FORM form;
    if (!(bLongNames ? LongForm(szFile, &form) : ShortForm(szFile, &form))) {
        _PRINTDEBUG("PromptLocalFile: Name '%s' is too long for a unique name!\n", szFile);
        return 0;
    }
    char szName[DL_PATH_MAX];
    for (int i = form.nFirst; i <= form.nLast; ++i) {
        Candidate(form, i, szName);
        if (!NameTaken(szName)) {
            BoundedCopy(szFile, sizeof file.szLocal, szName);
            _PRINTDEBUG("PromptLocalFile: Unique name is '%s'\n", szFile);
            return FetchAs(file, FspCreate::NewOnly);
        }
        if (!bAppend || !FSP_IsLocalCopy(szName, &browser.saHost, file.depEntry)) continue;
        FSP_CHECKED_FILE checked;
        const int16_t nFits = CompareWithRemote(browser, szName, file.depEntry, checked);
        if (nFits < 0) return 0;
        if (nFits) {
            BoundedCopy(szFile, sizeof file.szLocal, szName);
            _PRINTDEBUG("PromptLocalFile: Copy continued is '%s'\n", szFile);
            return ContinueChecked(file, checked);
        }
    }
    return 0;
}

}  // namespace

int16_t PromptLocalFile(BROWSER_STATE& browser, HWND hWnd, DOWNLOAD_FILE& file, int16_t bPrompt, int16_t bAppend,
                        int16_t bLongNames) {
    BoundedCopy(file.szLocal, sizeof file.szLocal, file.szDerived);
    file.checked.reset();
    if (bPrompt) return AskSaveAs(browser, hWnd, file, bAppend);

    // A local file that holds the start of the remote one is continued
    // under its own name.
    if (!NameTaken(file.szLocal)) return FetchAs(file, FspCreate::NewOnly);
    if (bAppend) {
        FSP_CHECKED_FILE checked;
        const int16_t nFits = CompareWithRemote(browser, file.szLocal, file.depEntry, checked);
        if (nFits > 0) return ContinueChecked(file, checked);
        if (nFits < 0) return 0;
    }
    return FindUniqueName(browser, file, bAppend, bLongNames);
}
