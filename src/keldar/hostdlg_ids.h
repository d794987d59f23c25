// Controls of the host dialog "Connect to..." (template 103), shared by the
// template, the dialog procedure and the tests that drive it.
#pragma once

#include "dlgplatform.h"

inline constexpr int IDC_SITES = 1011;       // combo box of the host list's sites
inline constexpr int IDC_HOSTADDR = 1005;    // edit: host name or dotted address
inline constexpr int IDC_HOSTPORT = 1006;    // edit: port
inline constexpr int IDC_SEARCHPORT = 1014;  // "&Search For Port"
// OK and Cancel are IDOK and IDCANCEL.
