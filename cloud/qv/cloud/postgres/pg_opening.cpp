/*
 * Turns the installation's store settings into a connection string for libpq, and a failed opening
 * into a sentence the user can read. Whether a store is PostgreSQL at all is decided from the text
 * alone, without contacting a server. A password kept apart from the URL is merged in by taking
 * the URL to pieces and writing it again as a keyword string. The version check needs an open
 * connection, and its refusal is later recognised by its wording when the failure is explained.
 */
#include "qv/cloud/postgres/pg_opening.h"

#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_schema.h"

#include <qv/settings.h>

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QStringList>

namespace qv::cloud::postgres {

namespace {

QString quotedConnectionValue(const QString &value)
{
    // Backslashes are doubled before quotes are escaped; in the other order the backslash put
    // before a quote would be doubled too. The value a'b\c becomes 'a\'b\\c'.
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

} // namespace

bool isPostgresConnection(const QString &store)
{
    const QString text = store.trimmed();
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://")))
        return true;
    // A keyword string: "keyword=value" pairs whose first keyword is one libpq reads (a file name
    // such as "a=b.sqlite" stays a file).
    static const QRegularExpression keyword(
        QStringLiteral("^(host|hostaddr|port|dbname|user|password|passfile|service|sslmode|sslrootcert|sslcert|"
                       "sslkey|connect_timeout|application_name|options|target_session_attrs)\\s*="));
    // Only spaces may stand between the keyword and its equals sign: "host = db1" matches,
    // "hostname=db1" does not.
    return keyword.match(text).hasMatch();
}

QString storeConnection(const InstallationSettings &settings)
{
    if (settings.storePassword.isEmpty())
        return settings.storeUrl;
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(settings.storeUrl.toUtf8().constData(), &parseError);
    if (!options) {
        // libpq allocated the message, so libpq frees it; it may be null, which PQfreemem accepts.
        PQfreemem(parseError);
        return settings.storeUrl;
    }
    QStringList parts;
    bool hasPassword = false;
    for (const PQconninfoOption *o = options; o->keyword; ++o) {
        // Parsing fills in no defaults: an option the URL leaves out has a null value and stays
        // out of the result, so libpq still applies its own default when connecting.
        if (!o->val)
            continue;
        const QString keyword = QString::fromUtf8(o->keyword);
        hasPassword = hasPassword || (keyword == QLatin1String("password") && *o->val);
        parts << keyword + QLatin1Char('=') + quotedConnectionValue(QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    if (hasPassword)
        return settings.storeUrl;
    // An empty password in the URL is already among the parts; libpq keeps the last value of a
    // repeated keyword, so this one holds.
    parts << QStringLiteral("password=") + quotedConnectionValue(settings.storePassword);
    return parts.join(QLatin1Char(' '));
}

void requireServerVersion(PgConnection &db)
{
    if (db.serverMajorVersion() < kMinimumServerVersion)
        throw Error::of(QStringLiteral("The database server runs PostgreSQL %1; the store needs version %2 or later.")
                            .arg(db.serverMajorVersion())
                            .arg(kMinimumServerVersion),
                        QStringLiteral("failed-precondition"));
}

Error openingError(const Error &e)
{
    QString why;
    // Codes are tried first, then pieces of the English message, so rewording such a message where
    // it is thrown loses its explanation here.
    if (e.code == QLatin1String("invalid-argument"))
        why = QStringLiteral("o endereço do servidor (store.url) não pode ser lido");
    else if (e.code == QLatin1String("unavailable"))
        why = QStringLiteral("o servidor do banco de dados não pode ser alcançado; verifique o endereço (store.url) e a rede");
    else if (e.code == QLatin1String("permission-denied"))
        why = QStringLiteral("o servidor recusou as credenciais do console (usuário em store.url, senha em store.password)");
    else if (e.code == QLatin1String("not-found"))
        why = QStringLiteral("o banco de dados indicado em store.url não existe no servidor");
    else if (e.message.contains(QLatin1String("newer version")))
        why = QStringLiteral("o banco de dados foi preparado por uma versão mais nova deste programa; atualize o programa");
    else if (e.message.contains(QLatin1String("older version")))
        why = QStringLiteral("o banco de dados foi preparado por uma versão anterior deste programa; o administrador deve "
                             "atualizá-lo com quorvane-admin");
    else if (e.message.contains(QLatin1String("holds no store")))
        why = QStringLiteral("o banco de dados ainda não foi preparado; o administrador deve prepará-lo com quorvane-admin");
    else if (e.message.contains(QLatin1String("server runs PostgreSQL")))
        why = QStringLiteral("o servidor roda uma versão do PostgreSQL que o armazenamento não suporta");
    else
        why = QStringLiteral("o servidor respondeu com um erro");
    // Code and reason pass through unchanged, so isUnreachable answers the same for the new error.
    return Error::of(QStringLiteral("Não foi possível abrir o armazenamento compartilhado: %1. (%2)").arg(why, e.message),
                     e.code, e.reason);
}

} // namespace qv::cloud::postgres
