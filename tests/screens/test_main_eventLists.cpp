/*
 * Tests the event list pages against a reader whose replies are given by hand, so a test decides
 * when and in what order reads finish. A page is opened on a shared filter table; the test then
 * edits that table, calls updateArgs, answers the recorded reads by index and waits before it
 * compares rows. Filter messages sent by the page are collected alongside and checked with the
 * rows. The last two tests go further out: one writes real Excel and PDF files, the other opens
 * the pages through the shell by page code.
 */
#include "main_home_test_support.h"

#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_messages_ui.h"
#include "functions/drovikaIoTFunctions/fun_main_alertEngine.h"
#include "functions/drovikaIoTFunctions/fun_main_presModule.h"
#include "screens/drovikaIoT/main_alertEngine.h"
#include "screens/drovikaIoT/main_alertFenceEvent.h"
#include "screens/drovikaIoT/main_presModule.h"
#include "screens/main_home_pages.h"

#include <QTemporaryDir>

using qv::RecordMap;
using qv::Value;

namespace {

// A reader whose replies the test hands out, in any order.
struct SlowReader
{
    // One read the page has asked for: the period bounds it passed and the promise that will
    // answer it.
    struct Call
    {
        qint64 start;
        qint64 finish;
        qv::Promise<RecordMap> reply;
    };
    // Shared, because the reader handed to the page captures this pointer and must append to the
    // same list the test looks at.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();

    // The returned future stays pending, so the page remains busy until the test resolves or
    // rejects the entry with the same index.
    PeriodReader reader() const
    {
        return [calls = calls](qint64 start, qint64 finish) {
            calls->append({start, finish, {}});
            // The future comes from the stored entry, so answering calls->at(i).reply later
            // completes the very future the page is waiting on.
            return calls->last().reply.future();
        };
    }
};

// DT is the same in all these records, so rows are told apart by fleetid or by the engine state,
// which is a text, not a number.
RecordMap engineRecord(const QString &fleetid, const QString &state)
{
    return RecordMap{{QStringLiteral("fleetid"), fleetid},
                     {QStringLiteral("engiEvent"), state},
                     {QStringLiteral("DT"), 1741600000}};
}

RecordMap logOf(std::initializer_list<RecordMap> records)
{
    // Keys run r1, r2 and so on in argument order, so two records with equal contents still make
    // two entries.
    RecordMap log;
    int i = 0;
    for (const RecordMap &record : records)
        log.insert(QStringLiteral("r%1").arg(++i), record);
    return log;
}

// Reads one column in row order. A string value is taken as it is; other kinds go through
// displayText.
QStringList cells(const QList<DisplayRow> &rows, const QString &label)
{
    QStringList out;
    for (const DisplayRow &row : rows)
        out << (row.value(label).isString() ? row.value(label).toString() : row.value(label).displayText());
    return out;
}

void setPeriod(FilterTable &table, const FilterPeriod &period)
{
    // Replaces the whole filtered value of filter 0 in place. The page shares this table, but the
    // tests still call updateArgs to make it look again.
    table[0].filtered = RecordMap{{FilterField::Start, period.start}, {FilterField::Finish, period.finish}};
}

} // namespace

// Holds one page under test with the table, reader and message list it was built on. Tests that
// need another table must replace it before openPage, because the page is given the pointer at
// construction.
class EventLists : public homefixture::ShellTest
{
protected:
    void SetUp() override
    {
        homefixture::ShellTest::SetUp();
        prefs->setString(QStringLiteral("bid"), QStringLiteral("c1"));
        table = std::make_shared<FilterTable>(PageFilterTables::events(todayPeriod()));
    }

    void TearDown() override
    {
        // The page's callback captures the fixture, so the page must go first. The pointer stays
        // null in the shell test, where this delete does nothing.
        delete page;
        homefixture::ShellTest::TearDown();
    }

    template<class Page>
    Page *openPage(const QString &search = {})
    {
        // Once this returns, the page's first read is waiting at index 0 of slow.calls, and
        // nothing is shown until the test answers it.
        auto *p = new Page(table, [this](const FilterUpdateMessage &m) { messages.append(m); }, search, slow.reader());
        page = p;
        p->resize(1200, 800);
        p->show();
        p->start();
        return p;
    }

    bool settled() { return qvtest::waitUntil([this] { return !page->isBusy(); }); }

    FilterTablePtr table;
    SlowReader slow;
    ReadListPage *page = nullptr;
    QList<FilterUpdateMessage> messages;
};

// Two reads are open at once and the newer one is answered first. A page that simply showed
// whichever reply came last would end with OLD-1.
TEST_F(EventLists, ReplyOfASupersededReadIsDropped)
{
    openPage<AlertEngineStatus>();
    ASSERT_EQ(slow.calls->size(), 1);
    const FilterPeriod yesterday = dayPeriod(QDate(2025, 3, 9), QDate(2025, 3, 9));
    setPeriod(*table, yesterday);
    // The first read has no reply yet, and the changed period must still issue a second one at
    // once.
    page->updateArgs({});
    ASSERT_EQ(slow.calls->size(), 2);
    EXPECT_EQ(slow.calls->at(1).start, yesterday.start);
    EXPECT_EQ(slow.calls->at(1).finish, yesterday.finish);

    slow.calls->at(1).reply.resolve(logOf({engineRecord(QStringLiteral("NEW-1"), QStringLiteral("1"))}));
    // Call 0 is still open here: the page counts as settled once its newest read is answered.
    ASSERT_TRUE(settled());
    slow.calls->at(0).reply.resolve(logOf({engineRecord(QStringLiteral("OLD-1"), QStringLiteral("0"))}));
    // The stale reply is handled on this thread: once idle, it has been dropped or shown.
    qvtest::waitIdle();
    ASSERT_TRUE(settled());
    EXPECT_EQ(cells(page->currentRows(), AlertEventLabel::fleetid), QStringList{QStringLiteral("NEW-1")});
}

TEST_F(EventLists, FiltersAndSearchReshapeWithoutReading)
{
    openPage<AlertEngineStatus>();
    slow.calls->at(0).reply.resolve(logOf({engineRecord(QStringLiteral("ESC-01"), QStringLiteral("1")),
                                           engineRecord(QStringLiteral("TR-02"), QStringLiteral("0"))}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(cells(page->currentRows(), AlertEventLabel::event),
              (QStringList{QStringLiteral("Motor ligado"), QStringLiteral("Motor desligado")}));
    // Item 1 of a message is the filter number and item 2 its choices. Message 0 is for filter 1
    // and message 2 for filter 3. toBool(true) defaults to true, so a missing fourth item would
    // fail the check.
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages.at(0).value(1).toInt(), 1);
    EXPECT_EQ(messages.at(0).value(2).toList(), (qv::ValueList{QStringLiteral("ESC-01"), QStringLiteral("TR-02")}));
    EXPECT_EQ(messages.at(2).value(1).toInt(), 3);
    EXPECT_FALSE(messages.at(4).value(3).toBool(true));

    // The lower-case search must find TR-02, and it works on the rows already read: readsIssued
    // stays at 1.
    page->updateArgs(QStringLiteral("tr-02"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(page->readsIssued(), 1);
    EXPECT_EQ(cells(page->currentRows(), AlertEventLabel::fleetid), QStringList{QStringLiteral("TR-02")});
    // The same choices are not sent again.
    EXPECT_EQ(messages.size(), 5);
}

// The error text picks the panel: the permission message gives CustomerLocked, another text gives
// DatabaseError. After a failure, updateArgs reads again although the period has not changed.
TEST_F(EventLists, FailedReadShowsItsPanelAndTheNextBuildReadsAgain)
{
    openPage<AlertFenceEvent>();
    slow.calls->at(0).reply.reject(qv::Error::of(QStringLiteral("Client doesn't have permission to access the desired data.")));
    ASSERT_TRUE(qvtest::waitUntil([this] { return page->errorPanel() != nullptr; }));
    EXPECT_NE(qobject_cast<CustomerLocked *>(page->errorPanel()), nullptr);

    page->updateArgs({});
    ASSERT_EQ(slow.calls->size(), 2);
    slow.calls->at(1).reply.reject(qv::Error::of(QStringLiteral("unavailable")));
    // Waits for the panel's type, since a check for non-null could pass on the CustomerLocked
    // panel left from the first failure.
    ASSERT_TRUE(qvtest::waitUntil([this] { return qobject_cast<DatabaseError *>(page->errorPanel()) != nullptr; }));

    page->updateArgs({});
    ASSERT_EQ(slow.calls->size(), 3);
    // Site code 202 and operation code 302 in one record make a single row with both texts joined.
    // The record has no fleetid or DT and is still listed.
    slow.calls->at(2).reply.resolve(
        logOf({RecordMap{{QStringLiteral("siteEvent"), 202}, {QStringLiteral("operEvent"), 302}}}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(page->errorPanel(), nullptr);
    EXPECT_EQ(cells(page->currentRows(), AlertEventLabel::event), QStringList{QStringLiteral("Saiu do site e saiu da operação")});
}

TEST_F(EventLists, NearbyEquipmentEmptiesWhileANewPeriodIsRead)
{
    table = std::make_shared<FilterTable>(PageFilterTables::nearbyEquipment(todayPeriod()));
    openPage<PrensenceModule>();
    // The interval sits in a nested record, e1, inside the pair's record. Its length is 7505
    // seconds, 125 minutes and 5 seconds, shown as 125:05 without turning minutes into hours.
    slow.calls->at(0).reply.resolve(RecordMap{
        {QStringLiteral("d1"), RecordMap{{QStringLiteral("first"), QStringLiteral("A")},
                                         {QStringLiteral("second"), QStringLiteral("B")},
                                         {QStringLiteral("timeref"), 1741600000},
                                         {QStringLiteral("e1"), RecordMap{{QStringLiteral("start"), 1741600000},
                                                                          {QStringLiteral("finish"), 1741600000 + 7505}}}}}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(cells(page->currentRows(), PresenceLabel::interval), QStringList{QStringLiteral("125:05")});
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().value(1).toInt(), 1);
    EXPECT_EQ(messages.last().value(2).toList(), qv::ValueList{QStringLiteral("A e B")});

    setPeriod(*table, dayPeriod(QDate(2025, 3, 1), QDate(2025, 3, 2)));
    page->updateArgs({});
    // The second read is left unanswered, so settled cannot be used here. The old rows and the
    // offered pair must both vanish while it is pending.
    ASSERT_TRUE(qvtest::waitUntil([this] { return page->currentRows().isEmpty(); }));
    EXPECT_EQ(messages.last().value(2).toList(), qv::ValueList{});
}

TEST_F(EventLists, ExportsWriteTheShownRowsUnderThePagesNames)
{
    EXPORT_REQUIRE_TOOL("unzip");
    EXPORT_REQUIRE_TOOL("pdftotext");
    openPage<AlertFenceEvent>();
    slow.calls->at(0).reply.resolve(logOf({RecordMap{{QStringLiteral("fleetid"), QStringLiteral("ESC-01")},
                                                     {QStringLiteral("siteEvent"), 201},
                                                     {QStringLiteral("DT"), 1741600000}}}));
    ASSERT_TRUE(settled());
    // The table settles separately from the page, and the export is to hold the rows it shows.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->table()->isSettled(); }));

    QTemporaryDir out;
    const QString xlsx = out.filePath(QStringLiteral("eventos.xlsx"));
    const QString pdf = out.filePath(QStringLiteral("eventos.pdf"));
    // The dialog answers with a path in the temporary folder, so the name the page suggests is
    // checked from the request, not from the file written.
    exporttest::ScopedSaveDialog dialog(xlsx);
    auto trigger = [&](const QString &entry) { viewtest::triggerTableMenuEntry(page->table(), entry); };
    trigger(QStringLiteral("Exportar para Excel"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(xlsx) && !dialog->requests().isEmpty(); }, 20000));
    EXPECT_EQ(dialog->requests().last().suggestedName, QStringLiteral("Drovika - Eventos de cerca geográfica.xlsx"));
    // A file can exist before its contents are complete, so the sheets are read through the helper
    // that waits for the writing to end.
    const auto sheets = exporttest::readXlsxOnceWritten(xlsx);
    ASSERT_FALSE(sheets.isEmpty());
    EXPECT_EQ(sheets.last().name, QStringLiteral("Eventos"));
    EXPECT_EQ(sheets.last().text(1, 0), QStringLiteral("ESC-01"));
    EXPECT_EQ(sheets.last().text(1, 3), QStringLiteral("Entrou no site"));

    // The answer is changed before the second export, so the PDF goes to its own path.
    dialog->setAnswer(pdf);
    trigger(QStringLiteral("Exportar para PDF"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(pdf) && exporttest::pdfPageCount(pdf) >= 1; }, 20000));
    const QString text = exporttest::pdfText(pdf, 1);
    // The PDF's text layer draws "fi" as one ligature glyph.
    EXPECT_TRUE(text.contains(QStringLiteral("Drovika - Eventos de cerca geogr"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Entrou no site")));
}

TEST_F(EventLists, ShellShowsEachPageUnderItsMenuEntry)
{
    // Puts the real pages behind the codes, which lets the class names be compared below.
    registerHomePages();
    open();
    const QList<std::pair<PageCode, QString>> pages{{2_pc, QStringLiteral("PrensenceModule")},
                                                     {3_pc, QStringLiteral("AlertEngineStatus")},
                                                     {3.1_pc, QStringLiteral("AlertFenceEvent")}};
    for (const auto &[code, className] : pages) {
        home->state()->tapEntry(code, false);
        settle();
        // Fetched again after each tap, because a new code brings a new page widget.
        QWidget *shown = home->state()->currentPage();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(QString::fromLatin1(shown->metaObject()->className()), className);
    }
}
