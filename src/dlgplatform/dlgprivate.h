// Internals shared by the files of the dialog platform.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlgplatform.h"

class QEvent;
class QFocusEvent;
class QKeyEvent;

namespace dlgi {

struct Window {
    HWND handle = nullptr;
    bool alive = true;
    bool isDialog = false;
    Window* dialog = nullptr;  // controls: the dialog they belong to
    int id = 0;
    CtlKind kind = CtlKind::Static;
    DWORD style = 0;
    QPointer<QWidget> widget;
    std::string text;  // bytes as last set (titles, statics, buttons, edits)

    // Controls: the place the template gives (in pixels), how it follows a
    // resized dialog, and the static or group box that names it to
    // assistive technology (nullptr for none).
    QRect home;
    DLGANCHOR anchor;
    Window* label = nullptr;

    // Dialogs only.
    DLGPROC proc = nullptr;
    HWND owner = nullptr;
    const DLGTEMPLATE* tmpl = nullptr;
    std::vector<Window*> controls;  // template order
    bool enabled = true;            // a disabled dialog takes no input
    bool modal = false;
    bool ended = false;
    int result = 0;
    int defId = 0;                 // id of the default push button, 0 for none
    int baseX = 1, baseY = 1;      // dialog base units in pixels (4 and 8 dialog units)
    QSize homeSize;                // the template's size in pixels, the smallest when resizable
    LONG_PTR user = 0;             // the procedure's slot, DWLP_USER
    HINSTANCE instance = nullptr;  // the one it was created with, GWLP_HINSTANCE
};

// Makes sure the platform is set up (an application object must exist).
bool EnsureInit();

Window* Live(HWND h);                      // nullptr when the handle is unknown or gone
Window* WindowOfWidget(const QWidget* w);  // the nearest window of this platform

// Sends WM_COMMAND with a notification from a control to its dialog.
void Notify(HWND control, WORD code);
// Notifies a control's focus change, except when a popup (a menu, a combo
// box's own list) took or gave back the focus.
void NotifyFocus(HWND h, const QFocusEvent* e, WORD code);
// Sends WM_COMMAND with this id and code to a dialog.
void SendCommand(Window* dlg, int id, WORD code, HWND control);
HWND Handle(Window* w);                    // nullptr for nullptr
Window* ControlById(Window* dlg, int id);  // a live control of the dialog, or nullptr

// Controls.
QWidget* MakeControl(Window* ctl, QWidget* parent);
// Places the controls of a dialog for its current size (see DLGANCHOR).
void LayOutControls(Window* dlg);
LRESULT ControlMessage(Window* ctl, UINT msg, WPARAM wp, LPARAM lp);
void SetControlText(Window* ctl, const char* text);
std::string GetControlText(Window* ctl);
char Mnemonic(const std::string& text);  // upper-cased, 0 for none

// Keyboard. A key taken from the input is queued as a message whose lParam
// is the serial of its record; the latest records are kept for dispatch.
struct KeyRecord {
    LPARAM serial;
    std::unique_ptr<QKeyEvent> event;
    QPointer<QWidget> target;
};
KeyRecord* FindKey(LPARAM serial);      // nullptr once the record is dropped
extern const QEvent* g_dispatchingKey;  // the key being delivered by DispatchMessage
// Keys the dialog manager takes (tab, enter, escape, Alt with a character).
bool IsDialogKey(const QKeyEvent* ev);
Window* NextTabStop(Window* dlg, Window* from, bool forward);
// Focuses a control, activating its dialog first when another window is active.
void FocusControl(Window* c, Qt::FocusReason reason);

// Queue and loops.
extern std::deque<MSG> g_queue;
bool QueueEmpty();
bool QuitPending();
void WakeWaiters();
// Runs nested event loops until pred() holds. Posted messages, EndDialog,
// PostQuitMessage and the network hook wake it to test pred again.
void WaitUntil(const std::function<bool()>& pred);
// Registers a loop that must also be woken by WakeWaiters (the network hook's
// own loop) for its lifetime.
class WaiterScope {
public:
    explicit WaiterScope(class QEventLoop* loop);
    ~WaiterScope();
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;
};
// Dispatches every queued message (no dialog keyboard handling); returns how
// many ran.
int DispatchQueued();
// Runs a modal loop until done() holds (or a quit is pending): messages are
// offered to IsDialogMessage(dialog) when dialog is given, then dispatched.
void ModalLoop(HWND dialog, const std::function<bool()>& done);

// Blocks input to a top-level dialog or gives it back; returns the old state.
bool SetDialogEnabled(Window* dlg, bool enable);
void ActivateDialog(Window* dlg);
// A focus the program moves activates dlg (when it is not active already)
// only while a window of ours is the active one: it never takes the user
// away from another program's window. Otherwise the control focused is the
// one the window gives the focus to when the user comes back to it.
void ActivateFromOurs(Window* dlg);

// The answer of a message box of this type closed without a button.
int CancelAnswer(UINT type);

// Every dialog open now (created, not destroyed), in no particular order.
std::vector<HWND> OpenDialogs();

// The queue as the testing library sees it: the next queued message of any
// window (false when there is none; a pending quit is not taken), the exit
// code of a pending quit, and dropping both the queue and a pending quit.
bool TakeQueued(MSG* out);
int QuitCode();
void DiscardQueue();

// Network waits of the blocking hook running now (nested ones counted).
extern int g_netWaitDepth;
// The clock that paces the window system's input inside network waits and
// measures what handling it costs, when a test sets one (empty: the steady
// clock and the thread's processor time). Time-outs keep the real clock.
extern std::function<std::chrono::steady_clock::time_point()> g_inputClock;

// Accessibility: names the controls of a new dialog after their labels and
// gives statics and group boxes their roles; a static's new text renames the
// controls it labels.
void NameControls(Window* dlg);
void LabelTextChanged(Window* label);

// Painting.
struct PaintTarget {
    QWidget* widget;
    HWND hwnd;
};
extern PaintTarget* g_paintTarget;

}  // namespace dlgi
