// The delete question of a registry names the entry as it was typed, whatever characters the name
// holds.

#include "cloud/auth_fixture.h"
#include "components/shown_text.h"
#include "components/view_test_support.h"

#include "components/custom_messages_ui.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"
#include "screens/settingScreens/setting_admin_family.h"

#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using qv::RecordMap;
using viewtest::HostWindow;

namespace {

// Seeds the cloud database with one family entry per tricky name under customer b1, then signs in,
// so the page under test has real rows to load. The test opens the delete question of each entry
// in turn, compares the text on screen with the typed name, and backs out, so the same entries
// serve the whole loop.
class RegistryNames : public CloudAppsTest
{
protected:
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        RecordMap entries;
        const QStringList names = shown::trickyNames();
        // The key comes from the index and the name travels only as a value, so its characters
        // never become part of a database path: the third name lands at customer/b1/family/k2.
        for (int i = 0; i < names.size(); ++i)
            entries.insert(QStringLiteral("customer/b1/family/k%1").arg(i),
                           RecordMap{{"active", true}, {"name", names.at(i)}, {"list", "Motor;"}});
        qvtest::await(m_store->adminRealtimeDatabase()->update(entries));
        qvtest::await(signInWithEmail(kEmail, kPassword));
        qvtest::await(savePref());
    }
    void TearDown() override
    {
        // The window goes first, while the preferences and the base fixture are still in place.
        m_host.reset();
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }

    // The shown row of the entry with that name, once the table shows every entry.
    static int shownRowOf(RegistryPage *page, const QString &name)
    {
        EXPECT_TRUE(qvtest::waitUntil([page] {
            return page->table() && page->table()->isSettled() && page->table()->rowSource()
                   && page->table()->rowSource()->rowCountTotal() == page->shownRows().size();
        }));
        auto *model = page->table()->rowSource();
        // Here r counts from the first row the model holds, while getRow takes a position in the
        // whole list: with firstShown() at 20, r = 3 reads row 23. The caller needs r itself, for
        // model->index; -1 means no row has the name.
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->getRow(model->firstShown() + r)->value(page->spec().nameColumn).toString() == name)
                return r;
        return -1;
    }

    std::unique_ptr<HostWindow> m_host;
};

TEST_F(RegistryNames, TheDeleteQuestionNamesTheEntryAsTyped)
{
    m_host = std::make_unique<HostWindow>(1600, 1000);
    auto *page = m_host->place(new SettingFamily(true, QStringLiteral("b1"), QString()));
    page->start();
    const QStringList names = shown::trickyNames();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->shownRows().size() == names.size(); }));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Looked up by name each time, since the table's order need not match the list's.
        const int row = shownRowOf(page, name);
        ASSERT_GE(row, 0);
        auto *model = page->table()->rowSource();
        QWidget *actions = page->table()->pinnedView()->indexWidget(model->index(row, model->actionsColumn()));
        ASSERT_TRUE(actions);
        QTest::mouseClick(actions->findChild<QToolButton *>(QStringLiteral("rowAction2")), Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialogNamed(QStringLiteral("deleteConfirmation"));
        ASSERT_TRUE(dialog);
        // Joined with plain +, so the name enters the expected text unchanged.
        const QString question = QStringLiteral("Após remover o tipo de equipamento ") + name
                                 + QStringLiteral(",\nele ficará indisponível em todas aplicações.");
        EXPECT_EQ(shown::shownLabelText(dialog->findChild<QLabel *>(QStringLiteral("placeholderText"))).toStdString(),
                  question.toStdString());
        QPushButton *back = nullptr;
        for (auto *b : dialog->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Voltar"))
                back = b;
        ASSERT_TRUE(back);
        QTest::mouseClick(back, Qt::LeftButton);
        // The next round must not find this question still open, or its click and dialog lookup
        // could hit the old one.
        ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    }
    // Leaving the questions with "Voltar" deleted nothing.
    EXPECT_EQ(page->shownRows().size(), names.size());
}

} // namespace
