// The hour-meter page and the preventive dashboard driven as a user would: new readings (kept in
// the history only when not newer), the history with removal, the status filter the page applies,
// the details dialog with the execution form, and the parts list of a step the plan lacks.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_messages_ui.h"
#include "components/custom_select.h"
#include "components/register_table.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/main_gestHor.h"
#include "screens/drovikaIoT/main_maintPreventive.h"
#include "screens/drovikaIoT/main_maintPreventive_forms.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/provisioning.h>

#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using viewtest::HostWindow;

namespace {

// Account shared by the tests: SetUp creates it in customer b1, and each page test signs in with
// it before opening its page.
const QString kOperator = QStringLiteral("joao@example.com");

// Turns a São Paulo calendar date into epoch milliseconds. The hour defaults to midnight because
// the forms store a typed date as local midnight: "18032025" is saved as localMs(2025, 3, 18).
qint64 localMs(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
}

// Each test gets a freshly seeded store, a clock fixed at 20 March 2025 12:00 and a temporary
// preferences file. The usual order is signIn, then putDoc for any maintenance documents, then
// open, and after that the row buttons and dialogs.
class PreventivePages : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        // The same zone as localMs, so dates typed into the forms match the expected milliseconds
        // whatever zone the machine runs in.
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        // The statuses depend on the age of the reading, so the clock has to stand still: against
        // this date the seeded readings are 1 day old (-Nx9kq) and 19 days old (pa02).
        qv::Clock::setFixedNow(localMs(2025, 3, 20, 12));
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        namespace provisioning = qv::cloud::embedded::provisioning;
        // An operational user: readings and executions are open to every user of the customer.
        m_operatorUid = qvtest::await(provisioning::createUser(
            *m_store, {kOperator, kPassword, QStringLiteral("b1"), QStringLiteral("João"), 1, QStringLiteral("0;Obras")}));
        // Two active records and one inactive. The tests wait for exactly two rows, so "old" also
        // checks that inactive equipment stays off the page.
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            // The record's key is not what its identification would reduce to.
            {"customer/b1/equipament/-Nx9kq", RecordMap{{"active", true}, {"control", "Sem ID"}, {"name", "Escavadeira"},
                                                        {"hourmLast", 1500.0}, {"hourmDate", localMs(2025, 3, 19)}}},
            {"customer/b1/equipament/pa02", RecordMap{{"active", true}, {"control", "PA-02"}, {"name", "Pá carregadeira"},
                                                      {"hourmLast", 800}, {"hourmDate", localMs(2025, 3, 1)}}},
            {"customer/b1/equipament/old", RecordMap{{"active", false}, {"control", "OLD"}, {"name", "Trator"}}}}));
        // Administrator access, separate from the signed-in session the pages use. putDoc, getDoc
        // and collection go through it, so seeding and checking do not depend on the operator's
        // account.
        m_docs = m_store->adminDocumentDatabase();
    }
    void TearDown() override
    {
        // The window goes first, while the store, the preferences and m_filterMessages still
        // exist. The page's filter callback captures this fixture, and members are destroyed in
        // reverse order, so without this reset the message list would be gone before the window.
        m_host.reset();
        m_docs.reset();
        UserPreferences::instance().clear();
        qv::Clock::reset();
        CloudAppsTest::TearDown();
    }

    // Must finish before open. Two sign-ins are made with the same credentials, one through the
    // application's own function and one on the default cloud app, and both are awaited.
    void signIn(const QString &email)
    {
        qvtest::await(signInWithEmail(email, kPassword));
        // The document reads and writes go through the default app, signed in as the same user.
        qvtest::await(qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName)->auth()->signInWithEmailAndPassword(email, kPassword));
        qvtest::await(savePref());
    }

    // Waits for the write to complete, so a document put before open is already there when the
    // page first reads.
    void putDoc(const QString &path, const RecordMap &data) { qvtest::await(m_docs->doc(path).set(data, false)); }
    qv::cloud::DocumentSnapshot getDoc(const QString &path) { return qvtest::await(m_docs->doc(path).get()); }
    // Reads a whole collection into a map from document id to data. An empty collection gives an
    // empty map, which is how the tests check that nothing was written.
    RecordMap collection(const QString &path)
    {
        RecordMap out;
        for (const auto &doc : qvtest::await(m_docs->collection(path).get()).docs)
            out.insert(doc.id, doc.data);
        return out;
    }

    // Builds the page in a new host window and starts it, replacing any earlier window. The filter
    // table is shared, not copied: a test that keeps its pointer can change a filter later and
    // have the page apply it through updateArgs. A null argument becomes an empty table.
    template<class Page>
    Page *open(FilterTablePtr filters = nullptr)
    {
        m_host = std::make_unique<HostWindow>(1400, 900);
        auto *page = m_host->place(new Page(true, QStringLiteral("b1"), filters ? filters : std::make_shared<FilterTable>(),
                                            [this](const FilterUpdateMessage &m) { m_filterMessages << m; }, QString(),
                                            QStringLiteral("João")));
        page->start();
        return page;
    }

    // Waits until the table has caught up with the page, meaning its row source counts as many
    // rows as the page shows. Row buttons looked up earlier could be absent or about to be
    // replaced. A failed ASSERT leaves only this function, so the caller carries on with the
    // failure recorded.
    static void settle(LiveTablePage *page)
    {
        ASSERT_TRUE(qvtest::waitUntil([page] {
            return page->table() && page->table()->isSettled() && page->table()->rowSource()
                   && page->table()->rowSource()->rowCountTotal() == page->shownRows().size();
        }));
        qvtest::waitIdle();
    }

    // Presses a row button of the row whose record has that key.
    static void pressRowAction(LiveTablePage *page, const QString &key, int slot)
    {
        settle(page);
        // rowKeys and shownRows run in parallel, so one position serves both. The display rows
        // carry no key, so the key is first turned into the identification text, and the table row
        // is then found by that text. Identifications in the seed data must therefore be unique.
        const qsizetype position = page->rowKeys().indexOf(key);
        ASSERT_GE(position, 0);
        auto *model = page->table()->rowSource();
        const QString identification = page->shownRows().at(position).value(kIdent).toString();
        for (int r = 0; r < model->rowCount(); ++r) {
            // r counts rows within the part of the table now shown, while getRow wants the
            // position in the full list, hence the added firstShown. The model index below takes r
            // alone.
            if (model->getRow(model->firstShown() + r)->value(kIdent).toString() != identification)
                continue;
            QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
            ASSERT_TRUE(cell);
            // The slot is the number in the button's object name. On the hour-meter page 1 opens
            // the history and 2 the reading form; on the preventive page 0 asks for the parts list
            // and 1 opens the details.
            auto *button = cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(slot));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        // Reached when the identification is not among the rows currently shown, for instance when
        // it lies outside the shown part of a longer list.
        FAIL() << "row not shown";
    }

    // Finds a form field by its label, compared exactly, accents included. The result is null when
    // no label matches, and the callers use it directly, so a label changed on the form has to be
    // changed here too.
    static CustomForm *fieldNamed(QWidget *dialog, const QString &name)
    {
        for (auto *f : dialog->findChildren<CustomForm *>())
            if (f->nameField() == name)
                return f;
        return nullptr;
    }

    // Returns the first button whose text matches exactly, or null. It suits the message dialogs,
    // whose buttons are told apart here by caption; the form buttons are found by object name.
    static QPushButton *buttonText(QWidget *dialog, const QString &text)
    {
        for (auto *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Fills the reading form on top and presses "Salvar".
    static void fillReading(const QString &date, const QString &reading)
    {
        CardDialog *form = viewtest::waitForDialog();
        ASSERT_TRUE(form);
        // The date is typed as eight digits, day, month and year, without separators.
        QTest::keyClicks(fieldNamed(form, "Data do horímetro")->lineEdit(), date);
        QTest::keyClicks(fieldNamed(form, "Horímetro")->lineEdit(), reading);
        // Returns right after the click without waiting for the result, since saving may lead to
        // an error message, a notice or just an updated row. The caller waits for the one it
        // expects.
        QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    }

    // The column title doubles as the key of the display row, so it must match the page's text
    // exactly, line break included.
    static inline const QString kIdent = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");
    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
    std::unique_ptr<HostWindow> m_host;
    QList<FilterUpdateMessage> m_filterMessages;
    // Needed to reach the account's own record under usr/, which the refused-write test changes.
    QString m_operatorUid;
};

// One continuous scenario: each step starts from what the previous one stored, so the counts and
// current readings below hold only in this order.
TEST_F(PreventivePages, HourMeterReadingsHistoryAndStatusFilter)
{
    signIn(kOperator);
    // Kept by the test because its status filter is changed in place at the end, after the page
    // has received the same table.
    auto filters = std::make_shared<FilterTable>(PageFilterTables::hourMeter());
    GestaoHorimetro *page = open<GestaoHorimetro>(filters);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    EXPECT_EQ(QSet<QString>(page->rowKeys().begin(), page->rowKeys().end()), (QSet<QString>{"-Nx9kq", "pa02"}));
    // The row is looked up by key, because the order of the rows is not part of what is checked.
    const DisplayRow semId = page->shownRows().at(page->rowKeys().indexOf("-Nx9kq"));
    EXPECT_EQ(semId.value("Horím.\natual"), Value("1500.0"));
    EXPECT_EQ(semId.value("Status do\nHorímetro"), Value("Atualizado"));
    // The record key is available through rowKeys only and must not leak into the row as a column.
    EXPECT_FALSE(semId.contains("key"));
    EXPECT_EQ(page->shownRows().at(page->rowKeys().indexOf("pa02")).value("Status do\nHorímetro"), Value("Crítico"));
    // The choices of the identification and type filters went to the shell.
    ASSERT_FALSE(m_filterMessages.isEmpty());
    EXPECT_EQ(m_filterMessages.first().value(1), Value(0));

    // A date that does not exist: the message, the form stays open, nothing is written.
    pressRowAction(page, "-Nx9kq", 2);
    fillReading("31022025", "1400");
    CardDialog *message = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        message = CardDialog::topmost();
        return message && message->objectName() == "incorrectFillingDialog";
    }));
    EXPECT_TRUE(viewtest::visibleTexts(message).contains("O campo \"Data do horímetro\" não é um preenchimento válido."));
    // Closes only the message; the form underneath has to come back to the top with nothing saved.
    QTest::mouseClick(buttonText(message, "Voltar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "hourmLogForm"; }));
    QTest::mouseClick(CardDialog::topmost()->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    EXPECT_TRUE(collection("customerData/b1/hourmHist").isEmpty());

    // 1400 against 1500: the history gains it, the current reading stays, and a notice says so.
    pressRowAction(page, "-Nx9kq", 2);
    fillReading("18032025", "1400");
    // Waits for this dialog by name, because the reading form may still be on top just after the
    // click.
    CardDialog *notice = viewtest::waitForDialogNamed(QStringLiteral("historyOnlyReading"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(collection("customerData/b1/hourmHist").size(), 1);
    QStringList texts = viewtest::visibleTexts(notice);
    EXPECT_TRUE(texts.contains("Leitura guardada no histórico")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("A leitura de 1400.0 h é menor que o horímetro atual do equipamento, 1500.0 h.\n"
                               "Ela fica somente no histórico; o horímetro atual continua 1500.0 h."))
        << texts.join(" | ").toStdString();
    QTest::mouseClick(buttonText(notice, "Voltar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    // The collection holds exactly one document here, so the first value is the reading just
    // saved.
    const RecordMap first = collection("customerData/b1/hourmHist").values().first().toMap();
    EXPECT_EQ(first.value("equiID"), Value("-Nx9kq"));
    EXPECT_EQ(first.value("lastHourm"), Value(1400.0));
    EXPECT_EQ(first.value("lastDate"), Value(localMs(2025, 3, 18)));
    EXPECT_EQ(first.value("from"), Value("Painel Gestão de Horímetro"));
    EXPECT_EQ(first.value("usr"), Value("João"));
    EXPECT_EQ(adminRead("customer/b1/equipament/-Nx9kq/hourmLast"), Value(1500.0));
    // "semid" is what "Sem ID" would reduce to. A null here shows that saving used the record key
    // and did not create a second equipment.
    EXPECT_TRUE(adminRead("customer/b1/equipament/semid").isNull());

    // 1600 against 1500: the current reading moves, and the row shows it.
    qv::Clock::setFixedNow(localMs(2025, 3, 20, 13));
    pressRowAction(page, "-Nx9kq", 2);
    fillReading("20032025", "1600.5");
    // Waits on the page and not on the store, so it also proves that the change reaches the open
    // page without a reload.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const qsizetype at = page->rowKeys().indexOf("-Nx9kq");
        return at >= 0 && page->shownRows().at(at).value("Horím.\natual") == Value("1600.5");
    }));
    EXPECT_EQ(adminRead("customer/b1/equipament/-Nx9kq/hourmDate"), Value(localMs(2025, 3, 20)));
    EXPECT_EQ(collection("customerData/b1/hourmHist").size(), 2);
    // A reading that became the current one needs no notice.
    qvtest::waitIdle();
    // Checking that no dialog appears only means something after the idle wait, which gives a late
    // notice time to show up.
    EXPECT_EQ(CardDialog::topmost(), nullptr);

    // The history, oldest first; removing the newest leaves the current reading as it is.
    pressRowAction(page, "-Nx9kq", 1);
    CardDialog *history = viewtest::waitForDialog();
    ASSERT_TRUE(history);
    ASSERT_EQ(history->objectName(), "hourmHistoryDialog");
    QStringList titles;
    for (auto *l : history->findChildren<QLabel *>("entryTitle"))
        titles << l->text();
    EXPECT_EQ(titles, (QStringList{"18/03/25 - 1400.0 h", "20/03/25 - 1600.5 h"}));
    QList<QWidget *> entries = history->findChildren<QWidget *>("hourmHistoryEntry");
    ASSERT_EQ(entries.size(), 2);
    // Entry 1 is the newest, 1600.5 h, as the titles above confirm. The deletion still has to be
    // confirmed in a second dialog.
    QTest::mouseClick(entries.at(1)->findChild<QToolButton *>("deleteReading"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "removeReadingDialog"; }));
    QTest::mouseClick(buttonText(CardDialog::topmost(), "Deletar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return collection("customerData/b1/hourmHist").size() == 1; }));
    // The history dialog stays open during the removal and must drop the entry by itself, after
    // the store has dropped it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return history->findChildren<QWidget *>("hourmHistoryEntry").size() == 1; }));
    // Deleting a history entry does not roll the equipment back: the current reading stays 1600.5
    // although 1400.0 is the only reading left in the history.
    EXPECT_EQ(adminRead("customer/b1/equipament/-Nx9kq/hourmLast"), Value(1600.5));
    history->closeWith(QStringLiteral("Cancel"));
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));

    // A reading equal to the current one stays in the history too, and the notice says it is equal.
    pressRowAction(page, "pa02", 2);
    // The date is newer than the stored one, 20 March against 1 March, but the value is the same.
    // The value decides, so hourmDate must still be 1 March below.
    fillReading("20032025", "800");
    notice = viewtest::waitForDialogNamed(QStringLiteral("historyOnlyReading"));
    ASSERT_TRUE(notice);
    texts = viewtest::visibleTexts(notice);
    EXPECT_TRUE(texts.contains("A leitura de 800.0 h é igual ao horímetro atual do equipamento.\n"
                               "Ela fica somente no histórico; o horímetro atual continua 800.0 h."))
        << texts.join(" | ").toStdString();
    QTest::mouseClick(buttonText(notice, "Voltar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    EXPECT_EQ(adminRead("customer/b1/equipament/pa02/hourmDate"), Value(localMs(2025, 3, 1)));

    // The hour-meter status filter, which the shell leaves to the page.
    (*filters)[2].filtered = RecordMap{{"list", ValueList{"Crítico"}}};
    page->updateArgs(true, QString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->rowKeys() == QStringList{"pa02"}; }));
    (*filters)[2].filtered = RecordMap{};
    page->updateArgs(true, QString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
}

TEST_F(PreventivePages, HourMeterQrSheetHoldsTheListedEquipmentUnderTheirKeys)
{
    // The check reads the finished sheet with outside programs: pdftoppm turns the PDF page into
    // an image and zbarimg decodes the codes in it.
    EXPORT_REQUIRE_TOOL("pdftoppm");
    EXPORT_REQUIRE_TOOL("zbarimg");
    signIn(kOperator);
    const QString pdf = m_dir.filePath(QStringLiteral("sheet.pdf"));
    // Must exist before the export starts, so that the request for a file name is answered with
    // this path.
    exporttest::ScopedSaveDialog saveDialog(pdf);
    GestaoHorimetro *page = open<GestaoHorimetro>(std::make_shared<FilterTable>(PageFilterTables::hourMeter()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    settle(page);
    viewtest::triggerTableMenuEntry(page->table(), "Exportar QR Code");
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->objectName(), "qrCodeSheetDialog");
    QTest::mouseClick(buttonText(dialog, "Sem frame"), Qt::LeftButton);
    // Requires exactly one save request as well as the file, with a longer limit because the PDF
    // has to be produced first.
    ASSERT_TRUE(qvtest::waitUntil([&] { return saveDialog->requests().size() == 1 && QFile::exists(pdf); }, 20000));
    const QDir scratch(m_dir.path());
    // Each listed equipment under its record key ("Sem ID" is not reduced to "semid").
    const QStringList codes = exporttest::decodeQrCodes(exporttest::renderPdfPage(pdf, 1, 150, scratch), scratch);
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()), (QSet<QString>{"-Nx9kq", "pa02"}));
    // The set above would hide a code printed twice: three codes for two keys would still compare
    // equal, so the count is checked too.
    EXPECT_EQ(codes.size(), 2);
}

TEST_F(PreventivePages, RefusedReadingIsShownNotTakenForSaved)
{
    signIn(kOperator);
    GestaoHorimetro *page = open<GestaoHorimetro>(std::make_shared<FilterTable>(PageFilterTables::hourMeter()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    settle(page);
    pressRowAction(page, "pa02", 2);
    CardDialog *form = viewtest::waitForDialog();
    ASSERT_TRUE(form);
    // The account is moved to another customer while the form is open: the store refuses the write.
    qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{{"usr/" + m_operatorUid + "/bid", "b2"}}));
    QTest::keyClicks(fieldNamed(form, "Data do horímetro")->lineEdit(), "19032025");
    // 900 is above the current 800 and its date is valid, so the form accepts it and the refusal
    // by the store is the only thing that can stop it.
    QTest::keyClicks(fieldNamed(form, "Horímetro")->lineEdit(), "900");
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "writeFailureDialog"; }));
    EXPECT_TRUE(viewtest::visibleTexts(CardDialog::topmost()).contains("Não foi possível salvar."));
    // Neither half of the save may remain: no entry in the history and no change to the
    // equipment's current reading.
    EXPECT_TRUE(collection("customerData/b1/hourmHist").isEmpty());
    EXPECT_EQ(adminRead("customer/b1/equipament/pa02/hourmLast"), Value(800));
}

// Builds one maintenance item, used both as a maintData document and as an entry in an execution's
// lastData. It belongs to -Nx9kq unless the caller replaces equiID, and the id matches the end of
// the document's name.
RecordMap item(const char *id, const char *descr, qint64 interval, const char *pn = "")
{
    return RecordMap{{"descr", descr}, {"compStr", "Motor"}, {"interv", interval}, {"pn", pn}, {"qtd", 1},
                     {"equiID", "-Nx9kq"}, {"tempID", id}};
}

TEST_F(PreventivePages, DashboardDetailsExecutionAndPartsList)
{
    signIn(kOperator);
    // The last preventive was done at 1000 h and the next is due at 1250 h. At 1230 h, 20 of the
    // 250 hours remain, so the page should show 20 / 250 = 8.00 %.
    putDoc("customerData/b1/maintLast/-Nx9kq",
           RecordMap{{"fleetid", "Sem ID"}, {"typeEqui", "Escavadeira"}, {"lastIndex", 500}, {"lastHourm", 1000.0},
                     {"lastDate", localMs(2025, 1, 10)}, {"nextIndex", 750}, {"nextHourm", 1250.0},
                     {"nextDate", localMs(2025, 7, 9)}, {"currHourm", 1230.0}, {"currDate", localMs(2025, 3, 19)}});
    // The next step is 300, but this equipment's only item comes every 250 hours. No step of 300
    // comes out of that plan, which is what leads to the notice below.
    putDoc("customerData/b1/maintLast/pa02",
           RecordMap{{"fleetid", "PA-02"}, {"typeEqui", "Pá carregadeira"}, {"nextIndex", 300}, {"currHourm", 100.0},
                     {"currDate", localMs(2025, 3, 19)}});
    // The intervals decide which items a step contains: 500 is a multiple of both 250 and 500,
    // while 750 is a multiple of 250 only.
    putDoc("customerData/b1/maintData/-Nx9kq_1", item("1", "Óleo do motor", 250, "OL-15"));
    putDoc("customerData/b1/maintData/-Nx9kq_2", item("2", "Filtro de ar", 500));
    putDoc("customerData/b1/maintData/pa02_1", [] {
        RecordMap r = item("1", "Correia", 250);
        // Replaces the -Nx9kq that item() puts in, so that the belt belongs to pa02.
        r.insert("equiID", "pa02");
        return r;
    }());
    putDoc("customerData/b1/maintHist/-Nx9kq_1736500000000",
           RecordMap{{"equiID", "-Nx9kq"}, {"lastIndex", 500}, {"lastHourm", 1000.0}, {"lastDate", localMs(2025, 1, 10)},
                     {"lastData", ValueList{item("1", "Óleo do motor", 250, "OL-15"), item("2", "Filtro de ar", 500)}}});

    MaintenancePreventive *page = open<MaintenancePreventive>(std::make_shared<FilterTable>(PageFilterTables::preventive()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    const DisplayRow row = page->shownRows().at(page->rowKeys().indexOf("-Nx9kq"));
    EXPECT_EQ(row.value("Status da\npreventiva"), Value("Acompanhar"));
    EXPECT_EQ(row.value("Vida\nútil (%)"), Value("8.00"));
    EXPECT_EQ(row.value("Próxima\npreventiva"), Value("750 horas"));

    // The parts list of a step the recomputed plan lacks says so instead of exporting nothing.
    pressRowAction(page, "pa02", 0);
    CardDialog *notice = viewtest::waitForDialog();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(viewtest::visibleTexts(notice).join(" ").contains("não faz parte do plano"));
    notice->closeWith(QStringLiteral("Cancel"));
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));

    // Details: identification, the ring in the follow-up colour, seven cards, the executed maintenance.
    pressRowAction(page, "-Nx9kq", 1);
    CardDialog *details = viewtest::waitForDialog();
    ASSERT_TRUE(details);
    ASSERT_EQ(details->objectName(), "maintPreventiveDetails");
    EXPECT_EQ(details->findChild<QLabel *>("detailsIdentification")->text(), "Sem ID");
    EXPECT_EQ(details->findChild<QLabel *>("detailsReading")->text(), "1230.00 h  19/03/25");
    auto *ring = details->findChild<CircularProgressIndicatorCustom *>("usefulLifeRing");
    ASSERT_TRUE(ring);
    // The ring takes a fraction of one, whereas the table column shows the same figure as a
    // percentage.
    EXPECT_DOUBLE_EQ(ring->value(), 0.08);
    const QStringList texts = viewtest::visibleTexts(details);
    EXPECT_TRUE(texts.contains("Preventiva de 500 horas"));
    EXPECT_TRUE(texts.contains("10/01/2025 - 1000.0 horas"));

    // The execution form starts narrowed to the next preventive; saving records it and closes both.
    QTest::mouseClick(details->findChild<QPushButton *>("registerPreventive"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == "prevRegForm"; }));
    CardDialog *form = CardDialog::topmost();
    auto *select = form->findChild<CustomSelectList *>();
    ASSERT_TRUE(select);
    EXPECT_EQ(select->currentLabelSelect(), "Preventiva de 750 h");
    EXPECT_TRUE(form->findChild<QWidget *>("listSwitch"));
    // Only the oil is listed: 750 is three times 250 but not a multiple of the air filter's 500.
    EXPECT_EQ(form->findChildren<QWidget *>("itemLine").size(), 1);
    QTest::keyClicks(fieldNamed(form, "Data da execução")->lineEdit(), "20032025");
    // A decimal comma is refused. The same number with a point is accepted further down.
    QTest::keyClicks(fieldNamed(form, "Horímetro da execução")->lineEdit(), "1234,5");
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    CardDialog *message = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        message = CardDialog::topmost();
        return message && message->objectName() == "incorrectFillingDialog";
    }));
    EXPECT_TRUE(viewtest::visibleTexts(message).contains("O campo \"Horímetro da execução\" não é um preenchimento válido."));
    QTest::mouseClick(buttonText(message, "Voltar"), Qt::LeftButton);
    // It has to be the same form, not a new one: the date typed before is kept and only the
    // reading is entered again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == form; }));
    QLineEdit *reading = fieldNamed(form, "Horímetro da execução")->lineEdit();
    // Selects the refused text so that typing replaces it; otherwise the new digits would be added
    // to "1234,5".
    reading->selectAll();
    QTest::keyClicks(reading, "1234.5");
    QTest::mouseClick(form->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // No dialog at all may remain, which covers both the form and the details dialog under it.
    ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return getDoc("customerData/b1/maintLast/-Nx9kq").data.value("lastIndex") == Value(qint64(750));
    }));
    const RecordMap state = getDoc("customerData/b1/maintLast/-Nx9kq").data;
    // The next step moves on by 250, from 750 to 1000, and is counted from the reading actually
    // entered, not from the planned 1250 h: 1234.5 + 250 = 1484.5.
    EXPECT_EQ(state.value("nextIndex"), Value(qint64(1000)));
    EXPECT_EQ(state.value("nextHourm"), Value(1484.5));
    EXPECT_EQ(state.value("lastDate"), Value(localMs(2025, 3, 20)));
    // One execution was seeded and one has just been saved.
    EXPECT_EQ(collection("customerData/b1/maintHist").size(), 2);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const qsizetype at = page->rowKeys().indexOf("-Nx9kq");
        return at >= 0 && page->shownRows().at(at).value("Última\npreventiva") == Value("750 horas");
    }));
}

// Needs no store or page, because the colour depends on the status text alone. An empty status
// gets the same colour as "Regular", and "Acompanhar" is only required to differ from that and
// from "Atenção", so its exact shade can change freely.
TEST(PreventiveRing, ColourOfEachStatus)
{
    EXPECT_EQ(preventiveStatusColor("Atenção"), QColor(0xFF, 0x98, 0x00));
    EXPECT_EQ(preventiveStatusColor("Vencida"), AppTheme::error);
    EXPECT_EQ(preventiveStatusColor("Regular"), AppTheme::secondary);
    EXPECT_EQ(preventiveStatusColor(""), AppTheme::secondary);
    EXPECT_NE(preventiveStatusColor("Acompanhar"), AppTheme::secondary);
    EXPECT_NE(preventiveStatusColor("Acompanhar"), preventiveStatusColor("Atenção"));
}

} // namespace
