// The console's wording read back from the running views, as a user meets it: each text is shown
// in its mended spelling, and its former spelling nowhere on screen. Also the sorts of the
// registry tables that once shared one title.

#include "cloud/auth_fixture.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_charts.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_regtrab.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_map_fullscreen.h"
#include "components/custom_messages_ui.h"
#include "components/register_table.h"
#include "functions/auth_windows.h"
#include "functions/drovikaIoTFunctions/fun_main_opUltReg.h"
#include "functions/user_preferences.h"
#include "screens/drovikaIoT/main_gestHor.h"
#include "screens/drovikaIoT/main_maintPreventive.h"
#include "screens/drovikaIoT/main_opDia.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/logTecnico/components/drag_and_drop_editor.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/logTecnico/screens/report_editor.h"
#include "screens/main_home.h"
#include "screens/main_home_filter_dialogs.h"
#include "screens/main_home_filters.h"
#include "screens/main_home_navigation.h"
#include "screens/main_home_pages.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_equip_form.h"
#include "screens/settingScreens/setting_admin_page.h"
#include "screens/settingScreens/setting_admin_regTrab.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>

#include <functional>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using viewtest::HostWindow;

namespace {

// Runs one parameterised test over a table of cases and a few plain tests beside it. The fixture's
// setup seeds both databases for one customer, pins the clock, signs in and registers the pages. A
// case's function then builds a shell, editor or single widget, waits until it has settled, drives
// it with mouse and keys, and returns the texts it gathered. The test searches those texts for the
// mended wording and the former pattern. Views live in the fixture's owning pointers, so building
// a new one replaces the last, and teardown undoes the setup in roughly reverse order.
const QString kCustomer = QStringLiteral("b1");
// Used both to build the seeded times and as the clock's local zone, so stored and shown times
// agree whatever zone the machine running the tests is set to.
const QTimeZone kZone("America/Sao_Paulo");

// Turns a wall-clock time in kZone into epoch milliseconds. For example 2025-03-10 10:00 is 13:00
// UTC, which gives 1741611600000. Some seeded fields hold seconds instead, and there the callers
// divide by 1000.
qint64 localMs(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kZone).toMSecsSinceEpoch();
}

// The fixture's clock: Monday 2025-03-10, 10:00 in São Paulo.
qint64 today(int h, int min)
{
    return localMs(2025, 3, 10, h, min);
}

// Reads the model rather than the painted cells, so rows scrolled out of sight and hidden columns
// count as shown too. Row and column counts are taken at the root, so children of a tree model
// would not be visited. A role without data yields an empty string, which everythingShown() drops
// later.
void addModelTexts(const QAbstractItemModel *model, QStringList &out)
{
    for (int c = 0; c < model->columnCount(); ++c)
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
            out << model->headerData(c, Qt::Horizontal, role).toString();
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                out << model->data(model->index(r, c), role).toString();
}

// What the visible widgets under `root` show: label and button texts, tooltips, the cells and
// headings of item views, field hints.
void addShownTexts(QWidget *root, QStringList &out)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren() returns descendants but not the widget it is called on, so without this line
    // the tooltip or text of a top-level widget itself would be missed.
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // isVisible() is also false when an ancestor is hidden, so the contents of collapsed
        // panels and pages in the background are left out even if the widgets themselves were
        // never hidden.
        if (!w->isVisible())
            continue;
        out << w->toolTip();
        if (auto *label = qobject_cast<QLabel *>(w))
            out << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            out << button->text();
        else if (auto *field = qobject_cast<QLineEdit *>(w))
            out << field->text() << field->placeholderText();
        // Kept apart from the chain above because it adds the model's cells on top of the view's
        // own tooltip. A view may have no model yet, hence the second condition.
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model())
            addModelTexts(view->model(), out);
    }
}

// Everything on screen: every visible window, dialogs and menus included.
QStringList everythingShown()
{
    QStringList out;
    // A visible dialog with a parent is met twice, once here and once among its parent's
    // descendants. The repeats do no harm, since the test asks whether a text occurs and not how
    // often.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            addShownTexts(top, out);
    // Widgets without a tooltip and cells without data each added an empty string. Dropping them
    // keeps the list printed on failure readable.
    out.removeAll(QString());
    return out;
}

// Breaks a cycle: TextCase holds a function taking the fixture, while the fixture derives from an
// interface parameterised by TextCase. A reference to an incomplete type is enough for the
// function's signature.
class MendedTexts;

// One row of the wording table. The two spellings are compared differently: `mended` is looked up
// as literal text, `former` is compiled as a regular expression, so special characters need
// escaping in the second but not in the first.
struct TextCase
{
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // made of letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // Drives the views to where the text shows; returns what is shown then.
    std::function<QStringList(MendedTexts &)> reach;
    // Has to occur whole inside a single gathered string, line breaks included. A sentence that a
    // view spreads over two labels would not be found.
    QString mended;
    // Matches the former spelling.
    QString former;
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter. Without it a failure would show the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Members are public because the reach functions are free functions and lambdas outside the class,
// and they use the helpers as well as m_home, m_host and m_tiles directly.
class MendedTexts : public CloudAppsTest, public ::testing::WithParamInterface<TextCase>
{
public:
    void SetUp() override
    {
        // Comes first because the lines below already use m_dir and m_store, which are inherited
        // from the base fixture.
        CloudAppsTest::SetUp();
        qv::Clock::setLocalZone(kZone);
        // Pinned before anything is seeded or shown. The module's last message, at 09:55, is
        // therefore five minutes old in each run, whatever the real date.
        qv::Clock::setFixedNow(today(10, 0));
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        // One update writes all these records, each key being a path from the root. The helpers
        // wait for exact row counts, such as one module, one global list or two users, so adding a
        // record here can make those waits time out and has to be matched in the cases.
        qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{
            {"customer/b1/info/regTrab", RecordMap{{"monday", "07:00-17:00"}}},
            {"customer/b1/module/m1",
             RecordMap{{"active", true},
                       {"fleetid", "ESC-01"},
                       {"typeEqui", "Escavadeira"},
                       {"brand", "Marca"},
                       {"model", "M1"},
                       {"firmVer", "1.4"},
                       {"lastData", RecordMap{{"ST", "1"},
                                              {"glf", "-22.9, -47.06"},
                                              {"city", "Campinas;SP"},
                                              {"hmf", 10.5},
                                              {"syncType", "0"},
                                              {"timestamp", today(9, 55)},
                                              {"tsf", today(9, 55) / 1000}}}}},
            {"customer/b1/family/k1", RecordMap{{"active", true}, {"name", "Escavadeira"}, {"list", "Motor;"}}},
            {"customer/b1/globalList/g1", RecordMap{{"active", true}, {"name", "Turnos"}, {"list", "Manhã;Tarde;"}}},
            {"customer/b1/equipament/esc01",
             RecordMap{{"active", true}, {"control", "ESC-01"}, {"name", "Escavadeira"}, {"hourmLast", 1500.0},
                       {"hourmDate", localMs(2025, 3, 9)}}},
            {"customer/b1/mailgroup/0", RecordMap{{"active", true}, {"name", "Obras"}}},
            {"customer/b1/newUser/p1", RecordMap{{"active", true}, {"name", "Caio"}, {"email", "caio@example.com"},
                                                 {"type", 1}, {"usrGp", "0;Obras"}, {"status", 0}}}}));
        // Has to be set before the first putDoc(), which writes through it.
        m_docs = m_store->adminDocumentDatabase();
        // Started at 07:00 with 10 h on the meter, 10.5 h at 09:55: half an hour of three.
        putDoc(QStringLiteral("customerData/b1/logData/%1_m1").arg(today(7, 0) / 1000),
               RecordMap{{"TL", "m1"}, {"DT", today(7, 0) / 1000}, {"timestamp", today(7, 0)}, {"engiEvent", "1"},
                         {"HM", 10.0}, {"fleetid", "ESC-01"}});
        // The same item is stored twice below: as the current record esc01_1, whose id joins
        // equiID and tempID, and inside the list of the history entry. Change it here and both
        // stay in step.
        const RecordMap item{{"descr", "Óleo do motor"}, {"compStr", "Motor"}, {"interv", 250}, {"pn", ""},
                             {"qtd", 1}, {"equiID", "esc01"}, {"tempID", "1"}};
        // The figures fit together: the last service at 1250 h plus an interval of 250 h gives the
        // next at 1500 h, so at 1400 h there are 100 h left. The next date, 9 July, is 180 days
        // after 10 January.
        putDoc(QStringLiteral("customerData/b1/maintLast/esc01"),
               RecordMap{{"fleetid", "ESC-01"}, {"typeEqui", "Escavadeira"}, {"lastIndex", 250}, {"lastHourm", 1250.0},
                         {"lastDate", localMs(2025, 1, 10)}, {"nextIndex", 500}, {"nextHourm", 1500.0},
                         {"nextDate", localMs(2025, 7, 9)}, {"currHourm", 1400.0}, {"currDate", localMs(2025, 3, 9)}});
        putDoc(QStringLiteral("customerData/b1/maintData/esc01_1"), item);
        // Repeats the index, meter and date of the last service in maintLast. The removal case
        // opens the details of this equipment and presses the button that deletes a history entry.
        putDoc(QStringLiteral("customerData/b1/maintHist/esc01_1736500000000"),
               RecordMap{{"equiID", "esc01"}, {"lastIndex", 250}, {"lastHourm", 1250.0},
                         {"lastDate", localMs(2025, 1, 10)}, {"lastData", ValueList{item}}});
        // Works on a copy and stores it back, so that the host for invitations changes while the
        // other settings keep their values.
        qv::InstallationSettings settings = qv::InstallationSettings::instance();
        settings.invitationHost = QStringLiteral("auth.example.com");
        qv::InstallationSettings::setInstance(settings);

        qvtest::await(signInWithEmail(kEmail, kPassword));
        // The second sign-in goes to the auth object of the default app with the same credentials.
        // savePref() follows once both have completed, and the pages are registered last, before a
        // test builds a shell.
        qvtest::await(
            qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName)->auth()->signInWithEmailAndPassword(kEmail, kPassword));
        qvtest::await(savePref());
        registerHomePages();
    }

    void TearDown() override
    {
        // Dialogs go before the windows they were opened over. The loop ends because deleting a
        // dialog takes it out of what topmost() reports, so the next call yields the one beneath
        // and finally null.
        while (CardDialog *d = CardDialog::topmost())
            delete d;
        m_editor.reset();
        // The views are destroyed while the pages, the document database, the preferences and the
        // fixed clock are still in place, since they may use these until they are gone.
        m_host.reset();
        for (PageCode code : HomePages::pageCodes())
            HomePages::unregisterPage(code);
        m_docs.reset();
        // Clears the preferences so that a sort saved by one test, as RegistrySorts does, cannot
        // decide the order of a table in the next.
        UserPreferences::instance().clear();
        qv::Clock::reset();
        CloudAppsTest::TearDown();
    }

    void putDoc(const QString &path, const RecordMap &data) { qvtest::await(m_docs->doc(path).set(data, false)); }

    // The shell of the customer, on the page of `code` (a settings page when `settings`).
    MainHome *shell(std::optional<PageCode> code = std::nullopt, bool settings = false,
                    const QString &customer = kCustomer)
    {
        // Assigning here destroys the host of an earlier call, so each call starts from a fresh
        // shell. RegistrySorts relies on this: every registry it opens has to read its saved sort
        // anew.
        m_host = std::make_unique<HostWindow>(1280, 720);
        m_home = m_host->place(new MainHome(customer, EquipmentTypeSynonyms{}));
        qvtest::waitIdle();
        // Without a code the shell stays on whatever it opens with. The idle wait above lets it
        // finish starting before an entry is tapped, and the one below lets the page change go
        // through.
        if (code) {
            m_home->state()->tapEntry(*code, settings);
            qvtest::waitIdle();
        }
        return m_home;
    }

    // The shell of an operational user of the customer (Ana, made operational), on the page.
    MainHome *operatorShell(PageCode code, bool settings)
    {
        // The user's type is held in two places, the user's own record and the customer's list of
        // users, and both are changed so that they agree. The `%1` in each path is replaced by the
        // uid of the signed-in user.
        for (const QString &path : {QStringLiteral("usr/%1/type"), QStringLiteral("customer/b1/user/%1/type")})
            qvtest::await(m_store->adminRealtimeDatabase()->update(RecordMap{{path.arg(m_uid), 1}}));
        // Done once in the setup already, but repeated because the type has just changed and the
        // shell built next has to start from the new value.
        qvtest::await(savePref());
        return shell(code, settings);
    }

    // Opens the page and returns it as its concrete class, or null with a recorded failure if the
    // wait runs out. Callers that go on to use the page therefore test it first. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    template<class Page>
    Page *shownPage(PageCode code, bool settings)
    {
        shell(code, settings);
        Page *page = nullptr;
        // The assignment inside the condition is intended: each poll casts the current page again,
        // and the cast stays null until the shell has switched to a page of the wanted class.
        EXPECT_TRUE(qvtest::waitUntil([&] { return (page = qobject_cast<Page *>(m_home->state()->currentPage())); }));
        return page;
    }

    // A registry page of the shell once its table lists `rows` rows.
    RegistryPage *registry(PageCode code, qsizetype rows)
    {
        auto *page = shownPage<RegistryPage>(code, true);
        // Both conditions are needed, as a table can be settled and still empty before its records
        // arrive. The row count has to match exactly, so surplus rows fail the wait just as
        // missing ones do.
        EXPECT_TRUE(page && qvtest::waitUntil([&] {
            return page->table() && page->table()->isSettled() && page->shownRows().size() == rows;
        }));
        qvtest::waitIdle();
        return page;
    }

    // The counterpart of registry() for pages outside the settings. It is a template because these
    // pages have different classes and it needs just table() and shownRows() from them. It expects
    // the single seeded row and allows a longer wait.
    template<class Page>
    Page *liveTable(PageCode code)
    {
        auto *page = shownPage<Page>(code, false);
        EXPECT_TRUE(page && qvtest::waitUntil([&] {
            return page->table() && page->table()->isSettled() && page->shownRows().size() == 1;
        }, 10000));
        qvtest::waitIdle();
        return page;
    }

    // Presses a button in the first row. The buttons are widgets set on the actions column of the
    // pinned view and are named by slot, so slot 2 is "rowAction2". A failed ASSERT leaves this
    // function alone and the caller carries on, normally to fail again when no dialog appears.
    static void pressRowButton(RegisterTableView *table, int slot)
    {
        auto *model = table->rowSource();
        QWidget *cell = table->pinnedView()->indexWidget(model->index(0, model->actionsColumn()));
        ASSERT_TRUE(cell);
        auto *button = cell->findChild<QToolButton *>(QStringLiteral("rowAction%1").arg(slot));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Waits up to ten seconds, records a failure naming the missing dialog, and returns null in
    // that case, so a caller that needs the dialog has to check.
    static CardDialog *dialogNamed(const QString &name)
    {
        CardDialog *dialog = viewtest::waitForDialogNamed(name, 10000);
        EXPECT_TRUE(dialog) << name.toStdString();
        return dialog;
    }

    // Matches the field's own name exactly, accents included, rather than its object name, and
    // returns the first match or null.
    static CustomForm *fieldNamed(QWidget *dialog, const QString &name)
    {
        for (auto *f : dialog->findChildren<CustomForm *>())
            if (f->nameField() == name)
                return f;
        return nullptr;
    }

    // The hour-meter reading form of the equipment, filled and saved.
    QStringList readingRefused(const QString &date, const QString &reading)
    {
        auto *page = liveTable<GestaoHorimetro>(4_pc);
        pressRowButton(page->table(), 2);
        CardDialog *form = dialogNamed(QStringLiteral("hourmLogForm"));
        if (!form)
            return {};
        // Dates are typed as day, month and year without separators. "31022025" is 31 February,
        // which does not exist. "09032025" is the day before the pinned today, a real date, so in
        // that case the reading "1600,5" is what is left to refuse.
        QTest::keyClicks(fieldNamed(form, QStringLiteral("Data do horímetro"))->lineEdit(), date);
        QTest::keyClicks(fieldNamed(form, QStringLiteral("Horímetro"))->lineEdit(), reading);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("salvarButton")), Qt::LeftButton);
        // The form stays open beneath the refusal, so its texts are gathered as well and must be
        // free of the former wording too.
        dialogNamed(QStringLiteral("incorrectFillingDialog"));
        return everythingShown();
    }

    // The confirmation of the mail to the pending user; `send` presses "Enviar" and waits for the result.
    QStringList pendingUserMail(bool send)
    {
        RegistryPage *page = registry(100.1_pc, 2);
        auto *model = page->table()->rowSource();
        for (int r = 0; r < model->rowCount(); ++r) {
            // The two indexes differ: the model's rows count from the first one shown, whereas
            // getRow() counts from the start of the list. With firstShown() at 10, model row 0 is
            // list row 10. Searching by name avoids relying on the order of the two users.
            if (model->getRow(model->firstShown() + r)->value(page->spec().nameColumn).toString() != QLatin1String("Caio"))
                continue;
            QWidget *cell = page->table()->pinnedView()->indexWidget(model->index(r, model->actionsColumn()));
            QTest::mouseClick(cell->findChild<QToolButton *>(QStringLiteral("rowAction0")), Qt::LeftButton);
        }
        CardDialog *confirm = dialogNamed(QStringLiteral("sendMailConfirmation"));
        // If the confirmation never came, the failure is already recorded. Returning the current
        // texts lets the case report what was on screen instead of stopping at a null pointer.
        if (!send || !confirm)
            return everythingShown();
        QTest::mouseClick(viewtest::buttonLabelled(confirm, QStringLiteral("Enviar")), Qt::LeftButton);
        dialogNamed(QStringLiteral("sendConfResult"));
        return everythingShown();
    }

    // The report editor beside its palette, as the shell lays them out for the editor's page.
    DragAndDropEditor *reportEditor()
    {
        // The widgets created below are children of this one and are deleted with it. The palette
        // takes 250 of the 1280 pixels in width and the editor the other 1030.
        m_editor = std::make_unique<QWidget>();
        m_editor->resize(1280, 720);
        auto *state = new ReportEditorState(m_editor.get());
        auto *palette = new ToolboxToolBar(720, m_editor.get());
        palette->setGeometry(0, 0, 250, 720);
        auto *view = new ReportEditor(state, m_editor.get());
        view->setGeometry(250, 0, 1030, 720);
        m_editor->show();
        // Palette and page editor load separately, so both are awaited: cases drop tools on the
        // one and read texts from the other.
        EXPECT_TRUE(qvtest::waitUntil([&] { return !view->pageEditor()->isLoading() && !palette->isLoading(); }));
        qvtest::waitIdle();
        return view->pageEditor();
    }

    // A palette tool dropped on the page.
    static void drop(DragAndDropEditor *editor, const ToolRecord &tool)
    {
        // The events are sent straight to the edit area, in the order a real drag produces them,
        // because running an actual drag would block the test in its own event loop.
        auto *data = new ToolDragData(ElementConfig::fromMap(tool.config), tool.label, tool.icon, tool.size, tool.minSize);
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor->editArea(), &enter);
        QDropEvent dropped(QPointF(40, 40), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor->editArea(), &dropped);
        qvtest::waitIdle();
        // Drag events merely point at the mime data, so it is freed here, and not before the idle
        // wait, in case the drop is finished by later events.
        delete data;
    }

    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
    // Handed to the map by address, so it has to outlive the map. Teardown resets m_host first,
    // and being declared before m_host it would also be destroyed after it.
    GeneratedTileProvider m_tiles;
    std::unique_ptr<HostWindow> m_host;
    std::unique_ptr<QWidget> m_editor;
    // Does not own the shell, which is placed in m_host. The pointer turns null by itself once the
    // shell is deleted.
    QPointer<MainHome> m_home;
};

QStringList monitoring(MendedTexts &t)
{
    auto *page = t.shownPage<MainOperacaoUltimoRegistro>(0_pc, false);
    // The row appears before it is complete, so the wait also covers the auxiliary data and a
    // filled efficiency class. The seeded log gives 0.5 h of running in the three hours since
    // 07:00, about 17 %, and the first case expects the unsatisfactory class.
    EXPECT_TRUE(page && qvtest::waitUntil([&] {
        return page->auxiliaryDone() && page->table() && page->table()->isSettled() && page->result().rows.size() == 1
               && !page->result().rows.first().value(UltRegLabel::efCateg).toString().isEmpty();
    }, 10000));
    qvtest::waitIdle();
    return everythingShown();
}

QStringList settingsMenu(MendedTexts &t)
{
    MainHome *home = t.shell();
    home->state()->toggleSettingsMode();
    qvtest::waitIdle();
    // Entries inside a collapsed group are not visible and would not be gathered, so each visible
    // group is clicked open first.
    for (auto *group : home->findChildren<QAbstractButton *>(QStringLiteral("sideBarGroup")))
        if (group->isVisible())
            QTest::mouseClick(group, Qt::LeftButton);
    qvtest::waitIdle();
    return everythingShown();
}

QStringList rowDeletion(MendedTexts &t, PageCode code)
{
    RegistryPage *page = t.registry(code, 1);
    MendedTexts::pressRowButton(page->table(), 2);
    // Takes whichever dialog appears and ignores the result. If none does, the case fails because
    // its text is not found.
    viewtest::waitForDialog();
    return everythingShown();
}

QStringList exportName(MendedTexts &t, PageCode code)
{
    RegistryPage *page = t.registry(code, 1);
    // Has to be in place before the export is triggered, since the request is read back from it.
    // This function returns the suggested file names instead of the texts on screen, so both
    // spellings are checked against those names alone.
    exporttest::ScopedSaveDialog save(std::nullopt);
    viewtest::triggerTableMenuEntry(page->table(), QStringLiteral("Exportar para Excel"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !save->requests().isEmpty(); }));
    QStringList names;
    for (const auto &request : save->requests())
        names << request.suggestedName;
    return names;
}

QStringList elementSettings(MendedTexts &t, int group, int tool)
{
    DragAndDropEditor *editor = t.reportEditor();
    // Group and tool are positions in the toolbox data, so reordering the toolbox changes which
    // element a case tests. A tool index out of range gives a default record rather than an error.
    MendedTexts::drop(editor, ToolboxData::toolBox().group(group)->tools.value(tool));
    QWidget *box = editor->editArea()->findChild<QWidget *>(QStringLiteral("elementBox"));
    EXPECT_TRUE(box);
    if (!box)
        return {};
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(6, 6));
    qvtest::waitIdle();
    // The menu's entries are widgets of their own, so the wanted one is found by its title and
    // clicked like a button.
    for (auto *entry : editor->contextMenu()->findChildren<ElementMenuEntry *>())
        if (entry->title() == QStringLiteral("Editar"))
            QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(20, 20));
    viewtest::waitForDialog();
    qvtest::waitIdle();
    return everythingShown();
}

TEST_P(MendedTexts, ShownMendedAndNeverAsBefore)
{
    const TextCase &c = GetParam();
    const QStringList shown = c.reach(*this);
    // One text containing the mended wording is enough, whereas the former spelling is checked
    // against each gathered text below.
    const bool found = std::any_of(shown.begin(), shown.end(), [&](const QString &s) { return s.contains(c.mended); });
    EXPECT_TRUE(found) << "not shown: " << c.mended.toStdString() << "\nshown:\n" << shown.join("\n|").toStdString();
    const QRegularExpression former(c.former);
    // An invalid pattern matches nothing, so a typing error in the table would let the loop below
    // pass without testing anything.
    ASSERT_TRUE(former.isValid());
    for (const QString &s : shown)
        EXPECT_FALSE(former.match(s).hasMatch()) << "former spelling shown: " << s.toStdString();
}

// Builds the expected line from the limits in the code, so changing a limit does not break the
// case. The division drops fractions of a minute: limits of 1800000 and 3600000 ms read "entre 30
// e 60 minutos".
QString connectionLimitsLine(const ConnectionLimits &limits)
{
    return ConnectionStatusName::reconnecting + QStringLiteral(": Última conexão entre ")
           + QString::number(limits.reconnectingMs / 60000) + QStringLiteral(" e ")
           + QString::number(limits.offlineMs / 60000) + QStringLiteral(" minutos");
}

// Each former pattern is tried on everything the case gathers, not just on the mended text, so it
// has to be narrow enough to miss correct wording elsewhere. "Cercas Geográfica(?!s)", for
// instance, matches the singular and leaves the plural alone.
INSTANTIATE_TEST_SUITE_P(
    Texts, MendedTexts,
    ::testing::Values(
        TextCase{"efficiency_class", monitoring, EfficiencyClassName::unsatisfactory, "Instisfat"},
        TextCase{"connection_tooltip_running", monitoring, connectionLimitsLine(kRunningConnectionLimits),
                 "Conectado:|Alerta de conexão|Sem conexão:"},
        TextCase{"connection_tooltip_stopped", monitoring, connectionLimitsLine(kStoppedConnectionLimits),
                 "entre 30 a 60|acima de 60"},
        TextCase{"efficiency_tooltip_path", monitoring, "Pode ser configurada nas configurações (engrenagem), em \"Parâmetros\".",
                 "Exibições"},
        TextCase{"last_communication_tooltip", monitoring, "Data e hora da última comunicação com o módulo.",
                 "ultima comunicação|com módulo\\."},
        TextCase{"view_selector_tooltip", [](MendedTexts &t) { t.shell(); return everythingShown(); },
                 "Selecione a interface que combine com seu dia a dia.", "inteface"},
        TextCase{"period_copy_tooltip",
                 [](MendedTexts &t) {
                     MainHome *home = t.shell(0.1_pc);
                     auto *title = home->findChild<QAbstractButton *>(QStringLiteral("appliedFilterTitle"));
                     // The title toggles the panel, so it is clicked only while the panel is
                     // closed. A click on an open one would hide the chips needed next.
                     if (!home->state()->filterPanelExpanded())
                         QTest::mouseClick(title, Qt::LeftButton);
                     qvtest::waitIdle();
                     FilterChipButton *chip = nullptr;
                     // Hidden chips are found as well, so the loop keeps the first one the user
                     // could actually click.
                     for (auto *shown : home->findChildren<FilterChipButton *>())
                         if (!chip && shown->isVisible())
                             chip = shown;
                     EXPECT_TRUE(chip);
                     if (chip)
                         QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(4, chip->height() / 2));
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Copiar data inicial para data final", "incial"},
        TextCase{"daily_starts_heading",
                 [](MendedTexts &t) {
                     // The heading's two spellings differ in a sign that is easy to overlook: the
                     // mended one has the ordinal "º", the former a small ring "˚". Keep them
                     // distinct when editing this case.
                     auto *page = t.shownPage<MainOperacaoDiaria>(0.1_pc, false);
                     EXPECT_TRUE(page && qvtest::waitUntil([&] {
                         return !page->isBusy() && page->table() && page->table()->isSettled()
                                && page->currentRows().size() == 1;
                     }, 10000));
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Nº de partidas", "N˚|partida\\n"},
        TextCase{"fences_menu_entry", settingsMenu, "Cercas Geográficas", "Cercas Geográfica(?!s)"},
        TextCase{"fence_registry_title",
                 [](MendedTexts &t) {
                     // No fence is seeded, so registry() with a row count is not used here. The
                     // title looked for does not depend on rows.
                     t.shownPage<RegistryPage>(100.12_pc, true);
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Gerenciamento do cadastro de cercas geográficas", "cadastro cercas"},
        TextCase{"module_registry_title",
                 [](MendedTexts &t) {
                     t.registry(1000_pc, 1);
                     return everythingShown();
                 },
                 "Gerenciamento dos módulos Drovika", "do módulos"},
        TextCase{"firmware_heading",
                 [](MendedTexts &t) {
                     // The mended heading has a line break between its words. The former pattern
                     // matches a form feed character in any gathered text, or the two words run
                     // together.
                     t.registry(1000_pc, 1);
                     return everythingShown();
                 },
                 "Versão do\nfirmware", "\\x{000C}|Versão dofirmware"},
        TextCase{"database_error",
                 [](MendedTexts &t) {
                     // Nothing is seeded under this customer path, which is what leads the shell
                     // to show the error instead of a page.
                     t.shell(std::nullopt, false, QStringLiteral("b1/elsewhere"));
                     EXPECT_TRUE(qvtest::waitUntil([&] { return t.m_home->findChild<DatabaseError *>() != nullptr; }, 10000));
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Não foi possível obter acesso à base de dados. Tente mais tarde ou contate seu administrador.",
                 "acesso a base|mais tar |seu administrativo$"},
        TextCase{"customer_locked",
                 [](MendedTexts &t) {
                     // The page is one of the settings, and the operational user is shown the lock
                     // notice in its place.
                     t.operatorShell(100.1_pc, true);
                     EXPECT_TRUE(qvtest::waitUntil([&] { return t.m_home->findChild<CustomerLocked *>() != nullptr; }, 10000));
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Houve um problema com seu acesso, contate seu administrador.", "seu administrativo"},
        TextCase{"equipment_type_table_title", [](MendedTexts &t) { t.registry(100.02_pc, 1); return everythingShown(); },
                 "Lista de tipos de equipamento cadastrados", "Lista de equipamentos cadastrados"},
        TextCase{"global_list_table_title", [](MendedTexts &t) { t.registry(100.13_pc, 1); return everythingShown(); },
                 "Listas globais cadastradas", "Lista de equipamentos cadastrados"},
        TextCase{"equipment_type_export_name", [](MendedTexts &t) { return exportName(t, 100.02_pc); },
                 "Drovika - Cadastro de Tipos de Equipamento", "Cadastro do Tipo"},
        TextCase{"global_list_removal", [](MendedTexts &t) { return rowDeletion(t, 100.13_pc); },
                 "Após remover a lista Turnos,\nela ficará indisponível", "alista|ele ficará"},
        TextCase{"invitation_confirmation", [](MendedTexts &t) { return t.pendingUserMail(false); },
                 "Você deseja enviar o email de confirmação\npara o e-mail caio@example.com.", "conformação"},
        TextCase{"invitation_sent_title", [](MendedTexts &t) { return t.pendingUserMail(true); },
                 "Enviado com sucesso", "Salvo com sucesso"},
        TextCase{"regime_day_incomplete",
                 [](MendedTexts &t) {
                     auto *page = t.shownPage<SettingRegTrab>(100_pc, true);
                     EXPECT_TRUE(page && qvtest::waitUntil([&] { return page->shownRows().size() == 1; }));
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                     EXPECT_TRUE(qvtest::waitUntil([&] { return page->dialog() != nullptr; }));
                     RegisterRegTrabDialog *dialog = page->dialog();
                     // Fills the start of the third row and leaves its end blank, so saving meets
                     // a day that is half filled in.
                     QTest::keyClicks(dialog->findChildren<CustomForm *>(QStringLiteral("regTrabStart")).at(2)->lineEdit(),
                                      "08:00");
                     QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("salvarButton")), Qt::LeftButton);
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "O início e o fim devem ser preenchidos.", "fim deve ser"},
        TextCase{"model_not_found_notice",
                 [](MendedTexts &t) {
                     RegistryPage *page = t.registry(100.11_pc, 1);
                     QTest::mouseClick(page->titleRow()->button(), Qt::LeftButton);
                     CardDialog *dialog = MendedTexts::dialogNamed(QStringLiteral("equipmentFormDialog"));
                     auto *form = dialog ? dialog->findChild<EquipmentForm *>() : nullptr;
                     EXPECT_TRUE(form);
                     // The empty list is spelled out because the lambda's return type is deduced,
                     // and a bare pair of braces would not compile.
                     if (!form)
                         return QStringList();
                     // No model of this name is seeded, so the import has nothing to find and the
                     // notice appears.
                     QTest::keyClicks(form->field(3)->lineEdit(), "Sem modelo");
                     QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("importButton")), Qt::LeftButton);
                     MendedTexts::dialogNamed(QStringLiteral("modelNotFound"));
                     return everythingShown();
                 },
                 "Nas configurações (engrenagem) da solução \"Drovika IoT\", vá em \"Manutenção\" e clique em\n"
                 "\"Modelos de preventiva\"",
                 "\"Conta\" e em \"Manutenção\""},
        TextCase{"reading_form_date", [](MendedTexts &t) { return t.readingRefused("31022025", "1600"); },
                 "O campo \"Data do horímetro\" não é um preenchimento válido.", "execução"},
        TextCase{"reading_form_reading", [](MendedTexts &t) { return t.readingRefused("09032025", "1600,5"); },
                 "O campo \"Horímetro\" não é um preenchimento válido.", "execução"},
        TextCase{"maintenance_removal",
                 [](MendedTexts &t) {
                     auto *page = t.liveTable<MaintenancePreventive>(1_pc);
                     // Slot 1 opens the details on this page, and the removal is then asked for
                     // from within them, so two dialogs are open when the texts are gathered.
                     MendedTexts::pressRowButton(page->table(), 1);
                     CardDialog *details = MendedTexts::dialogNamed(QStringLiteral("maintPreventiveDetails"));
                     if (!details)
                         return QStringList();
                     QTest::mouseClick(details->findChild<QToolButton *>(QStringLiteral("deleteHistory")), Qt::LeftButton);
                     MendedTexts::dialogNamed(QStringLiteral("removeMaintenanceDialog"));
                     return everythingShown();
                 },
                 "Você realmente deseja remover este\nregistro de manutenção?", "manutenção\\?\\."},
        TextCase{"chart_without_data",
                 [](MendedTexts &t) {
                     // The widget stands alone in a bare window, without a shell, since its text
                     // depends on nothing but the empty list of points.
                     t.m_host = std::make_unique<HostWindow>(1280, 720);
                     t.m_host->place(new SimpleBarChart(QList<ChartPoint>(), QStringLiteral("Operação total diária (h)")));
                     return everythingShown();
                 },
                 "Ainda não há dados para serem exibidos.", "para ser exibidos"},
        TextCase{"fixed_map_tooltip",
                 [](MendedTexts &t) {
                     t.m_host = std::make_unique<HostWindow>(1000, 600);
                     CustomMapViewForFullscreenConfig config;
                     config.cameraPoints = {{-22.9, -47.06}};
                     config.savedCamera = {-22.9, -47.06, 11.0, true};
                     auto *map = t.m_host->place(new CustomMapViewForFullscreen(config, nullptr, &t.m_tiles));
                     QTest::mouseClick(map->findChild<QPushButton *>(QStringLiteral("mapCameraMode")), Qt::LeftButton);
                     qvtest::waitIdle();
                     return everythingShown();
                 },
                 "Mapa fixo: A posição do mapa permanece fixa.", "permanece fixo"},
        TextCase{"section_switch", [](MendedTexts &t) { return elementSettings(t, 3, 0); }, "Marcar como Seção",
                 "Sessão"},
        TextCase{"option_list_tool",
                 [](MendedTexts &t) {
                     // The editor itself is not used: the wording belongs to the palette beside
                     // it, which the helper has already waited for.
                     t.reportEditor();
                     return everythingShown();
                 },
                 "Lista de opções", "Lista de Opção"}),
    [](const auto &info) { return std::string(info.param.name); });

// The tables of equipment types and of global lists once bore the equipment table's title, which
// also names the saved sort: that sort stays the equipment table's, and each of the others keeps
// its own.
class RegistrySorts : public MendedTexts
{
};

TEST_F(RegistrySorts, EachTableKeepsItsOwnSortAndTheEquipmentTableTheSharedOne)
{
    const QString equipment = QStringLiteral("Lista de equipamentos cadastrados");
    // Saved before any table opens, and chosen to differ from the default of column 0 ascending,
    // so that a table wrongly reading this sort would show it at once.
    UserPreferences::instance().setInt(equipment + QStringLiteral("_index"), 1);
    UserPreferences::instance().setBool(equipment + QStringLiteral("_asc"), false);

    RegistryPage *types = registry(100.02_pc, 1);
    EXPECT_EQ(types->table()->fields().title, QStringLiteral("Lista de tipos de equipamento cadastrados"));
    EXPECT_EQ(types->table()->sortColumnIndex(), 0);
    EXPECT_TRUE(types->table()->sortAscending());
    QHeaderView *header = types->table()->tableView()->horizontalHeader();
    const int list = 1;
    // Mouse events of a header are handled by its viewport, so the click goes there, at the middle
    // of the section: its visible start plus half its width.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(list) + header->sectionSize(list) / 2, header->height() / 2));
    ASSERT_TRUE(qvtest::waitUntil([&] { return types->table()->isSettled() && types->table()->sortColumnIndex() == list; }));
    qvtest::waitIdle();
    // The fallback of -1 is no valid column, so a sort that was never saved cannot pass for a
    // saved one.
    EXPECT_EQ(UserPreferences::instance().getInt(QStringLiteral("Lista de tipos de equipamento cadastrados_index"), -1),
              list);
    EXPECT_EQ(UserPreferences::instance().getInt(equipment + QStringLiteral("_index"), -1), 1);

    // Opened after the types table was sorted, and still at the default, so this table reads
    // neither that sort nor the equipment table's.
    RegistryPage *lists = registry(100.13_pc, 1);
    EXPECT_EQ(lists->table()->fields().title, QStringLiteral("Listas globais cadastradas"));
    EXPECT_EQ(lists->table()->sortColumnIndex(), 0);
    EXPECT_TRUE(lists->table()->sortAscending());

    // Opened last, to show that the sort saved at the start, column 1 descending, has outlived the
    // sorting of another table.
    RegistryPage *equipments = registry(100.11_pc, 1);
    EXPECT_EQ(equipments->table()->fields().title, equipment);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return equipments->table()->sortColumnIndex() == 1 && !equipments->table()->sortAscending(); }));
}

// The path the tooltip of the efficiency class and the missing-model notice give is the one the
// settings menu of the first solution shows: "Parâmetros" at its top, "Modelos de preventiva"
// inside "Manutenção".
TEST(MendedPaths, TheSettingsMenuHoldsThePathsTheTextsGive)
{
    // Asks the menu builders directly, without a shell or the fixture, because the entries and
    // their nesting are plain data.
    const SolutionMenu menu = buildSettingsMenu();
    // Stops the test here if the solution is missing, since value(0) would otherwise return an
    // empty menu and the failures below would hide the cause.
    ASSERT_TRUE(menu.contains(0));
    EXPECT_EQ(buildSolutionMenu(FilterPeriod{}).value(0).name, QStringLiteral("Drovika IoT"));
    bool parameters = false;
    bool models = false;
    for (const ScreenEntry &entry : menu.value(0).screens) {
        // The flags gather over the whole loop, so the order of the entries does not matter.
        // "Parâmetros" counts only as a plain entry, because the tooltip sends the user straight
        // to it.
        parameters = parameters || (entry.label == QStringLiteral("Parâmetros") && !entry.isGroup());
        // The group test comes first because groupScreen is dereferenced in the loop below. A
        // model entry under another group would not count, as the notice names "Manutenção" as the
        // way in.
        if (entry.isGroup() && entry.label == QStringLiteral("Manutenção"))
            for (const ScreenEntry &sub : *entry.groupScreen)
                models = models || sub.label == QStringLiteral("Modelos de preventiva");
    }
    EXPECT_TRUE(parameters);
    EXPECT_TRUE(models);
}

} // namespace
