// The register table's sideways bar reads as the vertical bars do: a darker handle on a lighter
// groove, in the application's theme.

#include "components/app_theme.h"
#include "components/register_table.h"
#include "functions/user_preferences.h"

#include <support/test_support.h>

#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using qv::RecordMap;

namespace {

ColumnHeaderTable headers(int columns)
{
    ColumnSpecTable spec;
    for (int c = 0; c < columns; ++c)
        spec.insert(QStringLiteral("c%1").arg(c), RecordMap{{"label", QStringLiteral("Coluna %1").arg(c)}});
    return makeTypeColumn(spec);
}

// A row holds one cell for each key of heads, so there is a value under every header. All cells of
// a row carry the same text: row 3 reads v3 throughout.
QList<DisplayRow> rows(const ColumnHeaderTable &heads, int count)
{
    QList<DisplayRow> out;
    for (int r = 0; r < count; ++r) {
        DisplayRow row;
        for (const QString &label : heads.keys())
            row.insert(label, QStringLiteral("v%1").arg(r));
        out << row;
    }
    return out;
}

struct BarColours
{
    QColor handle;
    QColor groove;
};

// The colours in the middle of the bar's handle and in the middle of the groove's free part, as the
// bar draws itself.
BarColours coloursOf(QScrollBar *bar)
{
    const QImage picture = bar->grab().toImage();
    // QScrollBar keeps its own initStyleOption protected, so the option is filled by hand. The
    // range, page step and slider position decide where the style puts the handle; leaving one out
    // would move the rectangles away from what was drawn.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    option.subControls = QStyle::SC_All;
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    // The rectangles are in logical pixels and the picture in device pixels: at a ratio of 2,
    // point (10, 4) is read at (20, 8).
    const double ratio = picture.devicePixelRatio();
    auto at = [&](QPoint p) { return picture.pixelColor(int(p.x() * ratio), int(p.y() * ratio)); };
    // The groove's free part beyond the handle, at its middle.
    const QPoint free = bar->orientation() == Qt::Horizontal
                            ? QPoint((handle.right() + groove.right()) / 2, groove.center().y())
                            : QPoint(groove.center().x(), (handle.bottom() + groove.bottom()) / 2);
    // The free point lies halfway between the far ends of handle and groove: ends at 300 and 900
    // give 600. With the handle at the very end it would fall on the handle's edge, so callers
    // must leave room beyond it.
    return {at(handle.center()), at(free)};
}

} // namespace

TEST(RegisterTableScrollLook, TheSidewaysBarHasADarkHandleAsTheVerticalBar)
{
    // As the application starts.
    AppTheme::install();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The preferences file sits in a folder that is removed together with dir.
    UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json"))).clear();
    // Thirteen columns and twenty rows have to overflow the 1137 by 700 view both ways; otherwise
    // the wait for both bars below fails.
    const ColumnHeaderTable heads = headers(13);
    RegisterTableFields fields;
    fields.rows = rows(heads, 20);
    fields.columnHeaders = heads;
    fields.rowActions = RowActions::users;
    fields.exportMenu = ExportMenus::standard;
    fields.title = QStringLiteral("Tabela de treze");
    fields.onTableAction = [](const TableActionMessage &) {};
    RegisterTableView view(std::move(fields));
    view.resize(1137, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.isSettled(); }));
    QScrollBar *across = view.sideScrollBar();
    QScrollBar *down = view.pinnedView()->verticalScrollBar();
    ASSERT_TRUE(qvtest::waitUntil([&] { return across->isVisible() && down->isVisible(); }));
    // Half way, so that the groove shows on both sides of the handle.
    across->setValue(across->maximum() / 4);
    // At a quarter of its range, 100 for a maximum of 403, each bar leaves the free groove beyond
    // the handle that coloursOf samples.
    down->setValue(down->maximum() / 4);
    qvtest::pump(10);

    const BarColours sideways = coloursOf(across);
    const BarColours vertical = coloursOf(down);
    EXPECT_LT(vertical.handle.lightness(), vertical.groove.lightness())
        << vertical.handle.name().toStdString() << " on " << vertical.groove.name().toStdString();
    EXPECT_LT(sideways.handle.lightness(), sideways.groove.lightness())
        << sideways.handle.name().toStdString() << " on " << sideways.groove.name().toStdString();
    // name() gives #rrggbb without alpha, so the bars are compared by red, green and blue only.
    EXPECT_EQ(sideways.handle.name(), vertical.handle.name());
    EXPECT_EQ(sideways.groove.name(), vertical.groove.name());
}
