// Choice of the local name for each downloaded file: the user's pick in the
// file-save dialog, or the derived name, or a fresh unique variant of it so
// that no local file is overwritten or wrongly continued.
#include <unistd.h>

#include <cstring>

#include "browser.h"
#include "fsp.h"
#include "printdebug.h"

namespace {

constexpr std::size_t kFileBuf = 2048;  // the caller's name buffer

// One filter that matches every file; each text NUL-ended, the list ended by
// another NUL (the literal's own NUL is the fourth).
constexpr char szFilter[22] = "All files (*.*)\0*.*\0\0";
static_assert(sizeof szFilter == 22);

// A name is taken when it reaches a file or a folder; a folder of that name
// must not be written to either, so it sends the download to a unique name.
bool NameTaken(const char* szName) { return ::access(szName, F_OK) == 0; }

int16_t AskSaveAs(HWND hWnd, char* szFile, int16_t bAppend) {
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hWnd;
    ofn.lpstrFilter = szFilter;
    ofn.lpstrFile = szFile;
    ofn.nMaxFile = kFileBuf;
    ofn.lpstrTitle = "Save File As...";
    // When appending, picking an existing file means "continue it": no question.
    ofn.Flags = OFN_HIDEREADONLY | (bAppend ? DWORD{0} : DWORD{OFN_OVERWRITEPROMPT});
    return GetSaveFileName(&ofn) ? 1 : 0;
}

// The first free name made of the first 5 characters of the base name and a
// three-digit counter, written into szFile; 0 when all 1000 are taken.
int16_t FindUniqueName(char* szFile) {
    char szDrive[5], szDir[119], szBase[14], szExt[5];
    lstrcpy(out, szFile);
    if (!_splitpath(out, szDrive, szDir, szBase, szExt)) {
        // Only derived 8.3 names come here; anything else is refused, not cut.
        _PRINTDEBUG("PromptLocalFile: Name '%s' is too long for a unique name!\n", out);
        return 0;
    }
    if (std::strlen(szBase) > 5) szBase[5] = '\0';

    char szNewBase[14];
    for (int i = 0; i <= 999; ++i) {
        BoundedFormat(szNewBase, sizeof szNewBase, "%s%03d", szBase, i);
        _makepath(out, szDrive, szDir, szNewBase, szExt);
        if (!NameTaken(out)) {
            BoundedCopy(szFile, kFileBuf, out);
            _PRINTDEBUG("PromptLocalFile: Unique name is '%s'\n", szFile);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int16_t PromptLocalFile(HWND hWnd, char* szFile, DIR_ENTRY* depEntry, int16_t bPrompt, int16_t bAppend) {
    if (bPrompt) return AskSaveAs(hWnd, szFile, bAppend);

    // A local file that holds the start of the remote one (or none at all)
    // is continued under its own name.
    if (bAppend && FSP_CheckFile(sHost, &saHost, szFile, depEntry) == 1) return 1;
    if (!NameTaken(szFile)) return 1;
    return FindUniqueName(szFile);
}
