// Texts longer than their control: lists that scroll sideways to their
// widest item and show a cut item whole in a tooltip, and one-line statics
// that lose their middle.
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>

#include <string>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

constexpr int kTmpl = 9701;
const DLGITEMTEMPLATE kItems[] = {
    {801, CtlKind::ListBox, "", 4, 4, 100, 80, WS_BORDER | WS_VSCROLL | WS_HSCROLL | LBS_SORT},
    {802, CtlKind::ListBox, "", 110, 4, 100, 80, WS_BORDER | WS_VSCROLL},
    {803, CtlKind::Static, "", 4, 90, 200, 24, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS},
    {804, CtlKind::Static, "", 4, 120, 200, 24, SS_LEFT | SS_NOPREFIX},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Long", 0, 0, 220, 150, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

// A 255-byte name, readable at both ends.
const std::string kLong = "start-" + std::string(240, 'w') + "-end.txt";

class LongItems : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        h = OpenDialog(kTemplate);
        ASSERT_NE(h, nullptr);
        dlgtest::Pump();
    }
    QAbstractItemView* List(int id) const { return qobject_cast<QAbstractItemView*>(DlgItemWidget(h, id)); }
    int Range(int id) const {
        QAbstractItemView* v = List(id);
        v->doItemsLayout();
        dlgtest::Pump();
        return v->horizontalScrollBar()->maximum();
    }
    int Row(int id, const std::string& text) const {
        return static_cast<int>(SendDlgItemMessage(h, id, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(text.c_str())));
    }
    // Hovers an item: the tooltip's text, empty when none shows.
    QString Hover(int id, int row) const {
        QAbstractItemView* v = List(id);
        QToolTip::hideText();  // a shown tooltip goes after a moment
        EXPECT_TRUE(dlgtest::PumpUntil([] { return !QToolTip::isVisible(); }, 2000));
        const QPoint at(v->viewport()->width() / 2, v->visualRect(v->model()->index(row, 0)).center().y());
        QHelpEvent e(QEvent::ToolTip, at, v->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(v->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    HWND h = nullptr;
};

TEST_F(LongItems, AListScrollsSidewaysAsFarAsItsWidestItem) {
    AddStrings(h, 801, {"alpha", "beta", "gamma"});
    EXPECT_EQ(Range(801), 0) << "short items need no scrolling";
    // Not the first item: a list of uniform items must not take the first one's width for all.
    AddStrings(h, 801, {kLong});
    const int row = Row(801, kLong);
    ASSERT_GT(row, 0);
    QAbstractItemView* v = List(801);
    const int text = v->fontMetrics().horizontalAdvance(QString::fromStdString(kLong));
    EXPECT_GE(Range(801) + v->viewport()->width(), text) << "the whole name can be scrolled into view";
    EXPECT_LE(Range(801) + v->viewport()->width(), text + 40);
    EXPECT_GE(v->visualRect(v->model()->index(0, 0)).width(), text) << "every item is as wide as the widest";
    // The widest gone, the next widest decides; emptied, nothing scrolls.
    SendDlgItemMessage(h, 801, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
    EXPECT_EQ(Range(801), 0);
    AddStrings(h, 801, {kLong, kLong + "-more"});
    const int longer = Range(801);
    SendDlgItemMessage(h, 801, LB_DELETESTRING, static_cast<WPARAM>(Row(801, kLong + "-more")), 0);
    EXPECT_GT(Range(801), 0);
    EXPECT_LT(Range(801), longer);
    SendDlgItemMessage(h, 801, LB_RESETCONTENT, 0, 0);
    AddStrings(h, 801, {"delta"});
    EXPECT_EQ(Range(801), 0);
    // A list without a horizontal scroll bar style never scrolls sideways.
    AddStrings(h, 802, {"alpha", kLong});
    EXPECT_EQ(List(802)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(LongItems, AnItemCutByItsListShowsWhollyInATooltip) {
    const std::string latin1 = "caf\xe9-" + std::string(60, 'x');  // not UTF-8: shown as Latin-1
    AddStrings(h, 801, {"short", kLong, latin1});
    EXPECT_EQ(Hover(801, Row(801, "short")), QString()) << "an item that fits shows no tooltip";
    EXPECT_EQ(Hover(801, Row(801, kLong)), QString::fromStdString(kLong));
    EXPECT_EQ(Hover(801, Row(801, latin1)), QString::fromLatin1(latin1.c_str()));
    // Scrolled to its end, the start of the long name is cut off instead.
    List(801)->horizontalScrollBar()->setValue(List(801)->horizontalScrollBar()->maximum());
    dlgtest::Pump();
    EXPECT_EQ(Hover(801, Row(801, kLong)), QString::fromStdString(kLong));
    // A list that does not scroll sideways shows its cut items the same way.
    AddStrings(h, 802, {kLong, "fits"});
    EXPECT_EQ(Hover(802, Row(802, kLong)), QString::fromStdString(kLong));
    EXPECT_EQ(Hover(802, Row(802, "fits")), QString());
}

// The two statics render alike when the text fits; when it does not, the
// one-line static shows the text's two ends on its first line and nothing
// below, where the other wraps.
TEST_F(LongItems, AOneLineStaticKeepsBothEndsOfAText) {
    auto render = [&](int id) { return DlgItemWidget(h, id)->grab().toImage(); };
    auto inkBelowFirstLine = [&](const QImage& img) {
        const int line = DlgItemWidget(h, 803)->fontMetrics().height();
        const QRgb bg = img.pixel(img.width() - 1, img.height() - 1);
        for (int y = line * img.height() / DlgItemWidget(h, 803)->height(); y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != bg) return true;
        return false;
    };
    SetDlgItemText(h, 803, "README & more");
    SetDlgItemText(h, 804, "README & more");
    EXPECT_EQ(render(803), render(804));

    const std::string words = "start " + std::string(30, 'w') + " middle " + std::string(30, 'm') + " end.txt";
    SetDlgItemText(h, 803, words.c_str());
    SetDlgItemText(h, 804, words.c_str());
    EXPECT_FALSE(inkBelowFirstLine(render(803)));
    EXPECT_TRUE(inkBelowFirstLine(render(804)));
    // What it shows: the middle given up for "…", the whole text kept for readers.
    QWidget* s = DlgItemWidget(h, 803);
    const QString shown = s->fontMetrics().elidedText(QString::fromStdString(words), Qt::ElideMiddle, s->width());
    ASSERT_TRUE(shown.startsWith("start ") && shown.endsWith(" end.txt") && shown.contains(QChar(0x2026)));
    SetDlgItemText(h, 804, shown.toUtf8().constData());
    EXPECT_EQ(render(803), render(804));
    char buf[256];
    GetDlgItemText(h, 803, buf, sizeof buf);
    EXPECT_EQ(buf, words);
}

}  // namespace
