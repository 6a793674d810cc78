// The telemetry-module registry driven as a user would: the rows of the seeded modules, an edit
// that opens on the module's own type and keeps its year, and an inactivation.

#include "cloud/auth_fixture.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_select.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/setting_modules.h"

#include <qv/clock.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>

using qv::RecordMap;
using viewtest::HostWindow;

namespace {

// In milliseconds since the epoch this is 12:00 UTC, and the zone set in SetUp lies three hours
// behind it, which gives 09:00. M1's last communication is seeded 3600000 ms later, so it reads
// 10:00.
constexpr qint64 kConfigured = 1714564800000; // 01/05/2024 09:00 in São Paulo

// Seeds customer b1 with two active equipment types and three modules, signs in, and hosts the
// page under test. A test opens the page with open(), or goes straight to the edit form with
// openEdit(), acts through real mouse and key events, and then reads the store with adminRead() to
// see what was written.
class ModuleRegistry : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        // The expected date texts are written for this zone, so they must not depend on the zone
        // of the machine. TearDown resets the clock for the tests that follow.
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        // M1 is complete. M2 has no typeID, no year and no lastData, and its type name matches
        // neither active type. M3 is inactive, so the tests expect two rows, not three.
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/family/t1", RecordMap{{"active", true}, {"name", "Trator"}}},
            {"customer/b1/family/t2", RecordMap{{"active", true}, {"name", "Escavadeira"}}},
            {"customer/b1/module/M1",
             RecordMap{{"active", true}, {"timestamp", kConfigured}, {"fleetid", "ESC-07"}, {"typeEqui", "Trator"},
                       {"typeID", "t1"}, {"brand", "Komatsu"}, {"model", "PC200"}, {"ano", "2019"}, {"iccid", "8955"},
                       {"lastData", RecordMap{{"timestamp", kConfigured + 3600000}, {"syncType", "moduleWiFi"}}}}},
            {"customer/b1/module/M2", RecordMap{{"active", true}, {"timestamp", kConfigured}, {"fleetid", "RC-2"},
                                                {"typeEqui", "Rolo antigo"}, {"brand", "Dynapac"}, {"model", "CA250"}}},
            {"customer/b1/module/M3", RecordMap{{"active", false}, {"timestamp", kConfigured}, {"fleetid", "OLD"}}}}));
        // Each await ends before the next step starts, so a page opened by a test finds the seeded
        // data, the signed-in account and the saved preferences in place.
        qvtest::await(signInWithEmail(kEmail, kPassword));
        qvtest::await(savePref());
    }
    void TearDown() override
    {
        // The page goes first, while the preferences, the clock and the base fixture it was
        // started with still stand. The base fixture is torn down last.
        m_host.reset();
        UserPreferences::instance().clear();
        qv::Clock::reset();
        CloudAppsTest::TearDown();
    }

    // Each call replaces the host of the call before, so a page pointer returned earlier must not
    // be used after a second open() or after TearDown.
    SettingModules *open()
    {
        m_host = std::make_unique<HostWindow>();
        auto *page = m_host->place(new SettingModules(true, QStringLiteral("b1"), QString()));
        page->start();
        return page;
    }

    static DisplayRow rowOf(SettingModules *page, const QString &module)
    {
        // rowKeys() and shownRows() run in parallel: the position of a module's key is the
        // position of its row. An unlisted module yields an empty row, so a comparison on its
        // cells fails instead of reading out of range.
        const qsizetype at = page->rowKeys().indexOf(module);
        return at < 0 ? DisplayRow() : page->shownRows().at(at);
    }

    // Presses a row's action button (1 edit, 2 inactivate) of the module's row on view.
    static void pressAction(SettingModules *page, const QString &module, int action)
    {
        // The page holds its rows before the table has taken them over. Clicking is put off until
        // the table is settled and its total equals the page's count, so that the buttons belong
        // to the rows on view.
        ASSERT_TRUE(qvtest::waitUntil([page] {
            return page->table() && page->table()->isSettled() && page->table()->rowSource()
                   && page->table()->rowSource()->rowCountTotal() == page->shownRows().size();
        }));
        qvtest::waitIdle();
        auto *model = page->table()->rowSource();
        // r counts within the rows the table shows now, and firstShown() turns it into a position
        // in the whole list: with firstShown() at 10, r = 2 is row 12. A module outside the shown
        // rows ends in the FAIL below.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->getRow(model->firstShown() + r)->value("Módulo").toString() != module)
                continue;
            // The action buttons are widgets set on the cells of the pinned view, not of the main
            // one. The index takes the relative r, without the firstShown() offset.
            QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
            ASSERT_TRUE(cell);
            auto *button = cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(action));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        // FAIL and the ASSERT macros leave this helper, not the calling test. The caller notices
        // through what follows, such as openEdit() returning no dialog.
        FAIL() << "no row for " << module.toStdString();
    }

    // Opens the page and the edit form of the module (null when either does not come), once the
    // page holds its `types` active equipment types.
    CardDialog *openEdit(const QString &module, int types = 2)
    {
        SettingModules *page = open();
        // Two rows stand for M1 and M2.
        if (!qvtest::waitUntil([&] { return page->shownRows().size() == 2; }))
            return nullptr;
        // The type options arrive after the page starts.
        if (!qvtest::waitUntil([&] { return page->spec().form.value(0).optionLabelList.size() == types; }))
            return nullptr;
        pressAction(page, module, 1);
        return viewtest::waitForDialog();
    }

    // Holds the window that contains the current page. It is empty until a test calls open().
    std::unique_ptr<HostWindow> m_host;
};

// Finds a field by the label it shows, compared exactly, and gives null when no field of the
// dialog carries it.
CustomForm *fieldNamed(QWidget *dialog, const QString &name)
{
    for (auto *f : dialog->findChildren<CustomForm *>())
        if (f->nameField() == name)
            return f;
    return nullptr;
}

QPushButton *buttonLabelled(QWidget *dialog, const QString &label)
{
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == label)
            return b;
    return nullptr;
}

} // namespace

TEST_F(ModuleRegistry, ListsTheActiveModulesWithTheirLastCommunication)
{
    SettingModules *page = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    EXPECT_FALSE(page->titleRow()->button()->isVisible());
    const DisplayRow m1 = rowOf(page, "M1");
    EXPECT_EQ(m1.value("Módulo").toString(), "M1");
    EXPECT_EQ(m1.value("Identificação (N. Frota, série, TAG...)").toString(), "ESC-07");
    // A date cell holds its sort value in milliseconds and its text, joined by a semicolon. The
    // table sorts by the first part and displays the second.
    EXPECT_EQ(m1.value("Data de\nconfiguração").toString(), "1714564800000;01/05/2024 09:00");
    EXPECT_EQ(m1.value("Última\ncomunicação").toString(), "1714568400000;01/05/2024 10:00");
    // The stored syncType is "moduleWiFi"; the cell shows the network without the "module" prefix.
    EXPECT_EQ(m1.value("Rede da última\ncomunicação").toString(), "WiFi");
    EXPECT_EQ(m1.value("ICCID").toString(), "8955");
    // The module's key is kept out of the row and is reached through rowKeys() instead.
    EXPECT_FALSE(m1.contains("key"));
    const DisplayRow m2 = rowOf(page, "M2");
    // M2 was seeded without lastData. Both cells must be blank rather than show a date made from
    // zero.
    EXPECT_EQ(m2.value("Última\ncomunicação").toString(), "");
    EXPECT_EQ(m2.value("Rede da última\ncomunicação").toString(), "");
    // The table shows the date texts, not their sort values.
    ASSERT_TRUE(qvtest::waitUntil([page] {
        return page->table() && page->table()->isSettled() && page->table()->rowSource()
               && page->table()->rowSource()->rowCountTotal() == 2;
    }));
    auto *model = page->table()->rowSource();
    // The column is looked up by its heading, so the test does not depend on the column order. An
    // unknown heading gives -1, which the next check stops.
    const int column = int(model->columns().indexOf("Última\ncomunicação"));
    ASSERT_GE(column, 0);
    QStringList shown;
    // The texts of all shown rows are gathered because the test assumes no row order.
    for (int r = 0; r < model->rowCount(); ++r)
        shown << model->data(model->index(r, column), Qt::DisplayRole).toString();
    EXPECT_TRUE(shown.contains("01/05/2024 10:00")) << shown.join(" | ").toStdString();
}

TEST_F(ModuleRegistry, AnEditOpensOnTheModulesTypeAndKeepsItsYear)
{
    CardDialog *dialog = openEdit("M1");
    ASSERT_TRUE(dialog);
    auto *type = dialog->findChild<CustomSelectList *>();
    ASSERT_TRUE(type);
    EXPECT_EQ(type->currentLabelSelect(), "Trator");
    EXPECT_EQ(fieldNamed(dialog, "Ano de fabricação")->lineEdit()->text(), "2019");
    QLineEdit *identification = fieldNamed(dialog, "Identificação (N. Frota, série, TAG...)")->lineEdit();
    EXPECT_EQ(identification->text(), "ESC-07");
    // Typing replaces the selected text. Without the selection the keys would be added to
    // "ESC-07".
    identification->selectAll();
    QTest::keyClicks(identification, "TR-01 A");
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);

    // equiID is the identification in small letters without its hyphen and space: "TR-01 A"
    // becomes "tr01a". M1 had no equiID, so its arrival marks the save as done, and the other
    // fields are read right after it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/module/M1/equiID").toString() == "tr01a"; }));
    EXPECT_EQ(adminRead("customer/b1/module/M1/fleetID").toString(), "TR-01 A");
    // fleetID and fleetid are two separate keys. The save writes the first and leaves the seeded
    // second as it was.
    EXPECT_EQ(adminRead("customer/b1/module/M1/fleetid").toString(), "ESC-07");
    EXPECT_EQ(adminRead("customer/b1/module/M1/typeID").toString(), "t1");
    EXPECT_EQ(adminRead("customer/b1/module/M1/typeEqui").toString(), "Trator");
    EXPECT_EQ(adminRead("customer/b1/module/M1/ano").toString(), "2019");
    EXPECT_EQ(adminRead("customer/b1/module/M1/brand").toString(), "Komatsu");
    EXPECT_TRUE(adminRead("customer/b1/module/M1/active").toBool());
}

TEST_F(ModuleRegistry, AStoredTypeThatIsNoLongerActiveIsKept)
{
    CardDialog *dialog = openEdit("M2");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<CustomSelectList *>()->currentLabelSelect(), "Rolo antigo");
    // M2 has no stored year, so the field opens empty and the typed text is the whole value.
    QTest::keyClicks(fieldNamed(dialog, "Ano de fabricação")->lineEdit(), "2015");
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/module/M2/ano").toString() == "2015"; }));
    EXPECT_EQ(adminRead("customer/b1/module/M2/typeEqui").toString(), "Rolo antigo");
    EXPECT_EQ(adminRead("customer/b1/module/M2/typeID").toString(), "");
}

TEST_F(ModuleRegistry, AStoredTypeOfNoActiveTypeOpensAsTheTableShowsItAndAnUntouchedSaveKeepsIt)
{
    // One stored combination of type id and type name, for which the same steps are run.
    struct Case
    {
        qv::Value typeID;
        QString typeEqui;
    };
    // A type written by the telemetry service (a key, no id), and one whose type is no longer active.
    for (const Case &c : {Case{qv::Value(), "escavadeira_hidraulica"}, Case{qv::Value("t9"), "Rolo antigo"}}) {
        // A null value clears its path, so the first case leaves M2 with a type name and no
        // typeID.
        qvtest::await(m_store->adminRealtimeDatabase()->update(
            RecordMap{{"customer/b1/module/M2/typeID", c.typeID}, {"customer/b1/module/M2/typeEqui", c.typeEqui}}));
        CardDialog *dialog = openEdit("M2");
        ASSERT_TRUE(dialog);
        // openEdit() returns the dialog alone, so the page is fetched from the host window it was
        // placed in.
        auto *page = m_host->window->findChild<SettingModules *>();
        ASSERT_TRUE(page);
        auto *type = dialog->findChild<CustomSelectList *>();
        EXPECT_EQ(type->currentLabelSelect(), rowOf(page, "M2").value("Tipo de\nequip.").toString());
        // "escavadeira_hidraulica" is shown as stored. It is not matched to the active type
        // "Escavadeira".
        EXPECT_EQ(type->currentLabelSelect(), c.typeEqui);
        // Only the active types are offered.
        type->openOptions();
        CardDialog *options = viewtest::waitForDialog();
        ASSERT_TRUE(options && options->objectName() == "selectOptionsDialog");
        QStringList offered;
        for (auto *b : options->findChildren<QPushButton *>("selectOption"))
            offered << b->text();
        // The order is by name, not by id: "Trator" is t1 yet comes second. The module's own
        // stored type is not in the list.
        EXPECT_EQ(offered, (QStringList{"Escavadeira", "Trator"}));
        // An empty result closes the options without a choice. The form must be topmost again
        // before its save button is clicked.
        options->closeWith(QVariant());
        ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == dialog; }));

        // The year is required; the type is left as it opened.
        fieldNamed(dialog, "Ano de fabricação")->lineEdit()->setText("2015");
        QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
        // The year cannot signal the second save, because the first pass already stored "2015".
        // fleetID can: the form fills it from the seeded fleetid, and the loop clears it at the
        // end of each pass.
        ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/module/M2/fleetID").toString() == "RC-2"; }));
        // The id is compared as a value, not as text, so an absent id must stay absent.
        EXPECT_EQ(adminRead("customer/b1/module/M2/typeID"), c.typeID);
        EXPECT_EQ(adminRead("customer/b1/module/M2/typeEqui").toString(), c.typeEqui);
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{{"customer/b1/module/M2/fleetID", qv::Value()}}));
    }
}

TEST_F(ModuleRegistry, WithoutActiveTypesTheEditSaysNoOption)
{
    // Clearing the family path removes both types at once. M1 also loses its own type, so the form
    // has no stored name to fall back on.
    qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{{"customer/b1/family", qv::Value()},
                                                                     {"customer/b1/module/M1/typeEqui", qv::Value()},
                                                                     {"customer/b1/module/M1/typeID", qv::Value()}}));
    // No option to wait for: a form opened before the (empty) types arrive offers the same.
    CardDialog *dialog = openEdit("M1", 0);
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
    // The placeholder option is saved like a real one, with "0" as its id and its label as the
    // type name. M1 has a year, so the required field does not hold the save back.
    ASSERT_TRUE(qvtest::waitUntil([&] { return adminRead("customer/b1/module/M1/typeID").toString() == "0"; }));
    EXPECT_EQ(adminRead("customer/b1/module/M1/typeEqui").toString(), "Nenhuma opção disponível");
}

TEST_F(ModuleRegistry, InactivatingAModuleTakesItOffTheList)
{
    SettingModules *page = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == 2; }));
    pressAction(page, "M2", 2);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_TRUE(dialog);
    const QStringList texts = viewtest::visibleTexts(dialog);
    EXPECT_TRUE(texts.contains("Inativar módulo M2")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Após inativar o módulo M2,\nseus dados não serão sincronizados."));
    QPushButton *confirm = buttonLabelled(dialog, "Inativar");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The open page must drop the row by itself; the test does not reopen it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->rowKeys() == QStringList{"M1"}; }));
    // Inactivating keeps the record: active turns false, and other fields such as the brand
    // remain.
    EXPECT_FALSE(adminRead("customer/b1/module/M2/active").toBool());
    EXPECT_EQ(adminRead("customer/b1/module/M2/brand").toString(), "Dynapac");
}
