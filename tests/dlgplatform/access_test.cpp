// What assistive technology reads of a dialog through Qt's accessibility
// interface: roles and names of every control, labels and what they label.
#include <QAccessible>

#include <string>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

// One dialog is opened afresh for each test and read back through QAccessible, with controls
// looked up by their id. The template's order and positions are part of the test, because fields
// without a caption of their own are expected to take their names from a static before them or
// from the group box around them. Further tests change texts or add items and query again, so
// names must follow the live controls.
constexpr int kTmpl = 9601;
// Moving an item can change the expected names. List 706 spans 8 to 148 across and 50 to 116 down,
// inside group box 705, which ends at 154 and 120; edit 712 lies inside 711 in the same way.
// Static 710 starts at 194, just right of 709, which ends at 190 on the same line.
const DLGITEMTEMPLATE kItems[] = {
    {701, CtlKind::Static, "&Name:", 4, 8, 40, 8, SS_RIGHT},
    {702, CtlKind::Edit, "typed", 48, 6, 100, 12, WS_BORDER | WS_TABSTOP},
    {703, CtlKind::Static, "Port:", 4, 24, 40, 8, SS_RIGHT},
    {704, CtlKind::ComboBox, "", 48, 22, 100, 40, CBS_DROPDOWNLIST | WS_TABSTOP},
    {705, CtlKind::Button, "&Entries", 4, 40, 150, 80, BS_GROUPBOX},
    {706, CtlKind::ListBox, "", 8, 50, 140, 66, WS_BORDER | WS_TABSTOP},
    {707, CtlKind::Button, "Save && &Quit", 4, 124, 60, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {708, CtlKind::Button, "&Append", 70, 124, 80, 14, BS_AUTOCHECKBOX | WS_TABSTOP},
    {709, CtlKind::Static, "Size:", 160, 8, 30, 8, SS_RIGHT},
    {710, CtlKind::Static, "A&B sent", 194, 8, 40, 8, SS_LEFT | SS_NOPREFIX},
    {711, CtlKind::Button, "Range", 160, 40, 80, 30, BS_GROUPBOX},
    {712, CtlKind::Edit, "", 164, 52, 72, 12, WS_BORDER | WS_TABSTOP},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Reader", 0, 0, 250, 150, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

class Accessible : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        h = OpenDialog(kTemplate);
        ASSERT_NE(h, nullptr);
    }
    // Qt keeps ownership of the interface it returns, so callers must not delete it.
    static QAccessibleInterface* Of(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }
    QAccessibleInterface* Of(int id) const { return Of(DlgItemWidget(h, id)); }
    // The controls a control's interface says label it.
    static std::vector<QObject*> LabelsOf(QAccessibleInterface* i) {
        std::vector<QObject*> v;
        for (const auto& [other, rel] : i->relations(QAccessible::Labelled)) v.push_back(other->object());
        return v;
    }
    HWND h = nullptr;
};

TEST_F(Accessible, EveryControlHasItsRoleAndName) {
    struct Case {
        int id;
        QAccessible::Role role;
        const char* name;
    };
    // A static reads its colon, but a field named by it does not: "&Name:" gives "Name:" for 701
    // and "Name" for 702. In "Save && &Quit" the doubled mark becomes one "&" and the single one
    // vanishes.
    const Case cases[] = {
        {701, QAccessible::StaticText, "Name:"},   // the mnemonic mark is not read
        {702, QAccessible::EditableText, "Name"},  // named by the label before it
        {703, QAccessible::StaticText, "Port:"},
        {704, QAccessible::ComboBox, "Port"},
        {705, QAccessible::Grouping, "Entries"},
        {706, QAccessible::List, "Entries"},  // named by the group box that frames it
        {707, QAccessible::Button, "Save & Quit"},
        {708, QAccessible::CheckBox, "Append"},
        {709, QAccessible::StaticText, "Size:"},
        {710, QAccessible::StaticText, "A&B sent"},  // shown as it is, read as it is
        {711, QAccessible::Grouping, "Range"},
        {712, QAccessible::EditableText, "Range"},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* i = Of(c.id);
        ASSERT_NE(i, nullptr) << c.id;
        EXPECT_EQ(i->role(), c.role) << "control " << c.id;
        EXPECT_EQ(i->text(QAccessible::Name), QString::fromUtf8(c.name)) << "control " << c.id;
    }
    QAccessibleInterface* dlg = Of(DlgWidget(h));
    EXPECT_EQ(dlg->role(), QAccessible::Dialog);
    EXPECT_EQ(dlg->text(QAccessible::Name), QStringLiteral("Reader"));
    // The count also shows that no helper widget appears as an extra child.
    EXPECT_EQ(dlg->childCount(), static_cast<int>(std::size(kItems)));
    // An edit's value is its text.
    EXPECT_EQ(Of(702)->text(QAccessible::Value), QStringLiteral("typed"));
}

TEST_F(Accessible, AStaticOnTheLineOfAnotherLabelsIt) {
    // 701 starts at the same height as 710, yet only the neighbour 709 may label it.
    EXPECT_EQ(LabelsOf(Of(710)), std::vector<QObject*>{DlgItemWidget(h, 709)});
    std::vector<QObject*> labelled;
    for (const auto& [other, rel] : Of(709)->relations(QAccessible::Label)) labelled.push_back(other->object());
    EXPECT_EQ(labelled, std::vector<QObject*>{DlgItemWidget(h, 710)});
    EXPECT_TRUE(LabelsOf(Of(709)).empty()) << "a label is labelled by nothing";
    EXPECT_TRUE(LabelsOf(Of(701)).empty());
}

TEST_F(Accessible, NamesFollowTheirTexts) {
    SetDlgItemText(h, 710, "12 & 13 bytes");
    EXPECT_EQ(Of(710)->text(QAccessible::Name), QStringLiteral("12 & 13 bytes"));
    // Changing the static must rename the combo box it labels, with the mark and the colon dropped
    // again.
    SetDlgItemText(h, 703, "Other &port:");
    EXPECT_EQ(Of(704)->text(QAccessible::Name), QStringLiteral("Other port"));
    SetDlgItemText(h, 707, "&Go");
    EXPECT_EQ(Of(707)->text(QAccessible::Name), QStringLiteral("Go"));
    SetWindowText(h, "Reader 50%");
    EXPECT_EQ(Of(DlgWidget(h))->text(QAccessible::Name), QStringLiteral("Reader 50%"));
}

TEST_F(Accessible, AListReadsItsItems) {
    // The list has no sorting style, so "beta" is expected to stay ahead of "alpha". The last item
    // checks that UTF-8 survives the way through QString.
    AddStrings(h, 706, {"beta", "alpha", "caf\xc3\xa9"});
    QAccessibleInterface* list = Of(706);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface* item = list->child(i); item && item->role() == QAccessible::ListItem)
            names.push_back(item->text(QAccessible::Name).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "alpha", "caf\xc3\xa9"}));
}

}  // namespace
