// Windows, dialogs, the message queue and its loops, the dialog keyboard
// interface, focus and enabling.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "dlgprivate.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "printdebug.h"

namespace dlgi {

// Turns Qt input into a Win32-style message queue and runs dialogs from it. InputFilter copies a
// key into g_keys and queues a MSG carrying its serial; GetMessage or ModalLoop takes it out,
// IsDialogMessage offers it to the dialog's keyboard handling, and DispatchMessage replays what is
// left to the widget. Handles lead to records through g_windows, and Live is asked again after
// handlers run, since a handler can destroy a window in the middle of a call. Waiting happens in
// nested event loops listed in g_waiters; a new message, a quit or the end of a dialog wakes them
// to test their conditions again.
PaintTarget* g_paintTarget = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Handles. Window records are never freed while the program runs, so a
// handler that still holds one after its window went away reads a dead
// record instead of freed memory; handles are never reused.

std::unordered_map<uintptr_t, std::unique_ptr<Window>> g_windows;
// Only counts up, so a later window has a larger handle; ActiveModalDialog relies on that order.
uintptr_t g_nextHandle = 0x1000;
const char kHandleProperty[] = "dlgplatform_hwnd";

// g_windows owns the record for good and callers get a plain pointer. Live refuses the handle
// until BindWidget has set the widget, so a Notify raised while a control is still being built is
// dropped.
Window* NewWindow() {
    auto w = std::make_unique<Window>();
    uintptr_t h = g_nextHandle++;
    w->handle = reinterpret_cast<HWND>(h);
    Window* raw = w.get();
    g_windows.emplace(h, std::move(w));
    return raw;
}

// Links both ways: the record leads to the widget, and the property leads from the widget back to
// the record. The property holds the handle and not the record's address, so that lookups go
// through Live.
void BindWidget(Window* w, QWidget* widget) {
    w->widget = widget;
    widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(w->handle)));
}

// A function-local static is built on first use, so templates can be registered during static
// initialisation, before this file's own globals are ready.
std::map<int, const DLGTEMPLATE*>& Templates() {
    static std::map<int, const DLGTEMPLATE*> t;
    return t;
}

// ---------------------------------------------------------------------------
// The queue.

struct KeyRecord {
    // Equals the lParam of the queued WM_KEYDOWN or WM_KEYUP; FindKey uses it to get from a
    // message to its event.
    LPARAM serial;
    // A clone, because Qt's own event is gone by the time the message is taken from the queue.
    std::unique_ptr<QKeyEvent> event;
    // Goes null if the widget is deleted while the key waits; DispatchMessage then drops the key.
    QPointer<QWidget> target;
};

std::deque<MSG> g_queue;
std::deque<KeyRecord> g_keys;  // the latest keys taken from the input, for dispatch
// Beyond this many records the oldest goes, even if its message is still queued. FindKey then
// returns null and that message has no effect.
constexpr std::size_t kKeysKept = 256;
LPARAM g_nextKeySerial = 1;
// A flag and not a queue entry, so that GetMessage and PeekMessage report the quit only after the
// messages their filter accepts have been taken.
bool g_quitPending = false;
int g_quitCode = 0;
// The innermost loop is last. WaiterScope adds and removes entries in stack order; the loops
// themselves live in the functions that run them.
std::vector<QEventLoop*> g_waiters;
const QEvent* g_dispatchingKey = nullptr;  // the key being delivered by DispatchMessage

KeyRecord* FindKey(LPARAM serial) {
    for (auto& k : g_keys)
        if (k.serial == serial) return &k;
    return nullptr;
}

// A dialog's handle as filter also accepts messages for its controls. A control that has died
// matches only by its own handle, because its record is no longer reached through Live.
bool MatchesFilter(const MSG& m, HWND filter) {
    if (!filter) return true;
    if (m.hwnd == filter) return true;
    Window* w = Live(m.hwnd);
    return w && w->dialog && w->dialog->handle == filter;
}

// Takes the first match from the front, so messages the filter passes over keep their places. With
// remove false the message is copied and stays queued; with no match *out is left untouched.
bool TakeMessage(MSG* out, HWND filter, bool remove) {
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (!MatchesFilter(*it, filter)) continue;
        *out = *it;
        if (remove) g_queue.erase(it);
        return true;
    }
    return false;
}

bool HasMessage(HWND filter) {
    MSG m;
    return TakeMessage(&m, filter, false);
}

UINT VirtualKey(const QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Key_Backtab, while the virtual key is the same for both
        // directions.
        case Qt::Key_Backtab: return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Shift: return VK_SHIFT;
        case Qt::Key_Control: return VK_CONTROL;
        case Qt::Key_Alt: return VK_MENU;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Delete: return VK_DELETE;
        case Qt::Key_F4: return VK_F4;
        default: break;
    }
    int k = e->key();
    // Qt's codes for digits and capital letters equal their ASCII values, as the virtual key codes
    // do: Key_A is 0x41 and is returned as 0x41.
    if ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z)) return static_cast<UINT>(k);
    if (k > 0x20 && k < 0x7F) return static_cast<UINT>(k);
    return VK_OTHER;
}

// ---------------------------------------------------------------------------
// Input: keys for our windows become queued messages, so that the program's
// message loop decides about the dialog keyboard interface; input for a
// disabled dialog is dropped.

class InputFilter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        switch (ev->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: return OnKey(obj, static_cast<QKeyEvent*>(ev));
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu: return Blocked(obj);
            default: return false;
        }
    }

private:
    // Looks at the dialog's own enabled flag, since SetDialogEnabled leaves the Qt widgets
    // enabled. Returning true makes the filter swallow the event. A widget that belongs to no
    // dialog of ours is let through.
    static bool Blocked(QObject* obj) {
        if (!obj->isWidgetType()) return false;
        Window* w = WindowOfWidget(static_cast<QWidget*>(obj));
        if (!w) return false;
        Window* dlg = w->isDialog ? w : w->dialog;
        return dlg && !dlg->enabled;
    }
    // False lets Qt deliver the key as usual, true withholds it. The key that DispatchMessage is
    // replaying must pass, or it would be queued again each time it was dispatched. Widgets
    // outside our dialogs pass as well, among them a combo box's popup list, which is a window of
    // its own.
    static bool OnKey(QObject* obj, QKeyEvent* ev) {
        if (ev == g_dispatchingKey || !obj->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(obj);
        Window* w = WindowOfWidget(widget);
        if (!w) return false;
        Window* dlg = w->isDialog ? w : w->dialog;
        if (!dlg) return false;
        if (!dlg->enabled) return true;
        KeyRecord rec;
        rec.serial = g_nextKeySerial++;
        rec.event.reset(static_cast<QKeyEvent*>(ev->clone()));
        // The widget Qt addressed may be a child inside a control. It is kept for the replay,
        // while the message names the control's handle.
        rec.target = widget;
        MSG m{w->handle, ev->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, VirtualKey(ev), rec.serial};
        g_keys.push_back(std::move(rec));
        while (g_keys.size() > kKeysKept) g_keys.pop_front();
        g_queue.push_back(m);
        // The loop that is waiting would otherwise sleep on: queueing a MSG is not an event Qt
        // knows about.
        WakeWaiters();
        return true;
    }
};

// ---------------------------------------------------------------------------
// The dialog window.

class DlgFrame : public QWidget {
public:
    DlgFrame(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}
    HWND hwnd = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override {
        // Qt must not close the window by itself. WM_CLOSE lets the dialog procedure decide, and
        // if it declines, SendMessage turns the request into a Cancel command.
        e->ignore();
        Window* w = Live(hwnd);
        if (w && w->enabled) SendMessage(hwnd, WM_CLOSE, 0, 0);
    }
    void paintEvent(QPaintEvent*) override {
        PaintTarget t{this, hwnd};
        // The previous target is put back afterwards, so a paint that starts inside another one
        // leaves the outer target in place. t lives on the stack, so the pointer is good only
        // while WM_PAINT is handled.
        PaintTarget* old = g_paintTarget;
        g_paintTarget = &t;
        SendMessage(hwnd, WM_PAINT, 0, 0);
        g_paintTarget = old;
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) update();
        QWidget::changeEvent(e);
    }
};

// Scales v by num/den and rounds to the nearest, halves away from zero: 50 * 7 / 4 is 87.5 and
// gives (350 + 2) / 4 = 88, and -50 gives -88. The product is formed in long long, so it cannot
// overflow. den must be positive.
int MulDivRound(int v, int num, int den) {
    long long p = static_cast<long long>(v) * num;
    return static_cast<int>(p >= 0 ? (p + den / 2) / den : (p - den / 2) / den);
}

void ComputeBaseUnits(Window* dlg, const QFont& font) {
    QFontMetrics fm(font);
    // The average width of the Latin letters, rounded as the old dialog
    // manager did, and the full line height.
    int sum = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves are rounded up: a sum of 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7 for the
    // average of the 52 letters. At least 1 is kept, so that scaled sizes do not all collapse to
    // zero.
    dlg->baseX = std::max(1, (sum / 26 + 1) / 2);
    dlg->baseY = std::max(1, fm.height());
}

// Converts dialog units, a quarter of baseX across and an eighth of baseY down. The right and
// bottom edges are scaled, not the width and height, so that adjoining items meet. With baseX 7, x
// 3 and cx 3 run from 5 to 11; scaling cx alone would give 5 and end at 10, one pixel short of a
// neighbour at x 6.
QRect ItemRect(const Window* dlg, const DLGITEMTEMPLATE& it) {
    int x = MulDivRound(it.x, dlg->baseX, 4);
    int y = MulDivRound(it.y, dlg->baseY, 8);
    int r = MulDivRound(it.x + it.cx, dlg->baseX, 4);
    int b = MulDivRound(it.y + it.cy, dlg->baseY, 8);
    return QRect(x, y, std::max(1, r - x), std::max(1, b - y));
}

// isVisibleTo asks whether the control would show if its window did. MakeDialog looks for the
// first tab stop before the frame is shown, when isVisible would be false for all controls.
bool CanTakeFocus(const Window* c) {
    if (!c->alive || !c->widget) return false;
    if (c->kind == CtlKind::Static) return false;
    if (c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_GROUPBOX) return false;
    return c->widget->isVisibleTo(c->widget->window()) && c->widget->isEnabled();
}

bool IsTabStop(const Window* c) { return (c->style & WS_TABSTOP) && CanTakeFocus(c); }

int IndexOf(const Window* dlg, const Window* c) {
    for (std::size_t i = 0; i < dlg->controls.size(); ++i)
        if (dlg->controls[i] == c) return static_cast<int>(i);
    return -1;
}

// Reads the focus widget the frame remembers, which is there even when the window is not active.
// Null means that no control has the focus, including when the frame itself holds it.
Window* FocusedControl(Window* dlg) {
    if (!dlg->widget) return nullptr;
    QWidget* f = dlg->widget->focusWidget();
    if (!f || f == dlg->widget) return nullptr;
    Window* w = WindowOfWidget(f);
    return (w && w->dialog == dlg) ? w : nullptr;
}

// Walks the controls in template order and wraps round at both ends. With no starting control,
// forward begins at the first and backward at the last. The double modulo keeps the index
// positive: with 3 controls, going back from 0 gives -1, then 2. The last step comes back to the
// starting control, so a lone tab stop finds itself.
Window* NextTabStop(Window* dlg, Window* from, bool forward) {
    int n = static_cast<int>(dlg->controls.size());
    if (n == 0) return nullptr;
    int start = from ? IndexOf(dlg, from) : (forward ? -1 : n);
    for (int step = 1; step <= n; ++step) {
        int i = forward ? start + step : start - step;
        i = ((i % n) + n) % n;
        if (IsTabStop(dlg->controls[i])) return dlg->controls[i];
    }
    return nullptr;
}

// The control a mnemonic of a static or group box leads to: for a group box
// the first control inside its frame that can take the focus, otherwise the
// next one after it in template order.
Window* MnemonicTarget(Window* dlg, Window* label) {
    if (label->kind == CtlKind::Button && (label->style & BS_TYPEMASK) == BS_GROUPBOX) {
        // Controls and group boxes are all children of the dialog's frame, so their geometries
        // share one coordinate system. Only a control lying wholly inside the group box counts.
        QRect frame = label->widget->geometry();
        for (Window* c : dlg->controls)
            if (c != label && CanTakeFocus(c) && frame.contains(c->widget->geometry())) return c;
    }
    int n = static_cast<int>(dlg->controls.size());
    int start = IndexOf(dlg, label);
    // Steps 1 to n - 1 visit each other control once and leave out the label itself.
    for (int step = 1; step < n; ++step) {
        Window* c = dlg->controls[(start + step) % n];
        if (CanTakeFocus(c)) return c;
    }
    return nullptr;
}

bool IsPushButton(const Window* c) {
    return c->kind == CtlKind::Button &&
           ((c->style & BS_TYPEMASK) == BS_PUSHBUTTON || (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
}
bool IsCheckBox(const Window* c) {
    return c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
}

void FocusControl(Window* c, Qt::FocusReason reason) {
    Window* dlg = c->dialog;
    // Focus set in an inactive window would only be remembered by Qt, so a visible dialog is
    // activated first.
    if (dlg && dlg->widget && dlg->widget->isVisible() && !dlg->widget->isActiveWindow()) ActivateDialog(dlg);
    if (c->widget) c->widget->setFocus(reason);
}

// Packs the id in the low word and the notification code in the high word. hCtl may be null, as
// when Enter stands for an id that no control has.
void SendCommand(Window* dlg, int id, WORD code, HWND hCtl) {
    SendMessage(dlg->handle, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), code), reinterpret_cast<LPARAM>(hCtl));
}

HWND Handle(Window* w) { return w ? w->handle : nullptr; }

// Returns the first live match in template order. Controls destroyed on their own stay in the
// list, hence the alive test.
Window* ControlById(Window* dlg, int id) {
    for (Window* c : dlg->controls)
        if (c->alive && c->id == id) return c;
    return nullptr;
}

// Returns true when the key is used up, even if nothing came of it, and false to have it
// dispatched. The key and its modifiers are copied first: the commands sent below can run nested
// loops that trim g_keys, and with it the record ev belongs to.
bool HandleDialogKey(Window* dlg, const QKeyEvent* ev) {
    // Masking drops Qt's keypad modifier, which would otherwise make mods non-zero for keys on the
    // number pad.
    const auto mods = ev->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = ev->key();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        bool forward = key == Qt::Key_Tab && !(mods & Qt::ShiftModifier);
        if (Window* next = NextTabStop(dlg, FocusedControl(dlg), forward))
            FocusControl(next, forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(mods & Qt::AltModifier)) {
        Window* focus = FocusedControl(dlg);
        // A focused push button wins over the default one. Otherwise Enter stands for defId, or
        // for IDOK if the template marked no default button.
        if (focus && IsPushButton(focus)) {
            SendCommand(dlg, focus->id, BN_CLICKED, focus->handle);
        } else if (dlg->defId != 0) {
            Window* def = ControlById(dlg, dlg->defId);
            // A command goes out even if no control carries the id, with a null handle. A disabled
            // button stops the command, but the key still counts as used.
            if (!def || def->widget->isEnabled()) SendCommand(dlg, dlg->defId, BN_CLICKED, Handle(def));
        } else {
            Window* ok = ControlById(dlg, IDOK);
            if (!ok || ok->widget->isEnabled()) SendCommand(dlg, IDOK, BN_CLICKED, Handle(ok));
        }
        return true;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        Window* cancel = ControlById(dlg, IDCANCEL);
        if (!cancel || cancel->widget->isEnabled()) SendCommand(dlg, IDCANCEL, BN_CLICKED, Handle(cancel));
        return true;
    }
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && key > 0x20 && key < 0x7F) {
        // Brings a lower-case code to upper case, the form in which Mnemonic returns letters.
        char want = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
        std::vector<Window*> matches;
        int n = static_cast<int>(dlg->controls.size());
        Window* focus = FocusedControl(dlg);
        // The search begins after the focused control and reaches that control last, so pressing a
        // shared letter again moves on to the next holder. Without focus, -1 makes the first
        // control the starting point.
        int start = focus ? IndexOf(dlg, focus) : -1;
        for (int step = 1; step <= n; ++step) {
            Window* c = dlg->controls[((start + step) % n + n) % n];
            if (!c->alive || !c->widget || !c->widget->isVisibleTo(c->widget->window()) || !c->widget->isEnabled())
                continue;
            // The texts of these kinds are content, not labels, so an ampersand in them marks no
            // mnemonic.
            if ((c->kind == CtlKind::Static && (c->style & SS_NOPREFIX)) || c->kind == CtlKind::Edit ||
                c->kind == CtlKind::ListBox || c->kind == CtlKind::ComboBox)
                continue;
            if (Mnemonic(c->text) == want) matches.push_back(c);
        }
        if (matches.empty()) return false;
        Window* c = matches.front();
        bool label = c->kind == CtlKind::Static || (c->style & BS_TYPEMASK) == BS_GROUPBOX;
        if (label) {
            // A label cannot take the focus itself and passes it on. If no control can take it,
            // the key is still used up.
            if (Window* t = MnemonicTarget(dlg, c)) FocusControl(t, Qt::ShortcutFocusReason);
        } else if (matches.size() > 1) {
            FocusControl(c, Qt::ShortcutFocusReason);  // several share the letter: move among them
        } else if (IsCheckBox(c)) {
            FocusControl(c, Qt::ShortcutFocusReason);
            ControlMessage(c, BM_CLICK, 0, 0);
        } else {
            // A push button is clicked without being given the focus first. The click runs through
            // Qt's clicked signal and Notify, so the dialog gets the same BN_CLICKED as from the
            // mouse.
            ControlMessage(c, BM_CLICK, 0, 0);
        }
        return true;
    }
    return false;
}

// Names the keys reserved for the dialog keyboard interface, whether or not HandleDialogKey acts
// on them. Ctrl+Tab, for one, is declined there but still counts here, so DispatchMessage keeps it
// from the control.
bool IsDialogKey(const QKeyEvent* ev) {
    const int key = ev->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
        key == Qt::Key_Escape)
        return true;
    return (ev->modifiers() & Qt::AltModifier) && !(ev->modifiers() & Qt::ControlModifier) && key > 0x20 &&
           key < 0x7F;
}

void DestroyDialogWindow(Window* dlg);

}  // namespace

// ---------------------------------------------------------------------------

bool EnsureInit() {
    static bool done = false;
    if (done) return true;
    // A plain QCoreApplication is not enough, because dialogs need widgets. done stays false on
    // this path, so a later call can succeed once the application object exists.
    if (!qApp || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        _PRINTDEBUG("DlgPlatform: no application object\n");
        return false;
    }
    auto* filter = new InputFilter;
    filter->setParent(qApp);
    // A filter on the application sees the events of all its objects before they do, which is why
    // InputFilter has to sort out foreign widgets.
    qApp->installEventFilter(filter);
    done = true;
    return true;
}

// Null for a null, unknown or destroyed handle, and for a record without a widget. A result that
// is not null should be looked up again after any call that can run a dialog procedure.
Window* Live(HWND h) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_windows.end() || !it->second->alive || !it->second->widget) return nullptr;
    return it->second.get();
}

Window* WindowOfWidget(const QWidget* w) {
    // Climbs from a control's inner widgets to the nearest one carrying a handle. The climb ends
    // at a window boundary, so a popup does not count as part of the control that opened it.
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        QVariant v = w->property(kHandleProperty);
        if (v.isValid()) return Live(reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong())));
    }
    return nullptr;
}

// The call is synchronous: the dialog procedure has finished with WM_COMMAND, and may have
// destroyed the control, when this returns.
void Notify(HWND hCtl, WORD code) {
    Window* c = Live(hCtl);
    if (!c || !c->dialog) return;
    SendCommand(c->dialog, c->id, code, hCtl);
}

bool QueueEmpty() { return g_queue.empty(); }
bool QuitPending() { return g_quitPending; }

// Quits the loops at every level. Each waiter then tests its own condition and sleeps again if it
// does not hold; an outer one gets its turn only when the inner calls have returned.
void WakeWaiters() {
    for (QEventLoop* l : g_waiters) l->quit();
}

WaiterScope::WaiterScope(QEventLoop* loop) { g_waiters.push_back(loop); }
WaiterScope::~WaiterScope() {
    g_waiters.pop_back();
    // A loop further out may have messages waiting that this one left.
    if (!g_queue.empty() || g_quitPending) WakeWaiters();
}

// Returns at once if pred already holds. Each round uses a fresh loop, and no events run between
// the test and exec, so a wake-up on this thread cannot slip in between. Whatever makes pred true
// must also call WakeWaiters, or the wait goes on.
void WaitUntil(const std::function<bool()>& pred) {
    while (!pred()) {
        QEventLoop loop;
        WaiterScope scope(&loop);
        loop.exec();
    }
}

// Bypasses IsDialogMessage, so Tab, Enter and the like are dropped by DispatchMessage. Messages
// that handlers post meanwhile are handled too. Returns the number taken.
int DispatchQueued() {
    int n = 0;
    MSG m;
    while (TakeMessage(&m, nullptr, true)) {
        DispatchMessage(&m);
        ++n;
    }
    return n;
}

// Tests done before each message, so a dialog ended by one handler gets no further messages from
// this loop. A pending quit ends the loop but is not cleared; it stays for the outer GetMessage to
// report. With a null hDlg the dialog keyboard interface is skipped.
void ModalLoop(HWND hDlg, const std::function<bool()>& done) {
    while (!done() && !g_quitPending) {
        MSG m;
        if (TakeMessage(&m, nullptr, true)) {
            if (!hDlg || !IsDialogMessage(hDlg, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            continue;
        }
        WaitUntil([&] { return done() || g_quitPending || !g_queue.empty(); });
    }
}

// Sets a flag that the input filter and the close handler consult; the Qt widgets are left as they
// are. Returns the previous state, which DialogBoxParam needs to put an owner back as it was.
bool SetDialogEnabled(Window* dlg, bool enable) {
    bool old = dlg->enabled;
    dlg->enabled = enable;
    return old;
}

void ActivateDialog(Window* dlg) {
    if (!dlg || !dlg->widget || !dlg->widget->isVisible()) return;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) dlg->widget->raise();
    dlg->widget->activateWindow();
    // Make the activation (and the focus events it brings) happen now, not
    // when the window system gets round to it.
    QApplication::setActiveWindow(dlg->widget);
}

namespace {

void DestroyDialogWindow(Window* dlg) {
    // Owned dialogs go first.
    std::vector<Window*> owned;
    // The owned dialogs are collected first because destroying one runs its procedure, which may
    // create windows and so change g_windows during the walk.
    for (auto& [h, w] : g_windows)
        if (w->alive && w->isDialog && w->owner == dlg->handle) owned.push_back(w.get());
    for (Window* o : owned) DestroyDialogWindow(o);
    // An owned dialog's handler may have destroyed this one already.
    if (!dlg->alive) return;
    // Sent while the record is still alive, so the procedure can read its controls one last time.
    if (dlg->proc) dlg->proc(dlg->handle, WM_DESTROY, 0, 0);
    dlg->alive = false;
    for (Window* c : dlg->controls) c->alive = false;
    if (QWidget* w = dlg->widget) {
        w->hide();
        w->setProperty(kHandleProperty, QVariant());
        // Deleted later, since this may be running inside an event handler of the very widget.
        w->deleteLater();
    }
    // A modal loop or a wait may depend on this dialog having gone.
    WakeWaiters();
}

QWidget* TopWidget(HWND h) {
    Window* w = Live(h);
    if (!w) return nullptr;
    if (!w->isDialog) w = w->dialog;
    return w ? w->widget.data() : nullptr;
}

void PlaceDialog(Window* dlg) {
    QWidget* frame = dlg->widget;
    QWidget* owner = TopWidget(dlg->owner);
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isValid()) {
        // Centres the dialog: with the area's centre at (960, 540), a 400 by 300 frame goes to
        // (760, 390). The clamp below keeps a dialog larger than its area from starting at
        // negative coordinates.
        QPoint c = area.center() - QPoint(frame->width() / 2, frame->height() / 2);
        frame->move(std::max(c.x(), 0), std::max(c.y(), 0));
    }
}

// Builds the record, the frame and the controls, sends WM_INITDIALOG and only then shows the
// window, so what the procedure fills in is there at the first paint. Returns null if there is no
// application or template, or if the procedure destroyed the dialog on the way. It does not wait;
// for a modal dialog DialogBoxParam does.
HWND MakeDialog(int templateId, HWND hOwner, DLGPROC proc, LPARAM param, bool modal) {
    if (!EnsureInit()) return nullptr;
    const DLGTEMPLATE* t = FindDialogTemplate(templateId);
    if (!t) {
        _PRINTDEBUG("CreateDialog: No template %d\n", templateId);
        return nullptr;
    }
    Window* dlg = NewWindow();
    dlg->isDialog = true;
    dlg->proc = proc;
    dlg->owner = Live(hOwner) ? hOwner : nullptr;
    dlg->tmpl = t;
    dlg->modal = modal;
    dlg->text = t->caption ? t->caption : "";

    Qt::WindowFlags flags = (modal || dlg->owner) ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t->style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    auto* frame = new DlgFrame(TopWidget(dlg->owner), flags);
    frame->hwnd = dlg->handle;
    BindWidget(dlg, frame);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setWindowTitle(DlgDisplayText(dlg->text.c_str()));
    frame->setWindowIcon(QApplication::windowIcon());
    QFont font = QApplication::font();
    frame->setFont(font);
    // Must come before any template size is converted, as MulDivRound and ItemRect work from baseX
    // and baseY.
    ComputeBaseUnits(dlg, font);
    frame->setFixedSize(MulDivRound(t->cx, dlg->baseX, 4), MulDivRound(t->cy, dlg->baseY, 8));

    for (const DLGITEMTEMPLATE& it : t->items) {
        Window* c = NewWindow();
        c->dialog = dlg;
        c->id = it.id;
        c->kind = it.kind;
        c->style = it.style;
        c->text = it.text ? it.text : "";
        QWidget* w = MakeControl(c, frame);
        // From here on the control's handle is live and its notifications reach the dialog.
        BindWidget(c, w);
        QRect r = ItemRect(dlg, it);
        if (it.kind == CtlKind::ComboBox) {
            // The template's height includes the dropped-down list.
            auto* cb = static_cast<QComboBox*>(w);
            int closed = std::max(MulDivRound(12, dlg->baseY, 8), cb->sizeHint().height());
            // Takes 12 units for the closed box and 8 for each list row: a cy of 60 shows (60 -
            // 12) / 8 = 6 rows. Very small heights still give one row.
            cb->setMaxVisibleItems(std::max(1, (it.cy - 12) / 8));
            r.setHeight(std::min(r.height(), closed));
        }
        w->setGeometry(r);
        if (it.style & WS_DISABLED) w->setEnabled(false);
        dlg->controls.push_back(c);
        // The first default button in the template wins; 0 stands for none.
        if (it.kind == CtlKind::Button && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && dlg->defId == 0)
            dlg->defId = it.id;
    }
    // Frames under everything, so they never take a click meant for a control.
    for (Window* c : dlg->controls)
        if (c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_GROUPBOX) c->widget->lower();

    HWND h = dlg->handle;
    Window* first = NextTabStop(dlg, nullptr, true);
    // wParam names the control that would get the focus. A true result accepts that choice; false
    // means that the procedure has dealt with the focus itself.
    BOOL r = proc ? proc(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(Handle(first)), param) : TRUE;
    if (!Live(h)) return nullptr;
    // The procedure may have destroyed that control while the dialog lived on.
    if (r && first && first->alive) {
        first->widget->setFocus(Qt::OtherFocusReason);
    } else if (!frame->focusWidget()) {
        // No control gets the focus unless the procedure gave it one: the
        // window itself holds it, so that activation picks no control.
        frame->setFocus(Qt::OtherFocusReason);
    }
    if (modal || (t->style & WS_VISIBLE)) {
        if (modal && dlg->owner) frame->setWindowModality(Qt::WindowModal);
        PlaceDialog(dlg);
        frame->show();
        ActivateDialog(dlg);
    }
    // Showing and activating raise events whose handlers can destroy the dialog, so the handle is
    // checked once more.
    return Live(h) ? h : nullptr;
}

}  // namespace
}  // namespace dlgi

using namespace dlgi;

// ---------------------------------------------------------------------------
// Templates

void RegisterDialogTemplate(const DLGTEMPLATE* tmpl) {
    // Keeps the pointer and not a copy, so the template has to outlive its use. A second template
    // with the same id replaces the first.
    if (tmpl) Templates()[tmpl->id] = tmpl;
}

const DLGTEMPLATE* FindDialogTemplate(int id) {
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}

HINSTANCE DlgGetInstance() {
    // Only the address matters: it is non-null and the same on each call.
    static int instance;
    return reinterpret_cast<HINSTANCE>(&instance);
}

// ---------------------------------------------------------------------------
// Dialogs

HWND CreateDialog(HINSTANCE, int templateId, HWND hOwner, DLGPROC proc) {
    return MakeDialog(templateId, hOwner, proc, 0, false);
}

HWND CreateDialogParam(HINSTANCE, int templateId, HWND hOwner, DLGPROC proc, LPARAM initParam) {
    return MakeDialog(templateId, hOwner, proc, initParam, false);
}

int DialogBox(HINSTANCE hInst, int templateId, HWND hOwner, DLGPROC proc) {
    return DialogBoxParam(hInst, templateId, hOwner, proc, 0);
}

int DialogBoxParam(HINSTANCE, int templateId, HWND hOwner, DLGPROC proc, LPARAM initParam) {
    if (!EnsureInit() || !FindDialogTemplate(templateId)) {
        _PRINTDEBUG("DialogBox: No template %d\n", templateId);
        return -1;
    }
    Window* owner = Live(hOwner);
    // A control given as owner stands for its dialog.
    if (owner && !owner->isDialog) owner = owner->dialog;
    // Disabled before the dialog is made, so the owner takes no input even if WM_INITDIALOG runs a
    // nested loop. Its former state is noted so that an owner disabled already is not enabled at
    // the end.
    bool ownerWasEnabled = owner ? SetDialogEnabled(owner, false) : false;
    HWND ownerHandle = owner ? owner->handle : nullptr;
    HWND h = MakeDialog(templateId, ownerHandle, proc, initParam, true);
    int result = 0;
    if (h) {
        ModalLoop(h, [h] {
            // A dialog destroyed by its own handlers ends the loop as EndDialog does. If EndDialog
            // was called during WM_INITDIALOG, the loop returns before taking a message.
            Window* w = Live(h);
            return !w || w->ended;
        });
        // Leaves 0 if the dialog was destroyed or a quit broke the loop before EndDialog set a
        // result.
        if (Window* w = Live(h)) result = w->ended ? w->result : 0;
    } else {
        result = -1;
    }
    // The owner comes back before the dialog goes, so the activation falls to it.
    if ((owner = Live(ownerHandle)) && ownerWasEnabled) SetDialogEnabled(owner, true);
    if (Window* w = Live(h)) DestroyDialogWindow(w);
    if ((owner = Live(ownerHandle))) ActivateDialog(owner);
    return result;
}

// Only marks a modal dialog as ended; DialogBoxParam destroys it once its loop has returned, so
// the calling handler can finish with its controls still there. A modeless dialog is hidden and
// remains alive until DestroyWindow.
BOOL EndDialog(HWND hDlg, int result) {
    Window* w = Live(hDlg);
    if (!w || !w->isDialog) return FALSE;
    w->ended = true;
    w->result = result;
    if (!w->modal) w->widget->hide();
    WakeWaiters();
    return TRUE;
}

BOOL DestroyWindow(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    if (w->isDialog) {
        DestroyDialogWindow(w);
    } else {
        // The record stays in the dialog's control list; searches skip it by this flag.
        w->alive = false;
        w->widget->hide();
        w->widget->deleteLater();
    }
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return Live(hWnd) != nullptr; }

BOOL IsWindowVisible(HWND hWnd) {
    Window* w = Live(hWnd);
    return w && w->widget->isVisible();
}

BOOL IsWindowEnabled(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    return w->isDialog ? w->enabled : w->widget->isEnabled();
}

// Returns whether the window was disabled before the call, not whether the call worked; a dead
// handle also gives FALSE.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    if (w->isDialog) return SetDialogEnabled(w, bEnable != 0) ? FALSE : TRUE;
    QWidget* widget = w->widget;
    bool wasDisabled = !widget->isEnabled();
    if (!bEnable && w->dialog && w->dialog->widget && w->dialog->widget->focusWidget() == widget) {
        // A disabled control cannot keep the focus, and the focus must not
        // wander to another control either: the window holds it.
        w->dialog->widget->setFocus(Qt::OtherFocusReason);
    }
    widget->setEnabled(bEnable != 0);
    return wasDisabled ? TRUE : FALSE;
}

// Returns the visibility before the call. Minimising applies to dialogs only, and a control is
// left as it was.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    bool wasVisible = w->widget->isVisible();
    switch (nCmdShow) {
        case SW_HIDE: w->widget->hide(); break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            if (w->isDialog) w->widget->showMinimized();
            break;
        case SW_RESTORE:
            if (w->isDialog) w->widget->showNormal();
            else w->widget->show();
            break;
        default:
            if (w->isDialog && (w->widget->windowState() & Qt::WindowMinimized)) w->widget->showNormal();
            else w->widget->show();
            break;
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
    Window* w = Live(hWnd);
    // A control answers for the dialog it sits in.
    if (w && !w->isDialog) w = w->dialog;
    return w && w->widget->isMinimized();
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* d = Live(hDlg);
    if (!d || !d->isDialog) return nullptr;
    return Handle(ControlById(d, id));
}

int GetDlgCtrlID(HWND hCtl) {
    Window* c = Live(hCtl);
    return (c && !c->isDialog) ? c->id : 0;
}

HWND GetParent(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return nullptr;
    // A dialog's parent is its owner, null once the owner is gone; a control's parent is its
    // dialog.
    return w->isDialog ? (Live(w->owner) ? w->owner : nullptr) : w->dialog->handle;
}

HWND SetFocus(HWND hWnd) {
    HWND old = GetFocus();
    if (!hWnd) {
        // A null handle takes the focus from the controls: the active dialog's frame holds it, so
        // FocusedControl then finds none.
        if (QWidget* a = QApplication::activeWindow())
            if (Window* d = WindowOfWidget(a); d && d->isDialog) a->setFocus(Qt::OtherFocusReason);
        return old;
    }
    Window* w = Live(hWnd);
    if (!w) return old;
    if (w->isDialog) {
        if (w->widget->isVisible() && !w->widget->isActiveWindow()) ActivateDialog(w);
        // A disabled control falls through both branches and the focus stays where it was.
        w->widget->setFocus(Qt::OtherFocusReason);
    } else if (w->widget->isEnabled()) {
        FocusControl(w, Qt::OtherFocusReason);
    }
    return old;
}

HWND GetFocus() {
    QWidget* f = QApplication::focusWidget();
    if (!f) return nullptr;
    Window* w = WindowOfWidget(f);
    return w ? w->handle : nullptr;
}

// ---------------------------------------------------------------------------
// Messages

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Live(hWnd);
    if (!w) return 0;
    // Controls have no procedure here; ControlMessage answers for them directly.
    if (!w->isDialog) return ControlMessage(w, message, wParam, lParam);
    BOOL r = w->proc ? w->proc(hWnd, message, wParam, lParam) : FALSE;
    // A handler run inside a network wait may have changed what the wait
    // waits on (closed its socket, cancelled it): let the wait look again.
    if (g_netWaitDepth > 0) WakeWaiters();
    // The procedure's non-zero result is the answer and skips the default handling below.
    if (r) return r;
    // What the dialog manager does for a message the procedure left alone.
    if (!(w = Live(hWnd))) return 0;
    switch (message) {
        case WM_CLOSE: {
            // The close box acts as the Cancel button, and does nothing while that button is
            // disabled. The command is posted, so it runs from the message loop after the close
            // event has finished.
            Window* cancel = ControlById(w, IDCANCEL);
            if (!cancel || cancel->widget->isEnabled())
                PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(Handle(cancel)));
            return 0;
        }
        case WM_SETTEXT: return SetWindowText(hWnd, reinterpret_cast<LPCSTR>(lParam));
        case WM_GETTEXT: return GetWindowText(hWnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH: return GetWindowTextLength(hWnd);
        default: return 0;
    }
}

LRESULT SendDlgItemMessage(HWND hDlg, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(hDlg, id);
    return h ? SendMessage(h, message, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null handle is allowed: the message goes to whoever takes it from the queue, and
    // DispatchMessage ignores it. Messages for a window that dies later stay queued and fail the
    // Live test in SendMessage.
    if (hWnd && !Live(hWnd)) return FALSE;
    g_queue.push_back(MSG{hWnd, message, wParam, lParam});
    WakeWaiters();
    return TRUE;
}

void PostQuitMessage(int nExitCode) {
    g_quitPending = true;
    g_quitCode = nExitCode;
    WakeWaiters();
}

BOOL GetMessage(MSG* msg, HWND hWnd, UINT, UINT) {
    if (!EnsureInit()) {
        *msg = MSG{nullptr, WM_QUIT, 0, 0};
        return FALSE;
    }
    for (;;) {
        if (TakeMessage(msg, hWnd, true)) return TRUE;
        // Reached only when no queued message passes the filter. Clearing the flag makes one
        // PostQuitMessage end one loop.
        if (g_quitPending) {
            g_quitPending = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(g_quitCode)), 0};
            return FALSE;
        }
        WaitUntil([hWnd] { return g_quitPending || HasMessage(hWnd); });
    }
}

BOOL PeekMessage(MSG* msg, HWND hWnd, UINT, UINT, UINT removeMsg) {
    if (!EnsureInit()) return FALSE;
    // Lets Qt deliver waiting input first, so that InputFilter can queue new keys before the queue
    // is read. Handlers may run in here.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (TakeMessage(msg, hWnd, (removeMsg & PM_REMOVE) != 0)) return TRUE;
    if (g_quitPending) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(g_quitCode)), 0};
        // Without PM_REMOVE the quit is only looked at and will be reported again.
        if (removeMsg & PM_REMOVE) g_quitPending = false;
        return TRUE;
    }
    return FALSE;
}

BOOL IsDialogMessage(HWND hDlg, MSG* msg) {
    Window* dlg = Live(hDlg);
    if (!dlg || !dlg->isDialog || !msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP) return FALSE;
    Window* target = Live(msg->hwnd);
    // Keys for another dialog are left to that dialog, even if both share one message loop.
    if (!target || (target != dlg && target->dialog != dlg)) return FALSE;
    KeyRecord* k = FindKey(msg->lParam);
    if (!k) return FALSE;
    // The action belongs to the key press; the release is swallowed so that it does not reach the
    // control alone.
    if (msg->message == WM_KEYUP) return IsDialogKey(k->event.get()) ? TRUE : FALSE;
    // The dialog may have been disabled after the key was queued; the key is then used up without
    // effect.
    if (!dlg->enabled) return TRUE;
    // Keys go to an open combo box list, not to the dialog.
    return HandleDialogKey(dlg, k->event.get()) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        KeyRecord* k = FindKey(msg->lParam);
        if (!k || !k->target || !Live(msg->hwnd)) return 0;
        // Without the dialog manager these keys mean nothing to a control.
        if (IsDialogKey(k->event.get())) return 0;
        // The target and the event are copied because delivery can run a nested message loop, in
        // which new keys may push record k out of g_keys.
        QPointer<QWidget> target = k->target;
        std::unique_ptr<QKeyEvent> ev(static_cast<QKeyEvent*>(k->event->clone()));
        const QEvent* old = g_dispatchingKey;
        // Marks this event so that InputFilter lets it through. The old value is restored for the
        // case of a dispatch inside another one.
        g_dispatchingKey = ev.get();
        QCoreApplication::sendEvent(target, ev.get());
        g_dispatchingKey = old;
        return 0;
    }
    if (msg->message == WM_QUIT || !msg->hwnd) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---------------------------------------------------------------------------
// Texts

namespace {

// A dialog's title is kept in its record and in its widget at once, so
// GetWindowText, windowTitle() and title-change listeners see every text. The
// native window's title is another matter: each change is a round trip
// through the window system (and an event back), and a transfer changes the
// title for every block. The native title therefore follows at most every
// kNativeTitleMs, pushed at once after a quiet spell and otherwise by a
// timer, and always ends on the last text.
constexpr int kNativeTitleMs = 50;

struct NativeTitles {
    QTimer* timer = nullptr;
    // Not started until the first push; SetDialogTitle counts that as a quiet spell.
    QElapsedTimer sincePush;
    // Widgets whose native title lags behind. The texts are not stored, because the flush reads
    // each widget's current title.
    std::vector<QPointer<QWidget>> pending;
};

NativeTitles& Native() {
    static NativeTitles t;
    return t;
}

void FlushNativeTitles() {
    NativeTitles& t = Native();
    std::vector<QPointer<QWidget>> due;
    // Empties the shared list before any title is pushed, so a change made meanwhile is queued for
    // the next push. Widgets deleted since then are null and skipped.
    due.swap(t.pending);
    for (const QPointer<QWidget>& w : due)
        if (w)
            if (QWindow* win = w->windowHandle()) win->setTitle(w->windowTitle());
    t.sincePush.start();
}

// The title as shown. Plain ASCII, as progress titles are, means the same
// in every reading of the bytes and takes the quick conversion.
QString TitleText(const std::string& text) {
    if (text.empty()) return {};
    for (unsigned char c : text)
        if (c >= 0x80) return DlgDisplayText(text.c_str(), text.size());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void SetDialogTitle(QWidget* frame, const QString& title) {
    if (!frame->testAttribute(Qt::WA_WState_Created) || !frame->windowHandle()) {
        frame->setWindowTitle(title);  // no native window yet: it takes the title when made
        return;
    }
    // The widget's title and its change event, without the native push.
    frame->setAttribute(Qt::WA_WState_Created, false);
    frame->setWindowTitle(title);
    frame->setAttribute(Qt::WA_WState_Created, true);

    NativeTitles& t = Native();
    // A window is listed once, however often its title changes before the flush.
    if (std::find(t.pending.begin(), t.pending.end(), frame) == t.pending.end()) t.pending.emplace_back(frame);
    if (!t.timer) {
        t.timer = new QTimer(qApp);
        t.timer->setSingleShot(true);
        QObject::connect(t.timer, &QTimer::timeout, &FlushNativeTitles);
    }
    // The flush already on its way will read the newest title, and restarting the timer on each
    // change could put it off without end.
    if (t.timer->isActive()) return;
    // With 20 ms gone since the last push the timer runs for the remaining 30; after 50 or more
    // the title goes out at once.
    const qint64 since = t.sincePush.isValid() ? t.sincePush.elapsed() : kNativeTitleMs;
    if (since >= kNativeTitleMs)
        FlushNativeTitles();
    else
        t.timer->start(static_cast<int>(kNativeTitleMs - since));
}

}  // namespace

BOOL SetWindowText(HWND hWnd, LPCSTR text) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    if (!text) text = "";
    if (w->isDialog) {
        // A transfer sets a title for every block, often the one already
        // there (the kilobytes move on every 1.33 blocks).
        if (w->text == text) return TRUE;
        w->text = text;
        SetDialogTitle(w->widget, TitleText(w->text));
    } else {
        SetControlText(w, text);
    }
    return TRUE;
}

int GetWindowText(HWND hWnd, LPSTR buf, int cap) {
    if (!buf || cap <= 0) return 0;
    // Done before the handle is looked up, so the caller gets an empty string even for a dead
    // window.
    buf[0] = '\0';
    Window* w = Live(hWnd);
    if (!w) return 0;
    std::string t = w->isDialog ? w->text : GetControlText(w);
    return static_cast<int>(BoundedCopy(buf, static_cast<std::size_t>(cap), t.c_str()));
}

// Counts bytes as stored, not characters, and leaves out the terminating zero.
int GetWindowTextLength(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return 0;
    return static_cast<int>(w->isDialog ? w->text.size() : GetControlText(w).size());
}

BOOL SetDlgItemText(HWND hDlg, int id, LPCSTR text) {
    HWND h = GetDlgItem(hDlg, id);
    return h ? SetWindowText(h, text) : FALSE;
}

UINT GetDlgItemText(HWND hDlg, int id, LPSTR buf, int cap) {
    HWND h = GetDlgItem(hDlg, id);
    if (!h) {
        if (buf && cap > 0) buf[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowText(h, buf, cap));
}

// Returns 0 both for the text 0 and on failure; ok tells them apart. Blanks and tabs at the ends
// are ignored, so " 42 " gives 42, while empty text or any other character fails.
UINT GetDlgItemInt(HWND hDlg, int id, BOOL* ok, BOOL bSigned) {
    if (ok) *ok = FALSE;
    HWND h = GetDlgItem(hDlg, id);
    if (!h) return 0;
    std::string t = GetControlText(Live(h));
    std::size_t i = 0, n = t.size();
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    while (n > i && (t[n - 1] == ' ' || t[n - 1] == '\t')) --n;
    bool negative = false;
    // Without bSigned the minus is left in place and fails the digit test below.
    if (bSigned && i < n && t[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= n) return 0;
    long value = 0;
    for (; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return 0;
        value = value * 10 + (t[i] - '0');
        // Tested after each digit, so value never grows past 655359 however long the text is.
        // 70000 fails here at its last digit.
        if (value > 65535) return 0;
    }
    if (bSigned) {
        if (negative) value = -value;
        // The signed range is narrower: 40000 passes the test above and fails here, while -32768
        // is accepted.
        if (value < -32768 || value > 32767) return 0;
    }
    if (ok) *ok = TRUE;
    // A negative number comes back in its unsigned form; the caller casts it to int, so -12 reads
    // as -12 again.
    return static_cast<UINT>(static_cast<int>(value));
}

BOOL SetDlgItemInt(HWND hDlg, int id, UINT value, BOOL bSigned) {
    // Room for the longest result, -2147483648, which takes 11 characters and the terminating
    // zero.
    char buf[16];
    if (bSigned)
        BoundedFormat(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        BoundedFormat(buf, sizeof buf, "%u", value);
    return SetDlgItemText(hDlg, id, buf);
}

BOOL CheckDlgButton(HWND hDlg, int id, UINT check) {
    HWND h = GetDlgItem(hDlg, id);
    if (!h) return FALSE;
    SendMessage(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
    HWND h = GetDlgItem(hDlg, id);
    return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

// ---------------------------------------------------------------------------
// Qt side

QWidget* DlgWidget(HWND hWnd) {
    Window* w = Live(hWnd);
    return w ? w->widget.data() : nullptr;
}

QWidget* DlgItemWidget(HWND hDlg, int id) { return DlgWidget(GetDlgItem(hDlg, id)); }

HWND DlgHandle(const QWidget* widget) {
    if (!widget) return nullptr;
    // Looks at this widget only. Unlike WindowOfWidget it does not climb to the parents, so an
    // inner widget of a control gives null.
    QVariant v = widget->property(kHandleProperty);
    if (!v.isValid()) return nullptr;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
    return Live(h) ? h : nullptr;
}

QImage DlgRenderWindow(HWND hWnd) {
    QWidget* w = DlgWidget(hWnd);
    if (!w) return {};
    return w->grab().toImage();
}

// ---------------------------------------------------------------------------
// Test side

namespace dlgtest {

void Pump(HWND hDlg) {
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents leaves deferred deletions alone, so the widgets of destroyed dialogs are
        // deleted by this explicit call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MSG m;
        bool any = false;
        while (TakeMessage(&m, nullptr, true)) {
            any = true;
            if (!hDlg || !IsDialogMessage(hDlg, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
        // Stops after the first round that found no message. The limit on rounds ends the call
        // even if handlers keep posting.
        if (!any) return;
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs, HWND hDlg) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // On a timeout the condition gets one last look, so work finished at the last moment still
        // counts.
        if (t.elapsed() > timeoutMs) return pred();
        Pump(hDlg);
        if (pred()) break;
        QEventLoop loop;
        // Sleeps at most about 5 ms between pumps, which lets timers come due; WaiterScope lets a
        // new message cut the sleep short.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        WaiterScope scope(&loop);
        loop.exec();
    }
    return true;
}

std::optional<int> PendingQuit() {
    if (!g_quitPending) return std::nullopt;
    return g_quitCode;
}

// Forgets queued messages and a pending quit. Open dialogs are not touched.
void ResetQueue() {
    g_queue.clear();
    g_quitPending = false;
    g_quitCode = 0;
}

std::vector<HWND> OpenDialogs() {
    std::vector<HWND> v;
    for (auto& [h, w] : g_windows)
        if (w->alive && w->isDialog && w->widget) v.push_back(w->handle);
    return v;
}

// Handles grow with each window, so the largest among the modal dialogs not yet ended is the one
// opened last. The comparison is needed because g_windows has no order.
HWND ActiveModalDialog() {
    HWND found = nullptr;
    uintptr_t best = 0;
    for (auto& [h, w] : g_windows)
        if (w->alive && w->isDialog && w->modal && !w->ended && w->widget && h > best) {
            best = h;
            found = w->handle;
        }
    return found;
}

}  // namespace dlgtest
