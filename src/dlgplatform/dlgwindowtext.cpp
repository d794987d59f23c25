// Window and item texts: dialog titles (the native title follows changes at
// a bounded rate), control texts, numbers in item texts and check states.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <string>
#include <vector>

#include "dlgprivate.h"
#include "dlgqt.h"

using namespace dlgi;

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
    QElapsedTimer sincePush;
    std::vector<QPointer<QWidget>> pending;
};

NativeTitles& Native() {
    static NativeTitles t;
    return t;
}

void FlushNativeTitles() {
    NativeTitles& t = Native();
    std::vector<QPointer<QWidget>> due;
    due.swap(t.pending);
    for (const QPointer<QWidget>& w : due)
        if (w)
            if (QWindow* win = w->windowHandle()) {
                win->setTitle(w->windowTitle());
                // Announced as the toolkit does when it sets a native title,
                // and at the same bounded rate.
                QAccessibleEvent changed(w.data(), QAccessible::NameChanged);
                QAccessible::updateAccessibility(&changed);
            }
    t.sincePush.start();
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
    if (std::find(t.pending.begin(), t.pending.end(), frame) == t.pending.end()) t.pending.emplace_back(frame);
    if (!t.timer) {
        t.timer = new QTimer(qApp);
        t.timer->setSingleShot(true);
        QObject::connect(t.timer, &QTimer::timeout, &FlushNativeTitles);
    }
    if (t.timer->isActive()) return;
    const qint64 since = t.sincePush.isValid() ? t.sincePush.elapsed() : kNativeTitleMs;
    if (since >= kNativeTitleMs)
        FlushNativeTitles();
    else
        t.timer->start(static_cast<int>(kNativeTitleMs - since));
}

}  // namespace

BOOL SetWindowText(HWND hWnd, LPCSTR lpszText) {
    Window* w = Live(hWnd);
    if (!w) return FALSE;
    if (!lpszText) lpszText = "";
    if (w->isDialog) {
        // A transfer sets a title for every block, often the one already
        // there (the kilobytes move on every 1.33 blocks).
        if (w->text == lpszText) return TRUE;
        w->text = lpszText;
        SetDialogTitle(w->widget, DlgDisplayText(w->text.data(), w->text.size()));
    } else {
        SetControlText(w, lpszText);
    }
    return TRUE;
}

int GetWindowText(HWND hWnd, LPSTR lpszBuffer, int cchMax) {
    if (!lpszBuffer || cchMax <= 0) return 0;
    lpszBuffer[0] = '\0';
    Window* w = Live(hWnd);
    if (!w) return 0;
    std::string t = w->isDialog ? w->text : GetControlText(w);
    return static_cast<int>(BoundedCopy(lpszBuffer, static_cast<std::size_t>(cchMax), t.c_str()));
}

int GetWindowTextLength(HWND hWnd) {
    Window* w = Live(hWnd);
    if (!w) return 0;
    return static_cast<int>(w->isDialog ? w->text.size() : GetControlText(w).size());
}

BOOL SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpszText) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SetWindowText(h, lpszText) : FALSE;
}

UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpszBuffer, int cchMax) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (!h) {
        if (lpszBuffer && cchMax > 0) lpszBuffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowText(h, lpszBuffer, cchMax));
}

UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    if (lpTranslated) *lpTranslated = FALSE;
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (!h) return 0;
    std::string t = GetControlText(Live(h));
    std::size_t i = 0, n = t.size();
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    while (n > i && (t[n - 1] == ' ' || t[n - 1] == '\t')) --n;
    bool negative = false;
    if (bSigned && i < n && t[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= n) return 0;
    long value = 0;
    for (; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return 0;
        value = value * 10 + (t[i] - '0');
        if (value > 65535) return 0;
    }
    if (bSigned) {
        if (negative) value = -value;
        if (value < -32768 || value > 32767) return 0;
    }
    if (lpTranslated) *lpTranslated = TRUE;
    return static_cast<UINT>(static_cast<int>(value));
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    char buf[16];
    if (bSigned)
        BoundedFormat(buf, sizeof buf, "%d", static_cast<int>(uValue));
    else
        BoundedFormat(buf, sizeof buf, "%u", uValue);
    return SetDlgItemText(hDlg, nIDDlgItem, buf);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    if (!h) return FALSE;
    SendMessage(h, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}
