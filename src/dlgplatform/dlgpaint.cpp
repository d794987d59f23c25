// Icons, the cursor and painting.
#include <QApplication>
#include <QPainter>

#include <string>
#include <utility>
#include <vector>

#include "dlgprivate.h"
#include "dlgqt.h"

using namespace dlgi;

namespace {

// Entries are appended or replaced in place, never removed or reordered, because an HICON is an
// index into this list plus one.
std::vector<std::pair<std::string, QIcon>>& Icons() {
    static std::vector<std::pair<std::string, QIcon>> v;
    return v;
}

HCURSOR g_cursor = nullptr;  // nullptr and IDC_ARROW: the normal one

struct PaintContext {
    QPainter painter;
    HWND hwnd;
};

}  // namespace

struct HDC__ {
    PaintContext* ctx;
};

void DlgRegisterIcon(const char* szName, const QIcon& icon) {
    if (!szName) return;
    for (auto& [n, i] : Icons())
        if (lstrcmpi(n.c_str(), szName) == 0) {
            // Replacing in place keeps the index, so handles already given out draw the new image
            // from now on.
            i = icon;
            return;
        }
    Icons().emplace_back(szName, icon);
}

void DlgSetWindowIcon(const char* szName) {
    for (auto& [n, i] : Icons())
        if (szName && lstrcmpi(n.c_str(), szName) == 0) QApplication::setWindowIcon(i);
}

HICON LoadIcon(HINSTANCE, LPCSTR lpszIconName) {
    auto& v = Icons();
    // The index is shifted by one so that the first icon does not come out as nullptr: entry 0
    // gives handle 1, and DrawIcon subtracts the one again.
    for (std::size_t i = 0; i < v.size(); ++i)
        if (lpszIconName && lstrcmpi(v[i].first.c_str(), lpszIconName) == 0) return reinterpret_cast<HICON>(i + 1);
    return nullptr;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON hIcon) {
    auto index = reinterpret_cast<std::size_t>(hIcon);
    if (!hdc || !hdc->ctx || index == 0 || index > Icons().size()) return FALSE;
    const QIcon& icon = Icons()[index - 1].second;
    hdc->ctx->painter.drawPixmap(x, y, icon.pixmap(32, 32));
    return TRUE;
}

// Frees nothing, as the icons stay registered; the result only tells whether the handle names one.
BOOL DestroyIcon(HICON hIcon) {
    auto index = reinterpret_cast<std::size_t>(hIcon);
    return index != 0 && index <= Icons().size();
}

HCURSOR LoadCursor(HINSTANCE hInst, int nIDCursor) {
    if (hInst) return nullptr;  // the program has no cursors of its own
    if (nIDCursor == IDC_ARROW || nIDCursor == IDC_WAIT)
        return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(nIDCursor));
    return nullptr;
}

HCURSOR SetCursor(HCURSOR hCursor) {
    // An unset cursor is reported as the arrow, so the caller can hand the result back later to
    // restore it.
    HCURSOR old = g_cursor ? g_cursor : LoadCursor(nullptr, IDC_ARROW);
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    bool wasWait = g_cursor == wait;
    bool isWait = hCursor == wait;
    // Qt stacks override cursors, so one is pushed only on entering the wait state and popped only
    // on leaving it. Wait, wait, arrow makes one push and one pop.
    if (qApp && isWait && !wasWait) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (qApp && wasWait && !isWait) QApplication::restoreOverrideCursor();
    g_cursor = hCursor;
    return old;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint) {
    // Cleared first, so that when no context is given hdc is null and EndPaint has nothing to
    // free.
    if (lpPaint) *lpPaint = PAINTSTRUCT{};
    PaintTarget* t = g_paintTarget;
    if (!t || t->hwnd != hWnd || !t->widget) return nullptr;
    auto* ctx = new PaintContext;
    ctx->hwnd = hWnd;
    ctx->painter.begin(t->widget);
    auto* dc = new HDC__{ctx};
    if (lpPaint) {
        lpPaint->hdc = dc;
        lpPaint->rcPaint = RECT{0, 0, t->widget->width(), t->widget->height()};
    }
    return dc;
}

// Deletes both objects BeginPaint allocated, so it must run once for each context; the hdc still
// in the struct is invalid afterwards.
BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint || !lpPaint->hdc) return TRUE;
    HDC dc = lpPaint->hdc;
    if (dc->ctx) {
        dc->ctx->painter.end();
        delete dc->ctx;
    }
    delete dc;
    return TRUE;
}
