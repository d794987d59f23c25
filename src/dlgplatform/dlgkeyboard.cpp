// The dialog keyboard interface. Keys for our windows are taken from the
// input and queued as messages, so that the program's message loop decides
// whether IsDialogMessage turns them into moves of the focus (tab stops,
// mnemonics) or clicks of the default and cancel buttons.
#include <QApplication>
#include <QKeyEvent>

#include <deque>
#include <vector>

#include "dlgprivate.h"
#include "printdebug.h"

namespace dlgi {

const QEvent* g_dispatchingKey = nullptr;  // the key being delivered by DispatchMessage

namespace {

std::deque<KeyRecord> g_keys;  // the latest keys taken from the input, for dispatch
constexpr std::size_t kKeysKept = 256;
LPARAM g_nextKeySerial = 1;

UINT VirtualKey(const QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Tab:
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
    static bool Blocked(QObject* obj) {
        if (!obj->isWidgetType()) return false;
        Window* w = WindowOfWidget(static_cast<QWidget*>(obj));
        if (!w) return false;
        Window* dlg = w->isDialog ? w : w->dialog;
        return dlg && !dlg->enabled;
    }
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
        rec.target = widget;
        MSG m{w->handle, ev->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, VirtualKey(ev), rec.serial};
        g_keys.push_back(std::move(rec));
        while (g_keys.size() > kKeysKept) g_keys.pop_front();
        g_queue.push_back(m);
        WakeWaiters();
        return true;
    }
};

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

Window* FocusedControl(Window* dlg) {
    if (!dlg->widget) return nullptr;
    QWidget* f = dlg->widget->focusWidget();
    if (!f || f == dlg->widget) return nullptr;
    Window* w = WindowOfWidget(f);
    return (w && w->dialog == dlg) ? w : nullptr;
}

// The control a mnemonic of a static or group box leads to: for a group box
// the first control inside its frame that can take the focus, otherwise the
// next one after it in template order.
Window* MnemonicTarget(Window* dlg, Window* label) {
    if (label->kind == CtlKind::Button && (label->style & BS_TYPEMASK) == BS_GROUPBOX) {
        QRect frame = label->widget->geometry();
        for (Window* c : dlg->controls)
            if (c != label && CanTakeFocus(c) && frame.contains(c->widget->geometry())) return c;
    }
    int n = static_cast<int>(dlg->controls.size());
    int start = IndexOf(dlg, label);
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
bool IsCheckBox(const Window* c) { return c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_AUTOCHECKBOX; }

bool HandleDialogKey(Window* dlg, const QKeyEvent* ev) {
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
        if (focus && IsPushButton(focus)) {
            SendCommand(dlg, focus->id, BN_CLICKED, focus->handle);
        } else if (dlg->defId != 0) {
            Window* def = ControlById(dlg, dlg->defId);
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
        char want = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
        std::vector<Window*> matches;
        int n = static_cast<int>(dlg->controls.size());
        Window* focus = FocusedControl(dlg);
        int start = focus ? IndexOf(dlg, focus) : -1;
        for (int step = 1; step <= n; ++step) {
            Window* c = dlg->controls[((start + step) % n + n) % n];
            if (!c->alive || !c->widget || !c->widget->isVisibleTo(c->widget->window()) || !c->widget->isEnabled())
                continue;
            if ((c->kind == CtlKind::Static && (c->style & SS_NOPREFIX)) || c->kind == CtlKind::Edit ||
                c->kind == CtlKind::ListBox || c->kind == CtlKind::ComboBox)
                continue;
            if (Mnemonic(c->text) == want) matches.push_back(c);
        }
        if (matches.empty()) return false;
        Window* c = matches.front();
        bool label = c->kind == CtlKind::Static || (c->style & BS_TYPEMASK) == BS_GROUPBOX;
        if (label) {
            if (Window* t = MnemonicTarget(dlg, c)) FocusControl(t, Qt::ShortcutFocusReason);
        } else if (matches.size() > 1) {
            FocusControl(c, Qt::ShortcutFocusReason);  // several share the letter: move among them
        } else if (IsCheckBox(c)) {
            FocusControl(c, Qt::ShortcutFocusReason);
            ControlMessage(c, BM_CLICK, 0, 0);
        } else {
            ControlMessage(c, BM_CLICK, 0, 0);
        }
        return true;
    }
    return false;
}

}  // namespace

KeyRecord* FindKey(LPARAM serial) {
    for (auto& k : g_keys)
        if (k.serial == serial) return &k;
    return nullptr;
}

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

void FocusControl(Window* c, Qt::FocusReason reason) {
    ActivateFromOurs(c->dialog);
    if (!c->widget) return;
    // Qt's styles draw the focus frame of buttons and check boxes only in a
    // window whose focus the keyboard has moved. Qt marks that itself only
    // for a Tab it handles; the dialog keyboard interface handles Tab here.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        c->widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    c->widget->setFocus(reason);
}

bool IsDialogKey(const QKeyEvent* ev) {
    const int key = ev->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
        key == Qt::Key_Escape)
        return true;
    return (ev->modifiers() & Qt::AltModifier) && !(ev->modifiers() & Qt::ControlModifier) && key > 0x20 && key < 0x7F;
}

bool EnsureInit() {
    static bool done = false;
    if (done) return true;
    if (!qApp || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        _PRINTDEBUG("DlgPlatform: no application object\n");
        return false;
    }
    auto* filter = new InputFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
    done = true;
    return true;
}

}  // namespace dlgi

using namespace dlgi;

BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg) {
    Window* dlg = Live(hDlg);
    if (!dlg || !dlg->isDialog || !lpMsg) return FALSE;
    if (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_KEYUP) return FALSE;
    Window* target = Live(lpMsg->hwnd);
    if (!target || (target != dlg && target->dialog != dlg)) return FALSE;
    KeyRecord* k = FindKey(lpMsg->lParam);
    if (!k) return FALSE;
    if (lpMsg->message == WM_KEYUP) return IsDialogKey(k->event.get()) ? TRUE : FALSE;
    if (!dlg->enabled) return TRUE;
    // Keys go to an open combo box list, not to the dialog.
    return HandleDialogKey(dlg, k->event.get()) ? TRUE : FALSE;
}
