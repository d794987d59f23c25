/*
 * Drives dialog controls by real mouse events and reads their items through window messages. List
 * and combo boxes share one reader that differs only in the message numbers passed in.
 */
#include "ui_input.h"

#include <QAbstractItemView>
#include <QTest>
#include <QWidget>

#include "dlgqt.h"

namespace testsupport {

namespace {

std::vector<std::string> Items(HWND hDlg, int id, UINT count, UINT length, UINT text) {
    std::vector<std::string> v;
    const LRESULT n = SendDlgItemMessage(hDlg, id, count, 0, 0);
    // A negative count, as for an error, gives an empty result.
    for (LRESULT i = 0; i < n; ++i) {
        const LRESULT len = SendDlgItemMessage(hDlg, id, length, static_cast<WPARAM>(i), 0);
        // One byte more for the terminating NUL, cut off afterwards: "apple" needs 6 bytes and
        // ends as 5. A negative length is read as 0.
        std::string s(static_cast<std::size_t>(len < 0 ? 0 : len) + 1, '\0');
        SendDlgItemMessage(hDlg, id, text, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<std::size_t>(len < 0 ? 0 : len));
        v.push_back(std::move(s));
    }
    return v;
}

}  // namespace

QWidget* MouseTarget(QWidget* w) {
    // An item view handles clicks in its viewport. A null w comes back as null, which Click
    // reports as false.
    if (auto* v = qobject_cast<QAbstractItemView*>(w)) return v->viewport();
    return w;
}

bool Click(HWND hDlg, int id, Qt::KeyboardModifiers mods) {
    QWidget* w = MouseTarget(DlgItemWidget(hDlg, id));
    if (!w) return false;
    QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
    return true;
}

std::vector<std::string> ListItems(HWND hDlg, int id) {
    return Items(hDlg, id, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

std::vector<std::string> ComboItems(HWND hDlg, int id) {
    return Items(hDlg, id, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

}  // namespace testsupport
