// The list box control: single or extended selection, sorted or not.
#pragma once

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <array>

#include "dlglistitems.h"

namespace dlgi {

// The widest item of a list that scrolls horizontally, which sets how far it
// scrolls. Measuring a text exactly costs microseconds, too much for every
// item of a list of tens of thousands; each item is weighed instead by the
// sum of its characters' advances (a table lookup per byte for ASCII), and
// only the heaviest is measured exactly, when the list is laid out.
class WidestItem {
public:
    void Clear() {
        weight_ = -1;
        text_.clear();
        stale_ = false;
    }
    void Added(const std::string& s) {
        if (stale_) return;
        const int w = Weigh(s);
        if (w > weight_) {
            weight_ = w;
            text_ = s;
        }
    }
    void Removed(const std::string& s) {
        if (s == text_) stale_ = true;
    }
    // The font changed: every weight with it.
    void Refont(const QFontMetrics& fm) {
        fm_ = fm;
        ascii_.fill(-1);
        stale_ = true;
    }
    // The heaviest item, weighing them all again when it was removed.
    const std::string& Text(const ByteListModel& items) {
        if (stale_) {
            Clear();
            items.ForEach([this](const std::string& s) { Added(s); });
        }
        return text_;
    }
    const QFontMetrics& Metrics() const { return fm_; }

private:
    int Advance(QChar ch) {
        const char16_t u = ch.unicode();
        if (u >= ascii_.size()) return fm_.horizontalAdvance(ch);
        if (ascii_[u] < 0) ascii_[u] = fm_.horizontalAdvance(ch);
        return ascii_[u];
    }
    int Weigh(const std::string& s) {
        int w = 0;
        if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            for (char c : s) w += Advance(QChar(c));
            return w;
        }
        for (QChar ch : DlgDisplayLine(s.data(), s.size())) w += Advance(ch);
        return w;
    }

    QFontMetrics fm_{QFont()};
    std::array<int, 128> ascii_{};
    int weight_ = -1;
    std::string text_;
    bool stale_ = false;
};

// Items as wide as the widest: a list view with uniform item sizes takes one
// item's size for all, and that one decides how far the list scrolls.
class WidestItemDelegate : public QStyledItemDelegate {
public:
    WidestItemDelegate(QObject* parent, WidestItem* widest, const ByteListModel* items)
        : QStyledItemDelegate(parent), widest_(widest), items_(items) {}
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(opt, index);
        const std::string& widest = widest_->Text(*items_);
        if (!index.isValid() || widest.empty()) return s;
        const int margins = s.width() - opt.fontMetrics.horizontalAdvance(index.data().toString());
        s.setWidth(std::max(s.width(),
                            margins + opt.fontMetrics.horizontalAdvance(DlgDisplayLine(widest.data(), widest.size()))));
        return s;
    }

private:
    WidestItem* widest_;
    const ByteListModel* items_;
};

class ListBox : public QListView {
public:
    ListBox(Window* c, QWidget* parent) : QListView(parent), h_(c->handle), model_(new ByteListModel(this)) {
        sorted_ = (c->style & LBS_SORT) != 0;
        notify_ = (c->style & LBS_NOTIFY) != 0;
        extended_ = (c->style & LBS_EXTENDEDSEL) != 0;
        setModel(model_);
        setSelectionMode(extended_ ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(true);
        setTabKeyNavigation(false);
        hscroll_ = (c->style & WS_HSCROLL) != 0;
        setHorizontalScrollBarPolicy(hscroll_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (hscroll_) {
            widest_.Refont(fontMetrics());
            setItemDelegate(new WidestItemDelegate(this, &widest_, model_));
            setTextElideMode(Qt::ElideNone);
        }
        setVerticalScrollBarPolicy((c->style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (!(c->style & WS_BORDER)) setFrameShape(QFrame::NoFrame);
    }

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case LB_ADDSTRING: {
                std::string s = ParamText(lp);
                int at = sorted_ ? model_->SortedPos(s) : model_->Count();
                Added(s);
                return model_->Insert(at, std::move(s));
            }
            case LB_INSERTSTRING: {
                intptr_t at = static_cast<intptr_t>(wp);
                if (at > model_->Count()) return LB_ERR;
                std::string s = ParamText(lp);
                Added(s);
                return model_->Insert(at < 0 ? -1 : static_cast<int>(at), std::move(s));
            }
            case LB_DELETESTRING: {
                const int at = static_cast<int>(static_cast<intptr_t>(wp));
                if (hscroll_ && model_->Valid(static_cast<WPARAM>(at))) widest_.Removed(model_->At(at));
                if (!model_->Remove(at)) return LB_ERR;
                return model_->Count();
            }
            case LB_RESETCONTENT:
                widest_.Clear();
                model_->Clear();
                return 0;
            case LB_GETCOUNT: return model_->Count();
            case LB_GETCURSEL: {
                if (extended_) return CaretRow();
                const QModelIndexList sel = selectionModel()->selectedIndexes();
                return sel.isEmpty() ? LRESULT{LB_ERR} : LRESULT{sel.first().row()};
            }
            case LB_SETCURSEL: {
                if (extended_) return LB_ERR;
                intptr_t i = static_cast<intptr_t>(wp);
                if (i == -1) {
                    selectionModel()->clear();
                    return LB_ERR;
                }
                if (!model_->Valid(wp)) return LB_ERR;
                QModelIndex idx = model_->index(static_cast<int>(i));
                selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
                scrollTo(idx);
                return i;
            }
            case LB_GETTEXT: return model_->Valid(wp) ? CopyItem(model_->At(static_cast<int>(wp)), lp) : LB_ERR;
            case LB_GETTEXTLEN:
                return model_->Valid(wp) ? static_cast<LRESULT>(model_->At(static_cast<int>(wp)).size()) : LB_ERR;
            case LB_FINDSTRING:
            case LB_FINDSTRINGEXACT:
                return model_->Find(wp, reinterpret_cast<const char*>(lp), msg == LB_FINDSTRINGEXACT);
            case LB_GETSEL:
                if (!model_->Valid(wp)) return LB_ERR;
                return selectionModel()->isSelected(model_->index(static_cast<int>(wp))) ? 1 : 0;
            case LB_SETSEL: {
                if (!extended_) return LB_ERR;
                intptr_t i = static_cast<intptr_t>(lp);
                auto flag = wp ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
                if (i == -1) {
                    if (model_->Count() > 0)
                        selectionModel()->select(QItemSelection(model_->index(0), model_->index(model_->Count() - 1)),
                                                 flag);
                    return 0;
                }
                if (!model_->Valid(static_cast<WPARAM>(i))) return LB_ERR;
                QModelIndex idx = model_->index(static_cast<int>(i));
                selectionModel()->select(idx, flag);
                if (wp) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
                return 0;
            }
            case LB_GETSELCOUNT:
                if (!extended_) return LB_ERR;
                return static_cast<LRESULT>(selectionModel()->selectedIndexes().size());
            case LB_GETSELITEMS: {
                if (!extended_) return LB_ERR;
                auto* out = reinterpret_cast<int*>(lp);
                std::vector<int> rows = SelectedRows();
                std::size_t n = std::min<std::size_t>(rows.size(), wp);
                for (std::size_t i = 0; i < n && out; ++i) out[i] = rows[i];
                return static_cast<LRESULT>(out ? n : 0);
            }
            case LB_SETCARETINDEX:
                if (!model_->Valid(wp)) return LB_ERR;
                selectionModel()->setCurrentIndex(model_->index(static_cast<int>(wp)), QItemSelectionModel::NoUpdate);
                return 0;
            case LB_GETITEMDATA: return model_->Valid(wp) ? model_->DataAt(static_cast<int>(wp)) : LB_ERR;
            case LB_SETITEMDATA:
                if (!model_->Valid(wp)) return LB_ERR;
                model_->SetDataAt(static_cast<int>(wp), lp);
                return 0;
            default: return 0;
        }
    }

    LRESULT Text(int i, char* buf, std::size_t cap) const { return model_->CopyText(i, buf, cap, LB_ERR); }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QListView::focusInEvent(e);
        NotifyFocus(h_, e, LBN_SETFOCUS);
    }
    void changeEvent(QEvent* e) override {
        QListView::changeEvent(e);
        if (e->type() == QEvent::FontChange && hscroll_) widest_.Refont(fontMetrics());
    }
    // An item that the list shows only in part shows its whole text in a
    // tooltip.
    bool viewportEvent(QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return QListView::viewportEvent(e);
        auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && !ShownWhole(index)) {
            QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), visualRect(index));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    void focusOutEvent(QFocusEvent* e) override {
        QListView::focusOutEvent(e);
        NotifyFocus(h_, e, LBN_KILLFOCUS);
    }
    void mousePressEvent(QMouseEvent* e) override {
        captured_ = e->button() == Qt::LeftButton;
        before_ = Snapshot();
        QListView::mousePressEvent(e);
    }
    // A single-selection list always selects the item it moves to: no
    // Ctrl+click deselecting, no Ctrl+arrow moving the caret alone.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override {
        if (!extended_) return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
        return QListView::selectionCommand(index, event);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QListView::mouseReleaseEvent(e);
        if (!captured_ || e->button() != Qt::LeftButton) return;
        captured_ = false;
        // The old list box reported every click on an item, changed or not.
        bool onItem = indexAt(e->position().toPoint()).isValid();
        if (onItem || Snapshot() != before_) SelChange();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        captured_ = false;
        QListView::mouseDoubleClickEvent(e);
        if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid() && notify_)
            Notify(h_, LBN_DBLCLK);
    }
    void keyPressEvent(QKeyEvent* e) override {
        auto before = Snapshot();
        QListView::keyPressEvent(e);
        if (Snapshot() != before) SelChange();
    }

private:
    struct State {
        std::vector<int> rows;
        int caret;
        bool operator!=(const State& o) const { return rows != o.rows || caret != o.caret; }
    };
    State Snapshot() const { return State{SelectedRows(), static_cast<int>(CaretRow())}; }
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    LRESULT CaretRow() const {
        QModelIndex c = selectionModel()->currentIndex();
        return c.isValid() ? LRESULT{c.row()} : LRESULT{LB_ERR};
    }
    void SelChange() {
        if (notify_) Notify(h_, LBN_SELCHANGE);
    }
    void Added(const std::string& s) {
        if (hscroll_) widest_.Added(s);
    }
    bool ShownWhole(const QModelIndex& index) const {
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        const int needed = QStyledItemDelegate().sizeHint(opt, index).width();
        const QRect r = visualRect(index);
        return r.left() >= 0 && r.left() + needed <= viewport()->width();
    }

    HWND h_;
    ByteListModel* model_;
    bool sorted_ = false, notify_ = false, extended_ = false, hscroll_ = false;
    WidestItem widest_;
    bool captured_ = false;
    State before_{};
};

}  // namespace dlgi
