#include "plugins/desktop_plugins.h"

#include "support/test_support.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

struct WindowStateCase
{
    const char *name;
    bool maximised;
};

class LeavingFullScreen : public ::testing::TestWithParam<WindowStateCase>
{
};

TEST_P(LeavingFullScreen, GivesTheWindowBackTheStateItHadBefore)
{
    const WindowStateCase c = GetParam();
    QWidget window;
    window.resize(800, 600);
    if (c.maximised)
        window.showMaximized();
    else
        window.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DesktopWindowManager manager(&window);

    manager.setFullScreen(true);
    qvtest::waitIdle();
    EXPECT_TRUE(manager.isFullScreen());
    manager.setFullScreen(false);
    qvtest::waitIdle();
    EXPECT_FALSE(manager.isFullScreen());
    EXPECT_EQ(window.isMaximized(), c.maximised);
    // Leaving a mode the window is not in changes nothing.
    manager.setFullScreen(false);
    EXPECT_EQ(window.isMaximized(), c.maximised);
}

INSTANTIATE_TEST_SUITE_P(States, LeavingFullScreen,
                         ::testing::Values(WindowStateCase{"Normal", false}, WindowStateCase{"Maximised", true}),
                         [](const auto &info) { return std::string(info.param.name); });
