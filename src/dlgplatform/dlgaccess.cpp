// What assistive technology sees of a dialog, through Qt's accessibility
// interface: the dialog by its title; statics as labels and group boxes as
// groupings, by their texts; edits, combo boxes and lists by the label
// before them (the static to their left on their line, else the group box
// that frames them). Buttons, check boxes, edits, combo boxes and lists keep
// the interfaces Qt gives its own widgets.
#include <QAccessible>
#include <QAccessibleWidget>

#include <vector>

#include "dlgprivate.h"
#include "dlgqt.h"

namespace dlgi {
namespace {

bool IsGroupBox(const Window* c) { return c->kind == CtlKind::Button && (c->style & BS_TYPEMASK) == BS_GROUPBOX; }

// A text as read out: the mnemonic marks gone, as the user sees it drawn.
QString SpokenText(const Window* c) {
    const QString shown = DlgDisplayText(c->text.c_str());
    if (c->kind == CtlKind::Static && (c->style & SS_NOPREFIX)) return shown;
    QString out;
    out.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == '&' && i + 1 < shown.size()) ++i;
        out += shown[i];
    }
    return out;
}

// The name a labelled control takes from its label: the label's text
// without the colon that ends it.
QString NameFromLabel(const Window* label) {
    QString name = SpokenText(label).trimmed();
    if (name.endsWith(':')) name.chop(1);
    return name.trimmed();
}

// The label of a control: the nearest static with a text to its left whose
// line it shares, else the smallest group box that frames it.
Window* FindLabel(const Window* dlg, const Window* c) {
    const int middle = c->home.center().y();
    Window* best = nullptr;
    for (Window* s : dlg->controls) {
        if (s == c || s->kind != CtlKind::Static || s->text.empty()) continue;
        const QRect& r = s->home;
        const bool sameLine = (middle >= r.top() && middle <= r.bottom()) ||
                              (r.center().y() >= c->home.top() && r.center().y() <= c->home.bottom());
        if (!sameLine || r.left() + r.width() > c->home.left()) continue;
        if (!best || r.left() + r.width() > best->home.left() + best->home.width()) best = s;
    }
    if (best) return best;
    for (Window* g : dlg->controls) {
        if (g == c || !IsGroupBox(g) || g->text.empty() || !g->home.contains(c->home)) continue;
        if (!best || best->home.width() * best->home.height() > g->home.width() * g->home.height()) best = g;
    }
    return best;
}

bool TakesNameFromLabel(const Window* c) {
    return c->kind == CtlKind::Edit || c->kind == CtlKind::ComboBox || c->kind == CtlKind::ListBox;
}

// Statics and group boxes: paint-only widgets of the platform's own, which
// Qt would show as a nameless client area.
class PaintOnlyAccessible : public QAccessibleWidget {
public:
    PaintOnlyAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            if (const Window* c = Control()) return SpokenText(c);
        return QAccessibleWidget::text(t);
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        auto rels = QAccessibleWidget::relations(match);
        const Window* c = Control();
        if (!c || !c->dialog) return rels;
        if ((match & QAccessible::Labelled) && c->label && c->label->widget)
            rels.append({QAccessible::queryAccessibleInterface(c->label->widget), QAccessible::Labelled});
        if (match & QAccessible::Label)
            for (const Window* o : c->dialog->controls)
                if (o->label == c && o->alive && o->widget)
                    rels.append({QAccessible::queryAccessibleInterface(o->widget), QAccessible::Label});
        return rels;
    }

private:
    const Window* Control() const {
        const Window* c = WindowOfWidget(widget());
        return c && c->widget == widget() ? c : nullptr;
    }
};

// A dialog lists its controls in template order, the order of the tab
// stops, whatever their stacking (group boxes lie under everything).
class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Dialog) {}
    int childCount() const override { return static_cast<int>(Controls().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QWidget*> v = Controls();
        if (index < 0 || index >= static_cast<int>(v.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(v[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<QWidget*> v = Controls();
        for (std::size_t i = 0; i < v.size(); ++i)
            if (child && child->object() == v[i]) return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QWidget*> Controls() const {
        std::vector<QWidget*> v;
        if (const Window* d = WindowOfWidget(widget()); d && d->widget == widget())
            for (const Window* c : d->controls)
                if (c->alive && c->widget) v.push_back(c->widget);
        return v;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // The platform's paint-only controls and dialog frames are plain widgets
    // to the meta-object system.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(object);
    const Window* c = WindowOfWidget(w);
    if (!c || c->widget != w) return nullptr;
    if (c->isDialog) return new DialogAccessible(w);
    if (c->kind == CtlKind::Static) return new PaintOnlyAccessible(w, QAccessible::StaticText);
    if (IsGroupBox(c)) return new PaintOnlyAccessible(w, QAccessible::Grouping);
    return nullptr;
}

void NameFromItsLabel(Window* c) {
    if (c->widget && c->label && TakesNameFromLabel(c)) c->widget->setAccessibleName(NameFromLabel(c->label));
}

}  // namespace

void NameControls(Window* dlg) {
    static const bool installed = (QAccessible::installFactory(&Factory), true);
    (void)installed;
    // Buttons and group boxes speak their own texts.
    for (Window* c : dlg->controls)
        if (c->kind != CtlKind::Button) c->label = FindLabel(dlg, c);
    // A static that labels another control is a label, not a labelled one.
    for (Window* c : dlg->controls)
        if (c->label) c->label->label = nullptr;
    for (Window* c : dlg->controls) NameFromItsLabel(c);
}

void LabelTextChanged(Window* label) {
    if (!label->dialog || !label->widget || (label->kind != CtlKind::Static && !IsGroupBox(label))) return;
    QAccessibleEvent changed(label->widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    for (Window* c : label->dialog->controls)
        if (c->label == label) NameFromItsLabel(c);
}

}  // namespace dlgi
