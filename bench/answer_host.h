// Shared by the benchmarks that run the real browser: answering its host
// dialog with the in-process test server.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "dlgplatform.h"
#include "dlgtest.h"
#include "host_answer.h"
#include "hostdlg_ids.h"

// Runs `answer` on the host dialog once it is the modal dialog running.
inline void WhenHostDialog(std::function<void(HWND)> answer) {
    auto* t = new QTimer;
    t->setInterval(1);
    QObject::connect(t, &QTimer::timeout, [t, answer = std::move(answer)] {
        HWND h = dlgtest::ActiveModalDialog();
        if (!h) return;
        t->stop();
        t->deleteLater();
        answer(h);
    });
    t->start();
}

// Answers the host dialog with the site of the host list named `site`, as listed.
inline void AnswerHostDialogWithSite(const std::string& site) {
    WhenHostDialog([site](HWND h) {
        const LRESULT i = SendDlgItemMessage(h, IDC_SITES, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(site.c_str()));
        SendDlgItemMessage(h, IDC_SITES, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessage(h, WM_COMMAND, MAKEWPARAM(IDC_SITES, CBN_SELENDOK), 0);
        SendDlgItemMessage(h, IDOK, BM_CLICK, 0, 0);
    });
}

// Answers the host dialog with 127.0.0.1 and port.
inline void AnswerHostDialog(uint16_t port) {
    WhenHostDialog([port](HWND h) { testsupport::AnswerHostDialog(h, "127.0.0.1", port); });
}
