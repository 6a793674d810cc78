/*
 * Checks a two-label switch button from outside, first the segment widths of buttons that are
 * never shown, then the colours, value and callback messages that clicks produce on one placed in
 * a host window.
 */
#include "components/view_test_support.h"

#include "components/switch_button.h"

using viewtest::HostWindow;

TEST(CustomSwtichButton, WidthFollowsTheLabels)
{
    struct Case
    {
        QStringList labels;
        // The button is wider than its two segments together: 45 + 45 takes 90 of 105, and 127.5 +
        // 105 takes 232.5 of 248.
        int width;
        double first;
        double second;
    };
    const QList<Case> cases = {
        {{"Mensal", "Diário"}, 105, 45, 45},
        {{"Lista direcionada", "Lista Completa"}, 248, 127.5, 105},
        {{"Operação", "Site"}, 105, 60, 30},
    };
    for (const Case &c : cases) {
        CustomSwtichButton b(false, c.labels, {}, QColor::fromRgba(0xFF001DB8));
        EXPECT_EQ(b.width(), c.width) << c.labels.join("/").toStdString();
        EXPECT_EQ(b.height(), 23);
        EXPECT_DOUBLE_EQ(b.segmentRect(0).width(), c.first);
        EXPECT_DOUBLE_EQ(b.segmentRect(1).width(), c.second);
    }
}

TEST(CustomSwtichButton, ClickFlipsReportsAndMovesTheWhiteSegment)
{
    HostWindow host;
    const QColor colour = QColor::fromRgba(0xFF010B40);
    QList<qv::ValueList> reports;
    auto *b = host.place(new CustomSwtichButton(false, {"Operação", "Site"},
                                                [&](const qv::ValueList &m) { reports << m; }, colour));
    auto segmentColour = [&](int i) {
        const QRectF r = b->segmentRect(i);
        // A point inside the segment, clear of its label.
        return viewtest::pixelAt(b, QPoint(int(r.left()) + 2, int(r.center().y())));
    };
    // False: the second label is the selected one.
    EXPECT_TRUE(viewtest::nearColor(segmentColour(1), Qt::white));
    EXPECT_TRUE(viewtest::nearColor(segmentColour(0), colour));

    // Without a position mouseClick hits the middle of the button, while the next click lands 3 px
    // from its right edge; each must flip the value once.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->value());
    EXPECT_TRUE(viewtest::nearColor(segmentColour(0), Qt::white));
    EXPECT_TRUE(viewtest::nearColor(segmentColour(1), colour));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() - 3, 3));
    EXPECT_FALSE(b->value());
    ASSERT_EQ(reports.size(), 2);
    // Each report carries the value after the flip, in click order.
    EXPECT_EQ(reports[0], (qv::ValueList{"switchChange", true}));
    EXPECT_EQ(reports[1], (qv::ValueList{"switchChange", false}));
}
