// A live page on the PostgreSQL store while its server goes away and comes back: the daily-operation
// page says in Portuguese that the server cannot be reached, a save in the meantime is reported as
// not saved, and once the store has connected again by itself the page shows the current data,
// written meanwhile by another client included, without being opened again.

#include "functions/feeds_test_store.h"

#include "private_cluster_pages.h"
#include "components/custom_messages_ui.h"
#include "screens/drovikaIoT/main_opDia.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <qv/cloud/plugins.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/host.h>

#include "functions/app_host.h"

#include <QLabel>
#include <QTimeZone>

using namespace feedstest;

namespace {

qint64 utc(int d, int h, int mi)
{
    return QDateTime(QDate(2026, 3, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

FilterTablePtr marchFilters()
{
    auto table = std::make_shared<FilterTable>();
    FilterSpec period;
    period.name = QStringLiteral("Data do registro");
    period.type = FilterKind::DateInterval;
    period.required = true;
    period.filtered = qv::RecordMap{{"start", QDate(2026, 3, 1).startOfDay().toMSecsSinceEpoch()},
                                    {"finish", QDateTime(QDate(2026, 3, 5), QTime(23, 59)).toMSecsSinceEpoch()}};
    table->insert(0, period);
    return table;
}

// The text the page shows in place of its content; empty while it shows the content.
QString panelText(const QWidget &page)
{
    for (auto *panel : page.findChildren<QWidget *>(QStringLiteral("ServerUnreachable"))) {
        if (panel->isVisible())
            return panel->findChild<QLabel *>(QStringLiteral("panelText"))->text();
    }
    return {};
}

class ServerLossPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store(); // the preferences and the tree the page reads beside its documents
        const QString failure = m_pages.open();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        for (const auto &[module, day] : {std::pair{QStringLiteral("M1"), 2}, std::pair{QStringLiteral("M2"), 2},
                                          std::pair{QStringLiteral("M1"), 3}})
            putDay(*m_pages.docs, module, day);
    }
    void TearDown() override
    {
        m_pages.close();
    }

    // An engine start and stop of the module that day.
    static void putDay(qv::cloud::DocumentDatabase &docs, const QString &module, int day)
    {
        for (const auto &[dt, state] : {std::pair{utc(day, 11, 0), QStringLiteral("1")}, std::pair{utc(day, 15, 0), QStringLiteral("0")}})
            qvtest::await(docs.collection(store().customerPath(QStringLiteral("logData")))
                              .doc(logId(module, dt))
                              .set(logRecord(module, dt, {{"engiEvent", state}, {"HM", 100.0}}), false));
    }

    qvtest::PagesOnPrivateDatabase m_pages;
};

TEST_F(ServerLossPage, TheDailyPageSaysTheServerIsAwayAndShowsTheCurrentDataWhenItIsBack)
{
    QList<FilterUpdateMessage> messages;
    MainOperacaoDiaria page(true, kCustomer, marchFilters(), [&](const FilterUpdateMessage &m) { messages.append(m); },
                            QStringLiteral("opDia_"), QString(), EquipmentTypeSynonyms());
    page.resize(1400, 900);
    page.show();
    page.start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page.isBusy() && page.currentRows().size() == 3; }, 60000));
    EXPECT_TRUE(panelText(page).isEmpty());

    ASSERT_TRUE(m_pages.cluster.crash());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !panelText(page).isEmpty(); }, 60000));
    EXPECT_EQ(panelText(page), "Sem conexão com o servidor de dados. Tentando reconectar…");

    // A save meanwhile is refused, and the user reads that it was not saved.
    const qv::Error refused = qvtest::awaitError(
        m_pages.docs->collection(store().customerPath(QStringLiteral("logData"))).doc(QStringLiteral("x")).set({{"DT", 1}}, false),
        60000);
    EXPECT_EQ(writeFailureText(refused),
              "Sem conexão com o servidor de dados. Tentando reconectar…\nEsta alteração não foi salva; tente novamente "
              "em instantes.");

    // Back: another client writes a day the page has not seen; the page shows it without reopening.
    ASSERT_TRUE(m_pages.cluster.restart());
    {
        auto other = qv::cloud::postgres::PgStore::open(m_pages.cluster.connection(m_pages.database));
        qvtest::await(other->ready(), 60000);
        putDay(*other->adminDocumentDatabase(), QStringLiteral("M3"), 4);
        other->close();
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return panelText(page).isEmpty() && !page.isBusy() && page.currentRows().size() == 4; },
                                  60000))
        << panelText(page).toStdString() << " rows " << page.currentRows().size();
}

} // namespace
