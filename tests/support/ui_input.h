// Input and readings through the dialog platform's real widgets, shared by
// the widget tests, the interface tests and the benchmarks. Nothing here
// fails a test by itself: what can go wrong is returned, for the caller to
// assert in its own way.
#pragma once

#include <Qt>

#include <string>
#include <vector>

#include "dlgplatform.h"

class QWidget;

namespace testsupport {

// The widget that takes the mouse for a control: a list's viewport, any
// other control itself.
QWidget* MouseTarget(QWidget* w);

// A left click with the mouse in the middle of control id, as the user makes
// it (nothing happens when the control is disabled). Runs no queued message.
// False when the dialog has no such control.
bool Click(HWND hDlg, int id, Qt::KeyboardModifiers mods = Qt::NoModifier);

// The text of every item of a list box or of a combo box, in list order,
// read through the control's own count, length and text messages.
std::vector<std::string> ListItems(HWND hDlg, int id);
std::vector<std::string> ComboItems(HWND hDlg, int id);

}  // namespace testsupport
