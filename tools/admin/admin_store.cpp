#include "admin_store.h"

#include <qv/cloud/postgres/pg_opening.h>
#include <qv/settings.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace admin {

std::shared_ptr<AdminStore> openPostgresAdminStore(const QString &connection, bool telemetryLogin);

bool isPostgresConnection(const QString &store)
{
    return qv::cloud::postgres::isPostgresConnection(store);
}

bool isServiceUrl(const QString &store)
{
    return store.trimmed().startsWith(QLatin1String("wss://"));
}

QString withoutPassword(const QString &connection)
{
    const QString text = connection.trimmed();
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        QUrl url(text);
        if (!url.isValid())
            return QStringLiteral("(a connection URI that cannot be read)");
        url.setPassword(QString());
        QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("password"))) {
            query.removeAllQueryItems(QStringLiteral("password"));
            url.setQuery(query);
        }
        return url.toString();
    }
    // A keyword string: the password's value, quoted or not, is left out.
    static const QRegularExpression password(QStringLiteral("password\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S*)"));
    QString out = text;
    out.replace(password, QStringLiteral("password=(hidden)"));
    return out;
}

std::shared_ptr<AdminStore> openAdminStore(const QString &store, bool telemetryLogin)
{
    if (isPostgresConnection(store))
        return openPostgresAdminStore(store.trimmed(), telemetryLogin);
    if (isServiceUrl(store))
        throw qv::Error::of(QStringLiteral("Through the store service (%1) the tool only feeds telemetry (feed); the "
                                           "other commands work on the store itself: give --store with the database "
                                           "owner's connection or the store's file.")
                                .arg(store.trimmed()),
                            QStringLiteral("failed-precondition"));
    if (store.isEmpty() && !qv::InstallationSettings::instance().storeUrl.isEmpty())
        throw qv::Error::of(QStringLiteral("The settings name a shared store (store.url), which consoles reach through "
                                           "the store service; the tool connects to the database as its owner: give "
                                           "--store with the owner's connection."),
                            QStringLiteral("failed-precondition"));
    const QString path = store.isEmpty() ? qv::InstallationSettings::instance().effectiveStorePath() : store;
    return openEmbeddedAdminStore(path);
}

} // namespace admin
