// The controls: push buttons, check boxes, group boxes, statics, edits,
// list boxes and drop-down list combo boxes. Notifications go to the dialog
// for the user's actions only; changes made through messages send none.
#include <QAbstractListModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cstring>

#include "dlgprivate.h"
#include "dlgqt.h"

namespace dlgi {
namespace {

std::string CutItem(const char* s) {
    if (!s) return {};
    return std::string(s, BoundedLength(s, kDlgItemMax));
}

// Items kept as bytes; shown converted.
// Tells the dialog that a control gained or lost the focus, except when a
// popup (a menu, a combo box's own list) took or gave it back.
void NotifyFocus(HWND h, const QFocusEvent* e, WORD code) {
    if (e->reason() != Qt::PopupFocusReason) Notify(h, code);
}

// The items of a list or combo box in their order: a treap keyed by position,
// so that inserting, removing and reaching the item at an index, and finding
// an item's sorted place, each cost O(log n). Filling a sorted list of n items
// one at a time is thus O(n log n), not the O(n^2) of shifting an array.
class ItemSeq {
public:
    ItemSeq() = default;
    ItemSeq(const ItemSeq&) = delete;
    ItemSeq& operator=(const ItemSeq&) = delete;
    ~ItemSeq() { Clear(); }

    int Size() const { return SizeOf(root_); }
    const std::string& At(int i) const {
        const Node* t = root_;
        for (;;) {
            const int left = SizeOf(t->l);
            if (i < left) {
                t = t->l;
            } else if (i == left) {
                return t->s;
            } else {
                i -= left + 1;
                t = t->r;
            }
        }
    }
    void Insert(int pos, std::string s) {
        const uint64_t key = FoldedPrefix(s);
        root_ = InsertAt(root_, pos, new Node{std::move(s), key, NextPriority(), 1, nullptr, nullptr});
    }
    void Remove(int pos) {
        auto [a, rest] = Split(root_, pos);
        auto [one, b] = Split(rest, 1);
        delete one;
        root_ = Merge(a, b);
    }
    void Clear() {
        Destroy(root_);
        root_ = nullptr;
    }
    // With the items in sorted order (lstrcmpi): the index of the first item
    // that s sorts before, so after every item equal to s.
    int UpperBound(const std::string& s) const {
        const uint64_t key = FoldedPrefix(s);
        int pos = 0;
        for (const Node* t = root_; t;) {
            const bool before = key != t->key ? key < t->key : lstrcmpi(s.c_str(), t->s.c_str()) < 0;
            if (before) {
                t = t->l;
            } else {
                pos += SizeOf(t->l) + 1;
                t = t->r;
            }
        }
        return pos;
    }

private:
    struct Node {
        std::string s;
        uint64_t key;  // FoldedPrefix(s)
        uint32_t prio;
        int size;
        Node* l;
        Node* r;
    };
    static int SizeOf(const Node* t) { return t ? t->size : 0; }
    // The first 8 bytes as lstrcmpi sees them (ASCII letters folded, the end
    // as NULs), most significant first: keys that differ order two texts as
    // lstrcmpi does, without reading the texts themselves.
    static uint64_t FoldedPrefix(const std::string& s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
        uint64_t key = 0;
        for (int i = 0; i < 8; ++i) {
            unsigned char c = *p;
            if (c != 0) ++p;
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
            key = (key << 8) | c;
        }
        return key;
    }
    static Node* Fix(Node* t) {
        t->size = SizeOf(t->l) + SizeOf(t->r) + 1;
        return t;
    }
    // The first k items, and the rest.
    static std::pair<Node*, Node*> Split(Node* t, int k) {
        if (!t) return {nullptr, nullptr};
        if (k <= SizeOf(t->l)) {
            auto [a, b] = Split(t->l, k);
            t->l = b;
            return {a, Fix(t)};
        }
        auto [a, b] = Split(t->r, k - SizeOf(t->l) - 1);
        t->r = a;
        return {Fix(t), b};
    }
    // n placed at index pos of t: down to where its priority belongs, and
    // there the subtree split round it.
    static Node* InsertAt(Node* t, int pos, Node* n) {
        if (!t) return n;
        if (n->prio > t->prio) {
            auto [a, b] = Split(t, pos);
            n->l = a;
            n->r = b;
            return Fix(n);
        }
        const int left = SizeOf(t->l);
        if (pos <= left)
            t->l = InsertAt(t->l, pos, n);
        else
            t->r = InsertAt(t->r, pos - left - 1, n);
        return Fix(t);
    }
    static Node* Merge(Node* a, Node* b) {
        if (!a) return b;
        if (!b) return a;
        if (a->prio > b->prio) {
            a->r = Merge(a->r, b);
            return Fix(a);
        }
        b->l = Merge(a, b->l);
        return Fix(b);
    }
    static void Destroy(Node* t) {
        while (t) {  // down the right spine iteratively, the left subtrees recursively
            Destroy(t->l);
            Node* r = t->r;
            delete t;
            t = r;
        }
    }
    uint32_t NextPriority() {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }

    Node* root_ = nullptr;
    uint32_t seed_ = 2463534242u;
};

class ByteListModel : public QAbstractListModel {
public:
    explicit ByteListModel(QObject* parent) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Count(); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= Count()) return {};
        if (role == Qt::DisplayRole) {
            const std::string& s = At(index.row());
            return DlgDisplayText(s.data(), s.size());
        }
        return {};
    }
    int Count() const { return items_.Size(); }
    const std::string& At(int i) const { return items_.At(i); }
    bool Valid(WPARAM i) const { return static_cast<std::size_t>(i) < static_cast<std::size_t>(Count()); }
    // Item i copied into buf (cap bytes), cut to fit; err for no such item.
    LRESULT CopyText(int i, char* buf, std::size_t cap, LRESULT err) const {
        if (i < 0 || i >= Count()) return err;
        return static_cast<LRESULT>(BoundedCopy(buf, cap, At(i).c_str()));
    }
    // Sorted: after the items that compare equal, ignoring case.
    int SortedPos(const std::string& s) const {
        return items_.UpperBound(s);
    }
    int Insert(int pos, std::string s) {
        if (pos < 0 || pos > Count()) pos = Count();
        beginInsertRows({}, pos, pos);
        items_.Insert(pos, std::move(s));
        endInsertRows();
        return pos;
    }
    bool Remove(int pos) {
        if (pos < 0 || pos >= Count()) return false;
        beginRemoveRows({}, pos, pos);
        items_.Remove(pos);
        endRemoveRows();
        return true;
    }
    void Clear() {
        beginResetModel();
        items_.Clear();
        endResetModel();
    }
    // Prefix (or exact) search, case-insensitive, starting after `start` and
    // wrapping round to the beginning.
    int Find(WPARAM start, const char* text, bool exact) const {
        int n = Count();
        if (n == 0 || !text) return -1;
        int from = (static_cast<intptr_t>(start) < 0 || static_cast<intptr_t>(start) >= n) ? -1 : static_cast<int>(start);
        std::size_t len = std::strlen(text);
        for (int step = 1; step <= n; ++step) {
            int i = (from + step) % n;
            const char* item = At(i).c_str();
            if (exact ? lstrcmpi(item, text) == 0 : lstrncmpi(item, text, len) == 0) return i;
        }
        return -1;
    }

private:
    ItemSeq items_;
};

LRESULT CopyItem(const std::string& s, LPARAM lp) {
    auto* buf = reinterpret_cast<char*>(lp);
    if (!buf) return LB_ERR;
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    return static_cast<LRESULT>(s.size());
}

std::string ParamText(LPARAM lp) { return CutItem(reinterpret_cast<const char*>(lp)); }

// ---------------------------------------------------------------------------

class PushButton : public QPushButton {
public:
    PushButton(Window* c, QWidget* parent) : QPushButton(parent), h_(c->handle) {
        setAutoDefault(false);
        setDefault((c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        connect(this, &QPushButton::clicked, this, [h = h_] { Notify(h, BN_CLICKED); });
    }

private:
    HWND h_;
};

class CheckBox : public QCheckBox {
public:
    CheckBox(Window* c, QWidget* parent) : QCheckBox(parent), h_(c->handle) {
        connect(this, &QCheckBox::clicked, this, [h = h_] { Notify(h, BN_CLICKED); });
    }

protected:
    // The whole control takes the click, not only the box and its text.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    HWND h_;
};

QString PaintableText(const Window* c) {
    QString t = DlgDisplayText(c->text.c_str());
    if (c->kind == CtlKind::Static && (c->style & SS_NOPREFIX)) t.replace('&', QStringLiteral("&&"));
    return t;
}

class GroupBox : public QWidget {
public:
    GroupBox(Window* c, QWidget* parent) : QWidget(parent), h_(c->handle) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        Window* c = Live(h_);
        if (!c) return;
        QPainter p(this);
        QStyleOptionGroupBox opt;
        opt.initFrom(this);
        opt.text = PaintableText(c);
        opt.textAlignment = Qt::AlignLeft;
        opt.textColor = palette().color(QPalette::WindowText);
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.subControls = QStyle::SC_GroupBoxFrame;
        if (!opt.text.isEmpty()) opt.subControls |= QStyle::SC_GroupBoxLabel;
        opt.features = QStyleOptionFrame::None;
        style()->drawComplexControl(QStyle::CC_GroupBox, &opt, &p, this);
    }

private:
    HWND h_;
};

class Static : public QWidget {
public:
    Static(Window* c, QWidget* parent) : QWidget(parent), h_(c->handle) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        Window* c = Live(h_);
        if (!c) return;
        QPainter p(this);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        int align = Qt::AlignLeft;
        if ((c->style & SS_ALIGNMASK) == SS_CENTER) align = Qt::AlignHCenter;
        if ((c->style & SS_ALIGNMASK) == SS_RIGHT) align = Qt::AlignRight;
        QString text = PaintableText(c);
        if (!text.contains('\t')) {
            p.drawText(rect(), align | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic, text);
            return;
        }
        // Tabs: each part starts at the next stop, eight average characters apart.
        int stop = std::max(1, c->dialog ? c->dialog->baseX * 8 : 64);
        int x = 0;
        const QStringList parts = text.split('\t');
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0) x = (x / stop + 1) * stop;
            QRect r(x, 0, std::max(0, width() - x), height());
            QRect used;
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic, parts[i], &used);
            x += used.width();
        }
    }

private:
    HWND h_;
};

class Edit : public QLineEdit {
public:
    Edit(Window* c, QWidget* parent) : QLineEdit(parent), h_(c->handle) {
        setFrame((c->style & WS_BORDER) != 0);
        connect(this, &QLineEdit::textEdited, this, [h = h_] { Notify(h, EN_CHANGE); });
    }
    void SetBytes(const std::string& s) {
        bytes_ = s;
        shown_ = DlgDisplayText(s.data(), s.size());
        setText(shown_);
    }
    std::string Bytes() const {
        if (text() == shown_) return bytes_;
        QByteArray b = text().toUtf8();
        return std::string(b.constData(), static_cast<std::size_t>(b.size()));
    }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        NotifyFocus(h_, e, EN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        NotifyFocus(h_, e, EN_KILLFOCUS);
    }

private:
    HWND h_;
    std::string bytes_;
    QString shown_;
};

// ---------------------------------------------------------------------------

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
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy((c->style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (!(c->style & WS_BORDER)) setFrameShape(QFrame::NoFrame);
    }

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case LB_ADDSTRING: {
                std::string s = ParamText(lp);
                int at = sorted_ ? model_->SortedPos(s) : model_->Count();
                return model_->Insert(at, std::move(s));
            }
            case LB_INSERTSTRING: {
                intptr_t at = static_cast<intptr_t>(wp);
                if (at > model_->Count()) return LB_ERR;
                return model_->Insert(at < 0 ? -1 : static_cast<int>(at), ParamText(lp));
            }
            case LB_DELETESTRING:
                if (!model_->Remove(static_cast<int>(static_cast<intptr_t>(wp)))) return LB_ERR;
                return model_->Count();
            case LB_RESETCONTENT: model_->Clear(); return 0;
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
                        selectionModel()->select(
                            QItemSelection(model_->index(0), model_->index(model_->Count() - 1)), flag);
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
            case LB_GETCARETINDEX: return CaretRow();
            case LB_SETCARETINDEX:
                if (!model_->Valid(wp)) return LB_ERR;
                selectionModel()->setCurrentIndex(model_->index(static_cast<int>(wp)), QItemSelectionModel::NoUpdate);
                return 0;
            case LB_GETTOPINDEX: {
                QModelIndex top = indexAt(QPoint(1, 1));
                return top.isValid() ? top.row() : 0;
            }
            default: return 0;
        }
    }

    LRESULT Text(int i, char* buf, std::size_t cap) const { return model_->CopyText(i, buf, cap, LB_ERR); }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QListView::focusInEvent(e);
        NotifyFocus(h_, e, LBN_SETFOCUS);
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

    HWND h_;
    ByteListModel* model_;
    bool sorted_ = false, notify_ = false, extended_ = false;
    bool captured_ = false;
    State before_{};
};

class ComboBox : public QComboBox {
public:
    ComboBox(Window* c, QWidget* parent) : QComboBox(parent), h_(c->handle), model_(new ByteListModel(this)) {
        sorted_ = (c->style & CBS_SORT) != 0;
        setEditable(false);
        setModel(model_);
        setCurrentIndex(-1);
        connect(this, &QComboBox::activated, this, [h = h_](int) {
            Notify(h, CBN_SELCHANGE);
            if (Live(h)) Notify(h, CBN_SELENDOK);
        });
    }

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case CB_ADDSTRING:
            case CB_INSERTSTRING: {
                int keep = currentIndex();
                std::string s = ParamText(lp);
                int at;
                if (msg == CB_ADDSTRING)
                    at = sorted_ ? model_->SortedPos(s) : model_->Count();
                else if (static_cast<intptr_t>(wp) > model_->Count())
                    return CB_ERR;
                else
                    at = static_cast<intptr_t>(wp) < 0 ? model_->Count() : static_cast<int>(wp);
                at = model_->Insert(at, std::move(s));
                // Adding never selects (the toolkit picks the first item of an empty box).
                if (keep < 0) setCurrentIndex(-1);
                return at;
            }
            case CB_DELETESTRING:
                if (!model_->Remove(static_cast<int>(static_cast<intptr_t>(wp)))) return CB_ERR;
                return model_->Count();
            case CB_RESETCONTENT: model_->Clear(); setCurrentIndex(-1); return CB_OKAY;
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
            case CB_FINDSTRING:
            case CB_FINDSTRINGEXACT:
                return model_->Find(wp, reinterpret_cast<const char*>(lp), msg == CB_FINDSTRINGEXACT);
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

void ApplyButtonText(QAbstractButton* b, const std::string& text) {
    b->setText(DlgDisplayText(text.c_str()));
    // Mnemonics are the dialog's business (IsDialogMessage), not the toolkit's.
    b->setShortcut(QKeySequence());
}

}  // namespace

char Mnemonic(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        char c = text[i + 1];
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return 0;
}

QWidget* MakeControl(Window* c, QWidget* parent) {
    QWidget* w = nullptr;
    const Qt::FocusPolicy focus = (c->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
    switch (c->kind) {
        case CtlKind::Button:
            switch (c->style & BS_TYPEMASK) {
                case BS_AUTOCHECKBOX: {
                    auto* b = new CheckBox(c, parent);
                    ApplyButtonText(b, c->text);
                    w = b;
                    break;
                }
                case BS_GROUPBOX: w = new GroupBox(c, parent); break;
                default: {
                    auto* b = new PushButton(c, parent);
                    ApplyButtonText(b, c->text);
                    w = b;
                    break;
                }
            }
            if ((c->style & BS_TYPEMASK) != BS_GROUPBOX) w->setFocusPolicy(focus);
            break;
        case CtlKind::Static: w = new Static(c, parent); break;
        case CtlKind::Edit: {
            auto* e = new Edit(c, parent);
            e->SetBytes(c->text);
            e->setFocusPolicy(focus);
            w = e;
            break;
        }
        case CtlKind::ListBox:
            w = new ListBox(c, parent);
            w->setFocusPolicy(focus);
            break;
        case CtlKind::ComboBox: {
            auto* cb = new ComboBox(c, parent);
            cb->setFocusPolicy(focus);
            w = cb;
            break;
        }
    }
    return w;
}

void SetControlText(Window* c, const char* text) {
    c->text = text ? text : "";
    QWidget* w = c->widget;
    switch (c->kind) {
        case CtlKind::Button:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) ApplyButtonText(b, c->text);
            else w->update();
            break;
        case CtlKind::Static: w->update(); break;
        case CtlKind::Edit: static_cast<Edit*>(w)->SetBytes(c->text); break;
        default: break;
    }
}

std::string GetControlText(Window* c) {
    if (!c) return {};
    if (c->kind == CtlKind::Edit && c->widget) return static_cast<Edit*>(c->widget.data())->Bytes();
    if (c->kind == CtlKind::ComboBox && c->widget) {
        auto* cb = static_cast<ComboBox*>(c->widget.data());
        int i = cb->currentIndex();
        char buf[kDlgItemMax + 1];
        if (i >= 0 && cb->Text(i, buf, sizeof buf) >= 0) return buf;
        return {};
    }
    return c->text;
}

LRESULT ControlMessage(Window* c, UINT msg, WPARAM wp, LPARAM lp) {
    QWidget* w = c->widget;
    if (!w) return 0;
    switch (msg) {
        case WM_SETTEXT: SetControlText(c, reinterpret_cast<const char*>(lp)); return TRUE;
        case WM_GETTEXT: {
            auto* buf = reinterpret_cast<char*>(lp);
            if (!buf || wp == 0) return 0;
            return static_cast<LRESULT>(BoundedCopy(buf, wp, GetControlText(c).c_str()));
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(GetControlText(c).size());
        default: break;
    }
    switch (c->kind) {
        case CtlKind::Button:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                switch (msg) {
                    case BM_GETCHECK: return b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
                    case BM_SETCHECK:
                        if (b->isCheckable()) b->setChecked(wp == BST_CHECKED);
                        return 0;
                    case BM_CLICK:
                        if (b->isEnabled() && b->isVisibleTo(b->window())) b->click();
                        return 0;
                    default: return 0;
                }
            }
            return 0;
        case CtlKind::Edit:
            if (msg == EM_LIMITTEXT) {
                static_cast<Edit*>(w)->setMaxLength(wp == 0 ? 32767 : static_cast<int>(std::min<WPARAM>(wp, 32767)));
            }
            return 0;
        case CtlKind::ListBox: return static_cast<ListBox*>(w)->Message(msg, wp, lp);
        case CtlKind::ComboBox: return static_cast<ComboBox*>(w)->Message(msg, wp, lp);
        default: return 0;
    }
}

}  // namespace dlgi

using namespace dlgi;

LRESULT DlgGetItemText(HWND hCtl, int index, char* buf, std::size_t cap) {
    Window* c = Live(hCtl);
    if (!c || !buf || cap == 0) return LB_ERR;
    if (c->kind == CtlKind::ListBox) return static_cast<ListBox*>(c->widget.data())->Text(index, buf, cap);
    if (c->kind == CtlKind::ComboBox) return static_cast<ComboBox*>(c->widget.data())->Text(index, buf, cap);
    return LB_ERR;
}
