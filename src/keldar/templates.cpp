// The dialog templates: the browser (102), host selection (103), port search
// (105) and the About box (106). Controls are in tab order; positions and
// sizes are in dialog units.
#include "hostdlg_ids.h"
#include "keldar.h"
#include "portsearch_ids.h"
#include "resources.h"

namespace {

constexpr DWORD kList = LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefPush = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kGroup = BS_GROUPBOX;
constexpr DWORD kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// The statics that show what the server sent show an '&' as it is.
constexpr DWORD kData = SS_LEFT | SS_NOPREFIX;

// A name or path that does not fit its line loses its middle, not its end.
constexpr DWORD kName = kData | SS_PATHELLIPSIS;

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kModal = DS_MODALFRAME | kDialog;

// How the browser's controls follow its frame: the two lists and their
// frames share the extra width half each and take all the extra height; the
// Information box and its values take the whole width; the buttons and
// check boxes keep their distance to the bottom, under their list.
constexpr DLGANCHOR kWide{0, 0, 100, 0};
constexpr DLGANCHOR kLeftList{0, 0, 50, 100};
constexpr DLGANCHOR kRightList{50, 0, 100, 100};
constexpr DLGANCHOR kUnderLeft{0, 100, 0, 100};
constexpr DLGANCHOR kUnderRight{50, 100, 50, 100};

const DLGITEMTEMPLATE kBrowserItems[] = {
    {1001, CtlKind::ListBox, "", 8, 94, 104, 109, kList, kLeftList},
    {1002, CtlKind::ListBox, "", 124, 94, 104, 110, kList | LBS_EXTENDEDSEL, kRightList},
    {1003, CtlKind::Button, "&Refresh", 4, 234, 44, 14, kPush, kUnderLeft},
    {1013, CtlKind::Button, "Get &All Sub Dirs", 52, 234, 60, 14, kPush, kUnderLeft},
    {1012, CtlKind::Button, "&Prompt before saving", 120, 215, 112, 12, kCheck, kUnderRight},
    {1020, CtlKind::Button, "App&end To Existing Files", 120, 228, 112, 10, kCheck, kUnderRight},
    {1021, CtlKind::Button, "Keep &Long Names", 120, 240, 112, 10, kCheck, kUnderRight},
    {1, CtlKind::Button, "&Close", 4, 254, 44, 12, kPush, kUnderLeft},
    {2, CtlKind::Button, "&Cancel Transfer", 52, 254, 60, 12, kPush | WS_DISABLED, kUnderLeft},
    {1007, CtlKind::Button, "&New Site", 116, 254, 44, 12, kPush, kUnderRight},
    {1019, CtlKind::Button, "&?", 164, 254, 12, 12, kPush, kUnderRight},
    {1008, CtlKind::Button, "&Fetch File(s)", 184, 254, 44, 12, kDefPush, kUnderRight},
    {1000, CtlKind::Static, "", 56, 28, 172, 8, kName, kWide},
    {-1, CtlKind::Button, "&Directories", 4, 84, 112, 124, kGroup, kLeftList},
    {-1, CtlKind::Button, "&Files", 120, 84, 112, 124, kGroup, kRightList},
    {1004, CtlKind::Static, "", 56, 44, 172, 8, kName, kWide},
    {1005, CtlKind::Static, "", 56, 56, 172, 8, kData, kWide},
    {1022, CtlKind::Static, "", 56, 68, 172, 8, kData, kWide},
    {-1, CtlKind::Button, "Information", 4, 4, 228, 76, kGroup, kWide},
    {1018, CtlKind::Static, "", 56, 16, 172, 7, kData, kWide},
    {-1, CtlKind::Static, "Directory:", 8, 28, 44, 8, SS_RIGHT},
    {-1, CtlKind::Static, "File Name:", 8, 44, 44, 8, SS_RIGHT},
    {-1, CtlKind::Static, "File Details:", 8, 56, 44, 8, SS_RIGHT},
    {-1, CtlKind::Static, "Transfer:", 8, 68, 44, 8, SS_RIGHT},
    {-1, CtlKind::Static, "Host is:", 7, 16, 45, 8, SS_RIGHT},
};

const DLGITEMTEMPLATE kSelectHostItems[] = {
    {-1, CtlKind::Static, "Host:", 4, 8, 40, 7, SS_RIGHT},
    {-1, CtlKind::Static, "Site Name:", 0, 24, 44, 8, SS_RIGHT},
    {-1, CtlKind::Static, "Port:", 8, 40, 30, 7, SS_RIGHT},
    {IDC_SITES, CtlKind::ComboBox, "", 48, 4, 152, 44, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {IDC_HOSTADDR, CtlKind::Edit, "", 48, 20, 152, 12, kEdit},
    {IDC_HOSTPORT, CtlKind::Edit, "", 48, 36, 48, 12, kEdit},
    {IDOK, CtlKind::Button, "OK", 44, 56, 50, 14, kDefPush},
    {IDCANCEL, CtlKind::Button, "Cancel", 112, 56, 50, 14, kPush},
    {IDC_SEARCHPORT, CtlKind::Button, "&Search For Port", 100, 36, 59, 14, kPush},
};

const DLGITEMTEMPLATE kSearchPortsItems[] = {
    {IDC_SEARCH, CtlKind::Button, "&Search", 4, 40, 50, 16, kPush},
    {IDC_CANCEL, CtlKind::Button, "Cancel", 60, 40, 50, 17, kDefPush},
    {-1, CtlKind::Button, "&From", 4, 4, 80, 28, kGroup},
    {IDC_FROM, CtlKind::Edit, "", 8, 16, 72, 12, kEdit},
    {-1, CtlKind::Button, "&To", 88, 4, 80, 28, kGroup},
    {IDC_TO, CtlKind::Edit, "", 92, 16, 72, 12, kEdit},
    {-1, CtlKind::Button, "Port", 114, 36, 54, 24, kGroup},
    {IDC_PROBED, CtlKind::Static, "", 120, 47, 44, 9, SS_LEFT},
};

const DLGITEMTEMPLATE kAboutItems[] = {
    {1, CtlKind::Button, "OK", 72, 52, 50, 14, kDefPush},
    {-1, CtlKind::Static, "Keldar V1.2\nWindows Sockets FSP Download Application", 8, 8, 172, 40, SS_CENTER | WS_GROUP},
};

const DLGTEMPLATE kTemplates[] = {
    {IDD_BROWSER, "Dir list", 0, 0, 236, 273, kDialog | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE,
     "MS Sans Serif", 8, kBrowserItems},
    {IDD_SELECTHOST, "Connect to...", 0, 0, 204, 75, kDialog, "MS Sans Serif", 8, kSelectHostItems},
    {IDD_SEARCHPORTS, "Search for Port...", 0, 0, 170, 64, kDialog, "MS Sans Serif", 8, kSearchPortsItems},
    {IDD_ABOUT, "About Keldar...", 0, 0, 185, 70, kModal, "MS Sans Serif", 8, kAboutItems},
};

}  // namespace

void RegisterKeldarResources() {
    for (const DLGTEMPLATE& t : kTemplates) RegisterDialogTemplate(&t);
    RegisterInteractIcon();
}
