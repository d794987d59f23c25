// Test side of the queue and the dialogs: pumping, a pending quit, and the
// dialogs open now.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <utility>

#include "dlgprivate.h"
#include "dlgtest.h"

using namespace dlgi;

namespace dlgtest {

void Pump(HWND dialog) {
    // A handled message can post others, so rounds go on until one finds the queue empty. The
    // limit stops messages that keep posting themselves from hanging a test.
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents leaves deferred deletions waiting; without this, widgets of destroyed
        // windows would linger.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MSG m;
        bool any = false;
        while (TakeQueued(&m)) {
            any = true;
            // The dialog gets the first look at each message, and one it uses is not dispatched
            // again.
            if (!dialog || !IsDialogMessage(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
        if (!any) return;
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs, HWND dialog) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // One last look, so a condition that came true just at the limit still counts.
        if (t.elapsed() > timeoutMs) return pred();
        Pump(dialog);
        if (pred()) break;
        QEventLoop loop;
        // Ends the short wait after 5 ms, so pred is tested again even if nothing else happens.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        WaiterScope scope(&loop);
        loop.exec();
    }
    return true;
}

std::optional<int> PendingQuit() {
    if (!QuitPending()) return std::nullopt;
    return QuitCode();
}

void ResetQueue() { DiscardQueue(); }

void SetInputClock(std::function<std::chrono::steady_clock::time_point()> clock) { g_inputClock = std::move(clock); }

std::vector<HWND> OpenDialogs() { return dlgi::OpenDialogs(); }

HWND ActiveModalDialog() {
    // Handles grow with creation: the innermost modal dialog is the newest.
    HWND found = nullptr;
    for (HWND h : dlgi::OpenDialogs()) {
        Window* w = Live(h);
        // A dialog after EndDialog may still be live for a moment but no longer counts.
        if (w && w->modal && !w->ended && reinterpret_cast<uintptr_t>(h) > reinterpret_cast<uintptr_t>(found))
            found = h;
    }
    return found;
}

}  // namespace dlgtest
