/*
 * Drives the operational journey page against the test store, from log records to the rows, filter
 * choices, dialogs and notices it produces. Each test starts from one Monday of records for module
 * M1 and a work regime, builds the page, and waits until it is idle with the expected number of
 * rows. The page holds the same filter table as the fixture, so a test edits that table and then
 * calls updateArgs to make the page take the change. The store and the user preferences outlive a
 * test, so SetUp and TearDown reset what the tests write there.
 */
#include "functions/feeds_test_store.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_messages_ui.h"
#include "components/switch_button.h"
#include "screens/drovikaIoT/main_jornadaOp.h"
#include "screens/drovikaIoT/main_opDia_details.h"

#include <QTest>
#include <QTimeZone>

using namespace feedstest;
using qv::RecordMap;
using qv::Value;

namespace {

namespace L = JourneyLabel;

// Monday 2 March 2026, UTC.
qint64 utc(int d, int h, int mi = 0)
{
    // Log records are stamped in seconds, while the period filter below is given in milliseconds.
    return QDateTime(QDate(2026, 3, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// The keys are positions the tests rely on: 0 is the period, 1 the fleet, 2 the equipment type and
// 3 the journey event.
FilterTablePtr journeyFilters()
{
    auto table = std::make_shared<FilterTable>();
    FilterSpec period;
    period.name = QStringLiteral("Data do registro");
    period.type = FilterKind::DateInterval;
    period.required = true;
    period.filtered = RecordMap{{"start", QDate(2026, 3, 2).startOfDay().toMSecsSinceEpoch()},
                                {"finish", QDateTime(QDate(2026, 3, 2), QTime(23, 59)).toMSecsSinceEpoch()}};
    table->insert(0, period);
    for (const QString &name : {L::fleetid, L::typeEqui, L::event}) {
        FilterSpec list;
        list.name = name;
        list.type = FilterKind::List;
        list.bypass = name == L::event;
        // The size is read before the insertion, so with the period at 0 the three lists get keys
        // 1, 2 and 3 without a gap.
        table->insert(table->size(), list);
    }
    return table;
}

class JourneyPage : public ::testing::Test
{
protected:
    // The preference is removed as well as the records, because the test that sets it to 1 would
    // otherwise change the row count of those that run after it.
    void SetUp() override
    {
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("boundedFence"), QStringLiteral("logNbModule")});
        // 07:00 to 17:00 is where the expected regime hours of "10.00" come from, and 17:00 is the
        // end of the last row.
        s.setTree(QStringLiteral("customer/c1/info/regTrab"), RecordMap{{"monday", "07:00-17:00"}});
        UserPreferences::instance().remove(QStringLiteral("evDisp"));
        // The day of a regime example: off at 05:00, on at 08:00 (UTC).
        putLog("M1", utc(2, 5), {{"engiEvent", "0"}, {"HM", 10.0}});
        // The hour meter still reads 10.0, as at 05:00: the engine stood still for these three
        // hours.
        putLog("M1", utc(2, 8), {{"engiEvent", "1"}, {"HM", 10.0}});
        // This record has a site event but no engiEvent, so whether the engine runs has to follow
        // from the 08:00 record.
        putLog("M1", utc(2, 9), {{"siteEvent", 201}, {"site", "Obra"}, {"HM", 11.0}, {"lat", -23.5}, {"lon", -46.6}});
    }

    // Takes back the regime and the module entry that the details test writes, so that neither
    // reaches the next test.
    void TearDown() override
    {
        s.setTree(QStringLiteral("customer/c1/info/regTrab"), Value());
        s.setTree(QStringLiteral("customer/c1/module"), Value());
    }

    void putLog(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, Value>> fields)
    {
        RecordMap record = logRecord(module, dt, fields);
        record.insert("fleetid", "TR-01");
        record.insert("typeEqui", "trator_esteira");
        s.put(s.customerPath(QStringLiteral("logData")), logId(module, dt), record);
    }

    // The page gets the fixture's own filter table, not a copy. It is sized and shown before
    // start(), since some tests click on its switch.
    void makePage(const QString &search = {})
    {
        page = std::make_unique<JornadaOperacional>(true, kCustomer, EquipmentTypeSynonyms(), filters,
                                                    [this](const FilterUpdateMessage &m) { messages.append(m); }, search);
        page->resize(1400, 900);
        page->show();
        page->start();
    }

    // The row count alone could be met while a read is still going on, for instance when the rows
    // go from 4 to 3 and back to 4, so the page must be idle too.
    bool settled(qsizetype rows)
    {
        return qvtest::waitUntil([&] { return !page->isBusy() && page->currentRows().size() == rows; }, 10000);
    }

    // Time cells hold two parts divided by a semicolon; section(';', 1) keeps what follows the
    // first one, the readable time. A row without a fence ends in a space, which the expected
    // strings repeat.
    QStringList shown() const
    {
        QStringList out;
        for (const DisplayRow &row : page->currentRows())
            out << row.value(L::event).toString() + " " + row.value(L::start).toString().section(';', 1) + "-"
                       + row.value(L::end).toString().section(';', 1) + " " + row.value(L::fence).toString();
        return out;
    }

    TestStore &s = store();
    FilterTablePtr filters = journeyFilters();
    QList<FilterUpdateMessage> messages;
    // Declared last, so destroyed first: the page's callback appends to messages, which must
    // outlive it.
    std::unique_ptr<JornadaOperacional> page;
};

TEST_F(JourneyPage, SegmentsWithTheRegimeAndTheSiteEvents)
{
    makePage();
    ASSERT_TRUE(settled(4)) << shown().join('\n').toStdString();
    // The site entry without engine state runs on from 09:00 to the regime end.
    EXPECT_EQ(shown(), QStringList({"Disponível 05:00-08:00 ", "Disponível 07:00-08:00 ", "Operando 08:00-09:00 ",
                                    "Operando 09:00-17:00 Obra"}));
    const DisplayRow &first = page->currentRows().first();
    EXPECT_EQ(first.value(L::typeEqui).toString(), "Trator esteira");
    EXPECT_EQ(first.value(L::regimeHours).toString(), "10.00");
    EXPECT_EQ(first.value(L::regimeUsed).toString(), "Padrão");
    // The three choices of the rows on view, without re-rendering the shell.
    ASSERT_GE(messages.size(), 3);
    QStringList sent;
    // Earlier messages don't matter, so the last three are read. Each carries a kind, a filter
    // key, the choices and a flag: key 3 has two choices, "Disponível" and "Operando", while one
    // machine gives one choice each for keys 1 and 2.
    for (const FilterUpdateMessage &m : messages.mid(messages.size() - 3))
        sent << m.value(0).toString() + " " + m.value(1).displayText() + " " + QString::number(m.value(2).size()) + " "
                    + m.value(3).displayText();
    EXPECT_EQ(sent, QStringList({"typeList 1 1 false", "typeList 2 1 false", "typeList 3 2 false"}));
}

TEST_F(JourneyPage, TheJourneyOptionOneShowsNoIdleRowAfterTheFirst)
{
    UserPreferences::instance().setInt(QStringLiteral("evDisp"), 1);
    makePage();
    // Of the four usual rows "Disponível 07:00-08:00" is the one that goes.
    ASSERT_TRUE(settled(3)) << shown().join('\n').toStdString();
    EXPECT_EQ(page->evDisp(), 1);
    EXPECT_EQ(shown().first(), "Disponível 05:00-08:00 ");
}

TEST_F(JourneyPage, TheSwitchReadsAgainWithoutSiteEvents)
{
    makePage();
    ASSERT_TRUE(settled(4));
    auto *toggle = page->table()->findChild<CustomSwtichButton *>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->value()); // "Site" in force
    // Segment 0 leaves site events out. Without the 09:00 entry nothing splits the running time,
    // so two rows become one, 08:00-17:00, and four rows become three.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(0).center().toPoint());
    ASSERT_TRUE(settled(3)) << shown().join('\n').toStdString();
    EXPECT_FALSE(page->siteMode());
    EXPECT_EQ(shown().last(), "Operando 08:00-17:00 ");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(1).center().toPoint());
    ASSERT_TRUE(settled(4));
    EXPECT_TRUE(page->siteMode());
}

TEST_F(JourneyPage, FiltersAndSearchNarrowTheRows)
{
    makePage(QStringLiteral("obra"));
    // The one row left is the one at the fence "Obra"; the search text is in lower case, so case
    // doesn't count.
    ASSERT_TRUE(settled(1));
    (*filters)[3].filtered = RecordMap{{"list", qv::ValueList{"Operando"}}};
    // The empty text also lifts the search. Were the event filter applied, only the two "Operando"
    // rows would be left instead of four.
    page->updateArgs(true, QString());
    // The journey-event filter is only offered, never applied.
    ASSERT_TRUE(settled(4));
    (*filters)[1].filtered = RecordMap{{"list", qv::ValueList{"TR-99"}}};
    // All records carry TR-01, so choosing TR-99 leaves no row.
    page->updateArgs(true, QString());
    ASSERT_TRUE(settled(0));
}

TEST_F(JourneyPage, DayDetailsOpenForARowAndAFailedReadShowsANotice)
{
    s.setTree(QStringLiteral("customer/c1/module/M1"), RecordMap{{"active", true}, {"fleetid", "TR-01"}});
    makePage();
    ASSERT_TRUE(settled(4));
    TableActionMessage details;
    details.name = QStringLiteral("details");
    details.row = page->currentRows().at(2);
    // The table's handler is called directly, with the row a user would have picked.
    page->table()->fields().onTableAction(details);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() != nullptr; }, 10000)) << page->lastNotice().toStdString();
    auto *dialog = qobject_cast<DayDetailsDialog *>(CardDialog::topmost());
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    // The dialog has to be gone before the next part, which expects topmost() to be null.
    delete dialog;

    // A refused read behind the details opens nothing and says so.
    UserPreferences::instance().setString(QStringLiteral("bid"), kOtherCustomer);
    page->table()->fields().onTableAction(details);
    // The result is kept in a variable because a failing ASSERT leaves the function at once, and
    // the preference must be put back first.
    const bool noticed = qvtest::waitUntil([&] { return !page->isBusy() && !page->lastNotice().isEmpty(); }, 10000);
    UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
    ASSERT_TRUE(noticed);
    EXPECT_TRUE(page->lastNotice().startsWith("Não foi possível ler os dados do dia")) << page->lastNotice().toStdString();
    EXPECT_EQ(CardDialog::topmost(), nullptr);

    // A row whose date cannot be read opens nothing and says so.
    DisplayRow broken = page->currentRows().at(2);
    // Only the part before the semicolon is spoilt; the date shown to the user still looks right.
    broken.insert(L::date, QStringLiteral("x;02/03/2026"));
    details.row = broken;
    page->table()->fields().onTableAction(details);
    // Checked without waiting: the handler must set this notice before it returns.
    EXPECT_EQ(page->lastNotice(), "Não foi possível abrir os detalhes deste dia.");
}

TEST_F(JourneyPage, ARefusedReadShowsTheLockedPanel)
{
    // Built by hand because makePage always passes kCustomer, and this read has to be made for the
    // other customer.
    page = std::make_unique<JornadaOperacional>(true, kOtherCustomer, EquipmentTypeSynonyms(), filters,
                                                [this](const FilterUpdateMessage &m) { messages.append(m); }, QString());
    page->show();
    page->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->errorPanel() != nullptr; }, 10000));
    EXPECT_NE(qobject_cast<CustomerLocked *>(page->errorPanel()), nullptr);
}

} // namespace
