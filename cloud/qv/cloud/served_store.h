#pragma once

// A store as the store service serves it to many clients at once: the store's own clients bound to
// whoever a request comes from, and its user base (sign-in, sessions, mails). The service holds one
// per store it serves; each connection of a client names its session, and every read and write of
// that connection is judged by the store's rules for that session's user, as the console's own
// clients are on the embedded file.
//
// Both back ends provide it: the embedded file (a small office shares one machine's store) and
// PostgreSQL (the service's own database login; each request runs under the session's identity so
// that the database's row policies and rule functions judge it again).

#include "qv/cloud/auth.h"
#include "qv/cloud/document_database.h"
#include "qv/cloud/realtime_database.h"
#include "qv/cloud/telemetry_access.h"

#include <qv/async.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qv {
class InstallationSettings;
}

namespace qv::cloud {

// A signed-in session as the store made it: its user and the token the client keeps.
struct StoreSession
{
    AuthUser user;
    QString token;
};

// Whom a request comes from: the session a connection holds (all empty: nobody signed in).
struct SessionIdentity
{
    QString token;
    QString uid;
    QString email;
    bool signedIn() const { return !token.isEmpty(); }
};

// Read at each access: the connection's session may change between two requests.
using SessionIdentitySource = std::function<SessionIdentity()>;

// The user base of a store, as the service uses it for its clients. Answers with the same codes and
// texts as the console's authentication service (auth.h), which is built on it.
class SessionAuthority
{
public:
    virtual ~SessionAuthority() = default;

    // Checks the password and makes a session of that app for the user; ends `previousToken` when
    // one is given. A refused attempt is counted and committed on its own before the answer, so
    // that no client can take it back; too many failures of one e-mail address, or of one client
    // address (`clientAddress`, may be empty), within the policy's window give "too-many-requests".
    virtual Future<StoreSession> signIn(const QString &email, const QString &password, const QString &app,
                                        const QString &previousToken, const QString &clientAddress) = 0;
    // The user of a session that is still valid (its use is noted); none once it has ended (signed
    // out, password reset, account disabled, unused for too long).
    virtual Future<std::optional<AuthUser>> sessionUser(const QString &token, const QString &app) = 0;
    // For each session, in order: whether it is still valid (no use is noted). One read for all:
    // the service asks it about every connection about twice a second.
    struct SessionKey
    {
        QString token;
        QString app;
    };
    virtual Future<QList<bool>> sessionsAlive(const QList<SessionKey> &sessions) = 0;
    virtual VoidFuture signOut(const QStringList &tokens) = 0;
    virtual VoidFuture sendPasswordResetEmail(const QString &email) = 0;
    virtual VoidFuture sendSignInLinkToEmail(const QString &email, const QString &continueUrl) = 0;
};

// The writes of one served client that the store does at most once each (write_ids.h): each is
// the client's write of the same name, done in one transaction with the record of `writeId` for the
// session's account. An id the account's write already committed answers as that write did (done,
// or the transaction's answer) and writes nothing; a write of nobody signed in records no id.
// Made as a shared object (commitInOrder keeps it while its batches are under way).
class OnceWrites : public std::enable_shared_from_this<OnceWrites>
{
public:
    // A batch of commitInOrder: its write id and its writes.
    using IdentifiedBatch = std::pair<QString, QList<BatchOperation>>;
    // What commitInOrder did: the batches written before the first that failed, and its failure.
    struct InOrderOutcome
    {
        qsizetype committed = 0;
        std::optional<Error> failure;
    };

    virtual ~OnceWrites() = default;
    virtual VoidFuture commit(const QString &writeId, const QList<BatchOperation> &operations) = 0;
    // The batches in order, each as commit() with its own write id, one confirmed before the next is
    // written; none after the first that fails. Answered once every batch is written or one failed.
    // A store may write several of them in one transaction of its own, each batch still whole or
    // not at all: those it answers as written are confirmed. onCommitted, when given, hears in
    // order, on any thread, how many batches are confirmed so far (not necessarily after each one):
    // those stay written whatever happens to the rest.
    virtual Future<InOrderOutcome> commitInOrder(const QList<IdentifiedBatch> &batches,
                                                 std::function<void(qsizetype committed)> onCommitted = {});
    virtual VoidFuture set(const QString &writeId, const QString &path, const Value &value) = 0;
    virtual VoidFuture update(const QString &writeId, const RecordMap &pathsToValues) = 0;
    // Recorded only when it stored its answer; one whose handler left the node records nothing.
    virtual Future<TransactionResult> runTransaction(const QString &writeId, const QString &path,
                                                     TransactionHandler handler, TransactionCompanion alongside) = 0;
};

// The once-writes of a back end whose tree and document clients, made from the store and the
// identity, offer each write with its id (setOnce, updateOnce, runTransactionOnce, commitOnce).
template <class Tree, class Documents>
class OnceWritesOf : public OnceWrites
{
public:
    template <class Store, class Who>
    OnceWritesOf(const Store &store, const Who &who) : m_tree(store, who), m_documents(store, who)
    {
    }

    VoidFuture commit(const QString &writeId, const QList<BatchOperation> &operations) override
    {
        return m_documents.commitOnce(writeId, operations);
    }
    // The documents' own, where they offer one.
    Future<InOrderOutcome> commitInOrder(const QList<IdentifiedBatch> &batches,
                                         std::function<void(qsizetype committed)> onCommitted = {}) override
    {
        if constexpr (requires(Documents &d) { d.commitOnceInOrder(batches, onCommitted); })
            return m_documents.commitOnceInOrder(batches, std::move(onCommitted));
        else if constexpr (requires(Documents &d) { d.commitOnceInOrder(batches); })
            return m_documents.commitOnceInOrder(batches);
        else
            return OnceWrites::commitInOrder(batches, std::move(onCommitted));
    }
    VoidFuture set(const QString &writeId, const QString &path, const Value &value) override
    {
        return m_tree.setOnce(writeId, path, value);
    }
    VoidFuture update(const QString &writeId, const RecordMap &pathsToValues) override
    {
        return m_tree.updateOnce(writeId, pathsToValues);
    }
    Future<TransactionResult> runTransaction(const QString &writeId, const QString &path, TransactionHandler handler,
                                             TransactionCompanion alongside) override
    {
        return m_tree.runTransactionOnce(writeId, path, std::move(handler), std::move(alongside));
    }

private:
    Tree m_tree;
    Documents m_documents;
};

class ServedStore
{
public:
    virtual ~ServedStore() = default;

    // Opens the store the settings name (store.path, or store.url for PostgreSQL with the service's
    // own login); fails as the console's opening does (unreachable, refused, wrong version).
    static Future<std::shared_ptr<ServedStore>> open(const InstallationSettings &settings);

    // Clients whose every access is judged for the identity the source gives at that moment
    // (nobody signed in: everything but what the rules leave open is refused).
    virtual std::shared_ptr<DocumentDatabase> documents(SessionIdentitySource who) = 0;
    virtual std::shared_ptr<RealtimeDatabase> tree(SessionIdentitySource who) = 0;
    // The same clients' writes, each done at most once by its write id.
    virtual std::shared_ptr<OnceWrites> onceWrites(SessionIdentitySource who) = 0;
    virtual SessionAuthority &authority() = 0;
    // Whether the store reaches its database server (always, for the embedded file): the current
    // state at once, then each change, on ctx's thread.
    virtual StreamSubscription connectionStates(QObject *ctx, std::function<void(bool connected)> onChange) = 0;
    // Ends the store's worker; later requests fail with "unavailable".
    virtual void close() = 0;

    // Telemetry feeders (telemetry_access.h). The grant of a key: its hash and its customers; a
    // wrong or withdrawn key is refused (telemetry::keyRefused) and counted against the client
    // address, which the auth policy's failed sign-in limit then bounds as it bounds sign-ins
    // ("too-many-requests").
    virtual Future<TelemetryGrant> telemetrySignIn(const QString &key, const QString &clientAddress) = 0;
    // For each key hash, in order: whether its key is still there. One read for all: the service
    // asks it about every telemetry connection about twice a second.
    virtual Future<QList<bool>> telemetryKeysAlive(const QStringList &keyHashes) = 0;
    // The reads and writes of the grant's feeder (their paths checked by the caller first).
    virtual std::shared_ptr<TelemetryClient> telemetry(const TelemetryGrant &grant) = 0;
};

} // namespace qv::cloud
