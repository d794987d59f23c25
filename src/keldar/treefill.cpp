// Filling the tree from the server: one directory at a time, or every
// directory below a list, depth first.
#include <cstring>

#include "browser.h"
#include "fsp.h"
#include "printdebug.h"

HCURSOR hOldCursor = nullptr;

int16_t BuildDirList(SOCKET sMe, sockaddr_in* lpsaTo, DIR_ENTRY* depEntry) {
    if (depEntry) {
        if (!DL_IsDir(depEntry)) {
            _PRINTDEBUG("FSP_BuildDirList: Entity isn't a directory!\n");
            return 0;
        }
        DL_DestroySubDirList(depEntry);
    }
    DL_PathFromDirEntry(depEntry, szFullDir);
    hOldCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    _PRINTDEBUG("FSP_BuildDirList: Getting '%s'\n", szFullDir);

    GD_NOTIFY_PROC gdnProc = MakeProcInstance(GD_NOTIFY_PROC(MyGetDirNotify), hInst);
    bCancel = 0;
    // Without a connection, or once the browser is closing, nothing is asked:
    // a request that cannot be sent must not turn into a time-out prompt.
    DIR_LIST_PTR dlpList = nullptr;
    if (sMe != INVALID_SOCKET && !bClosing) dlpList = FSP_GetDir(sMe, lpsaTo, szFullDir, gdnProc);
    if (!dlpList) {
        SetCursor(hOldCursor);
        _PRINTDEBUG("FSP_BuildDirList: Unable to get dir list from host!\n");
        FreeProcInstance(gdnProc);
        return 0;
    }
    FreeProcInstance(gdnProc);
    SetCursor(hOldCursor);

    if (depEntry) {
        DL_SetSubDirList(depEntry, dlpList);
        return 1;
    }
    if (!dlpRoot) {
        dlpRoot = dlpList;
        return 1;
    }
    _PRINTDEBUG("FSP_BuildDirList: This dir has no home!\n");
    DL_Done(dlpList);
    return 0;
}

void GetAllSubDirs(HWND hWnd, DIR_LIST_PTR dlpList) {
    if (!dlpList) return;
    const int16_t nCount = static_cast<int16_t>(DL_GetNumEntries(dlpList));
    for (int16_t i = 0; i < nCount; ++i) {
        if (bCancel || bClosing) return;
        DIR_ENTRY* dep = DL_GetEntry(dlpList, static_cast<uint16_t>(i));
        if (!DL_IsDir(dep) || lstrcmpi(dep->szName, "..") == 0 || lstrcmpi(dep->szName, ".") == 0) continue;

        // A directory that contains itself (through a link) would be walked
        // for ever; the walk stops where the path no longer fits a request.
        static char szPath[DL_PATH_MAX];
        DL_PathFromDirEntry(dep, szPath);
        const std::size_t len = std::strlen(szPath);
        if (len >= DL_PATH_MAX - 1 || len + sizeof FSP_Exchange().client_net_len > FSP_MAX_BLOCK) {
            _PRINTDEBUG("GetAllSubDirs: Path of '%s' is too long for a request, not descending!\n", dep->szName);
            continue;
        }

        SendMessage(hWnd, UM_OPENDIR, OPENDIR_REBUILD, reinterpret_cast<LPARAM>(dep));
        GetAllSubDirs(hWnd, DL_GetSubDirList(dep));
    }
}
