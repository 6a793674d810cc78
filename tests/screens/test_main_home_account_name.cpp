// The user menu at the top right shows the account's name as it was typed, whatever characters it
// holds.

#include "main_home_test_support.h"

#include "components/shown_text.h"

using namespace homefixture;

TEST_F(ShellTest, TheUserMenuShowsTheAccountNameAsTyped)
{
    for (const QString &name : shown::trickyNames()) {
        SCOPED_TRACE(name.toStdString());
        auth->user = qv::cloud::AuthUser{"u1", "ana@frota.com.br", name};
        open(1600, 1000);
        QToolButton *user = tool(QStringLiteral("userMenuButton"));
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(shown::drawnButtonText(user->text()).toStdString(), name.toStdString());
        EXPECT_FALSE(shown::hasShortcutMark(user->text())) << user->text().toStdString();
        // The shell keeps the name itself for the pages.
        EXPECT_EQ(state()->accountName().toStdString(), name.toStdString());
        delete home;
        home = nullptr;
        settle();
    }
}
