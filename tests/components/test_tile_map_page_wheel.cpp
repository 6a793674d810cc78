// A map inside a scrolling page: the wheel scrolls the page while a page scroll is under way, even
// when the map comes under the pointer, and zooms the map when the gesture starts on it or Ctrl is
// held.

#include "components/generated_tile_provider.h"
#include "components/tile_map.h"
#include "components/view_test_support.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// A page 600 high showing 2000 of content, with a 500-high map 700 down it.
struct ScrollingPage
{
    viewtest::HostWindow host{800, 600};
    GeneratedTileProvider tiles;
    QScrollArea *scroll = nullptr;
    TileMapWidget *map = nullptr;
    quint64 clock = 100000; // milliseconds, the events' timestamps

    ScrollingPage()
    {
        scroll = host.place(new QScrollArea);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        content->setFixedSize(760, 2000);
        map = new TileMapWidget(content);
        map->setGeometry(0, 700, 760, 500);
        map->setTileProvider(&tiles);
        map->setCamera({-23.55, -46.63}, 10.0);
        scroll->setWidget(content);
        qvtest::waitIdle();
    }

    // One notch of the wheel (down unless up) at a point of the window, `afterMs` after the previous.
    void notch(const QPoint &at, quint64 afterMs, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool up = false)
    {
        clock += afterMs;
        viewtest::wheelAt(host.window.get(), at, QPoint(0, up ? 120 : -120), clock, modifiers);
    }

    int pageTop() const { return scroll->verticalScrollBar()->value(); }
    bool mapUnder(const QPoint &at) const
    {
        return map->rect().contains(map->mapFrom(host.window.get(), at));
    }
};

// A point of the window that the map comes under once the page has scrolled by a few notches.
const QPoint kPointer(300, 500);

TEST(MapInAScrollingPage, AWheelGestureThatScrollsThePageGoesOnScrollingItOverTheMap)
{
    ScrollingPage page;
    ASSERT_FALSE(page.mapUnder(kPointer));
    const double zoom = page.map->zoom();

    int notchesOverMap = 0;
    for (int i = 0; i < 10; ++i) {
        const int before = page.pageTop();
        const bool overMap = page.mapUnder(kPointer);
        notchesOverMap += overMap ? 1 : 0;
        page.notch(kPointer, 60);
        EXPECT_GT(page.pageTop(), before) << "notch " << i << (overMap ? " over the map" : "");
    }
    EXPECT_GE(notchesOverMap, 5) << "the gesture went on over the map for longer than one pause";
    EXPECT_DOUBLE_EQ(page.map->zoom(), zoom);
    ASSERT_TRUE(page.mapUnder(kPointer));

    // After a pause the next notch starts a gesture of its own, on the map: it zooms.
    const int top = page.pageTop();
    page.notch(kPointer, TileMapWidget::kWheelGesturePauseMs + 1, Qt::NoModifier, true);
    EXPECT_EQ(page.pageTop(), top);
    EXPECT_DOUBLE_EQ(page.map->zoom(), zoom + 0.5);
}

TEST(MapInAScrollingPage, AGestureThatStartsOnTheMapZoomsItAndCtrlAlwaysZooms)
{
    ScrollingPage page;
    page.scroll->verticalScrollBar()->setValue(400);
    ASSERT_TRUE(page.mapUnder(kPointer));
    const double zoom = page.map->zoom();

    for (int i = 0; i < 3; ++i)
        page.notch(kPointer, 60, Qt::NoModifier, true);
    EXPECT_EQ(page.pageTop(), 400);
    EXPECT_DOUBLE_EQ(page.map->zoom(), zoom + 1.5);

    // Scrolling the page above the map, then Ctrl over the map at once: the map zooms.
    const QPoint abovePointer(300, 100);
    ASSERT_FALSE(page.mapUnder(abovePointer));
    page.notch(abovePointer, 1000);
    EXPECT_GT(page.pageTop(), 400);
    const int top = page.pageTop();
    page.notch(kPointer, 20, Qt::ControlModifier, true);
    EXPECT_EQ(page.pageTop(), top);
    EXPECT_DOUBLE_EQ(page.map->zoom(), zoom + 2.0);
}

TEST(MapInAScrollingPage, APageThatCannotScrollLeavesTheWheelToTheMap)
{
    ScrollingPage page;
    page.scroll->widget()->setFixedSize(760, 560);
    page.map->setGeometry(0, 300, 760, 250);
    qvtest::waitIdle();
    ASSERT_EQ(page.scroll->verticalScrollBar()->maximum(), 0);
    const double zoom = page.map->zoom();

    page.notch(QPoint(300, 100), 1000, Qt::NoModifier, true);
    page.notch(QPoint(300, 400), 20, Qt::NoModifier, true);
    EXPECT_DOUBLE_EQ(page.map->zoom(), zoom + 0.5);
}

} // namespace
