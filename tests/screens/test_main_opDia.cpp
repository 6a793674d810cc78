/*
 * Drives the daily operation page against the test store: log records go in, and rows of operating
 * hours, charts and notices come out. The fixture writes three module days of four hours each, and
 * the tests then switch to months, search, choose sites, move the period or add records while the
 * page is open. The page reads through live queries that answer one by one, so tests wait for a
 * state instead of looking once. Changes to the shared filter table count after a call to
 * updateArgs, while new records must arrive without one.
 */
#include "functions/feeds_test_store.h"

#include "components/custom_charts.h"
#include "components/custom_elements_ui_cards.h"
#include "components/switch_button.h"
#include "screens/drovikaIoT/main_opDia.h"

#include <QTest>
#include <QTimeZone>

using namespace feedstest;

namespace {

qint64 utc(int d, int h, int mi)
{
    return QDateTime(QDate(2026, 3, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// The tests change filters by position: 0 is the period and 3 the site. The period runs from the
// start of the first day to 23:59 of the last, so both days count.
FilterTablePtr filtersFor(int firstDay, int lastDay)
{
    auto table = std::make_shared<FilterTable>();
    FilterSpec period;
    period.name = QStringLiteral("Data do registro");
    period.type = FilterKind::DateInterval;
    period.required = true;
    period.filtered = qv::RecordMap{{"start", QDate(2026, 3, firstDay).startOfDay().toMSecsSinceEpoch()},
                                    {"finish", QDateTime(QDate(2026, 3, lastDay), QTime(23, 59)).toMSecsSinceEpoch()}};
    table->insert(0, period);
    FilterSpec fleet;
    fleet.name = OpDiaLabel::fleetid;
    fleet.type = FilterKind::List;
    table->insert(1, fleet);
    FilterSpec type;
    type.name = OpDiaLabel::typeEqui;
    type.type = FilterKind::List;
    table->insert(2, type);
    FilterSpec site;
    site.name = QStringLiteral("Cerca: Site");
    site.type = FilterKind::List;
    // Although bypass is set, the choice still matters: the site tests below expect it to change
    // both the rows and their hours.
    site.bypass = true;
    table->insert(3, site);
    return table;
}

class DailyOperationPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("boundedFence")});
        // Two days of M1 and one of M2 give three daily rows but only two monthly ones, which lets
        // the tests tell the two modes apart.
        for (const auto &[module, day, hmStart] : {std::tuple{QStringLiteral("M1"), 2, 100.0},
                                                   std::tuple{QStringLiteral("M1"), 3, 110.0},
                                                   std::tuple{QStringLiteral("M2"), 2, 500.0}}) {
            putLog(module, utc(day, 11, 0), {{"engiEvent", "1"}, {"HM", hmStart}, {"fleetid", module + "-F"}});
            // The meter gains 4.0 between start and stop, hence "4.00" in each row. M1 stops at
            // 104 on day 2 and starts at 110 on day 3; the six hours between must not appear in
            // either day.
            putLog(module, utc(day, 15, 0), {{"engiEvent", "0"}, {"HM", hmStart + 4.0}, {"fleetid", module + "-F"}});
        }
    }

    // Adds nothing to the fields given, so a record has a fleetid only where the caller passes
    // one.
    void putLog(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, qv::Value>> fields)
    {
        s.put(s.customerPath(QStringLiteral("logData")), logId(module, dt), logRecord(module, dt, fields));
    }

    // The page takes whatever table the filters member points to at this moment; the test that
    // compares two pages relies on that.
    std::unique_ptr<MainOperacaoDiaria> makePage(const QString &search = {})
    {
        auto page = std::make_unique<MainOperacaoDiaria>(
            true, kCustomer, filters, [this](const FilterUpdateMessage &m) { messages.append(m); },
            QStringLiteral("opDia_"), search, EquipmentTypeSynonyms());
        page->resize(1400, 900);
        page->show();
        page->start();
        return page;
    }

    // Looks at the number of rows, not at what they hold. While queries are still answering, rows
    // with unfinished totals can already have the right count, so tests about totals wait on the
    // text instead.
    static bool settled(const MainOperacaoDiaria &page, qsizetype rows)
    {
        return qvtest::waitUntil([&] { return !page.isBusy() && page.currentRows().size() == rows; });
    }

    TestStore &s = store();
    // Days 1 to 5 leave room around the records of days 2 and 3, so that a record added on day 4
    // falls inside the period.
    FilterTablePtr filters = filtersFor(1, 5);
    QList<FilterUpdateMessage> messages;
};

TEST_F(DailyOperationPage, DailyRowsChartsAndTheMonthSwitchWithoutReadingAgain)
{
    auto page = makePage();
    // Each of the log's queries emits on its own, so the rows of the engine starts alone may show
    // before the stops arrive; what counts is the rows once every query has answered.
    const auto totals = [&] {
        QStringList t;
        for (const DisplayRow &row : page->currentRows())
            t.append(row.value(OpDiaLabel::module).toString() + "=" + row.value(OpDiaLabel::opTotal).toString());
        // Sorting makes the comparison independent of the order in which the page lists its rows.
        t.sort();
        return t;
    };
    const QStringList expected{"M1=4.00", "M1=4.00", "M2=4.00"};
    // The lambda is evaluated anew on each try, so rows that show before the stops have arrived
    // only delay the match.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->isBusy() && totals() == expected; }))
        << totals().join(", ").toStdString();
    ASSERT_NE(page->carousel(), nullptr);
    ASSERT_EQ(page->carousel()->pageCount(), 4);
    auto *first = page->carousel()->findChild<SimpleBarChart *>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), "Operação total diária (h)");

    // "Mensal": one row per module and month.
    auto *toggle = page->findChild<CustomSwtichButton *>();
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(0).center().toPoint());
    // M1's two days in March fold into one row and M2 keeps its own: three rows become two.
    ASSERT_TRUE(settled(*page, 2));
    EXPECT_TRUE(page->monthly());
    // The date cell carries a first part before the semicolon; the month is what follows it.
    for (const DisplayRow &row : page->currentRows())
        EXPECT_TRUE(row.value(OpDiaLabel::date).toString().endsWith(";03/2026"));
    QStringList titles;
    for (auto *card : page->carousel()->findChildren<ChartCard *>())
        titles.append(card->title());
    EXPECT_TRUE(titles.contains("Operação total mensal (h)"));

    // A double click in monthly mode opens nothing.
    const QString before = page->lastNotice();
    TableActionMessage details;
    details.name = QStringLiteral("details");
    details.row = page->currentRows().first();
    page->table()->fields().onTableAction(details);
    EXPECT_EQ(page->lastNotice(), before);
}

TEST_F(DailyOperationPage, SearchReducesTheRowsAndTheChartsFollow)
{
    auto page = makePage(QStringLiteral("M2"));
    ASSERT_TRUE(settled(*page, 1));
    page->updateArgs(true, QStringLiteral("nothing-like-this"));
    ASSERT_TRUE(settled(*page, 0));
    // Without rows there is no carousel at all, not an empty one, so callers must be ready for
    // nullptr.
    EXPECT_EQ(page->carousel(), nullptr);
}

TEST_F(DailyOperationPage, LiveChangeReachesTheOpenPage)
{
    auto page = makePage();
    ASSERT_TRUE(settled(*page, 3));
    // A start without a stop is enough for a row. Nothing calls updateArgs here, so the fourth row
    // can only come from the live queries.
    putLog("M3", utc(4, 11, 0), {{"engiEvent", "1"}, {"HM", 10.0}});
    ASSERT_TRUE(settled(*page, 4));
}

TEST_F(DailyOperationPage, DetailsOfAModuleWithoutHistoryShowANotice)
{
    auto page = makePage();
    ASSERT_TRUE(settled(*page, 3));
    TableActionMessage details;
    details.name = QStringLiteral("details");
    // Any row will do, because SetUp writes log records but no module history.
    details.row = page->currentRows().first();
    page->table()->fields().onTableAction(details);
    EXPECT_TRUE(page->lastNotice().contains("histórico de módulos")) << page->lastNotice().toStdString();
}

TEST_F(DailyOperationPage, ChosenSiteReadsSiteEventsAndKeepsOnlyItsRecords)
{
    // Module reports (with lat/lon), not exit records of the fence re-tagging.
    putLog("M2", utc(2, 12, 0), {{"siteEvent", 201}, {"site", "Obra"}, {"HM", 501.0}, {"lat", -23.5}, {"lon", -46.6}});
    // The stay at "Obra" runs from 501.0 to 502.0 on the meter, so M2 must show 1.00 instead of
    // the 4.00 of its whole day. M1 never enters the site and drops out.
    putLog("M2", utc(2, 13, 0), {{"siteEvent", 202}, {"site", "Obra"}, {"HM", 502.0}, {"lat", -23.5}, {"lon", -46.6}});
    auto page = makePage();
    ASSERT_TRUE(settled(*page, 3));
    (*filters)[3].filtered = qv::RecordMap{{"list", qv::ValueList{"Obra"}}};
    page->updateArgs(true, QString());
    // The site's entries and exits are read by queries of their own, each answering on its own:
    // the row may show the entries alone first; what counts is the row once both have answered.
    const auto shown = [&] {
        QStringList t;
        for (const DisplayRow &row : page->currentRows())
            t.append(row.value(OpDiaLabel::module).toString() + "=" + row.value(OpDiaLabel::opTotal).toString());
        return t;
    };
    EXPECT_TRUE(qvtest::waitUntil([&] { return !page->isBusy() && shown() == QStringList{"M2=1.00"}; }))
        << shown().join(", ").toStdString();
    // Clearing the choice reads without site events again.
    (*filters)[3].filtered = {};
    // Editing the table isn't enough; this call makes the page act on it, and the three rows of
    // the unfiltered read come back.
    page->updateArgs(true, QString());
    ASSERT_TRUE(settled(*page, 3));
}

// Every change of the chosen sites gives the rows a page opened on that choice computes, whether
// the live query set is kept (one chosen list for another) or opened again (none and some).
TEST_F(DailyOperationPage, TheRowsFollowEveryChangeOfTheChosenSites)
{
    putLog("M2", utc(2, 12, 0), {{"siteEvent", 201}, {"site", "Obra"}, {"HM", 501.0}, {"lat", -23.5}, {"lon", -46.6}, {"fleetid", "M2-F"}});
    putLog("M2", utc(2, 13, 0), {{"siteEvent", 202}, {"site", "Obra"}, {"HM", 502.0}, {"lat", -23.5}, {"lon", -46.6}, {"fleetid", "M2-F"}});
    putLog("M1", utc(3, 12, 0), {{"siteEvent", 201}, {"site", "Pátio"}, {"HM", 111.0}, {"lat", -22.9}, {"lon", -47.0}, {"fleetid", "M1-F"}});
    putLog("M1", utc(3, 14, 0), {{"siteEvent", 202}, {"site", "Pátio"}, {"HM", 113.0}, {"lat", -22.9}, {"lon", -47.0}, {"fleetid", "M1-F"}});
    auto page = makePage();
    ASSERT_TRUE(settled(*page, 3));

    // Used just for failure messages; the comparison itself is made on whole rows.
    auto summary = [](const QList<DisplayRow> &rows) {
        QStringList out;
        for (const DisplayRow &row : rows)
            out << row.value(OpDiaLabel::module).toString() + "=" + row.value(OpDiaLabel::opTotal).toString();
        return out.join(',');
    };
    // Obra has M2's day 2 and Pátio has M1's day 3, so each alone gives one row and both together
    // give two; no choice gives all three. The order of the steps matters, as each one starts from
    // the choice before it.
    const struct
    {
        QStringList sites;
        qsizetype rows;
    } steps[] = {{{"Obra"}, 1}, {{"Pátio"}, 1}, {{"Obra", "Pátio"}, 2}, {{}, 3}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.sites.join('+').toStdString());
        qv::ValueList chosen;
        for (const QString &site : step.sites)
            chosen << site;
        (*filters)[3].filtered = step.sites.isEmpty() ? qv::RecordMap{} : qv::RecordMap{{"list", chosen}};
        page->updateArgs(true, QString());

        const FilterTablePtr shared = filters;
        // The fresh page gets a copy, so it doesn't share a table with the page under test. The
        // member is pointed back to the shared table right after, or the next step's edit would
        // miss the open page.
        filters = std::make_shared<FilterTable>(*shared);
        auto fresh = makePage();
        filters = shared;
        // The fresh page is the yardstick, so it must have the expected rows before the open page
        // is held against it.
        ASSERT_TRUE(settled(*fresh, step.rows)) << summary(fresh->currentRows()).toStdString();
        // Both row lists are read again on each try, since late answers may still change either of
        // them.
        EXPECT_TRUE(qvtest::waitUntil([&] { return !page->isBusy() && page->currentRows() == fresh->currentRows(); }))
            << "shown " << summary(page->currentRows()).toStdString() << "\nfresh " << summary(fresh->currentRows()).toStdString();
    }
}

TEST_F(DailyOperationPage, ANewPeriodLeavesTheOldOneBehind)
{
    auto page = makePage();
    ASSERT_TRUE(settled(*page, 3));
    (*filters)[0].filtered = qv::RecordMap{{"start", QDate(2026, 3, 3).startOfDay().toMSecsSinceEpoch()},
                                           {"finish", QDateTime(QDate(2026, 3, 3), QTime(23, 59)).toMSecsSinceEpoch()}};
    page->updateArgs(true, QString());
    // Of the three module days only M1's falls on day 3.
    ASSERT_TRUE(settled(*page, 1));
    // A change to a day outside the new period reaches nothing.
    putLog("M3", utc(2, 12, 0), {{"engiEvent", "1"}, {"HM", 10.0}});
    // Fixed on purpose: no row may come within this time.
    qvtest::pump(500);
    // Day 2 lay inside the first period, so a query left over from it would have brought in a
    // second row for M3.
    EXPECT_EQ(page->currentRows().size(), 1);
}

} // namespace
