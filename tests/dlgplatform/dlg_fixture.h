// Fixture and helpers for tests that drive dialogs of the dialog platform
// through real Qt input events.
#pragma once

#include <QAbstractItemView>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dlgplatform.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "ui_input.h"

namespace dlgfix {

// One message a dialog procedure received.
struct Seen {
    HWND hwnd;
    UINT message;
    int id;     // WM_COMMAND: the control id
    WORD code;  // WM_COMMAND: the notification code
    WPARAM wParam;
    LPARAM lParam;
};

// The procedure behind every test dialog: records each message, then asks
// the test's handler (if any) for the result.
inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
inline std::function<BOOL(HWND, UINT, WPARAM, LPARAM)>& Handler() {
    static std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> h;
    return h;
}
inline BOOL TestProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Log().push_back(Seen{h, m, m == WM_COMMAND ? GET_WM_COMMAND_ID(wp, lp) : 0,
                         m == WM_COMMAND ? GET_WM_COMMAND_CMD(wp, lp) : WORD{0}, wp, lp});
    if (Handler()) return Handler()(h, m, wp, lp);
    return m == WM_INITDIALOG ? TRUE : FALSE;
}

// The WM_COMMAND notifications seen, as (id, code) pairs.
inline std::vector<std::pair<int, int>> Commands() {
    std::vector<std::pair<int, int>> v;
    for (const Seen& s : Log())
        if (s.message == WM_COMMAND) v.emplace_back(s.id, s.code);
    return v;
}
inline void ClearLog() { Log().clear(); }

class DlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlgtest::ResetQueue();
        dlgtest::BeginScript();
        dlgtest::SetFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
        ClearLog();
        Handler() = nullptr;
    }
    void TearDown() override {
        for (const std::string& p : dlgtest::PendingExpectations()) ADD_FAILURE() << "never shown: " << p;
        for (HWND h : dlgtest::OpenDialogs()) DestroyWindow(h);
        dlgtest::Pump();
        dlgtest::ResetQueue();
        dlgtest::EndScript();
        dlgtest::SetFailureHandler({});
        Handler() = nullptr;
        ClearLog();
    }
};

// Registers a template and makes a modeless dialog of it, run by TestProc.
inline HWND OpenDialog(const DLGTEMPLATE& t) {
    RegisterDialogTemplate(&t);
    HWND h = CreateDialog(DlgGetInstance(), t.id, nullptr, TestProc);
    EXPECT_NE(h, nullptr) << "template " << t.id;
    return h;
}

inline QWidget* Item(HWND hDlg, int id) {
    QWidget* w = DlgItemWidget(hDlg, id);
    EXPECT_NE(w, nullptr) << "no control " << id;
    return w;
}

using testsupport::ListItems;
using testsupport::MouseTarget;

// A click, then the queue run with the dialog keyboard handling.
inline void Click(HWND hDlg, int id, Qt::KeyboardModifiers mods = {}) {
    EXPECT_TRUE(testsupport::Click(hDlg, id, mods)) << "no control " << id;
    dlgtest::Pump(hDlg);
}

inline QPoint ItemCenter(HWND hDlg, int id, int row) {
    auto* v = qobject_cast<QAbstractItemView*>(DlgItemWidget(hDlg, id));
    if (!v) return {};
    return v->visualRect(v->model()->index(row, 0)).intersected(v->viewport()->rect()).center();  // where it shows
}

inline void ClickRow(HWND hDlg, int id, int row, Qt::KeyboardModifiers mods = {}) {
    QWidget* w = Item(hDlg, id);
    if (!w) return;
    QTest::mouseClick(MouseTarget(w), Qt::LeftButton, mods, ItemCenter(hDlg, id, row));
    dlgtest::Pump(hDlg);
}

inline void DoubleClickRow(HWND hDlg, int id, int row) {
    QWidget* w = Item(hDlg, id);
    if (!w) return;
    QPoint p = ItemCenter(hDlg, id, row);
    QTest::mouseClick(MouseTarget(w), Qt::LeftButton, {}, p);
    QTest::mouseDClick(MouseTarget(w), Qt::LeftButton, {}, p);
    dlgtest::Pump(hDlg);
}

// A key pressed where the focus is in the dialog, then the queue run with
// (or, with keyboardInterface false, without) the dialog keyboard handling.
inline void Key(HWND hDlg, Qt::Key key, Qt::KeyboardModifiers mods = {}, bool keyboardInterface = true) {
    QWidget* frame = DlgWidget(hDlg);
    QWidget* target = frame ? frame->focusWidget() : nullptr;
    if (!target) target = frame;
    if (!target) return;
    QTest::keyClick(target, key, mods);
    dlgtest::Pump(keyboardInterface ? hDlg : nullptr);
}

inline void AddStrings(HWND hDlg, int id, const std::vector<std::string>& items, UINT msg = LB_ADDSTRING) {
    for (const std::string& s : items) SendDlgItemMessage(hDlg, id, msg, 0, reinterpret_cast<LPARAM>(s.c_str()));
}

inline std::vector<int> SelectedItems(HWND hDlg, int id) {
    int buf[256];
    LRESULT n = SendDlgItemMessage(hDlg, id, LB_GETSELITEMS, 256, reinterpret_cast<LPARAM>(buf));
    if (n < 0) return {-1};
    return std::vector<int>(buf, buf + n);
}

}  // namespace dlgfix
