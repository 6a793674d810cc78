/*
 * Checks an expansion tile that does not open or close itself. A click on its header only calls
 * one of two callbacks, picked by the current flag; the children and the arrow change when the
 * owner calls setExpanded. Hover is separate state, driven by enter and leave events on the
 * header.
 */
#include "components/view_test_support.h"

#include "components/controlled_expansion_tile.h"
#include "components/custom_elements_ui_icons.h"

#include <QEnterEvent>

using viewtest::HostWindow;

TEST(ControlledExpansionTile, ClicksAskTheOwnerWhoKeepsTheFlag)
{
    HostWindow host;
    int expands = 0;
    int collapses = 0;
    auto *child = new QLabel("Texto");
    auto *tile = host.place(new ControlledExpansionTile(false, "Campos", {child}, [&] { ++expands; },
                                                        [&] { ++collapses; }));
    auto *arrow = tile->findChild<MaterialIconLabel *>("tileArrow");
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(arrow->codePoint(), char32_t(0xE315));

    QTest::mouseClick(tile->header(), Qt::LeftButton);
    EXPECT_EQ(expands, 1);
    EXPECT_EQ(collapses, 0);
    EXPECT_FALSE(tile->isExpanded()) << "the tile opened without its owner";

    // The owner opens it; a click on the title text now asks to collapse, and it stays open.
    tile->setExpanded(true);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(arrow->codePoint(), char32_t(0xE313));
    // The click lands on the title label, not on the bare header, so this also holds the label to
    // passing clicks on.
    QTest::mouseClick(tile->findChild<QLabel *>("tileTitle"), Qt::LeftButton);
    EXPECT_EQ(collapses, 1);
    EXPECT_EQ(expands, 1);
    EXPECT_TRUE(tile->isExpanded());
    EXPECT_TRUE(child->isVisible());
}

TEST(ControlledExpansionTile, HoverTintsTheHeader)
{
    HostWindow host;
    auto *tile = host.place(new ControlledExpansionTile(false, "Campos", {}, {}, {}));
    // Sent by hand, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tile->header()->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(tile->header(), &enter);
    EXPECT_TRUE(tile->isHovered());
    // fromRgba keeps the alpha byte: 0x73 is 115 of 255, about 45% opaque.
    EXPECT_EQ(tile->header()->palette().color(QPalette::Window), QColor::fromRgba(0x73E0E0E0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile->header(), &leave);
    EXPECT_FALSE(tile->isHovered());
    EXPECT_EQ(tile->header()->palette().color(QPalette::Window).alpha(), 0);
}
