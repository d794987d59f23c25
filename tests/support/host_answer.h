// Answering the program's "Connect to..." dialog, for the interface tests and
// the benchmarks that run the real browser (they link the program's
// interface, whose control ids this uses).
#pragma once

#include <cstdint>
#include <string>

#include "hostdlg_ids.h"
#include "ui_input.h"

namespace testsupport {

// Host and port into their edits of the open dialog, then a click on OK.
// False when the dialog lacks one of those controls.
inline bool AnswerHostDialog(HWND hDlg, const std::string& host, uint16_t port) {
    if (!GetDlgItem(hDlg, IDC_HOSTADDR) || !GetDlgItem(hDlg, IDC_HOSTPORT)) return false;
    SetDlgItemText(hDlg, IDC_HOSTADDR, host.c_str());
    SetDlgItemText(hDlg, IDC_HOSTPORT, std::to_string(port).c_str());
    return Click(hDlg, IDOK);
}

}  // namespace testsupport
