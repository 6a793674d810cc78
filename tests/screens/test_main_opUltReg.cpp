/*
 * Tests the operational monitoring page, which joins the live modules, the log records and the
 * work regime into one table and map. Most tests open the page alone, with a callback that plays
 * the shell: it applies each filter message to the shared table and rebuilds the page when the
 * outcome asks for it. Others open the real shell to check scrolling and saved filters. The store
 * is filled in SetUp, results arrive asynchronously, and rowsSettle or waitUntil must pass before
 * a result is read. Live changes come from the same process, from a timer and from a second
 * process.
 */
#include "main_home_test_support.h"

#include "functions/feeds_test_store.h"
#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_messages_ui.h"
#include "functions/filter_messages.h"
#include "screens/drovikaIoT/main_opUltReg.h"

#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTableView>
#include <QThreadPool>

using namespace feedstest;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Tree of the live modules; SetUp writes m1 and m2 under it, and single tests add m3 or m4.
const QString kModules = QStringLiteral("customer/c1/module");

// 2025-03-10 (a Monday) in São Paulo, the fixture's clock.
qint64 at(int hour, int minute)
{
    // Milliseconds, as the module data and the history take them. Log records are keyed and
    // stamped in seconds, so their callers divide by 1000.
    return QDateTime(QDate(2025, 3, 10), QTime(hour, minute), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
}

// The hour meter goes into hmf and the position into glf as "latitude, longitude" text. The sync
// time is stored twice, in milliseconds as timestamp and in seconds as tsf, and both must describe
// the same instant.
RecordMap module(const QString &fleetid, const QString &type, double hours, qint64 syncMs, const QString &position)
{
    return RecordMap{
        {QStringLiteral("active"), true},
        {QStringLiteral("fleetid"), fleetid},
        {QStringLiteral("typeEqui"), type},
        {QStringLiteral("brand"), QStringLiteral("Marca")},
        {QStringLiteral("model"), QStringLiteral("M1")},
        {QStringLiteral("lastData"),
         RecordMap{{QStringLiteral("ST"), QStringLiteral("1")},
                   {QStringLiteral("glf"), position},
                   {QStringLiteral("city"), QStringLiteral("Campinas;SP")},
                   {QStringLiteral("hmf"), hours},
                   {QStringLiteral("syncType"), QStringLiteral("0")},
                   {QStringLiteral("timestamp"), syncMs},
                   {QStringLiteral("tsf"), syncMs / 1000}}},
    };
}

// Sorting makes comparisons independent of the order in which rows arrive. A null cell becomes an
// empty string, so a wait can use contains(QString()) to see whether some cell is still unfilled.
QStringList cellTexts(const QList<DisplayRow> &rows, const QString &label)
{
    QStringList out;
    for (const DisplayRow &row : rows)
        out << (row.value(label).isNull() ? QString() : row.value(label).displayText());
    std::sort(out.begin(), out.end());
    return out;
}

// A message as compact text, for comparing sequences.
QString describe(const FilterUpdateMessage &message)
{
    QStringList parts;
    for (const Value &v : message)
        parts << v.displayText();
    return parts.join(QStringLiteral(" | "));
}

} // namespace

// Gives each test two live modules, ESC-01 on m1 and TR-02 on m2, and a filter table for today.
// The page, the filter table and the message list are shared between the test body and the
// callback set in openPage.
class LatestRecords : public homefixture::ShellTest
{
protected:
    void SetUp() override
    {
        TestStore &s = store();
        homefixture::ShellTest::SetUp();
        prefs->setString(QStringLiteral("bid"), kCustomer);
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("maintLast"), QStringLiteral("boundedFence")});
        // Drops the whole tree of the customer first, so modules added by an earlier test, such as
        // m3 or m4, are not counted here.
        s.setTree(QStringLiteral("customer/c1"), Value());
        // The only day with a regime is Monday, the weekday of the fixed date; the expected hours
        // and efficiency are computed from this 07:00 start.
        s.setTree(QStringLiteral("customer/c1/info/regTrab"),
                  RecordMap{{QStringLiteral("monday"), QStringLiteral("07:00-17:00")}});
        s.setTree(kModules + QStringLiteral("/m1"),
                  module(QStringLiteral("ESC-01"), QStringLiteral("escavadeira"), 100.5, at(9, 55),
                         QStringLiteral("-22.9, -47.06")));
        // This module gets no log record here, so its operated hours stay unknown and its
        // efficiency cell is empty even during the journey.
        s.setTree(kModules + QStringLiteral("/m2"),
                  module(QStringLiteral("TR-02"), QStringLiteral("trator"), 250, at(8, 0), QStringLiteral("-22.8, -47.1")));
        s.setTree(QStringLiteral("customer/c1/mHist/m1-a"),
                  RecordMap{{QStringLiteral("fleetid"), QStringLiteral("ESC-01")},
                            {QStringLiteral("typeEqui"), QStringLiteral("escavadeira")},
                            {QStringLiteral("timestamp"), at(6, 0)}});
        // OLD-09 is in the history but has no live module: it is offered in the equipment filter
        // yet gives no row. TR-02 is the reverse case.
        s.setTree(QStringLiteral("customer/c1/mHist/m9-a"),
                  RecordMap{{QStringLiteral("fleetid"), QStringLiteral("OLD-09")},
                            {QStringLiteral("typeEqui"), QStringLiteral("trator")},
                            {QStringLiteral("timestamp"), at(5, 0)}});
        // Engine start at 07:00 with 98.0 h on the meter. With the live reading of 100.5 h this
        // makes 2.5 h of operation.
        s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m1"), at(7, 0) / 1000),
              logRecord(QStringLiteral("m1"), at(7, 0) / 1000,
                        {{QStringLiteral("engiEvent"), QStringLiteral("1")}, {QStringLiteral("HM"), 98.0}}));
        table = std::make_shared<FilterTable>(PageFilterTables::latestRecords(todayPeriod()));
    }

    void TearDown() override
    {
        // The page goes before the base class tears its part down. The pointer is a QPointer, so
        // it is null, and the delete does nothing, when no page was opened or it is already gone.
        delete page;
        homefixture::ShellTest::TearDown();
    }

    // The page as the shell builds it, with a shell that applies its messages to the table and
    // rebuilds the page for three-item messages.
    MainOperacaoUltimoRegistro *openPage(const QString &bid = kCustomer)
    {
        // The fields are kept in the fixture because a later rebuild passes the same object, with
        // whatever a test changed in it.
        fields.bid = bid;
        fields.filter = table;
        fields.filterPrefPrefix = filterPrefPrefix(0, 0);
        fields.onFilterUpdate = [this](const FilterUpdateMessage &message) {
            messages.append(message);
            // The rebuild is put off to the next turn of the event loop, so the page is not
            // rebuilt from inside its own callback. With the page as the timer's context, the call
            // is dropped if the page is destroyed first.
            const FilterUpdateOutcome outcome = applyFilterUpdate(*table, message);
            if (outcome.rerender && page)
                QTimer::singleShot(0, page, [this] { page->rebuild(fields); });
        };
        page = new MainOperacaoUltimoRegistro(fields);
        page->resize(1280, 1400);
        page->show();
        return page;
    }

    // The real shell of the store's customer.
    void openShell()
    {
        home = new MainHome(kCustomer, EquipmentTypeSynonyms{});
        home->resize(1280, 900);
        home->show();
        settle();
    }

    // Waits until the shown rows pass the check.
    bool rowsSettle(const std::function<bool(const QList<DisplayRow> &)> &check, int timeoutMs = 10000)
    {
        return qvtest::waitUntil(
            [&] {
                return page->auxiliaryDone() && page->table() && page->table()->isSettled()
                       && check(page->result().rows);
            },
            timeoutMs);
    }

    // Leaves out the choice lists of the given filter numbers and keeps all other messages. The
    // lists of filters 2 and 3 are derived from the rows, so how many are sent depends on how the
    // results arrive.
    QList<FilterUpdateMessage> messagesWithout(std::initializer_list<int> numbers) const
    {
        QList<FilterUpdateMessage> out;
        for (const FilterUpdateMessage &m : messages)
            if (!(m.at(0).toString() == FilterCommand::TypeList && std::find(numbers.begin(), numbers.end(), int(m.at(1).toInt())) != numbers.end()))
                out.append(m);
        return out;
    }

    FilterTablePtr table;
    LatestRecordsFields fields;
    QList<FilterUpdateMessage> messages;
    // Clears itself when the page is destroyed, which lets the callback and TearDown test it.
    QPointer<MainOperacaoUltimoRegistro> page;
};

TEST_F(LatestRecords, RowsOfActiveModulesWithStatusesOnMapAndTable)
{
    openPage();
    // The statuses need the regime, which may arrive after the first rows.
    ASSERT_TRUE(rowsSettle([](const auto &rows) {
        // An empty connection status means the regime has not been joined in yet, so two rows
        // alone are not enough to go on.
        return rows.size() == 2 && !cellTexts(rows, UltRegLabel::stConnect).contains(QString());
    }));
    const QList<DisplayRow> rows = page->result().rows;
    EXPECT_EQ(cellTexts(rows, UltRegLabel::fleetid), (QStringList{"ESC-01", "TR-02"}));
    EXPECT_EQ(cellTexts(rows, UltRegLabel::module), (QStringList{"m1", "m2"}));
    // Regime 07:00-17:00 and now 10:00: ESC-01 ran 2.5 h of 3.
    for (const DisplayRow &row : rows)
        if (row.value(UltRegLabel::fleetid).toString() == QLatin1String("ESC-01")) {
            EXPECT_EQ(row.value(UltRegLabel::stConnect).toString(), QStringLiteral("Online"));
            // 100.5 h less 98.0 h is 2.5 h, shown as 02:30. Against the 3 h since 07:00 that is
            // about 83 percent, which falls in the best class.
            EXPECT_EQ(row.value(UltRegLabel::opTotal).displayText(), QStringLiteral("02:30"));
            EXPECT_EQ(row.value(UltRegLabel::efCateg).toString(), QStringLiteral("Excelente"));
        }
    EXPECT_EQ(page->result().markers.size(), 2);
    EXPECT_EQ(page->result().cameraPoints.size(), 2);
    ASSERT_NE(page->mapView(), nullptr);
    EXPECT_EQ(page->mapView()->config().equipmentMarkers.size(), 2);
    EXPECT_EQ(page->table()->fields().title, QStringLiteral("Lista de módulos ativos"));
    EXPECT_EQ(page->table()->rowSource()->rowCountTotal(), 2);
    auto *fullscreen = page->findChild<QPushButton *>(QStringLiteral("fullscreenButton"));
    ASSERT_NE(fullscreen, nullptr);
    EXPECT_EQ(fullscreen->toolTip(), QStringLiteral("Alternar para Central de Monitoramento Operacional em tela inteira."));
}

// The table as shown around the start of the journey (07:00 to 17:00): before it and at it the
// efficiency cells are empty and unclassed, and the column's tooltip says why; a minute later
// they have figures again.
struct JourneyStartShown
{
    const char *name;
    int hour;
    int minute;
    // Whether an efficiency figure is expected for ESC-01 at that time.
    bool figures;
    // Lets the test framework print the case by name instead of dumping its bytes.
    friend void PrintTo(const JourneyStartShown &c, std::ostream *os) { *os << c.name; }
};

class LatestRecordsAtJourneyStart : public LatestRecords, public ::testing::WithParamInterface<JourneyStartShown>
{
};

TEST_P(LatestRecordsAtJourneyStart, EfficiencyShownWithoutNegativesAndTheTooltipSaysWhy)
{
    const JourneyStartShown c = GetParam();
    // Set before the page opens, so that its first computation already uses this time. The day is
    // still the one the filter table was built for.
    qv::Clock::setFixedNow(at(c.hour, c.minute));
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) {
        // The class cell can be waited for even before the journey, because a missing figure is
        // given the "no information" class and not an empty text.
        return rows.size() == 2 && !cellTexts(rows, UltRegLabel::efCateg).contains(QString());
    }));
    // Read through the table's model, since what matters is the text the user sees and not the raw
    // row values.
    const MyDataRegisterTable *model = page->table()->rowSource();
    ASSERT_NE(model, nullptr);
    const int efficiency = int(model->columns().indexOf(UltRegLabel::efTotal));
    const int efficiencyClass = int(model->columns().indexOf(UltRegLabel::efCateg));
    ASSERT_GE(efficiency, 0);
    ASSERT_GE(efficiencyClass, 0);
    // ESC-01 started the day with 98 h on the meter and shows 100.5 h.
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString shown = model->data(model->index(r, efficiency), Qt::DisplayRole).toString();
        const QString shownClass = model->data(model->index(r, efficiencyClass), Qt::DisplayRole).toString();
        // A leading minus would come from dividing by a journey that has not started, where now
        // less 07:00 is negative.
        EXPECT_FALSE(shown.startsWith(QLatin1Char('-'))) << shown.toStdString();
        EXPECT_NE(shownClass, EfficiencyClassName::unsatisfactory);
        if (!c.figures) {
            EXPECT_EQ(shown, QString());
            EXPECT_EQ(shownClass, EfficiencyClassName::noInformation);
        }
    }
    const QStringList figures = cellTexts(page->result().rows, UltRegLabel::efTotal);
    // TR-02 has no engine record, so its cell is empty in each case. ESC-01 adds the second empty
    // cell before and at the start of the journey.
    EXPECT_EQ(figures.count(QString()), c.figures ? 1 : 2) << figures.join(QStringLiteral(" | ")).toStdString();
    const QString tooltip = model->headerData(efficiency, Qt::Horizontal, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tooltip.startsWith(QStringLiteral("Cálculo: [Operação total] / [Regime de trabalho]")));
    EXPECT_EQ(tooltip.contains(QStringLiteral("A jornada ainda não começou (regime das 07:00 às 17:00)")), !c.figures)
        << tooltip.toStdString();
}

// 07:00 itself counts as not yet started, since no time has passed to divide by; 07:01 is the
// first minute with a figure.
INSTANTIATE_TEST_SUITE_P(Clock, LatestRecordsAtJourneyStart,
                         ::testing::Values(JourneyStartShown{"Before0530", 5, 30, false},
                                           JourneyStartShown{"AtStart0700", 7, 0, false},
                                           JourneyStartShown{"AMinuteIn0701", 7, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LatestRecords, ShellReceivesRestoreThenChoiceMessagesInOrder)
{
    // The saved choice is a JSON list kept as text, and it must be in the preferences before the
    // page opens and restores its filters.
    prefs->setString(filterPrefKey(0, 0, 3, FilterField::List), QStringLiteral("[\"Escavadeira\"]"));
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 1; }));
    // The equipment list closes the expected sequence, so the comparison waits until it is the
    // latest message left after filtering.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !messagesWithout({2, 3}).isEmpty() && messagesWithout({2, 3}).last().at(1).toInt() == 1; }));

    QStringList got;
    for (const FilterUpdateMessage &m : messagesWithout({2, 3}))
        got << describe(m);
    // Restore messages come first, one for each saved field, with 0 or [] where nothing was saved.
    // A fourth item of false means no rebuild, so the page is rebuilt after the last restored
    // filter and after the equipment list, not after each message. The equipment list puts OLD-09,
    // attached at 05:00, before ESC-01, attached at 06:00.
    const QStringList expected = {
        "loadIntFilter | 0;0;0;start | 0 | false",
        "loadIntFilter | 0;0;0;finish | 0 | false",
        "loadStringFilter | 0;0;1;list | [] | false",
        "loadStringFilter | 0;0;2;list | [] | false",
        "loadStringFilter | 0;0;3;list | [\"Escavadeira\"] | false",
        "loadStringFilter | 0;0;4;list | [] | false",
        "loadStringFilter | 0;0;5;list | []",
        "typeList | 4 | [Excelente, Aceitável, Insatisfatório, Sem informação] | false",
        "typeList | 5 | [Online, Reconectando, Offline] | false",
        "typeList | 1 | [OLD-09, ESC-01]",
    };
    EXPECT_EQ(got, expected) << got.join('\n').toStdString();

    // The saved type choice is applied again: only the excavator is listed and pinned.
    EXPECT_EQ(table->value(3).filtered.value(FilterField::List).toList(), (ValueList{"Escavadeira"}));
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::fleetid), QStringList{"ESC-01"});
    EXPECT_EQ(page->result().markers.size(), 1);

    // The location and type choices come from every row, before the filters, each sent as a
    // four-item message and not again while they stay the same.
    QList<FilterUpdateMessage> typeChoices;
    for (const FilterUpdateMessage &m : messages)
        if (m.at(0).toString() == FilterCommand::TypeList && m.at(1).toInt() == 3)
            typeChoices.append(m);
    ASSERT_FALSE(typeChoices.isEmpty());
    for (qsizetype i = 0; i < typeChoices.size(); ++i) {
        EXPECT_EQ(typeChoices.at(i).size(), 4);
        EXPECT_EQ(typeChoices.at(i).at(3), Value(false));
        if (i > 0) {
            // Two equal lists in a row would mean the page sends its choices again with each
            // result.
            EXPECT_NE(typeChoices.at(i).at(2), typeChoices.at(i - 1).at(2));
        }
    }
    EXPECT_EQ(table->value(3).list, (QStringList{"Escavadeira", "Trator"}));
    // Both modules report the same city, which is offered once.
    EXPECT_EQ(table->value(2).list, QStringList{"Campinas;SP"});
}

// The efficiency class was once spelled "Instisfatório", and a filter saved then holds that text.
TEST_F(LatestRecords, AFilterSavedWithTheFormerClassSpellingStillSelectsTheClass)
{
    TestStore &s = store();
    // Started at 07:00 with 10 h on the meter, 10.5 h at 09:55: half an hour of three.
    s.setTree(kModules + QStringLiteral("/m3"), module(QStringLiteral("CAR-03"), QStringLiteral("carregadeira"), 10.5,
                                                       at(9, 55), QStringLiteral("-22.7, -47.2")));
    s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m3"), at(7, 0) / 1000),
          logRecord(QStringLiteral("m3"), at(7, 0) / 1000, {{QStringLiteral("engiEvent"), QStringLiteral("1")},
                                                            {QStringLiteral("HM"), 10.0}}));
    prefs->setString(filterPrefKey(0, 0, kEfficiencyFilterNumber, FilterField::List),
                     QStringLiteral("[\"Instisfatório\"]"));
    openPage();
    // ESC-01 is in the best class and TR-02 has no information, so CAR-03 alone can match.
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 1; }));
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::fleetid), QStringList{"CAR-03"});
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::efCateg), QStringList{EfficiencyClassName::unsatisfactory});
    // The filter in the table ends up with the present spelling, not with the text read from the
    // preferences.
    EXPECT_EQ(table->value(kEfficiencyFilterNumber).filtered.value(FilterField::List).toList(),
              ValueList{EfficiencyClassName::unsatisfactory});
}

TEST_F(LatestRecords, LiveWritesReachTheTableWithoutUserAction)
{
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 2; }));
    TestStore &s = store();

    // Another store client adds a module and moves the hour meter of another.
    s.setTree(kModules + QStringLiteral("/m3"),
              module(QStringLiteral("CAR-03"), QStringLiteral("carregadeira"), 10, at(9, 58), QStringLiteral("-22.7, -47.2")));
    // Writes one leaf below m1, so the page must also notice a change deep inside a module and not
    // just a whole module being set.
    s.setTree(kModules + QStringLiteral("/m1/lastData/hmf"), 101.75);
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 3; }));
    // Waited for separately, because the two writes may reach the page in different results and
    // the third row can appear first.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return cellTexts(page->result().rows, UltRegLabel::hourMeter).contains(QStringLiteral("101.75"));
    })) << cellTexts(page->result().rows, UltRegLabel::hourMeter).join(',').toStdString();
    EXPECT_EQ(page->table()->rowSource()->rowCountTotal(), 3);
    EXPECT_EQ(page->mapView()->config().equipmentMarkers.size(), 3);

    // A new engine event of the period joins the fleet events.
    const qsizetype before = page->result().fleetEvents.size();
    s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m3"), at(9, 59) / 1000),
          logRecord(QStringLiteral("m3"), at(9, 59) / 1000, {{QStringLiteral("engiEvent"), QStringLiteral("1")}}));
    // Compared with the earlier count, as the fleet events already include the engine start
    // written in SetUp.
    EXPECT_TRUE(qvtest::waitUntil([&] { return page->result().fleetEvents.size() == before + 1; }));
}

TEST_F(LatestRecords, RefusedReadShowsThePermissionPanel)
{
    openPage(kOtherCustomer);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->errorPanel() != nullptr; }));
    EXPECT_NE(qobject_cast<CustomerLocked *>(page->errorPanel()), nullptr);
    // The panel replaces the page's content: with a refused read neither table nor map exists.
    EXPECT_EQ(page->table(), nullptr);
    EXPECT_EQ(page->mapView(), nullptr);
}

// Keeps every worker of the shared pool waiting: no computation of the page ends meanwhile.
class PoolHold
{
public:
    // One blocking task for each thread the pool may run. Work queued later has to wait behind
    // them until the destructor hands out as many permits as tasks were started.
    PoolHold() : m_workers(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_workers; ++i)
            QThreadPool::globalInstance()->start([this] { m_release.acquire(); });
    }
    ~PoolHold() { m_release.release(m_workers); }

private:
    // Remembered from construction, so the number of permits released matches the number of tasks
    // started.
    int m_workers;
    QSemaphore m_release;
};

// A refusal after a failed read shows the permission panel, not the failed read's; here the
// second error comes before the computation of the feed's first (empty) emission ends.
TEST_F(LatestRecords, TheErrorPanelFollowsTheLatestError)
{
    // A path that makes the read fail without being a permission refusal, which gives the other
    // kind of error panel.
    openPage(QStringLiteral("c1/elsewhere"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qobject_cast<DatabaseError *>(page->errorPanel()) != nullptr; }));
    {
        // While the pool is held, the refusal can arrive but the result of the first emission
        // cannot. Leaving the block frees the workers, and that late result is then able to reach
        // the page during the pause below.
        PoolHold hold;
        fields.bid = kOtherCustomer;
        // Rebuilds the same page for another customer, since the question is what remains of the
        // first read's state.
        page->rebuild(fields);
        EXPECT_TRUE(qvtest::waitUntil([&] { return qobject_cast<CustomerLocked *>(page->errorPanel()) != nullptr; }));
    }
    // Fixed on purpose: the earlier read's panel must not come back within this time.
    qvtest::pump(300);
    EXPECT_NE(qobject_cast<CustomerLocked *>(page->errorPanel()), nullptr);
    EXPECT_EQ(page->table(), nullptr);
}

TEST_F(LatestRecords, FenceViewModeRetagsLocations)
{
    TestStore &s = store();
    // Latitude -23.0 to -22.85 and longitude -47.2 to -47.0. ESC-01 at -22.9, -47.06 is inside;
    // TR-02 at -22.8, -47.1 is just north of it and keeps its city.
    const ValueList square{qv::GeoPoint{-23.0, -47.2}, qv::GeoPoint{-23.0, -47.0}, qv::GeoPoint{-22.85, -47.0},
                           qv::GeoPoint{-22.85, -47.2}};
    s.put(s.customerPath(QStringLiteral("boundedFence")), QStringLiteral("f1"),
          RecordMap{{QStringLiteral("name"), QStringLiteral("Pátio Norte")}, {QStringLiteral("type"), 1},
                    {QStringLiteral("geoJSON"), square}, {QStringLiteral("active"), true}});
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 2; }));
    // Mode 0 shows sites only: the operation area tags nothing.
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::location), (QStringList{"Campinas;SP", "Campinas;SP"}));
    // The number of rows stays at two after the mode changes, so the counter of shown results is
    // what tells that a new one has arrived.
    const int shown = page->shownResults();
    page->mapView()->config().onMapEvent(MapEventMessage{MapCommand::FenceView, 1});
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownResults() > shown; }));
    EXPECT_EQ(page->fenceViewMode(), 1);
    EXPECT_EQ(page->mapView()->config().fences.size(), 1);
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::location), (QStringList{"Campinas;SP", "Pátio Norte"}));
}

TEST_F(LatestRecords, ExportsWriteTheShownRows)
{
    EXPORT_REQUIRE_TOOL("unzip");
    EXPORT_REQUIRE_TOOL("pdftotext");
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 2; }));
    // A fixed ascending order on the first column makes ESC-01 the first data row, which the cell
    // checks below rely on.
    page->table()->sortByColumn(0, true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->table()->isSettled(); }));

    QTemporaryDir out;
    const QString xlsx = out.filePath(QStringLiteral("monitoramento.xlsx"));
    const QString pdf = out.filePath(QStringLiteral("monitoramento.pdf"));
    exporttest::ScopedSaveDialog dialog(xlsx);
    // Goes through the table's own menu, so the entry's text and its wiring are tested along with
    // the export.
    auto trigger = [&](const QString &entry) { viewtest::triggerTableMenuEntry(page->table(), entry); };
    trigger(QStringLiteral("Exportar para Excel"));
    // Both the file and the recorded dialog request are needed, as the suggested name is read from
    // the request.
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(xlsx) && !dialog->requests().isEmpty(); }, 20000));
    EXPECT_EQ(dialog->requests().last().suggestedName, QStringLiteral("Drovika - Monitoramento Operacional.xlsx"));
    const auto sheets = exporttest::readXlsxOnceWritten(xlsx);
    ASSERT_FALSE(sheets.isEmpty());
    const exporttest::XlsxSheet &sheet = sheets.last();
    EXPECT_EQ(sheet.name, QStringLiteral("Monitoramento"));
    EXPECT_EQ(sheet.text(0, 0), UltRegLabel::fleetid);
    EXPECT_EQ(sheet.text(0, 4), UltRegLabel::module);
    // One heading row and two modules.
    EXPECT_EQ(sheet.rowCount(), 3);
    EXPECT_EQ(sheet.text(1, 0), QStringLiteral("ESC-01"));
    EXPECT_EQ(sheet.text(2, 0), QStringLiteral("TR-02"));
    EXPECT_EQ(sheet.text(1, 4), QStringLiteral("m1"));

    dialog->setAnswer(pdf);
    trigger(QStringLiteral("Exportar para PDF"));
    // The file can exist before it is completely written, so the wait ends when a page can be read
    // from it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(pdf) && exporttest::pdfPageCount(pdf) >= 1; }, 20000));
    const QString text = exporttest::pdfText(pdf, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Drovika - Monitoramento Operacional"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ESC-01")));
    EXPECT_TRUE(text.contains(QStringLiteral("TR-02")));

    // A cancelled save dialog writes nothing.
    const QString cancelled = out.filePath(QStringLiteral("none.xlsx"));
    dialog->setAnswer(std::nullopt);
    trigger(QStringLiteral("Exportar para Excel"));
    // Fixed on purpose: nothing may be written within this time.
    qvtest::pump(300);
    EXPECT_FALSE(QFile::exists(cancelled));
}

// Scrolling the shell's page with the wheel from above the map: when the map comes under the
// pointer the page goes on scrolling and the map keeps its zoom; after a pause the wheel zooms it.
TEST_F(LatestRecords, AWheelScrollOfThePageGoesOnOverTheMap)
{
    // The page type has to be registered before the shell is built, or the shell has no such page
    // to open.
    MainOperacaoUltimoRegistro::registerPage();
    home = new MainHome(kCustomer, EquipmentTypeSynonyms{});
    // Lower than in openShell, so that the page is taller than the window and there is something
    // to scroll.
    home->resize(1280, 720);
    home->show();
    settle();
    auto *shown = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return shown->mapView() && shown->table() && shown->table()->isSettled(); }));
    settle();
    auto *scroll = home->findChild<QScrollArea *>(QStringLiteral("homeBodyScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200) << "the page is taller than the window";
    TileMapWidget *map = shown->mapView()->map();
    const double zoom = map->zoom();
    // All areas are converted to the window's coordinates, in which the wheel events are sent.
    const QRect mapArea(map->mapTo(home, QPoint(0, 0)), map->size());
    const QRect pageArea(scroll->viewport()->mapTo(home, QPoint(0, 0)), scroll->viewport()->size());
    // Fixed 30 pixels above the map. The pointer never moves; scrolling brings the map up under
    // it.
    const QPoint pointer(mapArea.center().x(), mapArea.top() - 30);
    ASSERT_TRUE(pageArea.contains(pointer)) << "the pointer starts on the page, above the map";
    // Worked out anew at each call, because the map's place in the window changes with every
    // scroll step.
    const auto mapUnderPointer = [&] { return map->rect().contains(map->mapFrom(home, pointer)); };

    // Time stamps for the wheel events. Steps of 80 ms keep them one continuous scroll, while the
    // 1000 ms added further down make the pause after which the map may take the wheel.
    quint64 clock = 50000;
    int overMap = 0;
    // Stops after six steps over the map or at the end of the page. Each step must move the bar,
    // including those with the map under the pointer.
    while (bar->value() < bar->maximum() && overMap < 6) {
        const int before = bar->value();
        overMap += mapUnderPointer() ? 1 : 0;
        clock += 80;
        viewtest::wheelAt(home, pointer, QPoint(0, -120), clock);
        ASSERT_GT(bar->value(), before) << (mapUnderPointer() ? "over the map" : "over the page");
    }
    // Guards against a run that passes without the map having been under the pointer for long
    // enough.
    EXPECT_GE(overMap, 4);
    EXPECT_DOUBLE_EQ(map->zoom(), zoom);

    bar->setValue(bar->maximum() / 2);
    // Mapped again after the bar was moved, since the earlier rectangle no longer matches the
    // map's place.
    const QPoint onMap(map->mapTo(home, map->rect().center()));
    ASSERT_TRUE(pageArea.contains(onMap));
    const int top = bar->value();
    viewtest::wheelAt(home, onMap, QPoint(0, 120), clock + 1000);
    // The wheel must now go to the map alone: the page stays where it is and the zoom grows.
    EXPECT_EQ(bar->value(), top);
    EXPECT_GT(map->zoom(), zoom);
}

TEST_F(LatestRecords, PastPeriodShowsThePeriodsNewestRecord)
{
    TestStore &s = store();
    const QDate yesterday(2025, 3, 9);
    // In seconds, as log records need, and at 15:00 of the day before the fixed date. Its 77.0 h
    // differ from the live 250 h of m2, which shows where the cell's value came from.
    const qint64 dt = QDateTime(yesterday, QTime(15, 0), QTimeZone("America/Sao_Paulo")).toSecsSinceEpoch();
    s.put(s.customerPath(QStringLiteral("logData")), logId(QStringLiteral("m2"), dt),
          logRecord(QStringLiteral("m2"), dt,
                    {{QStringLiteral("engiEvent"), QStringLiteral("0")}, {QStringLiteral("ST"), QStringLiteral("0")},
                     {QStringLiteral("HM"), 77.0}}));
    // Start and finish on the same day. The filter is changed before the page opens, so the first
    // read already uses the past period.
    const FilterPeriod past = dayPeriod(yesterday, yesterday);
    (*table)[0].filtered = RecordMap{{FilterField::Start, past.start}, {FilterField::Finish, past.finish}};
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 2; }));
    // For a past period the page counts from the period's start and not from the present time.
    EXPECT_EQ(page->referenceTime(), qv::Clock::localFromMs(past.start));
    for (const DisplayRow &row : page->result().rows) {
        if (row.value(UltRegLabel::fleetid).toString() == QLatin1String("ESC-01")) {
            // No record of m1 in the period: an empty summary, not its live one.
            EXPECT_EQ(cellTexts({row}, UltRegLabel::hourMeter), QStringList{QString()});
        } else {
            EXPECT_EQ(cellTexts({row}, UltRegLabel::hourMeter), QStringList{"77.0"});
        }
    }
}

// The real shell with this page: a list choice made in one shell is shown again by the next.
TEST_F(LatestRecords, SavedFilterShownAgainAfterRestart)
{
    // Needed before the first shell is opened; the second shell in this test uses the same
    // registration.
    MainOperacaoUltimoRegistro::registerPage();
    openShell();
    ASSERT_EQ(state()->pageCode(), 0_pc);
    auto *shown = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return shown->auxiliaryDone(); }));
    // Goes through the shell's own way of applying a dialog choice, with the place under which it
    // is saved, so that the next shell can find it.
    state()->applyDialogChoice([](FilterTable &t, const FilterPrefPlace &place) {
        return applyListChoice(t, 3, {QStringLiteral("Trator")}, place);
    });
    settle();
    // Deleting the shell stands for closing the program: what the next one shows must come from
    // what was saved. The pointer is cleared so that it does not dangle until openShell sets it.
    delete home;
    home = nullptr;
    settle();

    openShell();
    auto *again = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->auxiliaryDone(); }));
    settle();
    EXPECT_EQ(state()->currentFilterTable()->value(3).filtered.value(FilterField::List).toList(), (ValueList{"Trator"}));
    QStringList chips;
    for (const FilterChipInfo &chip : state()->filterChips())
        chips << chip.label + chip.value;
    EXPECT_TRUE(chips.contains(QStringLiteral("Tipo de equip.: Trator"))) << chips.join('|').toStdString();
    // Asked of the shell again after settling, so the rows are read from the page that is current
    // by then.
    auto *page0 = qobject_cast<MainOperacaoUltimoRegistro *>(state()->currentPage());
    ASSERT_TRUE(qvtest::waitUntil([&] { return page0->result().rows.size() == 1; }));
    // With m1 an excavator, TR-02 is the one tractor, so a single row proves that the restored
    // choice also filters the result.
    EXPECT_EQ(cellTexts(page0->result().rows, UltRegLabel::fleetid), QStringList{"TR-02"});
}

TEST_F(LatestRecords, RefreshTimerAgesTheConnectionStatus)
{
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) {
        return rows.size() == 2 && !cellTexts(rows, UltRegLabel::stConnect).contains(QString());
    }));
    // The timer has no name here, so it is found by its interval among the page's direct children.
    QTimer *refresh = nullptr;
    for (QTimer *timer : page->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->interval() == MainOperacaoUltimoRegistro::kRefreshMs)
            refresh = timer;
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isActive());
    ASSERT_TRUE(cellTexts(page->result().rows, UltRegLabel::stConnect).contains(QStringLiteral("Online")));

    // Two hours without a record: the running excavator's link is now lost.
    qv::Clock::setFixedNow(at(12, 0));
    // Fires the timer's signal at once rather than waiting for the interval; the direct connection
    // runs the handlers before the call returns.
    QMetaObject::invokeMethod(refresh, "timeout", Qt::DirectConnection);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return cellTexts(page->result().rows, UltRegLabel::stConnect) == QStringList{"Offline", "Offline"};
    })) << cellTexts(page->result().rows, UltRegLabel::stConnect).join(',').toStdString();
    EXPECT_EQ(page->referenceTime(), qv::Clock::localFromMs(at(12, 0)));
}

namespace {
// Name of the environment variable that carries the store's path from this test to the process it
// starts.
const char *const kWriterStore = "QV_DASHBOARD_WRITER_STORE";
} // namespace

TEST_F(LatestRecords, WriteFromAnotherProcessReachesTheTable)
{
    openPage();
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 2; }));

    // The writer is this same test program, started with a filter that selects one test. That
    // test's name begins with DISABLED_, so the extra flag is needed for it to run.
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kWriterStore), store().dir.filePath(QStringLiteral("store.sqlite")));
    writer.setProcessEnvironment(env);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=DashboardWriter.DISABLED_Writes")});
    // Blocks without running the event loop, so the page takes in the change afterwards, while the
    // next wait runs.
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAll().toStdString();

    // The row must come from a change notice across processes, for which a longer limit than usual
    // is given.
    ASSERT_TRUE(rowsSettle([](const auto &rows) { return rows.size() == 3; }, 15000));
    EXPECT_EQ(cellTexts(page->result().rows, UltRegLabel::fleetid), (QStringList{"ESC-01", "PA-04", "TR-02"}));
    EXPECT_EQ(page->table()->rowSource()->rowCountTotal(), 3);
    EXPECT_EQ(page->mapView()->config().equipmentMarkers.size(), 3);
}

// Run by the test above in a process of its own.
TEST(DashboardWriter, DISABLED_Writes)
{
    const QString path = qEnvironmentVariable(kWriterStore);
    // Skips when the variable is not set, for instance when all disabled tests are run by hand,
    // since there is then no store to write to.
    if (path.isEmpty())
        GTEST_SKIP() << "run by WriteFromAnotherProcessReachesTheTable only";
    // Opens the same file as a second, independent store, which must be ready before it is used.
    auto other = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(other->ready());
    // The write is awaited so that it is finished before the process ends; the parent starts
    // looking for the row as soon as it sees exit code 0.
    qvtest::await(other->adminRealtimeDatabase()
                      ->ref(kModules + QStringLiteral("/m4"))
                      .set(module(QStringLiteral("PA-04"), QStringLiteral("pa_carregadeira"), 5, at(9, 59),
                                  QStringLiteral("-22.6, -47.3"))));
}
