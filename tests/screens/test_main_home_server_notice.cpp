// The shell's notice that the store's server cannot be reached: a bar at the top of the content
// area, in sight whatever the page shows and however far it is scrolled, with the text the pages'
// own panels carry; it comes and goes with the store's connection and leaves the page as it was.

#include "main_home_test_support.h"

#include "cloud/private_cluster.h"
#include "cloud/server_process.h"
#include "screens/main_home_server_notice.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/settings.h>

#include <QScrollArea>
#include <QScrollBar>

using namespace homefixture;

namespace {

const QString kNoticeText = QStringLiteral("Sem conexão com o servidor de dados. Tentando reconectar…");

class ServerNoticeTest : public ShellTest
{
protected:
    HomeServerNotice *notice() const { return home->findChild<HomeServerNotice *>(QStringLiteral("serverNotice")); }

    // The notice's rectangle in the shell's coordinates.
    QRect noticeRect() const { return QRect(notice()->mapTo(home, QPoint(0, 0)), notice()->size()); }

    // What the notice says while it is in sight; empty while it is not.
    QString shownText() const
    {
        HomeServerNotice *n = notice();
        if (!n || !n->isVisible())
            return {};
        return n->findChild<QLabel *>(QStringLiteral("serverNoticeText"))->text();
    }
};

struct LayoutCase
{
    const char *name;
    int width;
    int height;
    PageCode page;
    friend void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }
};

class ServerNoticeLayout : public ServerNoticeTest, public ::testing::WithParamInterface<LayoutCase>
{
protected:
    void SetUp() override
    {
        ServerNoticeTest::SetUp();
        mainHomeServices().connectionStates = [this](QObject *ctx, std::function<void(bool)> onChange) {
            auto sub = states.listen(ctx, std::move(onChange));
            states.add(true);
            return sub;
        };
    }

    qv::StreamController<bool> states{true};
};

TEST_P(ServerNoticeLayout, StandsInSightAtTheTopOfTheContentWhileTheServerIsAway)
{
    const LayoutCase c = GetParam();
    open(c.width, c.height);
    state()->tapEntry(c.page, c.page >= kFirstSettingsPageCode);
    settle();
    ASSERT_NE(notice(), nullptr);
    EXPECT_TRUE(shownText().isEmpty());
    QWidget *shown = state()->currentPage();
    ASSERT_NE(shown, nullptr);
    const int renders = state()->renderCount();

    states.add(false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !shownText().isEmpty(); }));
    settle();
    EXPECT_EQ(shownText(), kNoticeText);

    // Scrolling the body to its end leaves the notice where it was: in the window, above the body.
    if (auto *scroll = home->findChild<QScrollArea *>(QStringLiteral("homeBodyScroll")); scroll && scroll->isVisible())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    const QRect bar = noticeRect();
    EXPECT_TRUE(home->rect().contains(bar)) << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height();
    EXPECT_LE(bar.height(), 60);
    // Its top is the content's: right under the app bar of a narrow window, at the window's top
    // beside the side bar of a wide one.
    QWidget *appBar = nullptr;
    for (auto *w : home->findChildren<HomeAppBar *>())
        if (w->isVisible())
            appBar = w;
    EXPECT_EQ(bar.top(), appBar ? QRect(appBar->mapTo(home, QPoint(0, 0)), appBar->size()).bottom() + 1 : 0);
    // It spans the body (the scrolled column or the editor row) and the body starts under it.
    auto *body = home->findChild<QWidget *>(QStringLiteral("homeBody"));
    const QRect bodyRect(body->mapTo(home, QPoint(0, 0)), body->size());
    EXPECT_EQ(bar.left(), bodyRect.left());
    EXPECT_EQ(bar.width(), bodyRect.width());
    EXPECT_EQ(bodyRect.top(), bar.bottom() + 1);

    // Back: the notice goes; the page is the one it was, not rebuilt for the notice.
    states.add(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownText().isEmpty(); }));
    settle();
    EXPECT_TRUE(notice()->isHidden());
    EXPECT_EQ(state()->currentPage(), shown);
    EXPECT_EQ(state()->renderCount(), renders);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ServerNoticeLayout,
    ::testing::Values(LayoutCase{"Consolidated1280x720", 1280, 720, 0.1_pc},
                      LayoutCase{"Consolidated1600x1000", 1600, 1000, 0.1_pc},
                      LayoutCase{"ConsolidatedNarrow", 600, 900, 0.1_pc},
                      LayoutCase{"ReportEditor1280x720", 1280, 720, kReportEditorPageCode}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// A shell opened while the server is away shows the notice from the start.
TEST_F(ServerNoticeTest, AShellOpenedWhileTheServerIsAwayShowsTheNoticeAtOnce)
{
    qv::StreamController<bool> states(true);
    mainHomeServices().connectionStates = [&states](QObject *ctx, std::function<void(bool)> onChange) {
        auto sub = states.listen(ctx, std::move(onChange));
        states.add(false);
        return sub;
    };
    open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !shownText().isEmpty(); }));
    EXPECT_EQ(shownText(), kNoticeText);
}

// The console's own chain: the app the shell signs in with, through the store service (a
// quorvane-server of this test, on its own login) on a PostgreSQL server of this test that is
// stopped as a crash would stop it and started again; the service tells the console.
class ServerNoticeOnPostgres : public ServerNoticeTest
{
protected:
    void SetUp() override
    {
        ServerNoticeTest::SetUp();
        ASSERT_TRUE(m_cluster.failure().isEmpty()) << m_cluster.failure().toStdString();
        const QString database = m_cluster.connection(m_cluster.createDatabase());
        {
            qv::cloud::postgres::PgConnection owner;
            owner.open(database);
            owner.exec(QStringLiteral("ALTER ROLE qv_template_server LOGIN PASSWORD 'notice-test-server'"));
        }
        m_server = std::make_unique<qvtest::ServerProcess>(QString(database).replace(
            QStringLiteral("user=postgres"), QStringLiteral("user=qv_template_server password=notice-test-server")));
        ASSERT_FALSE(m_server->url().isEmpty());
        qv::InstallationSettings settings;
        settings.storePath = dir.filePath(QStringLiteral("data/store.sqlite"));
        settings.storeUrl = m_server->url();
        settings.storeCaPath = m_server->caFile();
        qv::InstallationSettings::setInstance(settings);
        qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}), 60000);
    }
    void TearDown() override
    {
        ServerNoticeTest::TearDown();
        qv::cloud::CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
        m_server.reset();
    }

    qvtest::PrivateCluster m_cluster;
    std::unique_ptr<qvtest::ServerProcess> m_server;
};

TEST_F(ServerNoticeOnPostgres, SaysTheServerIsAwayUntilTheStoreHasConnectedAgain)
{
    open(1280, 720);
    state()->tapEntry(0.1_pc, false);
    settle();
    EXPECT_TRUE(shownText().isEmpty());

    ASSERT_TRUE(m_cluster.crash());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !shownText().isEmpty(); }, 60000));
    EXPECT_EQ(shownText(), kNoticeText);
    EXPECT_TRUE(home->rect().contains(noticeRect()));

    ASSERT_TRUE(m_cluster.restart());
    EXPECT_TRUE(qvtest::waitUntil([&] { return shownText().isEmpty(); }, 60000)) << m_server->output().toStdString();
}

} // namespace
