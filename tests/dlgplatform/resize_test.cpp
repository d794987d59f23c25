// Dialogs with a resizable frame: the template's size is the smallest, and
// each control follows the frame as its template anchors it. Run at the
// normal scale and, through CTest, at scale factors 2 and 1.5.
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <map>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

constexpr int kSizable = 9501, kFixed = 9502;
constexpr DWORD kFrame = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;

// Two lists side by side sharing the extra width, a value line across, a
// button under each list, one control that stays, and a combo box.
const DLGITEMTEMPLATE kItems[] = {
    {601, CtlKind::ListBox, "", 8, 82, 104, 109, WS_BORDER, {0, 0, 50, 100}},
    {602, CtlKind::ListBox, "", 124, 82, 104, 110, WS_BORDER, {50, 0, 100, 100}},
    {603, CtlKind::Static, "", 56, 28, 172, 8, SS_LEFT, {0, 0, 100, 0}},
    {604, CtlKind::Button, "&Left", 4, 228, 44, 12, BS_PUSHBUTTON, {0, 100, 0, 100}},
    {605, CtlKind::Button, "&Right", 184, 228, 44, 12, BS_PUSHBUTTON, {50, 100, 50, 100}},
    {606, CtlKind::Static, "Stays:", 8, 28, 44, 8, SS_RIGHT},
    {607, CtlKind::ComboBox, "", 8, 4, 100, 60, CBS_DROPDOWNLIST, {0, 0, 100, 100}},
    {608, CtlKind::Button, "Corner", 200, 200, 30, 12, BS_PUSHBUTTON, {100, 100, 100, 100}},
};
constexpr DWORD kSizableFrame = kFrame | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
const DLGTEMPLATE kSizableTemplate{kSizable, "Sizable", 0, 0, 236, 247, kSizableFrame, "MS Sans Serif", 8, kItems};
// The same controls in a frame that is not resizable: the anchors do nothing.
const DLGTEMPLATE kFixedTemplate{kFixed, "Fixed", 0, 0, 236, 247, kFrame | WS_MAXIMIZEBOX, "MS Sans Serif", 8, kItems};

class Resize : public DlgTest {
protected:
    static QRect Place(HWND h, int id) { return DlgItemWidget(h, id)->geometry(); }
    static std::map<int, QRect> Places(HWND h) {
        std::map<int, QRect> m;
        for (const DLGITEMTEMPLATE& it : kItems) m[it.id] = Place(h, it.id);
        return m;
    }
    static void ResizeTo(HWND h, QSize s) {
        DlgWidget(h)->resize(s);
        dlgtest::Pump();
    }
};

int Share(int grown, int percent) { return (grown * percent + 50) / 100; }

TEST_F(Resize, TheTemplateSizeIsTheSmallestAndNothingMovesThere) {
    HWND h = OpenDialog(kSizableTemplate);
    QWidget* w = DlgWidget(h);
    const QSize home = w->size();
    EXPECT_EQ(w->minimumSize(), home);
    EXPECT_GT(w->maximumWidth(), 10000);
    EXPECT_GT(w->maximumHeight(), 10000);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    const auto before = Places(h);
    ResizeTo(h, home + QSize(300, 200));
    ResizeTo(h, home - QSize(50, 50));  // not below the template's size
    EXPECT_EQ(w->size(), home);
    EXPECT_EQ(Places(h), before);
}

TEST_F(Resize, AFixedFrameKeepsItsSizeWhateverItsControlsSay) {
    HWND h = OpenDialog(kFixedTemplate);
    QWidget* w = DlgWidget(h);
    const QSize home = w->size();
    EXPECT_EQ(w->minimumSize(), home);
    EXPECT_EQ(w->maximumSize(), home);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint) << "a maximise box needs a resizable frame";
    const auto before = Places(h);
    ResizeTo(h, home + QSize(300, 200));
    EXPECT_EQ(w->size(), home);
    EXPECT_EQ(Places(h), before);
    ShowWindow(h, SW_SHOWMAXIMIZED);
    dlgtest::Pump();
    EXPECT_EQ(w->size(), home);
}

// Each edge moves by its share of the growth, for even and odd growths.
TEST_F(Resize, EachEdgeFollowsItsShareOfTheGrowth) {
    HWND h = OpenDialog(kSizableTemplate);
    const QSize home = DlgWidget(h)->size();
    const auto at = Places(h);
    for (QSize grown : {QSize(100, 40), QSize(101, 37), QSize(1, 1), QSize(1000, 600)}) {
        ResizeTo(h, home + grown);
        for (const DLGITEMTEMPLATE& it : kItems) {
            const QRect r = at.at(it.id);
            int left = r.left() + Share(grown.width(), it.anchor.left);
            int right = r.left() + r.width() + Share(grown.width(), it.anchor.right);
            int top = r.top() + Share(grown.height(), it.anchor.top);
            int bottom = r.top() + r.height() + Share(grown.height(), it.anchor.bottom);
            if (it.kind == CtlKind::ComboBox) bottom = top + r.height();  // a combo box keeps its closed height
            EXPECT_EQ(Place(h, it.id), QRect(left, top, right - left, bottom - top))
                << "control " << it.id << " grown by " << grown.width() << "x" << grown.height();
        }
        // Side by side: the gap stays, and the two widths take the growth
        // between them, within a pixel of half each.
        const QRect l = Place(h, 601), r = Place(h, 602);
        EXPECT_EQ(r.left() - (l.left() + l.width()), at.at(602).left() - (at.at(601).left() + at.at(601).width()));
        const int wl = l.width() - at.at(601).width(), wr = r.width() - at.at(602).width();
        EXPECT_EQ(wl + wr, grown.width());
        EXPECT_LE(std::abs(wl - wr), 1);
        // Kept at its distance to the corner.
        EXPECT_EQ(DlgWidget(h)->width() - Place(h, 608).right(), home.width() - at.at(608).right());
        EXPECT_EQ(DlgWidget(h)->height() - Place(h, 608).bottom(), home.height() - at.at(608).bottom());
    }
    ResizeTo(h, home);
    EXPECT_EQ(Places(h), at) << "back at the template's size, everything is where it was";
}

TEST_F(Resize, MaximisedItFillsTheScreenAndRestoredItIsAsBefore) {
    HWND h = OpenDialog(kSizableTemplate);
    QWidget* w = DlgWidget(h);
    const QSize home = w->size();
    const auto at = Places(h);
    const QRect screen = w->screen()->availableGeometry();
    if (screen.width() <= home.width() || screen.height() <= home.height())
        GTEST_SKIP() << "the screen (" << screen.width() << "x" << screen.height() << ") is no larger than the dialog";
    EXPECT_FALSE(IsZoomed(h));
    ShowWindow(h, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(dlgtest::PumpUntil([&] { return w->size() != home; }, 2000));
    EXPECT_TRUE(IsZoomed(h));
    EXPECT_TRUE(IsZoomed(GetDlgItem(h, 601)));
    EXPECT_GE(w->frameGeometry().width(), screen.width() - 1);
    const int grown = w->width() - home.width();
    EXPECT_EQ(Place(h, 608).right(), at.at(608).right() + grown);
    EXPECT_EQ(Place(h, 602).left() + Place(h, 602).width(), at.at(602).left() + at.at(602).width() + grown);
    ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(dlgtest::PumpUntil([&] { return w->size() == home; }, 2000));
    EXPECT_FALSE(IsZoomed(h));
    EXPECT_EQ(Places(h), at);
}

// The dialog's pixels follow the screen's scale: a control is drawn at the
// size laid out, and at a larger size the rendering grows by the same
// factor.
TEST_F(Resize, TheRenderingFollowsTheScreensScale) {
    HWND h = OpenDialog(kSizableTemplate);
    QWidget* w = DlgWidget(h);
    const qreal dpr = w->devicePixelRatioF();
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    EXPECT_DOUBLE_EQ(dpr, factor ? std::atof(factor) : 1.0);
    ResizeTo(h, w->size() + QSize(120, 80));
    const QImage img = DlgRenderWindow(h);
    EXPECT_NEAR(img.width(), w->width() * dpr, 1);
    EXPECT_NEAR(img.height(), w->height() * dpr, 1);
    const QSize list = DlgItemWidget(h, 602)->grab().size();
    EXPECT_NEAR(list.width(), Place(h, 602).width() * dpr, 1);
    EXPECT_NEAR(list.height(), Place(h, 602).height() * dpr, 1);
}

}  // namespace
