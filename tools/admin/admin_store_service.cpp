/*
 * Opens a remote store service with a telemetry key and presents it as an AdminStore that can only
 * feed telemetry. openServiceAdminStore reads the key, sets it on a connection, starts that
 * connection and blocks until the service answers with the key's customers or a refusal; only an
 * accepted key yields a store. The store's document view, realtime view and report writes share
 * that one connection. Administrative operations fail at once without sending a request. A feeder
 * first asks telemetryStore for its customer, which is checked against the list the service gave.
 */
#include "admin_store.h"
#include "tool_wait.h"

#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>

#include <QCborArray>
#include <QFile>
#include <QMutex>

namespace admin {

namespace {

namespace remote = qv::cloud::remote;
namespace telemetry = qv::cloud::telemetry;
using qv::cloud::QuerySnapshot;

// How long the tool waits for the service to connect and take the key (milliseconds).
constexpr int kConnectWaitMs = 30000;

qv::Error notThroughTheService(const QString &what)
{
    return qv::Error::of(QStringLiteral("Through the store service the tool only feeds telemetry; %1 is done on the "
                                        "store itself (--store with the database owner's connection or the store's "
                                        "file).")
                             .arg(what),
                         QStringLiteral("failed-precondition"));
}

// The refusal travels in the returned future instead of being thrown, so a caller meets it where
// it would meet any failed store operation. T cannot be deduced from the argument, so each call
// has to name it.
template<class T>
qv::Future<T> refused(const QString &what)
{
    return qv::Future<T>::failed(notThroughTheService(what));
}

// The feeder's view of the store service: the key's connection, whose reads the service judges for
// the key and whose one write is the feeder's (protocol.h, op::kTelemetryWrite).
class ServiceAdminStore : public AdminStore
{
public:
    // Members are initialised in the order they are declared, not the order written here.
    // m_connection must stay declared before m_documents and m_tree, which are built from the
    // member because the parameter has already been moved from.
    ServiceAdminStore(std::shared_ptr<remote::RemoteConnection> connection, QStringList customers)
        : m_connection(std::move(connection)), m_customers(std::move(customers)),
          m_documents(std::make_shared<remote::RemoteDocumentDatabase>(m_connection)),
          m_tree(std::make_shared<remote::RemoteRealtimeDatabase>(m_connection))
    {
    }

    Backend backend() const override { return Backend::Service; }
    QString name() const override { return m_connection->url(); }
    std::shared_ptr<qv::cloud::RealtimeDatabase> realtime() override { return m_tree; }
    std::shared_ptr<qv::cloud::DocumentDatabase> documents() override { return m_documents; }

    qv::VoidFuture createCustomer(const QString &) override { return refused<qv::Unit>(QStringLiteral("create-customer")); }
    qv::Future<QString> createUser(const NewUser &) override { return refused<QString>(QStringLiteral("create-user")); }
    qv::Future<QList<UserSummary>> listUsers(const QString &) override
    {
        return refused<QList<UserSummary>>(QStringLiteral("list-users"));
    }
    qv::Future<AcceptedInvitation> acceptInvitation(const QString &, const QString &) override
    {
        return refused<AcceptedInvitation>(QStringLiteral("accept-invitation"));
    }
    qv::VoidFuture resetPassword(const QString &, const QString &) override
    {
        return refused<qv::Unit>(QStringLiteral("reset-password"));
    }
    // The name put in the message need not match the method: this one and closeClientLogins both
    // report provision, and the three key operations all report telemetry-key.
    qv::Future<QString> summary() override { return refused<QString>(QStringLiteral("provision")); }
    qv::VoidFuture setRolePassword(const QString &, const QString &) override
    {
        return refused<qv::Unit>(QStringLiteral("set-role-password"));
    }
    qv::Future<QStringList> closeClientLogins() override { return refused<QStringList>(QStringLiteral("provision")); }
    qv::Future<QStringList> telemetryCustomers(const std::optional<QStringList> &) override
    {
        return refused<QStringList>(QStringLiteral("telemetry-customers"));
    }
    qv::Future<telemetry::NewKey> addTelemetryKey(const QStringList &) override
    {
        return refused<telemetry::NewKey>(QStringLiteral("telemetry-key"));
    }
    qv::Future<bool> revokeTelemetryKey(const QString &) override { return refused<bool>(QStringLiteral("telemetry-key")); }
    qv::Future<QList<telemetry::KeyInfo>> telemetryKeys() override
    {
        return refused<QList<telemetry::KeyInfo>>(QStringLiteral("telemetry-key"));
    }
    qv::Future<int> deliverMail(const QString &) override { return refused<int>(QStringLiteral("deliver-mail")); }

    // Throws where the refusals above return a failed future, so the call belongs inside a try, as
    // in runFeed. The match is exact and case-sensitive: a key made for demo does not serve Demo,
    // and an empty list serves no customer.
    std::shared_ptr<AdminStore> telemetryStore(const QString &customer) override
    {
        // Both values go into one arg call, which fills the places in a single pass, so a percent
        // sign inside a customer's key is not taken for another place to fill.
        if (!m_customers.contains(customer))
            throw qv::Error::of(QStringLiteral("The telemetry key is not made for the customer %1 (it is for %2). The "
                                               "store's owner makes one with: quorvane-admin telemetry-key %1")
                                    .arg(customer, m_customers.join(QStringLiteral(", "))),
                                QStringLiteral("failed-precondition"));
        // The feeder gets this same object and connection, not a second login. This works only
        // while a shared_ptr owns the store, which make_shared in openServiceAdminStore ensures.
        return shared_from_this();
    }

    qv::Future<std::optional<QuerySnapshot>> writeReports(const QList<qv::cloud::BatchOperation> &ops,
                                                          const qv::RecordMap &summaries,
                                                          const qv::cloud::DocumentQuery &query,
                                                          const QuerySnapshot &known) override
    {
        // One write id for the write: sent again by the feeder after a lost answer, it is new (the
        // reports' documents have fixed ids, so writing them twice stores the same).
        const QCborMap args{{QStringLiteral("wid"), remote::newWriteId()},
                            {QStringLiteral("ops"), remote::encodeWrites(ops)},
                            {QStringLiteral("summaries"), remote::encodeMap(summaries)},
                            {QStringLiteral("fences"), remote::encodeQuery(query)},
                            {QStringLiteral("known"), remote::encodeDocuments(known)}};
        // The result has two meanings: no value says the service wrote the reports, and a snapshot
        // says it did not report them written and sent the fence documents instead. An answer that
        // is not a map, or has no boolean under written, counts as not written, since toMap and
        // toBool then give an empty map and false.
        return m_connection->request(remote::op::kTelemetryWrite, args)
            .map([](const QCborValue &answer) -> std::optional<QuerySnapshot> {
                const QCborMap map = answer.toMap();
                if (map.value(QLatin1StringView("written")).toBool())
                    return std::nullopt;
                return remote::decodeDocuments(map.value(QLatin1StringView("fences")));
            });
    }

private:
    std::shared_ptr<remote::RemoteConnection> m_connection;
    // The customers the service named when it took the key; the list is not refreshed during the
    // store's life.
    QStringList m_customers;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
};

// Each failure throws invalid-argument, so the caller never receives an empty key.
QString readKey(const QString &keyFile)
{
    if (keyFile.isEmpty())
        throw qv::Error::of(QStringLiteral("Feeding through the store service takes a telemetry key: name its file "
                                           "with --key-file or the setting telemetry.keyFile."),
                            QStringLiteral("invalid-argument"));
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw qv::Error::of(QStringLiteral("The telemetry key file %1 cannot be read: %2").arg(keyFile, file.errorString()),
                            QStringLiteral("invalid-argument"));
    // Only the first line counts, without its surrounding spaces and line end: a file holding "abc
    // " and then a second line of notes gives "abc". A blank first line is an error even if a key
    // follows below it.
    const QString key = QString::fromUtf8(file.readLine()).trimmed();
    if (key.isEmpty())
        throw qv::Error::of(QStringLiteral("The telemetry key file %1 holds no key.").arg(keyFile),
                            QStringLiteral("invalid-argument"));
    return key;
}

} // namespace

std::shared_ptr<AdminStore> openServiceAdminStore(const QString &url, const QString &caFile, const QString &keyFile)
{
    // Read first, so that a missing or empty key file is reported before a connection is opened.
    const QString key = readKey(keyFile);
    remote::ConnectionOptions options;
    options.url = url.trimmed();
    options.caFile = caFile;
    auto connection = remote::RemoteConnection::open(options);
    // The service's first answer to the key: its customers, or its refusal.
    struct FirstAnswer
    {
        QMutex mutex;
        bool given = false;
        qv::Promise<QStringList> promise;
    };
    // Shared with the callback, because the connection may still hold it after this function has
    // thrown on a timeout; a late answer must find the mutex and promise alive.
    auto first = std::make_shared<FirstAnswer>();
    const qv::Future<QStringList> answer = first->promise.future();
    // Set before start, so the key is in place when the connection begins and its first answer has
    // a receiver. A null customers pointer is taken to mean that refusal points to an error.
    connection->setTelemetryKey(key, [first](const QStringList *customers, const qv::Error *refusal) {
        QMutexLocker lock(&first->mutex);
        // exchange returns the old value: the first call sees false and settles the promise, a
        // second sees true and leaves. The first answer therefore stands, and the promise is
        // settled once.
        if (std::exchange(first->given, true))
            return;
        if (customers)
            first->promise.resolve(*customers);
        else
            first->promise.reject(*refusal);
    });
    connection->start();
    QStringList customers;
    try {
        customers = take(answer, kConnectWaitMs);
    } catch (const qv::Error &e) {
        // The code decides the wording only: deadline-exceeded reads as no answer in time,
        // anything else as a refusal with its own message. The code and reason are passed on
        // unchanged for the caller.
        const bool late = e.code == QLatin1String("deadline-exceeded");
        throw qv::Error::of(QStringLiteral("The store service %1 %2")
                                .arg(options.url, late ? QStringLiteral("did not take the telemetry key in time (it may "
                                                                        "not be reachable).")
                                                       : QStringLiteral("refused the telemetry key: ") + e.message),
                            e.code, e.reason);
    }
    return std::make_shared<ServiceAdminStore>(connection, customers);
}

} // namespace admin
