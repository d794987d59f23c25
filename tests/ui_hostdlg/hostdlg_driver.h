// Drives the host dialog ("Connect to...") and the port search dialog
// ("Search for Port...") through their real widgets, for the tests of those
// two dialogs.
//
// Dialogs are modal: a test schedules what it does inside a dialog with
// WhenDialogUp (or RunModal), which runs the steps from within the dialog's
// own message loop once that dialog is the innermost modal one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dlgplatform.h"
#include "hostdlg_ids.h"
#include "portsearch_ids.h"

namespace hostdlg {

// Control ids: hostdlg_ids.h (template 103) and portsearch_ids.h (template 105).
inline constexpr const char* kHostCaption = "Connect to...";
inline constexpr const char* kSearchCaption = "Search for Port...";

// Replaces the text of an edit as the user does: select all, type. The keys
// go through the dialog's message queue, which is pumped before returning.
void TypeText(HWND hDlg, int id, const std::string& text);
// Clicks a push button with the mouse (nothing happens when it is disabled).
void Click(HWND hDlg, int id);
// Closes the dialog from its window frame (system menu Close).
void CloseFromFrame(HWND hDlg);
// Chooses a site in combo box 1011 as the user does: drops the list down,
// moves to the site and presses Enter. False when it is not listed.
bool ChooseSite(HWND hDlg, const std::string& name);

std::string ControlText(HWND hDlg, int id);
// The combo box's items in the order shown, and the selected one (-1: none).
std::vector<std::string> Sites(HWND hDlg);
int SelectedSite(HWND hDlg);

// Runs fn inside the innermost modal dialog with this caption as soon as it
// is up (checked from the running message loop; gives up with a test
// failure after timeoutMs).
void WhenDialogUp(const std::string& caption, std::function<void(HWND)> fn, int timeoutMs = 10000);

// Shows a modal dialog (the platform's DialogBoxParam, with initParam as the
// lParam of WM_INITDIALOG) and runs script inside it once it is up; returns
// the dialog's result. A dialog still open after
// watchdogMs is ended with kWatchdogResult and the test fails.
inline constexpr int kWatchdogResult = -1000;
int RunModal(int templateId, DLGPROC proc, LPARAM initParam, std::function<void(HWND)> script, HWND owner = nullptr,
             int watchdogMs = 60000);

}  // namespace hostdlg
