// The drop-down list combo box control.
#pragma once

#include <QComboBox>
#include <QFocusEvent>

#include "dlglistitems.h"

namespace dlgi {

// Answers CB_ messages on a Qt combo box whose items are kept as bytes in a ByteListModel. Message
// fills, queries and selects through that model; a current index of -1 stands for no selection and
// reads back as CB_ERR. User choices and focus changes travel the other way, through Notify to the
// dialog, with the handle in h_ as the link to the window record.
class ComboBox : public QComboBox {
public:
    ComboBox(Window* c, QWidget* parent) : QComboBox(parent), h_(c->handle), model_(new ByteListModel(this)) {
        sorted_ = (c->style & CBS_SORT) != 0;
        setEditable(false);
        setModel(model_);
        setCurrentIndex(-1);
        // Qt emits activated for the user's choices only, so CB_SETCURSEL sends nothing back. The
        // CBN_SELCHANGE handler may destroy the dialog, hence the Live test before the second
        // code. The handle is captured by value, so the test does not touch this object.
        connect(this, &QComboBox::activated, this, [h = h_](int) {
            Notify(h, CBN_SELCHANGE);
            if (Live(h)) Notify(h, CBN_SELENDOK);
        });
    }

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case CB_ADDSTRING: {
                int keep = currentIndex();
                std::string s = ParamText(lp);
                // The place is worked out before Insert, which is handed s by move.
                const int at = sorted_ ? model_->SortedPos(s) : model_->Count();
                const int placed = model_->Insert(at, std::move(s));
                // Adding never selects (the toolkit picks the first item of an empty box).
                if (keep < 0) setCurrentIndex(-1);
                return placed;
            }
            case CB_RESETCONTENT:
                model_->Clear();
                setCurrentIndex(-1);
                return CB_OKAY;
            case CB_GETCOUNT: return model_->Count();
            case CB_GETCURSEL: return currentIndex() < 0 ? LRESULT{CB_ERR} : LRESULT{currentIndex()};
            case CB_SETCURSEL: {
                intptr_t i = static_cast<intptr_t>(wp);
                if (i == -1 || !model_->Valid(wp)) {
                    setCurrentIndex(-1);
                    return CB_ERR;
                }
                setCurrentIndex(static_cast<int>(i));
                return i;
            }
            case CB_GETLBTEXT: return model_->Valid(wp) ? CopyItem(model_->At(static_cast<int>(wp)), lp) : CB_ERR;
            case CB_GETLBTEXTLEN:
                return model_->Valid(wp) ? static_cast<LRESULT>(model_->At(static_cast<int>(wp)).size()) : CB_ERR;
            case CB_FINDSTRINGEXACT: return model_->Find(wp, reinterpret_cast<const char*>(lp), true);
            default: return 0;
        }
    }

    LRESULT Text(int i, char* buf, std::size_t cap) const { return model_->CopyText(i, buf, cap, CB_ERR); }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QComboBox::focusInEvent(e);
        NotifyFocus(h_, e, CBN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QComboBox::focusOutEvent(e);
        NotifyFocus(h_, e, CBN_KILLFOCUS);
    }

private:
    HWND h_;
    ByteListModel* model_;
    bool sorted_ = false;
};

}  // namespace dlgi
