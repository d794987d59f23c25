/*
 * Drives modal dialogs from a test with key presses, clicks and control messages. A modal dialog
 * blocks its caller, so RunModal first queues the script through WhenDialogUp and arms a watchdog,
 * then opens the dialog, whose event loop runs both. The script receives the dialog's handle and
 * passes it on to the typing, clicking, choosing and reading helpers.
 */
#include "hostdlg_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <memory>

#include "dlgqt.h"
#include "dlgtest.h"
#include "keldar.h"
#include "ui_input.h"

namespace hostdlg {

namespace {

std::string Caption(HWND h) {
    char buf[128];
    GetWindowText(h, buf, sizeof buf);
    return buf;
}

}  // namespace

// A failed ASSERT leaves only this function, so the caller's script goes on after it.
void TypeText(HWND hDlg, int id, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(DlgItemWidget(hDlg, id));
    ASSERT_NE(edit, nullptr) << "control " << id << " is no edit";
    // Selects the old text so that the typed keys replace it. Empty text sends no keys, which
    // would leave the old text standing, hence the Delete.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.empty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    dlgtest::Pump(hDlg);
}

void Click(HWND hDlg, int id) { ASSERT_TRUE(testsupport::Click(hDlg, id)) << "no control " << id; }

void CloseFromFrame(HWND hDlg) {
    QWidget* w = DlgWidget(hDlg);
    ASSERT_NE(w, nullptr);
    w->close();
}

bool ChooseSite(HWND hDlg, const std::string& name) {
    auto* combo = qobject_cast<QComboBox*>(DlgItemWidget(hDlg, IDC_SITES));
    if (!combo) return false;
    const auto target = static_cast<int>(SendDlgItemMessage(
        hDlg, IDC_SITES, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str())));
    if (target < 0) return false;
    // Drop the list down, walk to the item, press Enter: one choice.
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    if (!view->currentIndex().isValid()) QTest::keyClick(view, Qt::Key_Home);
    // From row 1 to row 4 this takes three Down presses. The guard ends the walk after count + 1
    // presses if the row is never reached.
    for (int guard = 0; view->currentIndex().row() != target && guard <= combo->count(); ++guard)
        QTest::keyClick(view, view->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    if (view->currentIndex().row() != target) {
        combo->hidePopup();
        return false;
    }
    QTest::keyClick(view, Qt::Key_Return);
    dlgtest::Pump(hDlg);
    return combo->currentIndex() == target;
}

std::string ControlText(HWND hDlg, int id) {
    char buf[1024];
    GetDlgItemText(hDlg, id, buf, sizeof buf);
    return buf;
}

std::vector<std::string> Sites(HWND hDlg) { return testsupport::ComboItems(hDlg, IDC_SITES); }

int SelectedSite(HWND hDlg) { return static_cast<int>(SendDlgItemMessage(hDlg, IDC_SITES, CB_GETCURSEL, 0, 0)); }

// Returns at once; fn runs later from the event loop, at most once. While another dialog is the
// active one, the poll keeps waiting until timeoutMs has passed.
void WhenDialogUp(const std::string& caption, std::function<void(HWND)> fn, int timeoutMs) {
    struct Poll {
        std::string caption;
        std::function<void(HWND)> fn;
        QElapsedTimer since;
        int timeoutMs;
    };
    auto poll = std::make_shared<Poll>(Poll{caption, std::move(fn), {}, timeoutMs});
    poll->since.start();
    // The function holds a pointer to itself so that it outlives this call between timer shots;
    // each way out must clear it.
    auto step = std::make_shared<std::function<void()>>();
    *step = [poll, step] {
        HWND d = dlgtest::ActiveModalDialog();
        if (d && Caption(d) == poll->caption) {
            // Moved to a local first, because clearing step destroys the lambda and its hold on
            // poll.
            auto fn = std::move(poll->fn);
            *step = nullptr;  // breaks the cycle
            fn(d);
            return;
        }
        if (poll->since.elapsed() > poll->timeoutMs) {
            ADD_FAILURE() << "dialog \"" << poll->caption << "\" did not come up";
            *step = nullptr;
            return;
        }
        QTimer::singleShot(5, qApp, [step] {
            if (*step) (*step)();
        });
    };
    QTimer::singleShot(0, qApp, [step] {
        if (*step) (*step)();
    });
}

int RunModal(int templateId, DLGPROC proc, LPARAM initParam, std::function<void(HWND)> script, HWND owner,
             int watchdogMs) {
    const DLGTEMPLATE* t = FindDialogTemplate(templateId);
    if (!t) {
        ADD_FAILURE() << "no template " << templateId;
        return kWatchdogResult;
    }
    WhenDialogUp(t->caption, std::move(script));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Ends nested dialogs too: with an outer one left open, DialogBoxParam would not return.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "a dialog was still open when the watchdog fired";
        while (HWND d = dlgtest::ActiveModalDialog()) EndDialog(d, kWatchdogResult);
    });
    watchdog.start(watchdogMs);
    return DialogBoxParam(DlgGetInstance(), templateId, owner, proc, initParam);
}

}  // namespace hostdlg
