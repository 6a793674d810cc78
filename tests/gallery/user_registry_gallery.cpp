// Pictures of the home shell at the user registry over a demo customer built into a temporary
// store: the list with a confirmed and a pending user, the new-user form, and the invitation's
// result dialog after saving.
//   xvfb-run -a build/bin/user_registry_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_titles.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"
#include "screens/settingScreens/setting_admin_user.h"

#include "demo_generator.h"
#include "tool_wait.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

namespace {

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

template<class T>
T await(const qv::Future<T> &f)
{
    return take(f, 60000);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(out);
    AppTheme::install();
    QTextStream console(stdout);

    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("store.sqlite"));
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.storePath = storePath;
    settings.outboxPath = dir.filePath(QStringLiteral("outbox"));
    settings.invitationHost = QStringLiteral("auth.example.com");
    qv::InstallationSettings::setInstance(settings);
    UserPreferences::openAt(dir.filePath(QStringLiteral("prefs.json")));

    auto engine = qv::cloud::embedded::EmbeddedStore::open(storePath);
    await(engine->ready());
    demo::DemoOptions options;
    options.modules = 4;
    options.days = 1;
    options.password = QStringLiteral("demo-senha-1");
    demo::buildDemo(*engine, options);
    await(engine->adminRealtimeDatabase()->update(qv::RecordMap{
        {QStringLiteral("customer/%1/newUser/-Npend1").arg(options.customer),
         qv::RecordMap{{QStringLiteral("active"), true}, {QStringLiteral("name"), QStringLiteral("Caio Ramos")},
                       {QStringLiteral("email"), QStringLiteral("caio.ramos@example.com")},
                       {QStringLiteral("type"), 1}, {QStringLiteral("usrGp"), QStringLiteral("0;Obras")},
                       {QStringLiteral("status"), 0}}}}));
    for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
        auto cloud = await(qv::cloud::CloudApp::initializeApp(name, qv::RecordMap{{QStringLiteral("storePath"), storePath}}));
        await(cloud->auth()->signInWithEmailAndPassword(options.adminEmail, options.password));
    }
    await(savePref());
    registerHomePages();

    QWidget root;
    auto *col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    auto *home = new MainHome(options.customer, await(loadEquipmentTypeSynonyms()), &root);
    col->addWidget(home);
    root.resize(1600, 1000);
    root.show();
    pump(500);
    home->state()->tapEntry(100.1_pc, true);
    pump(2500);

    auto shot = [&](const QString &name, QWidget *what) {
        pump(800);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };
    auto *page = qobject_cast<SettingUser *>(home->state()->currentPage());
    if (!page) {
        console << "the user registry is not on view\n";
        return 1;
    }
    shot(QStringLiteral("user_registry_1600.png"), &root);
    QMetaObject::invokeMethod(page->titleRow()->button(), "click", Qt::QueuedConnection);
    pump(1000);
    CardDialog *form = CardDialog::topmost();
    if (!form) {
        console << "no form\n";
        return 1;
    }
    for (auto *f : form->findChildren<CustomForm *>()) {
        if (f->nameField() == QLatin1String("Nome"))
            f->lineEdit()->setText(QStringLiteral("Bia Souza & Filhos"));
        else if (f->nameField() == QLatin1String("E-mail"))
            f->lineEdit()->setText(QStringLiteral("bia+obras@example.com"));
    }
    shot(QStringLiteral("user_registry_form.png"), form->window());
    QMetaObject::invokeMethod(form->findChild<QPushButton *>(QStringLiteral("salvarButton")), "click",
                              Qt::QueuedConnection);
    pump(2500);
    shot(QStringLiteral("user_registry_sent.png"), CardDialog::topmost() ? CardDialog::topmost()->window() : &root);
    return 0;
}
