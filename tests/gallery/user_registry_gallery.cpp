// Pictures of the home shell at the user registry over a demo customer built into a temporary
// store: the list with a confirmed and a pending user, the new-user form, the invitation's result
// dialog after saving, and the list with the invited user's pending row.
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

#include "gallery_support.h"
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


using gallery::await;
using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openTemporaryStore(demoStore);
    qv::InstallationSettings settings = qv::InstallationSettings::instance();
    settings.invitationHost = QStringLiteral("auth.example.com");
    qv::InstallationSettings::setInstance(settings);
    gallery::buildDemoCustomer(demoStore, 4, 1);
    auto &engine = demoStore.engine;
    const demo::DemoOptions &options = demoStore.options;
    await(engine->adminRealtimeDatabase()->update(qv::RecordMap{
        {QStringLiteral("customer/%1/newUser/-Npend1").arg(options.customer),
         qv::RecordMap{{QStringLiteral("active"), true}, {QStringLiteral("name"), QStringLiteral("Caio Ramos")},
                       {QStringLiteral("email"), QStringLiteral("caio.ramos@example.com")},
                       {QStringLiteral("type"), 1}, {QStringLiteral("usrGp"), QStringLiteral("0;Obras")},
                       {QStringLiteral("status"), 0}}}}));
    gallery::signInBothApps(demoStore.storePath, options.adminEmail, options.password, options.customer);
    await(savePref());
    registerHomePages();

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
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
    // Back on the list: the store has listed the invitation as a pending row.
    if (CardDialog *result = CardDialog::topmost()) {
        for (auto *button : result->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Sair"))
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    }
    pump(1500);
    shot(QStringLiteral("user_registry_invited.png"), &root);
    return 0;
}
