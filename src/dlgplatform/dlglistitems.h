// The items of list and combo boxes: kept as bytes in a sequence whose sorted
// insertion and indexing stay logarithmic, shown through a list model.
#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dlgprivate.h"
#include "dlgqt.h"

namespace dlgi {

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
    // Calls f with every item, in order.
    template <class F>
    void ForEach(F&& f) const {
        std::vector<const Node*> up;
        for (const Node* t = root_; t || !up.empty();) {
            for (; t; t = t->l) up.push_back(t);
            t = up.back();
            up.pop_back();
            f(t->s);
            t = t->r;
        }
    }
    const std::string& At(int i) const { return NodeAt(i)->s; }
    // The value the owner keeps with item i; 0 until it sets one.
    LPARAM DataAt(int i) const { return NodeAt(i)->data; }
    void SetDataAt(int i, LPARAM data) { NodeAt(i)->data = data; }
    void Insert(int pos, std::string s) {
        const uint64_t key = FoldedPrefix(s);
        root_ = InsertAt(root_, pos, new Node{std::move(s), key, 0, NextPriority(), 1, nullptr, nullptr});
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
        LPARAM data;
        uint32_t prio;
        int size;
        Node* l;
        Node* r;
    };
    static int SizeOf(const Node* t) { return t ? t->size : 0; }
    Node* NodeAt(int i) const {
        Node* t = root_;
        for (;;) {
            const int left = SizeOf(t->l);
            if (i < left) {
                t = t->l;
            } else if (i == left) {
                return t;
            } else {
                i -= left + 1;
                t = t->r;
            }
        }
    }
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
            // One line each, whatever the item holds; the item itself stays as given.
            const std::string& s = At(index.row());
            return DlgDisplayLine(s.data(), s.size());
        }
        return {};
    }
    int Count() const { return items_.Size(); }
    const std::string& At(int i) const { return items_.At(i); }
    LPARAM DataAt(int i) const { return items_.DataAt(i); }
    void SetDataAt(int i, LPARAM data) { items_.SetDataAt(i, data); }
    template <class F>
    void ForEach(F&& f) const {
        items_.ForEach(f);
    }
    bool Valid(WPARAM i) const { return static_cast<std::size_t>(i) < static_cast<std::size_t>(Count()); }
    // Item i copied into buf (cap bytes), cut to fit; err for no such item.
    LRESULT CopyText(int i, char* buf, std::size_t cap, LRESULT err) const {
        if (i < 0 || i >= Count()) return err;
        return static_cast<LRESULT>(BoundedCopy(buf, cap, At(i).c_str()));
    }
    // Sorted: after the items that compare equal, ignoring case.
    int SortedPos(const std::string& s) const { return items_.UpperBound(s); }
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
        int from =
            (static_cast<intptr_t>(start) < 0 || static_cast<intptr_t>(start) >= n) ? -1 : static_cast<int>(start);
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

// Copies an item into the caller's buffer (LB_GETTEXT, CB_GETLBTEXT); LB_ERR
// for no buffer.
LRESULT CopyItem(const std::string& s, LPARAM lp);
// The item text a message carries, cut to the longest item kept.
std::string ParamText(LPARAM lp);

}  // namespace dlgi
