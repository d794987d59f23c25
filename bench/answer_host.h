// Shared by the benchmarks that run the real browser: answering its host
// dialog with the in-process test server.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <string>

#include "dlgplatform.h"
#include "dlgtest.h"
#include "hostdlg_ids.h"

// Answers the host dialog with 127.0.0.1 and port once it is the modal dialog running.
inline void AnswerHostDialog(uint16_t port) {
    auto* t = new QTimer;
    t->setInterval(1);
    QObject::connect(t, &QTimer::timeout, [t, port] {
        HWND h = dlgtest::ActiveModalDialog();
        if (!h) return;
        t->stop();
        t->deleteLater();
        SetDlgItemText(h, IDC_HOSTADDR, "127.0.0.1");
        SetDlgItemText(h, IDC_HOSTPORT, std::to_string(port).c_str());
        SendDlgItemMessage(h, IDOK, BM_CLICK, 0, 0);
    });
    t->start();
}
