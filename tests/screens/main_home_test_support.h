#pragma once

// A signed-in shell for widget tests: an authentication client of our own, recording page
// factories on every page code, and a preferences file in a temporary folder.

#include "functions/user_preferences.h"
#include "main.h"
#include "screens/main_home.h"
#include "screens/main_home_filters.h"
#include "screens/main_home_sidebar.h"

#include <support/test_support.h>

#include <qv/clock.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

namespace homefixture {

// Keeps the sign-in state in `user` alone: currentUser() reads it and signOut() empties it.
// Signing in by password fails, since the shell starts with a user already there.
class FakeAuth : public qv::cloud::AuthService
{
public:
    std::optional<qv::cloud::AuthUser> user = qv::cloud::AuthUser{"u1", "ana@frota.com.br", "Ana Souza"};
    qv::StreamController<std::optional<qv::cloud::AuthUser>> changes{true};
    int signOutCalls = 0;

    qv::Future<qv::cloud::AuthUser> signInWithEmailAndPassword(const QString &, const QString &) override
    {
        return qv::Future<qv::cloud::AuthUser>::failed(qv::Error::of("not used"));
    }
    qv::VoidFuture sendPasswordResetEmail(const QString &) override { return qv::VoidFuture::resolved({}); }
    qv::VoidFuture sendSignInLinkToEmail(const QString &, const QString &) override
    {
        return qv::VoidFuture::resolved({});
    }
    qv::VoidFuture signOut() override
    {
        ++signOutCalls;
        // Cleared before the change is announced, so a listener that asks currentUser() in
        // response already finds nobody signed in.
        user.reset();
        changes.add(std::nullopt);
        return qv::VoidFuture::resolved({});
    }
    std::optional<qv::cloud::AuthUser> currentUser() const override { return user; }
    qv::StreamSubscription authStateChanges(QObject *ctx,
                                            std::function<void(const std::optional<qv::cloud::AuthUser> &)> onChange) override
    {
        auto sub = changes.listen(ctx, onChange);
        // Sent after listening, so that the new subscriber hears the present user without waiting
        // for a change.
        changes.add(user);
        return sub;
    }
};

// What a page received, for the recording factories.
struct PageRecord
{
    PageCode code;
    HomePageArgs args;
    // Counts the calls to the factory's update half; 0 means the page was built and has not been
    // handed new arguments since.
    int updates = 0;
};

class RecordingPage : public QLabel
{
public:
    RecordingPage(PageCode code, const HomePageArgs &args) : QLabel(QStringLiteral("page %1").arg(code.toString()))
    {
        setObjectName(QStringLiteral("recordingPage"));
        record.code = code;
        record.args = args;
    }
    PageRecord record;
};

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        qv::Clock::setFixedNow(QDateTime(QDate(2025, 3, 10), QTime(10, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch());
        prefs = &UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));
        // Copied before the replacements below, because TearDown writes this copy back for the
        // next test.
        saved = mainHomeServices();
        auth = std::make_shared<FakeAuth>();
        // The lambda holds its own shared pointer, so the fake lives as long as the services that
        // refer to it.
        mainHomeServices().auth = [a = auth] { return a; };
        mainHomeServices().signOut = [a = auth] { (void)a->signOut(); };
        mainHomeServices().showSignIn = [this](QWidget *) { ++signInShown; };
        for (PageCode code : HomePages::pageCodes())
            HomePages::registerPage(code, recordingFactory(code));
    }

    void TearDown() override
    {
        // The shell goes first, while the factories and services it was built on are still in
        // place. A test that never called open() deletes null, which does nothing.
        delete home;
        for (PageCode code : HomePages::pageCodes())
            HomePages::unregisterPage(code);
        mainHomeServices() = saved;
        qv::Clock::reset();
    }

    // Pairs a creator with an updater. The updater's static_cast relies on the page having come
    // from the creator of the same factory.
    static HomePageFactory recordingFactory(PageCode code)
    {
        return {[code](const HomePageArgs &args) -> QWidget * { return new RecordingPage(code, args); },
                [](QWidget *page, const HomePageArgs &args) {
                    auto *p = static_cast<RecordingPage *>(page);
                    p->record.args = args;
                    ++p->record.updates;
                }};
    }

    // Call it once per test: `home` keeps the last shell, and that is the one TearDown deletes.
    MainHome *open(int width = 1280, int height = 720)
    {
        home = new MainHome(QStringLiteral("cli-7"), EquipmentTypeSynonyms{{"escavadeira", qv::ValueList{"escavadeira"}}});
        home->resize(width, height);
        home->show();
        settle();
        return home;
    }

    // Waits until the queued re-render (and any chain of preference writes) has run and the views
    // it replaced are gone.
    static void settle() { qvtest::waitIdle(); }

    MainHomeState *state() const { return home->state(); }

    // Null when the current page is not a recording one, or when there is no page.
    RecordingPage *page() const { return dynamic_cast<RecordingPage *>(state()->currentPage()); }

    // The side bar of the wide layout ("row") or of the drawer ("drawer").
    HomeSideBar *sideBar(const QString &placement = QStringLiteral("row")) const
    {
        for (auto *bar : home->findChildren<HomeSideBar *>())
            if (bar->property("placement").toString() == placement && !bar->isHidden())
                return bar;
        return nullptr;
    }

    // Reads labels from the entryLabel property of entries and group headings. With topLevelOnly,
    // buttons whose parent is a group's child container are left out.
    static QStringList entryLabels(QWidget *bar, bool topLevelOnly = true)
    {
        QStringList labels;
        for (auto *button : bar->findChildren<QAbstractButton *>()) {
            const QString name = button->objectName();
            if (name != QLatin1String("sideBarEntry") && name != QLatin1String("sideBarGroup"))
                continue;
            if (topLevelOnly && button->parentWidget()->objectName() == QLatin1String("sideBarGroupChildren"))
                continue;
            labels.append(button->property("entryLabel").toString());
        }
        return labels;
    }

    static QAbstractButton *entryButton(QWidget *bar, const QString &label)
    {
        for (auto *button : bar->findChildren<QAbstractButton *>())
            if (button->property("entryLabel").toString() == label)
                return button;
        return nullptr;
    }

    // Clicks a page row, opening its group first when it sits in one.
    void tapEntry(const QString &label, const QString &group = {}, const QString &placement = QStringLiteral("row"))
    {
        if (!group.isEmpty()) {
            QAbstractButton *heading = entryButton(sideBar(placement), group);
            ASSERT_NE(heading, nullptr) << group.toStdString();
            // An open group is not clicked, since another click on its heading could fold it away.
            if (!heading->property("open").toBool())
                QTest::mouseClick(heading, Qt::LeftButton);
        }
        QAbstractButton *row = entryButton(sideBar(placement), label);
        ASSERT_NE(row, nullptr) << label.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        settle();
    }

    static void triggerMenu(QToolButton *button, const QString &text)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_NE(button->menu(), nullptr);
        // The menu is never popped up, so the signal is sent by hand for menus that fill
        // themselves when about to show.
        emit button->menu()->aboutToShow();
        for (QAction *action : button->menu()->actions())
            if (action->text() == text) {
                action->trigger();
                return;
            }
        FAIL() << "no menu item " << text.toStdString();
    }

    QToolButton *tool(const QString &name) const
    {
        // Looks past hidden buttons of the same name to the first that is not hidden.
        for (auto *button : home->findChildren<QToolButton *>(name))
            if (!button->isHidden())
                return button;
        return nullptr;
    }

    QTemporaryDir dir;
    UserPreferences *prefs = nullptr;
    MainHomeServices saved;
    std::shared_ptr<FakeAuth> auth;
    MainHome *home = nullptr;
    int signInShown = 0;
};

} // namespace homefixture
