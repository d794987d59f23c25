// Messages and the queue. SendMessage delivers at once; posted messages and
// keys taken from the input wait in the queue until GetMessage, PeekMessage
// or a modal loop takes them, in nested event loops so that Qt keeps running.
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>

#include <deque>
#include <vector>

#include "dlgprivate.h"

namespace dlgi {

std::deque<MSG> g_queue;

namespace {

bool g_quitPending = false;
int g_quitCode = 0;
std::vector<QEventLoop*> g_waiters;

bool MatchesFilter(const MSG& m, HWND filter) {
    if (!filter) return true;
    if (m.hwnd == filter) return true;
    Window* w = Live(m.hwnd);
    return w && w->dialog && w->dialog->handle == filter;
}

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

}  // namespace

bool QueueEmpty() { return g_queue.empty(); }
bool QuitPending() { return g_quitPending; }

void WakeWaiters() {
    for (QEventLoop* l : g_waiters) l->quit();
}

WaiterScope::WaiterScope(QEventLoop* loop) { g_waiters.push_back(loop); }
WaiterScope::~WaiterScope() {
    g_waiters.pop_back();
    // A loop further out may have messages waiting that this one left.
    if (!g_queue.empty() || g_quitPending) WakeWaiters();
}

void WaitUntil(const std::function<bool()>& pred) {
    while (!pred()) {
        QEventLoop loop;
        WaiterScope scope(&loop);
        loop.exec();
    }
}

int DispatchQueued() {
    int n = 0;
    MSG m;
    while (TakeMessage(&m, nullptr, true)) {
        // A key gets the keyboard interface of its own dialog here as well:
        // while the program waits on the network, Escape, Tab, Enter and the
        // mnemonics work as they do in its message loop.
        Window* w = (m.message == WM_KEYDOWN || m.message == WM_KEYUP) ? Live(m.hwnd) : nullptr;
        Window* dlg = w ? (w->isDialog ? w : w->dialog) : nullptr;
        if (!dlg || !IsDialogMessage(dlg->handle, &m)) DispatchMessage(&m);
        ++n;
    }
    return n;
}

void ModalLoop(HWND dialog, const std::function<bool()>& done) {
    while (!done() && !g_quitPending) {
        MSG m;
        if (TakeMessage(&m, nullptr, true)) {
            if (!dialog || !IsDialogMessage(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            continue;
        }
        WaitUntil([&] { return done() || g_quitPending || !g_queue.empty(); });
    }
}

bool TakeQueued(MSG* out) { return TakeMessage(out, nullptr, true); }

int QuitCode() { return g_quitCode; }

void DiscardQueue() {
    g_queue.clear();
    g_quitPending = false;
    g_quitCode = 0;
}

}  // namespace dlgi

using namespace dlgi;

LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window* w = Live(hWnd);
    if (!w) return 0;
    if (!w->isDialog) return ControlMessage(w, uMsg, wParam, lParam);
    BOOL r = w->proc ? w->proc(hWnd, uMsg, wParam, lParam) : FALSE;
    // A handler run inside a network wait may have changed what the wait
    // waits on (closed its socket, cancelled it): let the wait look again.
    if (g_netWaitDepth > 0) WakeWaiters();
    if (r) return r;
    // What the dialog manager does for a message the procedure left alone.
    if (!(w = Live(hWnd))) return 0;
    switch (uMsg) {
        case WM_CLOSE: {
            Window* cancel = ControlById(w, IDCANCEL);
            if (!cancel || cancel->widget->isEnabled())
                PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LPARAM>(Handle(cancel)));
            return 0;
        }
        default: return 0;
    }
}

LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SendMessage(h, uMsg, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (hWnd && !Live(hWnd)) return FALSE;
    g_queue.push_back(MSG{hWnd, uMsg, wParam, lParam});
    WakeWaiters();
    return TRUE;
}

void PostQuitMessage(int nExitCode) {
    g_quitPending = true;
    g_quitCode = nExitCode;
    WakeWaiters();
}

BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT, UINT) {
    if (!EnsureInit()) {
        *lpMsg = MSG{nullptr, WM_QUIT, 0, 0};
        return FALSE;
    }
    for (;;) {
        if (TakeMessage(lpMsg, hWnd, true)) return TRUE;
        if (g_quitPending) {
            g_quitPending = false;
            *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(g_quitCode)), 0};
            return FALSE;
        }
        WaitUntil([hWnd] { return g_quitPending || HasMessage(hWnd); });
    }
}

BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT, UINT, UINT uRemoveMsg) {
    if (!EnsureInit()) return FALSE;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (TakeMessage(lpMsg, hWnd, (uRemoveMsg & PM_REMOVE) != 0)) return TRUE;
    if (g_quitPending) {
        *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(g_quitCode)), 0};
        if (uRemoveMsg & PM_REMOVE) g_quitPending = false;
        return TRUE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    if (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_KEYUP) {
        KeyRecord* k = FindKey(lpMsg->lParam);
        if (!k || !k->target || !Live(lpMsg->hwnd)) return 0;
        // Without the dialog manager these keys mean nothing to a control.
        if (IsDialogKey(k->event.get())) return 0;
        QPointer<QWidget> target = k->target;
        std::unique_ptr<QKeyEvent> ev(static_cast<QKeyEvent*>(k->event->clone()));
        const QEvent* old = g_dispatchingKey;
        g_dispatchingKey = ev.get();
        QCoreApplication::sendEvent(target, ev.get());
        g_dispatchingKey = old;
        return 0;
    }
    if (lpMsg->message == WM_QUIT || !lpMsg->hwnd) return 0;
    return SendMessage(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}
