/*
 * Decides from the text of a store argument how the store is opened, takes passwords out of
 * connection strings for messages, and holds the default way to write a whole build, one write at
 * a time. openAdminStore() tests for PostgreSQL, then for the service's address, then for an empty
 * argument; what is left is a file path. In the default build, SeparateWrites keeps at most one
 * commit of documents running, and writeInOne() waits for the last one before it returns.
 */
#include "admin_store.h"
#include "tool_wait.h"

#include <qv/cloud/postgres/pg_opening.h>
#include <qv/settings.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace admin {

// Declared outside the unnamed namespace below, where it would name a different function and fail
// to link.
std::shared_ptr<AdminStore> openPostgresAdminStore(const QString &connection, bool telemetryLogin);

namespace {

// Waits up to ten minutes for one write of a build.
constexpr int kBuildWaitMs = 600000;

// The writes one by one, each in its own transaction; a commit of documents goes on while the next
// batch is made.
class SeparateWrites : public AdminStore::Writer
{
public:
    explicit SeparateWrites(AdminStore &store) : m_store(store), m_tree(store.realtime()), m_documents(store.documents()) {}

    void createCustomer(const QString &customer) override { take(m_store.createCustomer(customer), kBuildWaitMs); }
    void createUser(const NewUser &user) override { take(m_store.createUser(user), kBuildWaitMs); }
    void updateTree(const qv::RecordMap &pathsToValues) override { take(m_tree->update(pathsToValues), kBuildWaitMs); }
    void commit(const QList<qv::cloud::BatchOperation> &documents) override
    {
        // One batch must end before the next starts: commit(A) leaves A running, commit(B) waits
        // for A, and the closing finish() waits for B.
        finish();
        m_pending = m_documents->commit(documents);
    }
    void finish() { take(m_pending, kBuildWaitMs); }

private:
    AdminStore &m_store;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
    // Already resolved, so the first finish() has nothing to wait for.
    qv::VoidFuture m_pending = qv::VoidFuture::resolved(qv::Unit{});
};

} // namespace

void AdminStore::writeInOne(const std::function<void(Writer &)> &fill)
{
    SeparateWrites writer(*this);
    fill(writer);
    // Without this the last commit could still be running, its result unread, on return.
    writer.finish();
}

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
        // The text may hold the password, so none of it is echoed.
        if (!url.isValid())
            return QStringLiteral("(a connection URI that cannot be read)");
        url.setPassword(QString());
        // A URI can also carry the password as a query parameter, which setPassword() does not
        // touch.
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
    // "host=db password='a b' dbname=x" becomes "host=db password=(hidden) dbname=x".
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
    // An explicit file path skips this. With an empty argument and store.url set, the call is
    // refused instead of quietly opening the local file.
    if (store.isEmpty() && !qv::InstallationSettings::instance().storeUrl.isEmpty())
        throw qv::Error::of(QStringLiteral("The settings name a shared store (store.url), which consoles reach through "
                                           "the store service; the tool connects to the database as its owner: give "
                                           "--store with the owner's connection."),
                            QStringLiteral("failed-precondition"));
    const QString path = store.isEmpty() ? qv::InstallationSettings::instance().effectiveStorePath() : store;
    return openEmbeddedAdminStore(path);
}

} // namespace admin
