#include "main_home_entry.h"

#include "main.h"
#include "screens/main_home.h"

#include "functions/user_preferences.h"
#include "functions/utils_functions_types.h"

#include <QObject>
#include <QTimer>

void openHomeShell(QObject *context, std::function<void(const QString &error)> onError)
{
    // A zero delay first, so the screen that asked has finished its own work before it is replaced.
    QTimer::singleShot(0, context, [context, onError] {
        UserPreferences::open();
        loadEquipmentTypeSynonyms().then(
            context,
            [](const EquipmentTypeSynonyms &synonyms) {
                const QString bid = UserPreferences::instance().getString(QStringLiteral("bid"), QStringLiteral("0"));
                if (MyApp *app = MyApp::instance())
                    app->replaceScreen(new MainHome(bid, synonyms));
            },
            [onError](const qv::Error &error) { onError(error.message); });
    });
}
