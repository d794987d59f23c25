// Handles and dialogs: the window table, templates, creating a dialog from
// its template, modal dialog boxes, destroying windows, and the widgets
// behind handles.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "dlgprivate.h"
#include "dlgqt.h"
#include "printdebug.h"

namespace dlgi {

// Set by DlgFrame::paintEvent just while WM_PAINT is being handled, and null outside it. It points
// to a local of that call, so it must not be kept.
PaintTarget* g_paintTarget = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Handles. Window records are never freed while the program runs, so a
// handler that still holds one after its window went away reads a dead
// record instead of freed memory; handles are never reused.

std::unordered_map<uintptr_t, std::unique_ptr<Window>> g_windows;
// Counting upwards keeps handles from being null and makes a larger handle a newer window, which
// dlgtest::ActiveModalDialog relies on.
uintptr_t g_nextHandle = 0x1000;
// The widget property that leads back from a Qt widget to its handle.
const char kHandleProperty[] = "dlgplatform_hwnd";

// The table owns the record. Raw pointers to it stay valid when the table grows, because each
// record has its own allocation. Live does not return it until a widget is bound.
Window* NewWindow() {
    auto w = std::make_unique<Window>();
    uintptr_t h = g_nextHandle++;
    w->handle = reinterpret_cast<HWND>(h);
    Window* raw = w.get();
    g_windows.emplace(h, std::move(w));
    return raw;
}

// Links both ways: the record finds its widget, and WindowOfWidget and DlgHandle find the handle
// from the widget.
void BindWidget(Window* w, QWidget* widget) {
    w->widget = widget;
    widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(w->handle)));
}

std::map<int, const DLGTEMPLATE*>& Templates() {
    // A local static is built at first use, so templates can be registered while other files'
    // globals are still being initialized.
    static std::map<int, const DLGTEMPLATE*> t;
    return t;
}

// ---------------------------------------------------------------------------
// The dialog window.

class DlgFrame : public QWidget {
public:
    DlgFrame(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        // Closing is left to the dialog procedure, which gets WM_CLOSE. A disabled dialog, such as
        // the owner of an open modal one, gets no message and stays open.
        e->ignore();
        Window* w = Live(hwnd_);
        if (w && w->enabled) SendMessage(hwnd_, WM_CLOSE, 0, 0);
    }
    void paintEvent(QPaintEvent*) override {
        PaintTarget t{this, hwnd_};
        // The old target is put back afterwards, so a paint started inside another paint does not
        // lose the outer one's target.
        PaintTarget* old = g_paintTarget;
        g_paintTarget = &t;
        SendMessage(hwnd_, WM_PAINT, 0, 0);
        g_paintTarget = old;
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) update();
        QWidget::changeEvent(e);
    }
    void resizeEvent(QResizeEvent*) override {
        if (Window* w = Live(hwnd_)) LayOutControls(w);
    }

private:
    HWND hwnd_;
};

// Computes v * num / den in 64 bits and rounds halves away from zero: 3 * 6 / 4 gives 5, and -3 *
// 6 / 4 gives -5. den must be positive.
int MulDivRound(int v, int num, int den) {
    long long p = static_cast<long long>(v) * num;
    return static_cast<int>(p >= 0 ? (p + den / 2) / den : (p - den / 2) / den);
}

void ComputeBaseUnits(Window* dlg, const QFont& font) {
    QFontMetrics fm(font);
    // The average width of the Latin letters, rounded as the old dialog
    // manager did, and the full line height.
    int sum = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters divided by 26 give twice the average width, which is then halved upwards: a
    // sum of 338 gives 13 and then 7. The minimum of 1 keeps scaled sizes from collapsing to
    // nothing.
    dlg->baseX = std::max(1, (sum / 26 + 1) / 2);
    dlg->baseY = std::max(1, fm.height());
}

// Scales the edges instead of the sizes, so items that touch in the template touch on screen. With
// baseX 7, x 3 and cx 3 give edges 5 and 11, and a neighbour at x 6 starts at 11. Scaling the
// width by itself would give 5 and leave a gap of one pixel.
QRect ItemRect(const Window* dlg, const DLGITEMTEMPLATE& it) {
    int x = MulDivRound(it.x, dlg->baseX, 4);
    int y = MulDivRound(it.y, dlg->baseY, 8);
    int r = MulDivRound(it.x + it.cx, dlg->baseX, 4);
    int b = MulDivRound(it.y + it.cy, dlg->baseY, 8);
    return QRect(x, y, std::max(1, r - x), std::max(1, b - y));
}

void DestroyDialogWindow(Window* dlg);

int Follow(int edge, int grown, unsigned char share) {
    // share is the percentage of the growth that the edge takes, capped at 100: an edge at 40 with
    // growth 30 and share 50 moves to 55.
    return edge + MulDivRound(grown, std::min<int>(share, 100), 100);
}

}  // namespace

// Places each control from its home rectangle and the growth since the template size, never from
// its present geometry, so rounding does not build up over many resizes. With dx 20, shares of 0
// left and 100 right widen a control by 20, while 100 and 100 move it by 20. Below the template
// size the growth counts as 0.
void LayOutControls(Window* dlg) {
    if (!dlg->widget) return;
    const int dx = std::max(0, dlg->widget->width() - dlg->homeSize.width());
    const int dy = std::max(0, dlg->widget->height() - dlg->homeSize.height());
    for (Window* c : dlg->controls) {
        if (!c->widget) continue;
        const QRect& r = c->home;
        const DLGANCHOR& a = c->anchor;
        // Edges as the right and bottom of the last pixel plus one, so that
        // controls whose facing edges share a value keep their exact gap.
        const int left = Follow(r.left(), dx, a.left), right = Follow(r.left() + r.width(), dx, a.right);
        const int top = Follow(r.top(), dy, a.top);
        // A combo box's template height is its dropped-down list's: closed, it keeps its height.
        const int bottom = c->kind == CtlKind::ComboBox ? top + r.height() : Follow(r.top() + r.height(), dy, a.bottom);
        c->widget->setGeometry(left, top, std::max(1, right - left), std::max(1, bottom - top));
    }
}

// The id travels in the low word of wParam, the notification code in the high word and the
// control's handle in lParam.
void SendCommand(Window* dlg, int id, WORD code, HWND control) {
    SendMessage(dlg->handle, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), code),
                reinterpret_cast<LPARAM>(control));
}

HWND Handle(Window* w) { return w ? w->handle : nullptr; }

// Destroyed controls stay in the list, so alive must be checked. When ids repeat, the first live
// control in template order wins.
Window* ControlById(Window* dlg, int id) {
    for (Window* c : dlg->controls)
        if (c->alive && c->id == id) return c;
    return nullptr;
}

// ---------------------------------------------------------------------------

Window* Live(HWND h) {
    // Null, unknown and destroyed handles, and windows whose widget is gone, give nullptr. Look
    // the handle up again after a call that can run a dialog procedure, since that may destroy the
    // window.
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_windows.end() || !it->second->alive || !it->second->widget) return nullptr;
    return it->second.get();
}

Window* WindowOfWidget(const QWidget* w) {
    // The climb stops at a window's edge, so a Qt box parented to a dialog is not taken for the
    // dialog itself. The first widget carrying the property decides, even if its handle is dead.
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        QVariant v = w->property(kHandleProperty);
        if (v.isValid()) return Live(reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong())));
    }
    return nullptr;
}

void Notify(HWND control, WORD code) {
    Window* c = Live(control);
    // A control that is already destroyed sends nothing more to its dialog.
    if (!c || !c->dialog) return;
    SendCommand(c->dialog, c->id, code, control);
}

// Changes the record only and leaves the Qt widget enabled. The old state is returned so that
// callers can undo just what they changed.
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

void ActivateFromOurs(Window* dlg) {
    // GetActiveWindow is null while another program is in front, and then the activation is left
    // alone.
    if (dlg && dlg->widget && !dlg->widget->isActiveWindow() && GetActiveWindow()) ActivateDialog(dlg);
}

namespace {

void DestroyDialogWindow(Window* dlg) {
    // Owned dialogs go first.
    std::vector<Window*> owned;
    // Collected first and destroyed afterwards: a WM_DESTROY handler may create windows, and
    // adding to g_windows during the walk could invalidate the iterator.
    for (auto& [h, w] : g_windows)
        if (w->alive && w->isDialog && w->owner == dlg->handle) owned.push_back(w.get());
    for (Window* o : owned) DestroyDialogWindow(o);
    // The procedures of the owned dialogs may have destroyed this one already.
    if (!dlg->alive) return;
    // Sent while the dialog and its controls are still live, so the procedure can read its items
    // one last time. The records are marked dead only after it returns.
    if (dlg->proc) dlg->proc(dlg->handle, WM_DESTROY, 0, 0);
    dlg->alive = false;
    for (Window* c : dlg->controls) c->alive = false;
    if (QWidget* w = dlg->widget) {
        w->hide();
        // The widget lives on until the event loop deletes it; without the property it no longer
        // leads to the old handle.
        w->setProperty(kHandleProperty, QVariant());
        // Deletion is deferred because this call may come from inside one of the widget's own
        // event handlers.
        w->deleteLater();
    }
    // A modal loop waiting on this handle has to test its condition again, now that Live fails.
    WakeWaiters();
}

QWidget* TopWidget(HWND h) {
    Window* w = Live(h);
    if (!w) return nullptr;
    if (!w->isDialog) w = w->dialog;
    return w ? w->widget.data() : nullptr;
}

// Centres the dialog over its visible owner, or else on the primary screen.
void PlaceDialog(Window* dlg) {
    QWidget* frame = dlg->widget;
    QWidget* owner = TopWidget(dlg->owner);
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isValid()) {
        QPoint c = area.center() - QPoint(frame->width() / 2, frame->height() / 2);
        // A dialog wider than the space around the centre is moved to 0, so its left and top edges
        // stay in reach: centre 400 and width 900 would give -50.
        frame->move(std::max(c.x(), 0), std::max(c.y(), 0));
    }
}

// Builds the record, the frame and the controls, then runs WM_INITDIALOG, and shows the window
// last, so the procedure can fill the items unseen. Returns null without a template, or when the
// procedure destroys the dialog on the way.
HWND MakeDialog(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    if (!EnsureInit()) return nullptr;
    const DLGTEMPLATE* t = FindDialogTemplate(templateId);
    if (!t) {
        _PRINTDEBUG("CreateDialog: No template %d\n", templateId);
        return nullptr;
    }
    Window* dlg = NewWindow();
    dlg->isDialog = true;
    dlg->proc = proc;
    dlg->instance = instance;
    // A dead owner is dropped, and the dialog is then made as one without an owner.
    dlg->owner = Live(owner) ? owner : nullptr;
    dlg->tmpl = t;
    dlg->modal = modal;
    dlg->text = t->caption ? t->caption : "";

    Qt::WindowFlags flags = (modal || dlg->owner) ? Qt::Dialog : Qt::Window;
    // CustomizeWindowHint turns off Qt's default title-bar buttons, so only those the template's
    // style asks for are added below.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t->style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if ((t->style & WS_MAXIMIZEBOX) && (t->style & WS_THICKFRAME)) flags |= Qt::WindowMaximizeButtonHint;
    auto* frame = new DlgFrame(dlg->handle, TopWidget(dlg->owner), flags);
    BindWidget(dlg, frame);
    // Keeps Tab and clicks from focusing the frame; the explicit setFocus calls still work.
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setWindowTitle(DlgDisplayText(dlg->text.c_str()));
    frame->setWindowIcon(QApplication::windowIcon());
    QFont font = QApplication::font();
    frame->setFont(font);
    // Must precede the conversions below, which scale template units by baseX and baseY.
    ComputeBaseUnits(dlg, font);
    // Also the reference from which LayOutControls measures growth.
    dlg->homeSize = QSize(MulDivRound(t->cx, dlg->baseX, 4), MulDivRound(t->cy, dlg->baseY, 8));
    if (t->style & WS_THICKFRAME) {
        frame->setMinimumSize(dlg->homeSize);
        frame->resize(dlg->homeSize);
    } else {
        frame->setFixedSize(dlg->homeSize);
    }

    for (const DLGITEMTEMPLATE& it : t->items) {
        Window* c = NewWindow();
        c->dialog = dlg;
        c->id = it.id;
        c->kind = it.kind;
        c->style = it.style;
        c->text = it.text ? it.text : "";
        QWidget* w = MakeControl(c, frame);
        BindWidget(c, w);
        QRect r = ItemRect(dlg, it);
        if (it.kind == CtlKind::ComboBox) {
            // The template's height includes the dropped-down list.
            auto* cb = static_cast<QComboBox*>(w);
            // The closed box gets 12 template units or the style's own height, whichever is
            // larger, but no more than the template's height. With baseY 16 the 12 units are 24
            // pixels.
            int closed = std::max(MulDivRound(12, dlg->baseY, 8), cb->sizeHint().height());
            // Rows for the list from what is left of the height: cy 60 gives (60 - 12) / 8 = 6,
            // and a small cy still gives 1.
            cb->setMaxVisibleItems(std::max(1, (it.cy - 12) / 8));
            r.setHeight(std::min(r.height(), closed));
        }
        c->home = r;
        c->anchor = it.anchor;
        w->setGeometry(r);
        if (it.style & WS_DISABLED) w->setEnabled(false);
        dlg->controls.push_back(c);
        // The first default button sets defId; later ones do not replace it.
        if (it.kind == CtlKind::Button && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && dlg->defId == 0)
            dlg->defId = it.id;
    }
    // Frames under everything, so they never take a click meant for a control.
    for (Window* c : dlg->controls)
        if (c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_GROUPBOX) c->widget->lower();
    NameControls(dlg);

    HWND h = dlg->handle;
    // Chosen before the procedure runs, because WM_INITDIALOG passes the control due to get the
    // focus in wParam.
    Window* first = NextTabStop(dlg, nullptr, true);
    BOOL r = proc ? proc(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(Handle(first)), param) : TRUE;
    // The procedure may have destroyed the dialog, so the handle is checked before the frame or a
    // control is touched.
    if (!Live(h)) return nullptr;
    // TRUE from the procedure asks for the focus on the first tab stop; FALSE keeps the focus it
    // set itself.
    if (r && first && first->alive) {
        first->widget->setFocus(Qt::OtherFocusReason);
    } else if (!frame->focusWidget()) {
        // No control gets the focus unless the procedure gave it one: the
        // window itself holds it, so that activation picks no control.
        frame->setFocus(Qt::OtherFocusReason);
    }
    // A modal dialog is shown even without WS_VISIBLE, since its caller waits for it.
    if (modal || (t->style & WS_VISIBLE)) {
        // Set before show(), because Qt applies a changed modality only when the window is next
        // shown.
        if (modal && dlg->owner) frame->setWindowModality(Qt::WindowModal);
        PlaceDialog(dlg);
        frame->show();
        ActivateDialog(dlg);
    }
    // Showing and activating can run the procedure again, so the handle may have died since the
    // last check.
    return Live(h) ? h : nullptr;
}

}  // namespace
}  // namespace dlgi

using namespace dlgi;

// ---------------------------------------------------------------------------
// Templates

void RegisterDialogTemplate(const DLGTEMPLATE* lpTemplate) {
    // Keeps the pointer and copies nothing, so the template must outlive its use. A second
    // template with the same id replaces the first.
    if (lpTemplate) Templates()[lpTemplate->id] = lpTemplate;
}

const DLGTEMPLATE* FindDialogTemplate(int nIDTemplate) {
    auto it = Templates().find(nIDTemplate);
    return it == Templates().end() ? nullptr : it->second;
}

HINSTANCE DlgGetInstance() {
    // Only the address matters: it is a distinct non-null value for the whole run.
    static int instance;
    return reinterpret_cast<HINSTANCE>(&instance);
}

// ---------------------------------------------------------------------------
// Dialogs

HWND CreateDialog(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc) {
    return MakeDialog(hInst, nIDTemplate, hOwner, lpDialogFunc, 0, false);
}

HWND CreateDialogParam(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc, LPARAM lParamInit) {
    return MakeDialog(hInst, nIDTemplate, hOwner, lpDialogFunc, lParamInit, false);
}

int DialogBox(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc) {
    return DialogBoxParam(hInst, nIDTemplate, hOwner, lpDialogFunc, 0);
}

// Returns the value given to EndDialog, 0 when the dialog went away or the loop stopped without
// it, and -1 when no dialog could be made, which includes one destroyed during WM_INITDIALOG.
int DialogBoxParam(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc, LPARAM lParamInit) {
    if (!EnsureInit() || !FindDialogTemplate(nIDTemplate)) {
        _PRINTDEBUG("DialogBox: No template %d\n", nIDTemplate);
        return -1;
    }
    Window* owner = Live(hOwner);
    // A control given as owner stands for the dialog it sits in.
    if (owner && !owner->isDialog) owner = owner->dialog;
    // Disabled before the dialog exists, so the owner is already blocked during WM_INITDIALOG. The
    // old state is kept so that an owner someone else had disabled stays disabled.
    bool ownerWasEnabled = owner ? SetDialogEnabled(owner, false) : false;
    HWND ownerHandle = owner ? owner->handle : nullptr;
    HWND h = MakeDialog(hInst, nIDTemplate, ownerHandle, lpDialogFunc, lParamInit, true);
    int result = 0;
    if (h) {
        // The condition looks the handle up each time, so it also ends when the dialog is
        // destroyed instead of ended.
        ModalLoop(h, [h] {
            Window* w = Live(h);
            return !w || w->ended;
        });
        if (Window* w = Live(h)) result = w->ended ? w->result : 0;
    } else {
        result = -1;
    }
    // The owner comes back before the dialog goes, so the activation falls to it.
    if ((owner = Live(ownerHandle)) && ownerWasEnabled) SetDialogEnabled(owner, true);
    if (Window* w = Live(h)) DestroyDialogWindow(w);
    // Looked up once more, because the WM_DESTROY handler just run may have destroyed the owner.
    if ((owner = Live(ownerHandle))) ActivateDialog(owner);
    return result;
}

// Only records the result. A modal dialog is destroyed by DialogBoxParam once its loop sees ended;
// a modeless one is hidden and stays alive until DestroyWindow.
BOOL EndDialog(HWND hDlg, int nResult) {
    Window* w = Live(hDlg);
    if (!w || !w->isDialog) return FALSE;
    w->ended = true;
    w->result = nResult;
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
        // A control gets no WM_DESTROY. Its record stays in the dialog's list, where ControlById
        // passes over it.
        w->alive = false;
        w->widget->hide();
        w->widget->deleteLater();
    }
    return TRUE;
}

// Stores one value per dialog, under DWLP_USER only. A return of 0 can mean a refused call or an
// old value of 0.
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    Window* w = Live(hWnd);
    if (!w || !w->isDialog || nIndex != DWLP_USER) return 0;
    LONG_PTR old = w->user;
    w->user = dwNewLong;
    return old;
}

LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex) {
    Window* w = Live(hWnd);
    if (w && nIndex == GWLP_HINSTANCE) {
        // Controls have no instance set of their own and report their dialog's.
        const Window* dlg = w->isDialog ? w : w->dialog;
        return dlg ? reinterpret_cast<LONG_PTR>(dlg->instance) : 0;
    }
    if (!w || !w->isDialog || nIndex != DWLP_USER) return 0;
    return w->user;
}

// ---------------------------------------------------------------------------
// Qt side

QWidget* DlgWidget(HWND hWnd) {
    Window* w = Live(hWnd);
    return w ? w->widget.data() : nullptr;
}

QWidget* DlgItemWidget(HWND hDlg, int nIDDlgItem) { return DlgWidget(GetDlgItem(hDlg, nIDDlgItem)); }

// Looks at this widget alone and does not climb as WindowOfWidget does, so an inner part of a
// control gives null.
HWND DlgHandle(const QWidget* widget) {
    if (!widget) return nullptr;
    QVariant v = widget->property(kHandleProperty);
    if (!v.isValid()) return nullptr;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
    return Live(h) ? h : nullptr;
}

QImage DlgRenderWindow(HWND hWnd) {
    QWidget* w = DlgWidget(hWnd);
    if (!w) return {};
    // grab() paints the widget and its children into a pixmap, so a dialog's procedure gets
    // WM_PAINT during this call.
    return w->grab().toImage();
}

// ---------------------------------------------------------------------------
// Platform state for the message boxes and the testing library

namespace dlgi {

// The order is that of the hash table, not of creation. Hidden dialogs are included, and so are
// ended ones not yet destroyed.
std::vector<HWND> OpenDialogs() {
    std::vector<HWND> v;
    for (auto& [h, w] : g_windows)
        if (w->alive && w->isDialog && w->widget) v.push_back(w->handle);
    return v;
}

}  // namespace dlgi
