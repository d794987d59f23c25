// The window API on handles: visibility, enabling, minimizing, the focus and
// the ids and parents of controls.
#include <QApplication>

#include "dlgprivate.h"

using namespace dlgi;

BOOL IsWindow(HWND hWnd) { return Live(hWnd) != nullptr; }

BOOL IsWindowVisible(HWND hWnd) {
    Window* w = Live(hWnd);
    return w && w->widget->isVisible();
}

BOOL IsWindowEnabled(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    // A dialog is disabled only in its record, by SetDialogEnabled, so its widget cannot answer
    // for it.
    return w->isDialog ? w->enabled : w->widget->isEnabled();
}

// Returns whether the window was disabled before, not whether the call worked. SetDialogEnabled
// reports the old enabled state, hence the inversion for dialogs.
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
    // Comes after the focus was moved, because Qt passes the focus to another widget when it
    // disables the one that has it.
    widget->setEnabled(bEnable != 0);
    return wasDisabled ? TRUE : FALSE;
}

// Returns whether the window was visible before the call. Minimizing a control does nothing, since
// only dialogs have a window state.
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
        case SW_SHOWMAXIMIZED:
            // Without a sizing border the dialog has a fixed size, so it is shown as it is.
            if (w->isDialog && w->tmpl && (w->tmpl->style & WS_THICKFRAME))
                w->widget->showMaximized();
            else
                w->widget->show();
            break;
        case SW_RESTORE:
            if (w->isDialog)
                w->widget->showNormal();
            else
                w->widget->show();
            break;
        default:
            // A plain show() would leave a minimized dialog minimized, so it is restored first.
            if (w->isDialog && (w->widget->windowState() & Qt::WindowMinimized))
                w->widget->showNormal();
            else
                w->widget->show();
            break;
    }
    return wasVisible ? TRUE : FALSE;
}

// A control answers for the dialog it sits in, here and in IsZoomed.
BOOL IsIconic(HWND hWnd) {
    Window* w = Live(hWnd);
    if (w && !w->isDialog) w = w->dialog;
    return w && w->widget->isMinimized();
}

BOOL IsZoomed(HWND hWnd) {
    Window* w = Live(hWnd);
    if (w && !w->isDialog) w = w->dialog;
    return w && w->widget->isMaximized();
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    Window* d = Live(hDlg);
    if (!d || !d->isDialog) return nullptr;
    return Handle(ControlById(d, nIDDlgItem));
}

int GetDlgCtrlID(HWND hCtl) {
    Window* c = Live(hCtl);
    return (c && !c->isDialog) ? c->id : 0;
}

HWND GetParent(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return nullptr;
    // An owner that was destroyed since is reported as none, not as a dead handle.
    return w->isDialog ? (Live(w->owner) ? w->owner : nullptr) : w->dialog->handle;
}

// Returns the handle that had the focus before, even when nothing changes. A null handle takes the
// focus from the controls by giving it to the active dialog's own frame.
HWND SetFocus(HWND hWnd) {
    HWND old = GetFocus();
    if (!hWnd) {
        if (QWidget* a = QApplication::activeWindow())
            if (Window* d = WindowOfWidget(a); d && d->isDialog) a->setFocus(Qt::OtherFocusReason);
        return old;
    }
    Window* w = Live(hWnd);
    if (!w) return old;
    if (w->isDialog) {
        // Brings the dialog forward only when another window of this program is active, so a
        // program in the background does not push itself to the front.
        ActivateFromOurs(w);
        w->widget->setFocus(Qt::OtherFocusReason);
    } else if (w->widget->isEnabled()) {
        FocusControl(w, Qt::OtherFocusReason);
    }
    return old;
}

HWND GetActiveWindow() {
    // A box or the save dialog is a window of Qt's own; its owner is ours.
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (Window* d = WindowOfWidget(w)) return d->isDialog ? d->handle : d->dialog->handle;
    // Reached when no window of the program is active, or none up the chain belongs to a live
    // handle.
    return nullptr;
}

HWND GetFocus() {
    QWidget* f = QApplication::focusWidget();
    if (!f) return nullptr;
    // The focus can be in an inner widget, such as a combo box's editor; the search climbs to the
    // widget that carries a handle.
    Window* w = WindowOfWidget(f);
    return w ? w->handle : nullptr;
}
