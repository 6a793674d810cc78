// The geofence registry driven as a user would, on a store seeded with a module's log: a fence
// drafted on the map and saved, edits of its start date and of its description, its removal, a
// start date that is no date, and a re-tagging the store refuses.

#include "cloud/auth_fixture.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_map.h"
#include "functions/auth_default.h"
#include "functions/map_projection.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"
#include "functions/user_preferences.h"
#include "screens/settingScreens/setting_admin_fence.h"

#include <qv/clock.h>
#include <qv/cloud/document_database.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using viewtest::HostWindow;

namespace {

// Both collections lie under "b1", the same id that open() gives the page and the tests give the
// save function. Changing one means changing them all.
const QString kLog = QStringLiteral("customerData/b1/logData");
const QString kFences = QStringLiteral("customerData/b1/boundedFence");

// The fence: lat -23.60 .. -23.50, lng -46.70 .. -46.60.
const QList<qv::GeoPoint> kCorners{{-23.60, -46.70}, {-23.60, -46.60}, {-23.50, -46.60}, {-23.50, -46.70}};
// The middle of the square. All the seeded records lie here, so with the square fence a record's
// tag depends on its date alone. The map is centred here too.
const qv::GeoPoint kInside{-23.55, -46.65};

// The zone is named explicitly, so the result does not depend on the machine's own. São Paulo is
// three hours behind UTC in 2024: localMs(2024, 3, 1) is 03:00 UTC, 1709262000000.
qint64 localMs(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
}

// One record of module M1 a day at 10:00 in January, February and March 2024, each an hour of work
// after the one before, so that every record is an entry of its own.
QList<std::pair<QString, RecordMap>> seededLog()
{
    // The result is the same on each call, so the helpers call this again to learn the ids. In
    // time order indexes 0 and 1 are January, 2 and 3 February, 4 and 5 March; the expected tag
    // lists below rely on that order.
    QList<std::pair<QString, RecordMap>> docs;
    int n = 0;
    for (int month : {1, 2, 3}) {
        for (int day : {10, 20}) {
            // DT is in whole seconds and timestamp in milliseconds. The id begins with the same
            // DT, so the two must stay in step.
            const qint64 dt = localMs(2024, month, day, 10) / 1000;
            docs.append({QString::number(dt) + QStringLiteral("_M1"),
                         RecordMap{{"TL", "M1"}, {"DT", dt}, {"timestamp", dt * 1000}, {"GL", kInside},
                                   {"lat", kInside.latitude}, {"lon", kInside.longitude}, {"HM", 100.0 + n++},
                                   {"city", "São Paulo;SP"}}});
        }
    }
    return docs;
}

// Fields are found by their Portuguese label, which must match exactly; nullptr when the dialog
// has none with that name.
CustomForm *fieldNamed(QWidget *dialog, const QString &name)
{
    for (auto *f : dialog->findChildren<CustomForm *>())
        if (f->nameField() == name)
            return f;
    return nullptr;
}

// Prepares a store with six log records and drives the page against it. A test signs in, calls
// open(), acts through the map, the row buttons and the dialogs, then reads the outcome back with
// the store's admin access.
class FenceRegistry : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        // The base runs first because the store and the directory used below come from it.
        CloudAppsTest::SetUp();
        // Dates typed in the form must become the same instants as those from localMs, so the
        // application's zone is fixed too. TearDown resets it for other tests.
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        // Seeding goes through the admin database, before a user has signed in, and the batch is
        // awaited so that a page opened later finds all six records.
        auto db = m_store->adminDocumentDatabase();
        auto batch = db->batch();
        for (const auto &[id, record] : seededLog())
            batch.set(db->doc(kLog + QLatin1Char('/') + id), record);
        qvtest::await(batch.commit());
    }
    void TearDown() override
    {
        // The window goes first, while the preferences, the clock's zone and the store that its
        // page works with are still in place. The base is torn down last for the same reason.
        m_host.reset();
        UserPreferences::instance().clear();
        qv::Clock::reset();
        CloudAppsTest::TearDown();
    }

    // Leaves both sign-ins finished and the preferences saved. A test that needs a preference
    // different from the user's own sets it after this call.
    void signIn(const QString &email)
    {
        qvtest::await(signInWithEmail(email, kPassword));
        // The documents are served to the default app's user.
        qvtest::await(AuthenticationHelper().signIn(email, kPassword));
        qvtest::await(savePref());
    }

    // Call after signIn(). The window is kept in m_host, so a second call would replace the one
    // that the earlier page was placed in.
    SettingFence *open()
    {
        m_host = std::make_unique<HostWindow>(1200, 1000);
        auto *page = m_host->place(new SettingFence(true, QStringLiteral("b1"), QString(), nullptr, &m_tiles));
        page->start();
        return page;
    }

    // Reads with admin access, so the result does not depend on what the signed-in user may see.
    RecordMap logDoc(const QString &id)
    {
        return qvtest::await(m_store->adminDocumentDatabase()->doc(kLog + QLatin1Char('/') + id).get()).data;
    }
    // The site tags of the seeded records, in time order ("" for none).
    QStringList siteTags()
    {
        // A record without the field yields an empty string, so the list has six entries in time
        // order whatever was tagged. A fence starting on 1 February gives two empty entries and
        // then four names.
        QStringList tags;
        for (const auto &[id, record] : seededLog())
            tags << logDoc(id).value("site").toString();
        return tags;
    }
    QList<std::pair<QString, RecordMap>> storedFences()
    {
        QList<std::pair<QString, RecordMap>> out;
        const auto snapshot = qvtest::await(m_store->adminDocumentDatabase()->collection(kFences).get());
        for (const auto &doc : snapshot.docs)
            out.append({doc.id, doc.data});
        return out;
    }

    // Draws the fence's corners on the map and finishes the draft.
    void drawFence(SettingFence *page)
    {
        // The camera is set before the corners are projected, since the screen position of a
        // corner depends on it. Clicks land on whole pixels, so the drafted corners differ
        // slightly from kCorners.
        CustomMapFence *map = page->map();
        map->map()->setCamera(kInside, 11);
        QTest::mouseClick(map->button("Desenhar nova cerca"), Qt::LeftButton);
        for (const qv::GeoPoint &corner : kCorners) {
            const QPointF at = map->map()->worldToScreen(WebMercator::project(corner));
            QTest::mouseClick(map->map(), Qt::LeftButton, {}, at.toPoint());
        }
        // A failed ASSERT leaves only this helper and not the test that called it, which is also
        // why such helpers return void.
        ASSERT_EQ(map->draftPoints().size(), 4);
        QTest::mouseClick(map->button("Finalizar rascunho"), Qt::LeftButton);
    }

    // Draws the fence and saves its form with a name, a description and the start typed as digits.
    void drawAndSave(SettingFence *page, const QString &startDigits)
    {
        // The type field is left alone, which makes the fence a site. The helper stops at the
        // click on save: each caller waits for the outcome it expects, be it a failure, a refusal
        // or a date error.
        drawFence(page);
        CardDialog *dialog = viewtest::waitForDialog();
        ASSERT_TRUE(dialog);
        QTest::keyClicks(fieldNamed(dialog, "Nome da cerca")->lineEdit(), "Patio norte");
        QTest::keyClicks(fieldNamed(dialog, "Descrição breve")->textArea(), "Norte");
        QTest::keyClicks(fieldNamed(dialog, "Data de início")->lineEdit(), startDigits);
        QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    }

    static void waitForRows(SettingFence *page, int count)
    {
        // Waits until page and table agree on the number of rows. The null checks on the table and
        // its source come before their use, since either may not exist yet while the page is
        // loading.
        ASSERT_TRUE(qvtest::waitUntil([&] {
            if (page->shownRows().size() != count || !page->table() || !page->table()->isSettled()
                || !page->table()->rowSource() || page->table()->rowSource()->rowCountTotal() != count)
                return false;
            // The rows' action buttons are there too (the page keeps laying itself out, so it is
            // never idle here: the buttons are what the tests need).
            auto *model = page->table()->rowSource();
            // The buttons are widgets set on the cells of the pinned view, and they can arrive
            // after the rows. Without this check a press could look for a button that is not there
            // yet.
            for (int r = 0; r < model->rowCount(); ++r)
                if (!page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn())))
                    return false;
            return true;
        }));
    }

    // Acts on the first row only, so the tests keep a single fence in the list. Call waitForRows
    // first, because the table and its source are used here unchecked. In these tests action 1
    // edits and action 2 removes.
    static void pressRowAction(SettingFence *page, int action)
    {
        auto *model = page->table()->rowSource();
        QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(0, model->actionsColumn()));
        ASSERT_TRUE(cell);
        QTest::mouseClick(cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(action)), Qt::LeftButton);
    }

    // Returns the result instead of asserting, so that the calling test itself stops on a failure.
    // When true, the failure dialog is the topmost one and its texts can be read from there.
    static bool writeFailureShown()
    {
        return qvtest::waitUntil([] {
            CardDialog *top = CardDialog::topmost();
            return top && top->objectName() == "writeFailureDialog";
        }, 20000);
    }

    // Waits for the re-tagging's notice to come and go.
    static void waitForRetagging()
    {
        // The result is ignored on purpose: a quick run can show and close the notice between two
        // looks, which is no failure. Without this wait the next one could succeed before the
        // notice had appeared.
        qvtest::waitUntil([] {
            CardDialog *top = CardDialog::topmost();
            return top && top->objectName() == "fenceProgressNotice";
        }, 2000);
        ASSERT_TRUE(qvtest::waitUntil([] {
            CardDialog *top = CardDialog::topmost();
            return !top || top->objectName() != "fenceProgressNotice";
        }, 20000));
    }

    // Declared before m_host and therefore destroyed after it, because the page in the window is
    // given a pointer to this provider.
    GeneratedTileProvider m_tiles;
    std::unique_ptr<HostWindow> m_host;
};

// Counts how often the re-tagging's notice is shown while it lives.
class NoticeWatch : public QObject
{
public:
    // A filter on the application object sees the events of all objects in its thread, so the
    // notice is noticed without knowing who creates it or when.
    NoticeWatch() { qApp->installEventFilter(this); }
    ~NoticeWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("fenceProgressNotice"))
            ++shown;
        // False lets the event go on to its receiver; true would swallow it and change what is
        // being watched.
        return false;
    }
    int shown = 0;
};

// A stored site over the seeded fence's corners, as another console saved it.
void storeFence(qv::cloud::DocumentDatabase &db, const QString &id, const QString &name)
{
    // Written straight to the store, so no log record is tagged. The four bounds saved with the
    // corners are the least and greatest longitude, then latitude, of kCorners; change them
    // together.
    qv::ValueList corners;
    for (const qv::GeoPoint &p : kCorners)
        corners << p;
    qvtest::await(db.doc(kFences + QLatin1Char('/') + id)
                      .set(RecordMap{{"name", name}, {"type", 0}, {"active", true}, {"descr", "Norte"},
                                     {"geoJSON", corners}, {"sinceTime", localMs(2024, 3, 1)}, {"b1", -46.70},
                                     {"b2", -46.60}, {"b3", -23.60}, {"b4", -23.50}, {"timestamp", 0}}));
}

void retype(QWidget *dialog, const QString &field, const QString &text)
{
    CustomForm *form = fieldNamed(dialog, field);
    // A field of several lines has no line edit, so the text area is taken instead. The cast gives
    // both branches of the conditional one common type.
    QWidget *edit = form->lineEdit() ? static_cast<QWidget *>(form->lineEdit()) : form->textArea();
    // The field opens with the stored value and keyClicks would add to it, so the old text is
    // selected and deleted first.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QPushButton *buttonLabelled(QWidget *dialog, const QString &label)
{
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == label)
            return b;
    return nullptr;
}

} // namespace

TEST_F(FenceRegistry, AFenceDraftedOnTheMapIsSavedAndTagsTheLogFromItsStart)
{
    signIn(kEmail);
    SettingFence *page = open();
    // With no fence stored yet there are no rows to wait for, so the body's state tells that
    // loading has ended.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
    EXPECT_FALSE(page->titleRow()->button()->isVisible());
    drawFence(page);

    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(fieldNamed(dialog, "Nome da cerca")->lineEdit(), "Patio norte");
    // The description takes several lines: Enter breaks the line, it does not leave the form.
    QPlainTextEdit *description = fieldNamed(dialog, "Descrição breve")->textArea();
    ASSERT_TRUE(description);
    QTest::keyClicks(description, "Entrada");
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, "Portao 2");
    // Had Enter been taken as a confirmation, the dialog would no longer be on top here.
    EXPECT_EQ(CardDialog::topmost(), dialog);
    // Only digits are typed: the field puts in the slashes itself.
    QTest::keyClicks(fieldNamed(dialog, "Data de início")->lineEdit(), "01022024");
    EXPECT_EQ(fieldNamed(dialog, "Data de início")->lineEdit()->text(), "01/02/2024");
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    waitForRetagging();
    waitForRows(page, 1);

    EXPECT_EQ(page->shownRows().first().value("Nome da cerca").toString(), "Patio norte");
    EXPECT_EQ(page->table()->rowSource()->getRow(0)->value("Tipo da cerca").toString(), "Site");
    // The start is 1 February, so the two January records stay untagged although they lie inside
    // the fence.
    EXPECT_EQ(siteTags(), (QStringList{"", "", "Patio norte", "Patio norte", "Patio norte", "Patio norte"}));
    const auto fences = storedFences();
    ASSERT_EQ(fences.size(), 1);
    const RecordMap &fence = fences.first().second;
    // The start is stored as midnight in São Paulo, in milliseconds.
    EXPECT_EQ(fence.value("sinceTime"), Value(localMs(2024, 2, 1)));
    EXPECT_EQ(fence.value("type"), Value(0));
    EXPECT_EQ(fence.value("descr"), Value("Entrada\nPortao 2"));
    ASSERT_EQ(fence.value("geoJSON").toList().size(), 4);
    // Index 1 is the second corner clicked. The tolerance absorbs the rounding of the click to a
    // whole pixel.
    EXPECT_NEAR(fence.value("geoJSON").toList().at(1).toGeoPoint().longitude, -46.60, 0.001);
    // The draft went once the fence was stored; the fence is drawn instead (both come with the
    // stored fences, after the list).
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return page->map()->draftPoints().isEmpty()
               && page->map()->map()->layers().at(CustomMapFence::FenceLayer).polygons.size() == 1;
    }));
    // Checked again after the wait, so that a timeout also tells which half did not come true, the
    // draft or the polygon.
    EXPECT_TRUE(page->map()->draftPoints().isEmpty());
    EXPECT_EQ(page->map()->map()->layers().at(CustomMapFence::FenceLayer).polygons.size(), 1);
}

TEST_F(FenceRegistry, EditsReTagFromTheEarlierStartAndADescriptionAloneScansNothing)
{
    signIn(kEmail);
    // The entry has the shape of the form's data: the type as number and label joined by a
    // semicolon, the corners as maps of lat and lng instead of geographic points.
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"Descrição breve", "Norte"},
                          {"geoJSON", ValueList{RecordMap{{"lat", -23.60}, {"lng", -46.70}}, RecordMap{{"lat", -23.60}, {"lng", -46.60}},
                                                RecordMap{{"lat", -23.50}, {"lng", -46.60}}, RecordMap{{"lat", -23.50}, {"lng", -46.70}}}},
                          {"dataID", ""}};
    // Saved through the function and not the form, so the page opens on a fence that has already
    // tagged the two March records.
    qvtest::await(settingAdmFenceRetagAndSave("b1", entry, localMs(2024, 3, 1), std::nullopt));
    ASSERT_EQ(siteTags(), (QStringList{"", "", "", "", "Pátio", "Pátio"}));

    SettingFence *page = open();
    waitForRows(page, 1);
    // Both fields are retyped each time. The calls pass the stored description "Norte" again, so
    // the start date is the only value that changes.
    const auto editStart = [&](const QString &date, const QString &description) {
        // The list is drawn again after each save.
        waitForRows(page, 1);
        pressRowAction(page, 1);
        CardDialog *dialog = viewtest::waitForDialog();
        ASSERT_TRUE(dialog);
        retype(dialog, "Data de início", date);
        retype(dialog, "Descrição breve", description);
        QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
        waitForRetagging();
    };

    // From 01/03/2024 back to 01/01/2024: January and February join the fence.
    pressRowAction(page, 1);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(fieldNamed(dialog, "Data de início")->lineEdit()->text(), "01/03/2024");
    QTest::mouseClick(dialog->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    // The closed dialog has to leave the top before the next edit, or waitForDialog could return
    // it again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() != dialog; }));
    editStart("01012024", "Norte");
    EXPECT_EQ(siteTags(), (QStringList{"Pátio", "Pátio", "Pátio", "Pátio", "Pátio", "Pátio"}));
    EXPECT_EQ(storedFences().first().second.value("sinceTime"), Value(localMs(2024, 1, 1)));

    // Forward to 01/03/2024: the scan starts at January and clears January and February.
    editStart("01032024", "Norte");
    EXPECT_EQ(siteTags(), (QStringList{"", "", "", "", "Pátio", "Pátio"}));
    // Index 4 is 10 March, the earliest record still inside the fence's time once the start has
    // moved forward.
    const QString firstMarch = seededLog().at(4).first;
    EXPECT_EQ(logDoc(firstMarch).value("siteEvent"), Value(201));

    // The description alone: stored without the re-tagging's notice, the log as it was.
    const RecordMap before = logDoc(firstMarch);
    // Created after the two date edits, so their notices are not counted.
    NoticeWatch notices;
    waitForRows(page, 1);
    pressRowAction(page, 1);
    dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    retype(dialog, "Descrição breve", "Portao sul");
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // The store is polled first because a count of zero before the description has arrived would
    // only mean that nothing had started.
    ASSERT_TRUE(qvtest::waitUntil([&] { return storedFences().first().second.value("descr") == Value("Portao sul"); }));
    EXPECT_EQ(notices.shown, 0);
    // The whole record is compared, so a change to a field other than the tags would show as well.
    EXPECT_EQ(logDoc(firstMarch), before);
    EXPECT_EQ(storedFences().first().second.value("sinceTime"), Value(localMs(2024, 3, 1)));
}

TEST_F(FenceRegistry, ADescriptionEditTheStoreRefusesSaysTheSavingFailed)
{
    // A console whose preferences still say administrative, for a user the store takes as
    // operational: the list reads, the write is refused.
    namespace provisioning = qv::cloud::embedded::provisioning;
    // The fence is put in place with admin access, since the user of this test could not save it.
    storeFence(*m_store->adminDocumentDatabase(), QStringLiteral("f1"), QStringLiteral("Pátio"));
    qvtest::await(provisioning::createUser(*m_store, {QStringLiteral("rui@example.com"), kPassword, QStringLiteral("b1"),
                                                      QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
    signIn("rui@example.com");
    // Must follow signIn(), which saves the preferences. From here the page takes the user as type
    // 0 while the store still holds type 1, and that mismatch brings on the refusal.
    UserPreferences::instance().setInt("type", 0);
    SettingFence *page = open();
    waitForRows(page, 1);
    NoticeWatch notices;
    pressRowAction(page, 1);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    retype(dialog, "Descrição breve", "Portao sul");
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    ASSERT_TRUE(writeFailureShown());
    const QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Não foi possível salvar.")) << texts.join(" | ").toStdString();
    // A description edit touches no tags, so the message has to speak of saving alone.
    EXPECT_FALSE(texts.join(' ').contains("marca")) << texts.join(" | ").toStdString();
    EXPECT_EQ(notices.shown, 0);
    EXPECT_EQ(storedFences().first().second.value("descr"), Value("Norte"));
}

TEST_F(FenceRegistry, AFenceDrawnOverAnotherOfItsTypeIsRefusedAndTheDialogSaysWhy)
{
    storeFence(*m_store->adminDocumentDatabase(), QStringLiteral("f1"), QStringLiteral("Pátio"));
    signIn(kEmail);
    SettingFence *page = open();
    waitForRows(page, 1);
    // The same corners again, as a site too.
    drawAndSave(page, "01012024");
    ASSERT_TRUE(writeFailureShown());
    const QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Não foi possível salvar.")) << texts.join(" | ").toStdString();
    const QString said = texts.join(' ');
    // The message must name the fence that is in the way, so that the user knows which one to
    // change.
    EXPECT_TRUE(said.contains("\"Pátio\"")) << said.toStdString();
    EXPECT_TRUE(said.contains("um só site e uma só área de operação")) << said.toStdString();
    // Nothing was written, and the drawing stays for a change of type or of corners.
    EXPECT_EQ(storedFences().size(), 1);
    EXPECT_EQ(siteTags(), QStringList(6, QString()));
    QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Voltar"), Qt::LeftButton);
    // Closing the message hands the draft back to the user: the map stops waiting for an answer
    // but keeps its four points.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->map()->awaitingOwner(); }));
    EXPECT_EQ(page->map()->draftPoints().size(), 4);
}

TEST_F(FenceRegistry, RemovingAFenceTakesItsTagsAwayThenTheFence)
{
    signIn(kEmail);
    // An operation area with three corners. The log's position is the midpoint of the slanting
    // side from (-23.60, -46.70) to (-23.50, -46.60), so the tags expected below also need a point
    // on the border to count as inside.
    const RecordMap entry{{"Nome da cerca", "Frente"}, {"Tipo da cerca", "1;Operação"}, {"Descrição breve", "Obra"},
                          {"geoJSON", ValueList{RecordMap{{"lat", -23.60}, {"lng", -46.70}}, RecordMap{{"lat", -23.60}, {"lng", -46.60}},
                                                RecordMap{{"lat", -23.50}, {"lng", -46.60}}}},
                          {"dataID", ""}};
    qvtest::await(settingAdmFenceRetagAndSave("b1", entry, localMs(2024, 1, 1), std::nullopt));
    const QString firstJanuary = seededLog().first().first;
    // Proves that the tag was there before the removal; otherwise its absence at the end would say
    // nothing.
    ASSERT_EQ(logDoc(firstJanuary).value("oper"), Value("Frente"));

    SettingFence *page = open();
    waitForRows(page, 1);
    EXPECT_EQ(page->table()->rowSource()->getRow(0)->value("Tipo da cerca").toString(), "Operação");
    pressRowAction(page, 2);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    const QStringList texts = viewtest::visibleTexts(dialog);
    EXPECT_TRUE(texts.contains("Remover cerca geográfica.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Após remover a cerca Frente,\nele ficará indisponível em todas aplicações."));
    QTest::mouseClick(buttonLabelled(dialog, "Deletar"), Qt::LeftButton);
    waitForRetagging();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().isEmpty(); }));
    EXPECT_TRUE(storedFences().isEmpty());
    for (const auto &[id, record] : seededLog()) {
        // The fields must be gone from the record, not merely emptied, hence contains and not a
        // comparison with an empty value.
        EXPECT_FALSE(logDoc(id).contains("oper")) << id.toStdString();
        EXPECT_FALSE(logDoc(id).contains("operEvent")) << id.toStdString();
    }
}

TEST_F(FenceRegistry, AStartThatIsNoDateSavesNothingAndKeepsTheDrawing)
{
    signIn(kEmail);
    SettingFence *page = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
    // Eight digits fill the field, but February 2024 ends on the 29th, so 31/02/2024 is no date.
    drawAndSave(page, "31022024");
    ASSERT_TRUE(qvtest::waitUntil([] {
        CardDialog *top = CardDialog::topmost();
        return top && top->objectName() == "invalidFenceDate";
    }));
    const QStringList texts = viewtest::visibleTexts(CardDialog::topmost());
    EXPECT_TRUE(texts.contains("Data incorreta"));
    EXPECT_TRUE(texts.contains("A data de início da cerca não é válida."));
    // Fixed on purpose: nothing may be stored within this time.
    qvtest::pump(100);
    EXPECT_TRUE(storedFences().isEmpty());
    EXPECT_EQ(page->map()->draftPoints().size(), 4);
    // The draft is kept as finished: its points remain, yet further clicks are not taken as new
    // corners.
    EXPECT_FALSE(page->map()->drawing());
}

TEST_F(FenceRegistry, ARefusedRetaggingIsShownAndCanBeRunAgain)
{
    // A console whose preferences still say administrative, for a user the store takes as
    // operational: the scan reads, the writes are refused.
    namespace provisioning = qv::cloud::embedded::provisioning;
    qvtest::await(provisioning::createUser(*m_store, {QStringLiteral("rui@example.com"), kPassword, QStringLiteral("b1"),
                                                      QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
    signIn("rui@example.com");
    UserPreferences::instance().setInt("type", 0);
    SettingFence *page = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->bodyState() == "table"; }));
    // A start on 1 January brings all six records into the fence, so the run has tags to write and
    // meets the refusal.
    drawAndSave(page, "01012024");

    const auto failureShown = [] {
        return qvtest::waitUntil([] {
            CardDialog *top = CardDialog::topmost();
            return top && top->objectName() == "fenceRetagFailure";
        }, 20000);
    };
    ASSERT_TRUE(failureShown());
    EXPECT_TRUE(viewtest::visibleTexts(CardDialog::topmost()).contains("Não foi possível concluir."));
    // Once more: the run starts again under its notice and fails the same way.
    QPointer<CardDialog> firstFailure = CardDialog::topmost();
    QTest::mouseClick(buttonLabelled(firstFailure, "Tentar novamente"), Qt::LeftButton);
    // Both failures use the same object name, so the first has to go before the second is looked
    // for; otherwise failureShown would accept the old dialog.
    ASSERT_TRUE(qvtest::waitUntil([&] { return firstFailure.isNull() || CardDialog::topmost() != firstFailure; }));
    ASSERT_TRUE(failureShown());
    // While the retry is on offer the map still waits for the outcome; only "Voltar" ends that.
    EXPECT_TRUE(page->map()->awaitingOwner());
    QTest::mouseClick(buttonLabelled(CardDialog::topmost(), "Voltar"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->map()->awaitingOwner(); }));
    // Given up: nothing stored, and the drawing stays for another try.
    EXPECT_TRUE(storedFences().isEmpty());
    // None of the refused writes of either run may have left a tag behind on the six records.
    EXPECT_EQ(siteTags(), QStringList(6, QString()));
    EXPECT_EQ(page->map()->draftPoints().size(), 4);
}
