// The controls: push buttons, check boxes, group boxes, statics and edits
// here, list boxes and drop-down list combo boxes in their own headers; and
// making any control, its texts and its messages. Notifications go to the
// dialog for the user's actions only; changes made through messages send none.
#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cstring>

#include "dlgcombobox.h"
#include "dlglistbox.h"
#include "dlgprivate.h"
#include "dlgqt.h"

namespace dlgi {

// Items kept as bytes; shown converted.
// Tells the dialog that a control gained or lost the focus, except when a
// popup (a menu, a combo box's own list) took or gave it back.
void NotifyFocus(HWND h, const QFocusEvent* e, WORD code) {
    if (e->reason() != Qt::PopupFocusReason) Notify(h, code);
}

namespace {

// ---------------------------------------------------------------------------

class PushButton : public QPushButton {
public:
    PushButton(Window* c, QWidget* parent) : QPushButton(parent), h_(c->handle) {
        setAutoDefault(false);
        setDefault((c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        connect(this, &QPushButton::clicked, this, [h = h_] { Notify(h, BN_CLICKED); });
    }

protected:
    // Some styles (Fusion among them) mark a focused push button only with
    // the outline a default button has anyway, so the focus on the default
    // button would not show: the style's focus frame goes round the text, as
    // on a check box. It shows where the style shows focus frames at all,
    // once the keyboard has moved the focus in the window.
    void paintEvent(QPaintEvent* e) override {
        QPushButton::paintEvent(e);
        if (!hasFocus()) return;
        QStyleOptionButton button;
        initStyleOption(&button);
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &button, this);
        frame.backgroundColor = palette().color(QPalette::Button);
        QPainter p(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &p, this);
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

// Group boxes and statics only paint: the mouse goes through them to the
// dialog, and they never take the focus.
class PaintOnlyControl : public QWidget {
public:
    PaintOnlyControl(Window* c, QWidget* parent) : QWidget(parent), h_(c->handle) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    HWND h_;
};

class GroupBox : public PaintOnlyControl {
public:
    using PaintOnlyControl::PaintOnlyControl;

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
};

class Static : public PaintOnlyControl {
public:
    using PaintOnlyControl::PaintOnlyControl;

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
        if (c->style & SS_PATHELLIPSIS) {
            // One line: the whole text when it fits, else its two ends.
            text = fontMetrics().elidedText(text, Qt::ElideMiddle, width(), Qt::TextShowMnemonic);
            p.drawText(rect(), align | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic, text);
            return;
        }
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
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                ApplyButtonText(b, c->text);
            else
                w->update();
            break;
        case CtlKind::Static: w->update(); break;
        case CtlKind::Edit: static_cast<Edit*>(w)->SetBytes(c->text); break;
        default: break;
    }
    LabelTextChanged(c);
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
        case CtlKind::ListBox: return static_cast<ListBox*>(w)->Message(msg, wp, lp);
        case CtlKind::ComboBox: return static_cast<ComboBox*>(w)->Message(msg, wp, lp);
        default: return 0;
    }
}

}  // namespace dlgi

using namespace dlgi;

LRESULT DlgGetItemText(HWND hCtl, int nIndex, LPSTR lpszBuffer, std::size_t cchMax) {
    Window* c = Live(hCtl);
    if (!c || !lpszBuffer || cchMax == 0) return LB_ERR;
    if (c->kind == CtlKind::ListBox) return static_cast<ListBox*>(c->widget.data())->Text(nIndex, lpszBuffer, cchMax);
    if (c->kind == CtlKind::ComboBox) return static_cast<ComboBox*>(c->widget.data())->Text(nIndex, lpszBuffer, cchMax);
    return LB_ERR;
}
