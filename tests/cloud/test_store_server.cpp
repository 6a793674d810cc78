// The store service as a process of its own, spoken to by a raw client of the protocol: sessions,
// the store's rules per session, listeners, sessions ended elsewhere, bad frames and clients that
// misbehave. Each case runs against both back ends.

#include "cloud/auth_backend.h"
#include "cloud/raw_protocol_client.h"
#include "cloud/server_process.h"
#include "support/other_process.h"
#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/remote/protocol.h>

#include <server_connection.h>

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace qv;
using namespace qv::cloud;
using namespace qv::cloud::remote;
using qvtest::AuthBackend;
using qvtest::Backend;
using qvtest::RawClient;
using qvtest::ServerProcess;
using qvtest::waitUntil;

const QString kPasswordA = QStringLiteral("segredo-1");

QCborMap treeQuery(const QString &path)
{
    RealtimeQuery q;
    q.path = path;
    return QCborMap{{QStringLiteral("q"), encodeTreeQuery(q)}};
}

// A write id of its own for every write (the service answers a write id it has seen with that write's answer).
QString newWriteId()
{
    static int next = 0;
    return QStringLiteral("w%1").arg(++next);
}

QCborMap treeSet(const QString &path, const Value &value)
{
    return QCborMap{{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("path"), path}, {QStringLiteral("value"), encodeValue(value)}};
}

QCborMap docSet(const QString &path, const RecordMap &data)
{
    BatchOperation w;
    w.path = path;
    w.data = data;
    w.merge = false;
    return QCborMap{{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites({w})}};
}

Value treeValue(const QCborValue &snapshot)
{
    return decodeSnapshot(snapshot).value;
}

// A client that stops reading: its socket lives on a thread of its own, which is kept busy once it
// has sent its frames, so nothing the service sends it is read (nor answered: no pong either).
class StuckClient
{
public:
    // receiveBufferBytes: when above 0, the system keeps at most about that much of what comes
    // unread for this client (its socket's receive buffer, fixed), so that a service that goes on
    // sending fills the buffers between them soon; else they take as much as the system grows them to.
    StuckClient(const ServerProcess &server, const QString &token, const QList<QByteArray> &frames,
                int receiveBufferBytes = 0)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_client = std::make_unique<RawClient>(server);
                m_client->hello(token);
                if (receiveBufferBytes > 0)
                    fixReceiveBuffer(m_client->socket(), receiveBufferBytes);
            },
            Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
            &m_context,
            [this, frames] {
                for (const QByteArray &frame : frames)
                    m_client->socket().sendBinaryMessage(frame);
                m_client->socket().flush();
                m_release.acquire();
            },
            Qt::QueuedConnection);
    }
    ~StuckClient()
    {
        if (!m_released)
            m_release.release();
        QMetaObject::invokeMethod(&m_context, [this] { m_client.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Lets the client read again.
    void release()
    {
        m_released = true;
        m_release.release();
    }
    // What the client has heard so far, read on its own thread.
    QList<Frame> frames(Frame::Kind kind, quint64 id) const
    {
        QList<Frame> out;
        QMetaObject::invokeMethod(
            const_cast<QObject *>(&m_context), [&] { out = m_client->frames(kind, id); }, Qt::BlockingQueuedConnection);
        return out;
    }
    bool closed() const
    {
        bool out = false;
        QMetaObject::invokeMethod(
            const_cast<QObject *>(&m_context), [&] { out = m_client->closed(); }, Qt::BlockingQueuedConnection);
        return out;
    }

private:
    // The socket's descriptor is not reachable through QWebSocket: it is the one of this process
    // whose local and remote ports are the socket's.
    static void fixReceiveBuffer(const QWebSocket &socket, int bytes)
    {
        const auto portOf = [](const sockaddr_storage &address) {
            if (address.ss_family == AF_INET)
                return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
            if (address.ss_family == AF_INET6)
                return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
            return quint16(0);
        };
        int fixed = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            sockaddr_storage local{};
            sockaddr_storage remote{};
            socklen_t localSize = sizeof local;
            socklen_t remoteSize = sizeof remote;
            if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
                || ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0
                || portOf(local) != socket.localPort() || portOf(remote) != socket.peerPort())
                continue;
            ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
            ++fixed;
        }
        EXPECT_EQ(fixed, 1) << "no socket of the client's ports";
    }

    QThread m_thread;
    QObject m_context;
    QSemaphore m_release;
    bool m_released = false;
    std::unique_ptr<RawClient> m_client;
};

class StoreServer : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<AuthBackend>(GetParam());
        m_uidA = m_backend->createUser(QStringLiteral("ana@b1.com"), kPasswordA, QStringLiteral("Ana"), 0);
        // The customer's parameters, as creating the customer writes them on the embedded store.
        if (GetParam() == Backend::Postgres) {
            m_backend->owner().exec(
                QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ('customer/b1/info/evDisp', 'b1', 2, '0')"));
        }
        InstallationSettings s;
        m_backend->configure(s);
        m_store = s.storeUrl.isEmpty() ? s.storePath : s.storeUrl;
    }
    void TearDown() override
    {
        m_server.reset();
        m_backend.reset();
    }

    ServerProcess &startServer(const QJsonObject &settings = {})
    {
        m_server = std::make_unique<ServerProcess>(m_store, settings);
        return *m_server;
    }

    // What the store holds at the path, read with the owner's access beside the service.
    Value stored(const QString &path)
    {
        if (GetParam() == Backend::Embedded)
            return qvtest::await(m_backend->embeddedStore()->adminRealtimeDatabase()->ref(path).get()).value;
        // A leaf by its kind (1 bool, 2 integer, 4 text); a node with leaves below as a marker text.
        const auto leaf = m_backend->owner().exec(QStringLiteral("SELECT kind, value FROM qv.tree_nodes WHERE path = $1"), {path});
        if (leaf.rows() == 1) {
            const QString text = leaf.text(0, 1);
            switch (leaf.integer(0, 0)) {
            case 1: return Value(text == QLatin1String("true"));
            case 2: return Value(text.toLongLong());
            default: return Value(text);
            }
        }
        const auto below = m_backend->owner().exec(QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE path LIKE $1 || '/%'"), {path});
        return below.integer(0, 0) > 0 ? Value(QStringLiteral("(a node)")) : Value();
    }

    // A node of about 1 MB below the customer, written with the owner's access.
    void seedLargeNode(const QString &path)
    {
        const QString text(20000, QLatin1Char('x'));
        if (GetParam() == Backend::Embedded) {
            RecordMap big;
            for (int i = 0; i < 50; ++i)
                big.insert(QStringLiteral("k%1").arg(i), text);
            qvtest::await(m_backend->embeddedStore()->adminRealtimeDatabase()->set(path, big));
            return;
        }
        m_backend->owner().transaction([&] {
            for (int i = 0; i < 50; ++i) {
                m_backend->owner().exec(
                    QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, 'b1', 4, $2)"),
                    {QStringLiteral("%1/k%2").arg(path).arg(i), text});
            }
        });
    }

    // Holds every write of the tree (and, on PostgreSQL, every read too) until releaseTree(), as
    // another program's transaction would.
    void holdTree()
    {
        if (GetParam() == Backend::Embedded) {
            ASSERT_EQ(sqlite3_open(m_backend->storePath().toUtf8().constData(), &m_holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(m_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            return;
        }
        m_backend->owner().exec(QStringLiteral("BEGIN"));
        m_backend->owner().exec(QStringLiteral("LOCK TABLE qv.tree_nodes IN ACCESS EXCLUSIVE MODE"));
    }
    void releaseTree()
    {
        if (GetParam() == Backend::Embedded) {
            sqlite3_exec(m_holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_holder);
            m_holder = nullptr;
            return;
        }
        m_backend->owner().exec(QStringLiteral("ROLLBACK"));
    }

    std::unique_ptr<AuthBackend> m_backend;
    sqlite3 *m_holder = nullptr;
    std::unique_ptr<ServerProcess> m_server;
    QString m_store;
    QString m_uidA;
};

TEST_P(StoreServer, HelloOfAnotherVersionIsRefusedAndTheConnectionClosed)
{
    ServerProcess &server = startServer();
    RawClient client(server);
    const Error e = client.refusal(op::kHello, {{QStringLiteral("protocol"), kProtocolVersion + 1},
                                                {QStringLiteral("app"), kDefaultAppName}});
    EXPECT_EQ(e.code, QStringLiteral("failed-precondition"));
    EXPECT_EQ(e.reason, QStringLiteral("protocol-version"));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(client.closeCode(), 1002);

    RawClient next(server);
    EXPECT_EQ(next.hello().toMap().value(QLatin1StringView("protocol")).toInteger(), kProtocolVersion);
}

// A client of the current protocol hears a tree or query listener's first result whole and then
// only what changed; one of the protocol before hears every result whole. Both make the same
// results of them.
TEST_P(StoreServer, ListenersHearChangesAndAClientOfTheProtocolBeforeWholeResults)
{
    ServerProcess &server = startServer();
    RawClient current(server), older(server), writer(server);
    current.hello();
    const QString token = current.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    EXPECT_EQ(older.hello(token, kListenerChangesSince - 1).toMap().value(QLatin1StringView("protocol")).toInteger(),
              kListenerChangesSince - 1);
    writer.hello(token);
    const QString node = QStringLiteral("customer/b1/many");
    RecordMap children;
    for (int i = 0; i < 100; ++i)
        children.insert(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), Value(RecordMap{{"at", i}, {"name", QString(40, 'n')}}));
    writer.result(op::kTreeSet, treeSet(node, children));

    const quint64 sub = current.send(op::kTreeListen, treeQuery(node));
    const quint64 oldSub = older.send(op::kTreeListen, treeQuery(node));
    ASSERT_TRUE(current.waitFor(Frame::Kind::Push, sub));
    ASSERT_TRUE(older.waitFor(Frame::Kind::Push, oldSub));

    writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/m042/at"), 4200));
    writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/m007"), Value()));
    children.insert(QStringLiteral("m042"), Value(RecordMap{{"at", 4200}, {"name", QString(40, 'n')}}));
    children.remove(QStringLiteral("m007"));
    const auto heardAll = [&](const QCborValue &d) { return treeValue(d) == Value(children); };
    ASSERT_TRUE(current.waitUntilPush(sub, heardAll));
    ASSERT_TRUE(older.waitUntilPush(oldSub, heardAll));
    const QList<qsizetype> bytes = current.pushBytes(sub);
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(current.changesHeard(sub), bytes.size() - 1);
    for (qsizetype i = 1; i < bytes.size(); ++i)
        EXPECT_LT(bytes.at(i) * 20, bytes.first()) << "push " << i << " of " << bytes.at(i) << " bytes";
    EXPECT_EQ(older.changesHeard(oldSub), 0);
    for (const qsizetype b : older.pushBytes(oldSub))
        EXPECT_GT(b * 2, bytes.first());

    // A query's answer of many records: a record added is heard as that record.
    QList<BatchOperation> records;
    for (int i = 0; i < 60; ++i) {
        BatchOperation w;
        w.path = QStringLiteral("customerData/b1/logData/r%1").arg(i, 3, 10, QLatin1Char('0'));
        w.data = RecordMap{{"TL", "m1"}, {"DT", i}, {"HM", 1000.5}};
        records << w;
    }
    writer.result(op::kDocCommit, {{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites(records)}});
    DocumentQuery log;
    log.collectionPath = QStringLiteral("customerData/b1/logData");
    const quint64 querySub = current.send(op::kDocListenQuery, {{QStringLiteral("q"), encodeQuery(log)}});
    const quint64 oldQuerySub = older.send(op::kDocListenQuery, {{QStringLiteral("q"), encodeQuery(log)}});
    ASSERT_TRUE(current.waitFor(Frame::Kind::Push, querySub));
    ASSERT_TRUE(older.waitFor(Frame::Kind::Push, oldQuerySub));
    writer.result(op::kDocCommit, docSet(QStringLiteral("customerData/b1/logData/r500"), {{"TL", "m1"}, {"DT", 500}}));
    const auto heldNew = [](const QCborValue &d) {
        const QuerySnapshot s = decodeDocuments(d);
        return s.docs.size() == 61 && s.docs.last().id == QStringLiteral("r500")
               && s.docs.last().data.value(QStringLiteral("DT")) == Value(500);
    };
    ASSERT_TRUE(current.waitUntilPush(querySub, heldNew));
    ASSERT_TRUE(older.waitUntilPush(oldQuerySub, heldNew));
    const QList<qsizetype> queryBytes = current.pushBytes(querySub);
    ASSERT_EQ(queryBytes.size(), 2);
    EXPECT_EQ(current.changesHeard(querySub), 1);
    EXPECT_LT(queryBytes.at(1) * 20, queryBytes.at(0));
    EXPECT_EQ(older.changesHeard(oldQuerySub), 0);

    const Error tooOld = RawClient(server).refusal(op::kHello, {{QStringLiteral("protocol"), kOldestProtocolVersion - 1},
                                                               {QStringLiteral("app"), kDefaultAppName}});
    EXPECT_EQ(tooOld.reason, QStringLiteral("protocol-version"));
}

TEST_P(StoreServer, WithoutASessionOnlyHelloSignInAndMailsAreServed)
{
    ServerProcess &server = startServer();
    RawClient client(server);
    const QCborMap hello = client.hello().toMap();
    EXPECT_TRUE(hello.value(QLatin1StringView("user")).isNull());
    EXPECT_TRUE(hello.value(QLatin1StringView("connected")).toBool());

    const std::pair<QLatin1StringView, QCborMap> refused[] = {
        {op::kDocGet, {{QStringLiteral("path"), QStringLiteral("customerData/b1/logData/x")}}},
        {op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info"))},
        {op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info"))},
        {op::kTreeSet, treeSet(QStringLiteral("customer/b1/info/evDisp"), 5)},
        {op::kDocCommit, docSet(QStringLiteral("customerData/b1/logData/x"), {{QStringLiteral("TL"), 1}})},
        {op::kSignOut, {}},
    };
    for (const auto &[operation, args] : refused) {
        SCOPED_TRACE(QString(operation).toStdString());
        const Error e = client.refusal(operation, args);
        EXPECT_EQ(e.code, QStringLiteral("permission-denied"));
        EXPECT_EQ(e.message, kPermissionDeniedMessage);
    }
    EXPECT_EQ(stored(QStringLiteral("customer/b1/info/evDisp")), Value(0));

    EXPECT_TRUE(client.result(op::kResetMail, {{QStringLiteral("email"), QStringLiteral("ana@b1.com")}}).isNull());
    EXPECT_EQ(client.refusal(op::kSignIn, {{QStringLiteral("email"), QStringLiteral("ana@b1.com")},
                                           {QStringLiteral("password"), QStringLiteral("errada-1")}})
                  .code,
              QStringLiteral("wrong-password"));
    EXPECT_FALSE(client.signIn(QStringLiteral("ana@b1.com"), kPasswordA).isEmpty());
    EXPECT_EQ(treeValue(client.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
}

TEST_P(StoreServer, ASignedInUserReadsAndWritesOnlyTheirCustomer)
{
    ServerProcess &server = startServer();
    RawClient client(server);
    client.hello();
    const QString token = client.signIn(QStringLiteral("ana@b1.com"), kPasswordA);

    EXPECT_TRUE(client.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/family/k"), RecordMap{{"active", true}})).isNull());
    EXPECT_EQ(stored(QStringLiteral("customer/b1/family/k/active")), Value(true));
    EXPECT_TRUE(client.result(op::kDocCommit, docSet(QStringLiteral("customerData/b1/logData/n"), {{"TL", 1.0}})).isNull());
    const DocumentSnapshot doc = decodeDocument(
        client.result(op::kDocGet, {{QStringLiteral("path"), QStringLiteral("customerData/b1/logData/n")}}));
    EXPECT_TRUE(doc.exists);
    // A double stays a double on the way in and out.
    EXPECT_EQ(doc.data.value(QStringLiteral("TL")), Value(1.0));

    const std::pair<QLatin1StringView, QCborMap> refused[] = {
        {op::kTreeGet, treeQuery(QStringLiteral("customer/b2/info"))},
        {op::kTreeSet, treeSet(QStringLiteral("customer/b2/family/k"), 1)},
        {op::kDocCommit, docSet(QStringLiteral("customerData/b2/logData/y"), {{"TL", "z"}})},
        {op::kDocGet, {{QStringLiteral("path"), QStringLiteral("customerData/b2/logData/y")}}},
    };
    for (const auto &[operation, args] : refused) {
        SCOPED_TRACE(QString(operation).toStdString());
        EXPECT_EQ(client.refusal(operation, args).code, QStringLiteral("permission-denied"));
    }
    EXPECT_TRUE(stored(QStringLiteral("customer/b2/family")).isNull());

    // Another connection resumes the session by its token.
    RawClient again(server);
    const QCborMap hello = again.hello(token).toMap();
    EXPECT_EQ(decodeUser(hello.value(QLatin1StringView("user")))->uid, m_uidA);
    EXPECT_EQ(treeValue(again.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/family/k/active")))), Value(true));
}

// A transaction's compare-and-set stores its value (and what goes with it) only over exactly the
// value expected; a write sent again with its write id is not done twice.
TEST_P(StoreServer, ASwapStoresOnlyOverTheExpectedValueAndAWriteSentAgainIsDoneOnce)
{
    ServerProcess &server = startServer();
    RawClient client(server);
    client.hello();
    client.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    const QString node = QStringLiteral("customer/b1/info/evDisp");
    const auto swap = [&](const QString &wid, const Value &expect, const Value &value) {
        return client
            .result(op::kTreeSwap, {{QStringLiteral("wid"), wid},
                                    {QStringLiteral("path"), node},
                                    {QStringLiteral("expect"), encodeValue(expect)},
                                    {QStringLiteral("value"), encodeValue(value)},
                                    {QStringLiteral("also"), encodeMap(RecordMap{{"customer/b1/family/mirror", value}})}})
            .toMap();
    };

    // 0.0 is not the integer 0 the node holds.
    QCborMap answer = swap(QStringLiteral("s1"), Value(0.0), Value(1));
    EXPECT_FALSE(answer.value(QLatin1StringView("committed")).toBool());
    EXPECT_EQ(treeValue(answer.value(QLatin1StringView("snap"))), Value(0));
    EXPECT_TRUE(stored(QStringLiteral("customer/b1/family/mirror")).isNull());

    answer = swap(QStringLiteral("s2"), Value(0), Value(1));
    EXPECT_TRUE(answer.value(QLatin1StringView("committed")).toBool());
    EXPECT_EQ(stored(node), Value(1));
    EXPECT_EQ(stored(QStringLiteral("customer/b1/family/mirror")), Value(1));

    // The same write again (its answer lost, say) gets the same answer and changes nothing; another
    // connection of the same account sending it counts too.
    RawClient again(server);
    again.hello(client.signIn(QStringLiteral("ana@b1.com"), kPasswordA));
    const QCborMap replay = again
                                .result(op::kTreeSwap, {{QStringLiteral("wid"), QStringLiteral("s2")},
                                                        {QStringLiteral("path"), node},
                                                        {QStringLiteral("expect"), encodeValue(Value(0))},
                                                        {QStringLiteral("value"), encodeValue(Value(1))}})
                                .toMap();
    EXPECT_TRUE(replay.value(QLatin1StringView("committed")).toBool());
    // A new write over a value that is no longer there is not committed.
    answer = swap(QStringLiteral("s3"), Value(0), Value(2));
    EXPECT_FALSE(answer.value(QLatin1StringView("committed")).toBool());
    EXPECT_EQ(treeValue(answer.value(QLatin1StringView("snap"))), Value(1));
    EXPECT_EQ(stored(node), Value(1));
}

TEST_P(StoreServer, ListenersHearWritesOfAnotherConnection)
{
    ServerProcess &server = startServer();
    RawClient listener(server), writer(server);
    listener.hello();
    const QString token = listener.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    writer.hello(token);

    const quint64 treeSub = listener.send(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
    const quint64 docSub = listener.send(op::kDocListen, {{QStringLiteral("path"), QStringLiteral("customerData/b1/logData/n")}});
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, treeSub));
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, docSub));
    EXPECT_EQ(listener.answer(treeSub)->kind, Frame::Kind::Reply);
    EXPECT_EQ(treeValue(listener.frames(Frame::Kind::Push, treeSub).first().body)[QStringLiteral("evDisp")], Value(0));
    EXPECT_FALSE(decodeDocument(listener.frames(Frame::Kind::Push, docSub).first().body).exists);

    writer.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/info/evDisp"), 2));
    writer.result(op::kDocCommit, docSet(QStringLiteral("customerData/b1/logData/n"), {{"TL", "n"}}));
    ASSERT_TRUE(listener.waitUntilPush(treeSub, [](const QCborValue &d) { return treeValue(d)[QStringLiteral("evDisp")] == Value(2); }));
    ASSERT_TRUE(listener.waitUntilPush(docSub, [](const QCborValue &d) { return decodeDocument(d).exists; }));

    // After unlisten nothing more comes for that listener.
    listener.result(op::kUnlisten, {{QStringLiteral("sub"), qint64(treeSub)}});
    const qsizetype heard = listener.frames(Frame::Kind::Push, treeSub).size();
    writer.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/info/evDisp"), 3));
    writer.result(op::kDocCommit, docSet(QStringLiteral("customerData/b1/logData/n"), {{"TL", "m"}}));
    ASSERT_TRUE(listener.waitUntilPush(docSub, [](const QCborValue &d) {
        return decodeDocument(d).data.value(QStringLiteral("TL")) == Value(QStringLiteral("m"));
    }));
    EXPECT_EQ(listener.frames(Frame::Kind::Push, treeSub).size(), heard);
}

// A burst of changes to a listened node and to a listened query: each listener is pushed its
// latest value once a window (server.pushWindowMs) after its last push, not once per change; the
// values it hears come in the order they were written and end with the last one, as a fresh read
// gives it; and a change after a quiet spell is heard with no further change to bring it.
TEST_P(StoreServer, ABurstOfChangesIsHeardInFewPushesInOrderEndingWithTheLastValue)
{
    const int window = 300;
    ServerProcess &server = startServer({{QStringLiteral("pushWindowMs"), window},
                                         {QStringLiteral("maxMessagesPerSecond"), 100000}});
    RawClient listener(server), writer(server);
    listener.hello();
    const QString token = listener.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    writer.hello(token);
    const QString node = QStringLiteral("customer/b1/burst");
    const QString doc = QStringLiteral("customerData/b1/logData/burst");
    writer.result(op::kTreeSet, treeSet(node, RecordMap{{"n", 0}, {"other", "x"}}));
    writer.result(op::kDocCommit, docSet(doc, {{"TL", "burst"}, {"DT", 0}}));
    DocumentQuery log;
    log.collectionPath = QStringLiteral("customerData/b1/logData");
    log.filters.append({QStringLiteral("TL"), FieldFilter::Op::Equal, Value(QStringLiteral("burst"))});
    const QCborMap query{{QStringLiteral("q"), encodeQuery(log)}};

    const quint64 treeSub = listener.send(op::kTreeListen, treeQuery(node));
    const quint64 querySub = listener.send(op::kDocListenQuery, query);
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, treeSub));
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, querySub));
    const auto treeN = [](const QCborValue &d) { return treeValue(d)[QStringLiteral("n")].toInt(-1); };
    const auto queryDt = [](const QCborValue &d) {
        const QuerySnapshot s = decodeDocuments(d);
        return s.docs.size() == 1 ? s.docs.first().data.value(QStringLiteral("DT")).toInt(-1) : -1;
    };
    // The listeners heard one value each so far; each heard value of the burst is counted.
    ASSERT_EQ(listener.frames(Frame::Kind::Push, treeSub).size(), 1);
    ASSERT_EQ(listener.frames(Frame::Kind::Push, querySub).size(), 1);

    const int writes = 40;
    QElapsedTimer burst;
    burst.start();
    for (int i = 1; i <= writes; ++i) {
        writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/n"), i));
        writer.result(op::kDocCommit, docSet(doc, {{"TL", "burst"}, {"DT", i}}));
    }
    ASSERT_TRUE(listener.waitUntilPush(treeSub, [&](const QCborValue &d) { return treeN(d) == writes; }));
    ASSERT_TRUE(listener.waitUntilPush(querySub, [&](const QCborValue &d) { return queryDt(d) == writes; }));
    const qint64 elapsed = burst.elapsed();

    // Each listener is pushed at most once at once, once at the end of each window since, and the
    // last value at the end of the window it fell in.
    const qsizetype most = 2 + elapsed / window + 1;
    for (const quint64 sub : {treeSub, querySub}) {
        const QList<Frame> pushes = listener.frames(Frame::Kind::Push, sub);
        EXPECT_LE(pushes.size() - 1, most) << "pushes in " << elapsed << " ms";
        qint64 previous = 0;
        for (qsizetype i = 1; i < pushes.size(); ++i) {
            const qint64 heard = sub == treeSub ? treeN(pushes.at(i).body) : queryDt(pushes.at(i).body);
            EXPECT_GT(heard, previous) << "values out of order";
            previous = heard;
        }
    }
    EXPECT_EQ(treeValue(listener.frames(Frame::Kind::Push, treeSub).last().body),
              treeValue(writer.result(op::kTreeGet, treeQuery(node))));
    const QuerySnapshot fresh = decodeDocuments(writer.result(op::kDocQuery, query));
    const QuerySnapshot heard = decodeDocuments(listener.frames(Frame::Kind::Push, querySub).last().body);
    ASSERT_EQ(heard.docs.size(), fresh.docs.size());
    for (qsizetype i = 0; i < fresh.docs.size(); ++i) {
        EXPECT_EQ(heard.docs.at(i).id, fresh.docs.at(i).id);
        EXPECT_EQ(heard.docs.at(i).data, fresh.docs.at(i).data);
    }

    // After a quiet spell, one change: heard with nothing after it.
    const qsizetype treeHeard = listener.frames(Frame::Kind::Push, treeSub).size();
    const qsizetype queryHeard = listener.frames(Frame::Kind::Push, querySub).size();
    writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/n"), writes + 1));
    writer.result(op::kDocCommit, docSet(doc, {{"TL", "burst"}, {"DT", writes + 1}}));
    ASSERT_TRUE(listener.waitUntilPush(treeSub, [&](const QCborValue &d) { return treeN(d) == writes + 1; }));
    ASSERT_TRUE(listener.waitUntilPush(querySub, [&](const QCborValue &d) { return queryDt(d) == writes + 1; }));
    EXPECT_LE(listener.frames(Frame::Kind::Push, treeSub).size(), treeHeard + 1);
    EXPECT_LE(listener.frames(Frame::Kind::Push, querySub).size(), queryHeard + 1);
}

// Pushes applied in turn by the client, as they come: after each step of the table (documents
// added, changed, moved in the order, removed, several at once, one leaving the query; a node's
// children changed, added and removed; the node replaced whole) the answer and the node the
// listener holds are exactly what a fresh read gives, order and every bit included.
TEST_P(StoreServer, EachPushAppliedInTurnLeavesWhatAFreshReadGives)
{
    ServerProcess &server = startServer();
    RawClient listener(server), writer(server);
    listener.hello();
    const QString token = listener.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    writer.hello(token);
    const QString node = QStringLiteral("customer/b1/steps");
    const auto record = [](const QString &id, int dt, const Value &hm = Value(1.5)) {
        BatchOperation w;
        w.path = QStringLiteral("customerData/b1/logData/") + id;
        w.data = RecordMap{{"TL", "steps"}, {"DT", dt}, {"HM", hm}};
        w.merge = false;
        return w;
    };
    const auto removal = [](const QString &id) {
        BatchOperation w;
        w.kind = BatchOperation::Kind::Delete;
        w.path = QStringLiteral("customerData/b1/logData/") + id;
        return w;
    };
    const auto commit = [&](const QList<BatchOperation> &ops) {
        writer.result(op::kDocCommit, {{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites(ops)}});
    };
    RecordMap children;
    for (int i = 0; i < 40; ++i)
        children.insert(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                        Value(RecordMap{{"at", i}, {"name", QStringLiteral("Módulo %1").arg(i)}}));
    writer.result(op::kTreeSet, treeSet(node, children));
    QList<BatchOperation> first;
    for (int i = 0; i < 30; ++i)
        first << record(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), i * 10);
    commit(first);
    DocumentQuery log;
    log.collectionPath = QStringLiteral("customerData/b1/logData");
    log.filters.append({QStringLiteral("TL"), FieldFilter::Op::Equal, Value(QStringLiteral("steps"))});
    log.orderBy.append({QStringLiteral("DT"), false});
    const QCborMap query{{QStringLiteral("q"), encodeQuery(log)}};
    const quint64 treeSub = listener.send(op::kTreeListen, treeQuery(node));
    const quint64 querySub = listener.send(op::kDocListenQuery, query);
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, treeSub));
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, querySub));

    const struct
    {
        const char *name;
        std::function<void()> write;
    } steps[] = {
        {"a document added", [&] { commit({record(QStringLiteral("s90"), 55)}); }},
        {"a document's field changed", [&] { commit({record(QStringLiteral("s03"), 30, Value(-0.0))}); }},
        {"a document moved in the order", [&] { commit({record(QStringLiteral("s01"), 1000)}); }},
        {"a document removed", [&] { commit({removal(QStringLiteral("s07"))}); }},
        {"several at once",
         [&] {
             commit({record(QStringLiteral("s91"), -5), removal(QStringLiteral("s12")), record(QStringLiteral("s20"), 5),
                     record(QStringLiteral("s05"), 50, Value(QStringLiteral("texto")))});
         }},
        {"a document leaving the query",
         [&] {
             BatchOperation w = record(QStringLiteral("s08"), 80);
             w.data.insert(QStringLiteral("TL"), QStringLiteral("other"));
             commit({w});
         }},
        {"a document removed and one added at its place",
         [&] { commit({removal(QStringLiteral("s15")), record(QStringLiteral("s92"), 150)}); }},
        {"a child changed", [&] { writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/m13/at"), 1300)); }},
        {"a child added", [&] { writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/m99"), RecordMap{{"at", 99}})); }},
        {"a child removed", [&] { writer.result(op::kTreeSet, treeSet(node + QStringLiteral("/m02"), Value())); }},
        {"the node whole", [&] { writer.result(op::kTreeSet, treeSet(node, RecordMap{{"only", true}, {"at", 2.5}})); }},
    };
    const auto lastBody = [&](quint64 sub) { return listener.frames(Frame::Kind::Push, sub).last().body; };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        const QByteArray freshTree = encodeValue(treeValue(writer.result(op::kTreeGet, treeQuery(node)))).toCbor();
        const QByteArray freshAnswer = writeDocuments(decodeDocuments(writer.result(op::kDocQuery, query)));
        const bool heard = waitUntil([&] {
            return encodeValue(treeValue(lastBody(treeSub))).toCbor() == freshTree
                   && writeDocuments(decodeDocuments(lastBody(querySub))) == freshAnswer;
        });
        ASSERT_TRUE(heard) << "tree " << encodeValue(treeValue(lastBody(treeSub))).toCbor().toHex().toStdString() << " against "
                           << freshTree.toHex().toStdString() << "; answer "
                           << writeDocuments(decodeDocuments(lastBody(querySub))).toHex().toStdString() << " against "
                           << freshAnswer.toHex().toStdString();
    }
    // The pushes were changes of the last result, applied by the client, not whole results.
    EXPECT_GE(listener.changesHeard(treeSub), 3);
    EXPECT_GE(listener.changesHeard(querySub), 5);
}

TEST_P(StoreServer, ASessionEndedElsewhereSignsTheConnectionOutAndFailsItsListeners)
{
    ServerProcess &server = startServer();
    enum class Ending { SignOutOnAnotherConnection, AccountDisabled };
    for (const Ending ending : {Ending::SignOutOnAnotherConnection, Ending::AccountDisabled}) {
        SCOPED_TRACE(ending == Ending::AccountDisabled ? "account disabled" : "signed out elsewhere");
        RawClient client(server);
        client.hello();
        const QString token = client.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
        const quint64 sub = client.send(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
        ASSERT_TRUE(client.waitFor(Frame::Kind::Push, sub));
        ASSERT_FALSE(client.hasEvent(kEventSignedOut));

        if (ending == Ending::SignOutOnAnotherConnection) {
            RawClient other(server);
            other.hello(token);
            other.result(op::kSignOut);
        } else {
            m_backend->disableUser(m_uidA);
        }
        EXPECT_TRUE(waitUntil([&] { return client.hasEvent(kEventSignedOut); }));
        ASSERT_TRUE(client.waitFor(Frame::Kind::PushFailure, sub));
        EXPECT_EQ(client.frames(Frame::Kind::PushFailure, sub).first().error.code, QStringLiteral("permission-denied"));
        EXPECT_EQ(client.refusal(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info"))).code,
                  QStringLiteral("permission-denied"));
        EXPECT_FALSE(client.closed());
    }
}

// What a bad frame gets: a refusal of its request (close code 0), or the connection closed with that
// code; -1: either, as long as it is one of them.
struct BadFrame
{
    const char *name;
    std::function<quint64(RawClient &)> send; // the id a refusal should name, or 0
    int closeCode;
};

TEST_P(StoreServer, BadFramesAreRefusedOrCloseTheirConnectionAndWriteNothing)
{
    ServerProcess &server = startServer();
    RawClient good(server);
    good.hello();
    const QString token = good.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    const QString target = QStringLiteral("customer/b1/bad");
    const QByteArray write = encodeRequest(900, op::kTreeSet, treeSet(target + QStringLiteral("/v"), 1));

    const BadFrame cases[] = {
        {"malformed", [](RawClient &c) { c.socket().sendBinaryMessage(QByteArray("\xff\xfe\x00 no CBOR", 11)); return quint64(0); },
         1002},
        {"truncated", [&](RawClient &c) { c.socket().sendBinaryMessage(write.left(write.size() - 6)); return quint64(900); }, -1},
        {"not a map", [](RawClient &c) { c.socket().sendBinaryMessage(QCborValue(42).toCbor()); return quint64(0); }, 1002},
        {"oversized",
         [&](RawClient &c) {
             QByteArray big = write;
             big.append(QByteArray(kMaxFrameBytes, 'x'));
             c.socket().sendBinaryMessage(big);
             return quint64(0);
         },
         1009},
        {"text frame",
         [](RawClient &c) {
             c.socket().sendTextMessage(QStringLiteral("{\"id\":1,\"op\":\"tree.set\",\"a\":{\"path\":\"customer/b1/bad/v\"}}"));
             return quint64(0);
         },
         1003},
        {"unknown operation",
         [&](RawClient &c) {
             c.socket().sendBinaryMessage(encodeRequest(901, QLatin1StringView("tree.sett"), treeSet(target + QStringLiteral("/v"), 1)));
             return quint64(901);
         },
         0},
        {"arguments of the wrong kind",
         [&](RawClient &c) {
             c.socket().sendBinaryMessage(encodeRequest(
                 902, op::kTreeSet,
                 {{QStringLiteral("wid"), QStringLiteral("w")}, {QStringLiteral("path"), 7}, {QStringLiteral("value"), 1}}));
             return quint64(902);
         },
         0},
        {"a value with a key twice",
         [&](RawClient &c) {
             // Written by hand: QCborMap would keep only one of the keys.
             QByteArray frame = encodeRequest(903, op::kTreeSet, treeSet(target, RecordMap{{"aa", 1}, {"ab", 2}}));
             frame.replace("ab", "aa");
             c.socket().sendBinaryMessage(frame);
             return quint64(903);
         },
         0},
        {"duplicate request id",
         [&](RawClient &c) {
             const quint64 sub = c.send(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
             c.answer(sub);
             c.socket().sendBinaryMessage(encodeRequest(sub, op::kTreeSet, treeSet(target + QStringLiteral("/v"), 1)));
             return sub;
         },
         0},
        {"a reply sent by the client",
         [&](RawClient &c) {
             c.socket().sendBinaryMessage(encodeReply(904, encodeMap(RecordMap{{"path", target}, {"value", 1}})));
             return quint64(904);
         },
         0},
        {"a push sent by the client",
         [&](RawClient &c) {
             c.socket().sendBinaryMessage(encodePush(1, encodeMap(RecordMap{{"path", target}})));
             return quint64(0);
         },
         1002},
    };
    for (const BadFrame &bad : cases) {
        SCOPED_TRACE(bad.name);
        RawClient client(server);
        client.hello(token);
        const qsizetype before = client.frames(Frame::Kind::Failure).size();
        const quint64 id = bad.send(client);
        if (bad.closeCode > 0) {
            EXPECT_TRUE(client.waitClosed());
            EXPECT_EQ(client.closeCode(), bad.closeCode);
        } else {
            EXPECT_TRUE(waitUntil([&] { return client.closed() || client.frames(Frame::Kind::Failure).size() > before; }));
            if (bad.closeCode == 0) {
                ASSERT_FALSE(client.closed()) << "closed with " << client.closeCode();
            }
            if (!client.closed()) {
                const auto failure = client.frames(Frame::Kind::Failure).last();
                EXPECT_EQ(failure.id, id);
                EXPECT_EQ(failure.error.code, QStringLiteral("invalid-argument"));
                EXPECT_FALSE(failure.error.message.isEmpty());
                // The connection goes on.
                EXPECT_EQ(treeValue(client.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
            } else {
                EXPECT_EQ(client.closeCode(), 1002);
            }
        }
        EXPECT_EQ(treeValue(good.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
        EXPECT_TRUE(stored(target).isNull());
    }
    EXPECT_TRUE(server.running());
}

TEST_P(StoreServer, LimitsOfOneClientRefuseItsExcessAndLeaveOthersServed)
{
    ServerProcess &server = startServer({{QStringLiteral("maxListeners"), 2},
                                         {QStringLiteral("maxConnectionsPerAccount"), 2},
                                         {QStringLiteral("maxConnectionsPerAddress"), 3},
                                         {QStringLiteral("maxMessagesPerSecond"), 50}});
    RawClient a(server);
    a.hello();
    const QString token = a.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    for (int i = 0; i < 2; ++i)
        a.result(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
    const Error tooMany = a.refusal(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
    EXPECT_EQ(tooMany.code, QStringLiteral("resource-exhausted"));
    EXPECT_EQ(tooMany.reason, QStringLiteral("listeners"));

    RawClient b(server), c(server);
    b.hello(token);
    // A third connection of the account is refused its session, not the connection.
    const Error accountFull = c.refusal(op::kHello, {{QStringLiteral("protocol"), kProtocolVersion},
                                                     {QStringLiteral("app"), kDefaultAppName},
                                                     {QStringLiteral("token"), token}});
    EXPECT_EQ(accountFull.code, QStringLiteral("resource-exhausted"));
    EXPECT_EQ(accountFull.reason, QStringLiteral("connections"));
    EXPECT_EQ(c.refusal(op::kSignIn, {{QStringLiteral("email"), QStringLiteral("ana@b1.com")},
                                      {QStringLiteral("password"), kPasswordA}})
                  .reason,
              QStringLiteral("connections"));
    EXPECT_EQ(c.refusal(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info"))).code, QStringLiteral("permission-denied"));
    RawClient d(server);
    EXPECT_TRUE(d.waitClosed());
    EXPECT_EQ(d.closeCode(), 1008);
    EXPECT_TRUE(waitUntil([&] { return server.output().contains(QStringLiteral("refused 127.0.0.1: more than 3 connections")); }));

    // A flood of requests ends the flooding connection only.
    for (int i = 0; i < 400 && !b.closed(); ++i)
        b.send(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info")));
    EXPECT_TRUE(b.waitClosed());
    EXPECT_EQ(b.closeCode(), 1008);
    EXPECT_EQ(treeValue(a.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
    // No log line carries a password or a token.
    EXPECT_FALSE(server.output().contains(token));
    EXPECT_FALSE(server.output().contains(kPasswordA));
}

TEST_P(StoreServer, RequestsBeyondTheLimitAreRefusedAndOverdueOnesAnswered)
{
    ServerProcess &server = startServer({{QStringLiteral("maxRequestsInFlight"), 3}, {QStringLiteral("requestTimeoutSeconds"), 1}});
    RawClient client(server);
    client.hello();
    // Hashing the password may take longer than this server's second on a busy machine: a sign-in
    // that ran out of time is asked again.
    bool signedIn = false;
    for (int attempt = 0; attempt < 20 && !signedIn; ++attempt) {
        const Frame f = client.call(op::kSignIn, {{QStringLiteral("email"), QStringLiteral("ana@b1.com")},
                                                  {QStringLiteral("password"), kPasswordA}});
        signedIn = f.kind == Frame::Kind::Reply;
        if (!signedIn) {
            ASSERT_EQ(f.error.code, QStringLiteral("deadline-exceeded")) << f.error.message.toStdString();
        }
    }
    ASSERT_TRUE(signedIn);

    holdTree();
    QList<quint64> held;
    for (int i = 0; i < 3; ++i)
        held.append(client.send(op::kTreeSet, treeSet(QStringLiteral("customer/b1/slow/%1").arg(i), i)));
    const Error tooMany = client.refusal(op::kTreeSet, treeSet(QStringLiteral("customer/b1/slow/x"), 1));
    EXPECT_EQ(tooMany.code, QStringLiteral("resource-exhausted"));
    EXPECT_EQ(tooMany.reason, QStringLiteral("requests"));
    for (const quint64 id : held) {
        const auto answer = client.answer(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, Frame::Kind::Failure);
        EXPECT_EQ(answer->error.code, QStringLiteral("deadline-exceeded"));
    }
    releaseTree();
    // The overdue requests count no more: the connection is served again.
    EXPECT_EQ(treeValue(client.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
}

TEST_P(StoreServer, AClientThatNeverReadsIsDisconnectedWhileOthersAreServed)
{
    ServerProcess &server = startServer({{QStringLiteral("maxUnsentMegabytes"), 4},
                                         {QStringLiteral("maxRequestsInFlight"), 1000},
                                         {QStringLiteral("maxMessagesPerSecond"), 100000}});
    seedLargeNode(QStringLiteral("customer/b1/big"));
    RawClient good(server);
    good.hello();
    const QString token = good.signIn(QStringLiteral("ana@b1.com"), kPasswordA);

    QList<QByteArray> requests;
    for (int i = 0; i < 100; ++i)
        requests.append(encodeRequest(100 + i, op::kTreeGet, treeQuery(QStringLiteral("customer/b1/big"))));
    StuckClient stuck(server, token, requests);
    int served = 0;
    EXPECT_TRUE(waitUntil([&] {
        if (treeValue(good.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))) == Value(0))
            ++served;
        return server.output().contains(QStringLiteral("of replies unread"));
    })) << server.output().toStdString();
    EXPECT_GT(served, 0);
    EXPECT_EQ(treeValue(good.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
}

// A listener's results wait for a client that reads more slowly than they come: each listener
// keeps only its newest result until the client has read what was sent before, so the client is
// neither cut off for replies left unread nor sent every result it missed, and hears the last.
TEST_P(StoreServer, ASlowReaderHearsItsListenersLatestResultsNotEveryOne)
{
    ServerProcess &server = startServer({{QStringLiteral("maxUnsentMegabytes"), 4},
                                         {QStringLiteral("pongTimeoutSeconds"), 600},
                                         {QStringLiteral("maxMessagesPerSecond"), 100000}});
    const QString big = QStringLiteral("customer/b1/big");
    seedLargeNode(big);
    RawClient writer(server);
    writer.hello();
    const QString token = writer.signIn(QStringLiteral("ana@b1.com"), kPasswordA);

    const quint64 sub = 7;
    StuckClient slow(server, token, {encodeRequest(sub, op::kTreeListen, treeQuery(big))});
    // Each write changes a fifth of the node of about 1 MB, which every change of the result carries.
    const int writes = 40;
    for (int i = 1; i <= writes; ++i) {
        RecordMap values{{big + QStringLiteral("/n"), i}};
        for (int k = 0; k < 10; ++k)
            values.insert(big + QStringLiteral("/k%1").arg(k), QString(20000, QLatin1Char('a' + i % 26)));
        writer.result(op::kTreeUpdate, {{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("values"), encodeMap(values)}});
    }

    slow.release();
    const auto lastHeard = [&] {
        const QList<Frame> pushes = slow.frames(Frame::Kind::Push, sub);
        return pushes.isEmpty() ? Value() : treeValue(pushes.last().body)[QStringLiteral("n")];
    };
    ASSERT_TRUE(waitUntil([&] { return lastHeard() == Value(writes) || slow.closed(); }))
        << server.output().toStdString();
    EXPECT_FALSE(slow.closed());
    EXPECT_FALSE(server.output().contains(QStringLiteral("of replies unread"))) << server.output().toStdString();
    const QList<Frame> pushes = slow.frames(Frame::Kind::Push, sub);
    EXPECT_LT(pushes.size(), writes);
    qint64 previous = -1;
    for (const Frame &push : pushes) {
        const qint64 n = treeValue(push.body)[QStringLiteral("n")].toInt(0);
        EXPECT_GT(n, previous) << "results out of order";
        previous = n;
    }
}

// A paged reading of a client that stops reading: the service hands pages to the socket until the
// client lags too far behind, the store reads a few pages ahead of those and then waits, so the
// service holds no more of the reading than that. Documents removed while it waits are then missing
// from the pages it had not read yet, and only from those. Pages of 20 documents of `padChars`
// characters each; the store stops reading once it holds kReadAheadBytes, at most `overBytes` past it.
void pagedReadingOfAClientThatStopsReading(ServerProcess &server, int padChars, int pageCount, qint64 overBytes)
{
    RawClient writer(server);
    writer.hello();
    const QString token = writer.signIn(QStringLiteral("ana@b1.com"), kPasswordA);

    const QString collection = QStringLiteral("customerData/b1/logData");
    constexpr int kPage = 20;
    constexpr int kPerCommit = 200;
    // Removed from the last one back, so that whatever the reading meets meanwhile is a first part of
    // them, whole.
    const auto commitEach = [&](BatchOperation::Kind kind) {
        for (int commit = 0; commit < kPage * pageCount / kPerCommit; ++commit) {
            const int first = kind == BatchOperation::Kind::Set ? commit * kPerCommit : kPage * pageCount - (commit + 1) * kPerCommit;
            QList<BatchOperation> ops;
            for (int i = first; i < first + kPerCommit; ++i) {
                BatchOperation w;
                w.kind = kind;
                w.path = collection + QStringLiteral("/%1").arg(i, 5, 10, QLatin1Char('0'));
                w.merge = false;
                if (kind == BatchOperation::Kind::Set)
                    w.data = {{QStringLiteral("n"), i}, {QStringLiteral("pad"), QString(padChars, QLatin1Char('a' + i % 26))}};
                ops.append(w);
            }
            writer.result(op::kDocCommit, {{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites(ops)}});
        }
    };
    commitEach(BatchOperation::Kind::Set);

    DocumentQuery query;
    query.collectionPath = collection;
    const quint64 id = 9;
    StuckClient slow(server, token,
                     {encodeRequest(id, op::kDocPages, {{QStringLiteral("q"), encodeQuery(query)}, {QStringLiteral("size"), kPage}})},
                     64 * 1024);
    static const QRegularExpression waits(
        QStringLiteral("paged reading of \\S+ waits for its client: (\\d+) documents sent, (\\d+) pages of (\\d+) bytes held"));
    QRegularExpressionMatch told;
    ASSERT_TRUE(waitUntil([&] {
        told = waits.match(server.output());
        return told.hasMatch();
    }, 60000)) << server.output().toStdString();
    const int sent = told.captured(1).toInt();
    const int held = told.captured(2).toInt();
    EXPECT_EQ(sent % kPage, 0);
    EXPECT_LE(held, qv::server::ServerConnection::kPagesReadAhead);
    // The store stops at the first read past the bound.
    EXPECT_LT(told.captured(3).toLongLong(), qv::server::ServerConnection::kReadAheadBytes + overBytes);
    EXPECT_LT(sent + held * kPage, kPage * pageCount);

    commitEach(BatchOperation::Kind::Delete);
    slow.release();
    ASSERT_TRUE(waitUntil([&] { return !slow.frames(Frame::Kind::Reply, id).isEmpty() || slow.closed(); }))
        << server.output().toStdString();
    ASSERT_FALSE(slow.closed());
    QStringList heard;
    for (const Frame &push : slow.frames(Frame::Kind::Push, id)) {
        for (const DocumentSnapshot &doc : decodeDocuments(push.body).docs)
            heard << doc.id;
    }
    // The pages sent and held before the removal, whole and in order; the reading never reached the
    // documents it found removed.
    EXPECT_GE(heard.size(), sent + held * kPage);
    EXPECT_LT(heard.size(), kPage * pageCount);
    for (qsizetype i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard.at(i), QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(slow.frames(Frame::Kind::Reply, id).first().body.toMap().value(QLatin1StringView("read")).toInteger(),
              heard.size());
}

TEST_P(StoreServer, APagedReadingOfAClientThatStopsReadingHoldsOnlyAFewPages)
{
    ServerProcess &server = startServer({{QStringLiteral("pongTimeoutSeconds"), 600},
                                         {QStringLiteral("maxMessagesPerSecond"), 100000}});
    // Pages of about 160 KB, read one at a time, many more of them than the buffers between the
    // two take: the store stops at the first page past the bound.
    pagedReadingOfAClientThatStopsReading(server, 8000, 100, 200 * 1024);
}

// Pages of about 30 KB, which the store reads several at once: a read never passes the bound by
// more than a quarter of it and a page.
TEST_P(StoreServer, APagedReadingOfSmallPagesOfAClientThatStopsReadingHoldsOnlyAFewPages)
{
    ServerProcess &server = startServer({{QStringLiteral("pongTimeoutSeconds"), 600},
                                         {QStringLiteral("maxMessagesPerSecond"), 100000}});
    pagedReadingOfAClientThatStopsReading(server, 1500, 600, qv::server::ServerConnection::kReadAheadBytes / 4 + 40 * 1024);
}

TEST_P(StoreServer, AClientThatDoesNotAnswerTheHeartbeatIsDisconnected)
{
    ServerProcess &server = startServer({{QStringLiteral("pingIntervalSeconds"), 1}, {QStringLiteral("pongTimeoutSeconds"), 2}});
    RawClient good(server);
    good.hello();
    const QString token = good.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    StuckClient stuck(server, token, {});
    EXPECT_TRUE(waitUntil([&] { return server.output().contains(QStringLiteral("no answer to the heartbeat")); }))
        << server.output().toStdString();
    // The client that answers stays.
    EXPECT_FALSE(good.closed());
    EXPECT_EQ(treeValue(good.result(op::kTreeGet, treeQuery(QStringLiteral("customer/b1/info/evDisp")))), Value(0));
}

// A write whose answer was lost (its service killed after the store committed it, before the
// answer went out) and that the client sends again to a new service on the same store is answered
// as the first time and done once, whatever its kind: a transaction's increment counts once, and
// a write over a value written since does not undo it. Another account's write of the same id is
// its own.
TEST_P(StoreServer, AWriteSentAgainToANewServiceAfterAKillIsDoneOnce)
{
    ServerProcess &first = startServer();
    RawClient client(first);
    client.hello();
    const QString token = client.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    const QString counter = QStringLiteral("customer/b1/info/evDisp");
    const QCborMap increment{{QStringLiteral("wid"), QStringLiteral("lost-swap")},
                             {QStringLiteral("path"), counter},
                             {QStringLiteral("expect"), encodeValue(Value(0))},
                             {QStringLiteral("value"), encodeValue(Value(1))}};
    QCborMap set = treeSet(QStringLiteral("customer/b1/family/k/n"), 1);
    set.insert(QStringLiteral("wid"), QStringLiteral("lost-set"));
    QCborMap update{{QStringLiteral("wid"), QStringLiteral("lost-update")},
                    {QStringLiteral("values"), encodeMap(RecordMap{{"customer/b1/family/k/m", 1}})}};
    QCborMap commit = docSet(QStringLiteral("customerData/b1/hourmHist/h"), {{"n", 1}});
    commit.insert(QStringLiteral("wid"), QStringLiteral("lost-commit"));
    const std::pair<QLatin1StringView, QCborMap> writes[] = {
        {op::kTreeSwap, increment}, {op::kTreeSet, set}, {op::kTreeUpdate, update}, {op::kDocCommit, commit}};
    // Done by the first service; the client takes their answers as lost.
    for (const auto &[operation, args] : writes)
        client.result(operation, args);
    ASSERT_EQ(stored(counter), Value(1));
    first.kill();
    EXPECT_TRUE(client.waitClosed());

    ServerProcess second(m_store);
    ASSERT_FALSE(second.url().isEmpty());
    RawClient again(second);
    again.hello(token);
    // Written over since, through the new service.
    again.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/family/k/n"), 2));
    again.result(op::kTreeUpdate, {{QStringLiteral("wid"), newWriteId()},
                                   {QStringLiteral("values"), encodeMap(RecordMap{{"customer/b1/family/k/m", 2}})}});
    again.result(op::kDocCommit, docSet(QStringLiteral("customerData/b1/hourmHist/h"), {{"n", 2}}));
    for (const auto &[operation, args] : writes) {
        SCOPED_TRACE(QString(operation).toStdString());
        const QCborValue answer = again.result(operation, args);
        if (operation == op::kTreeSwap) {
            EXPECT_TRUE(answer.toMap().value(QLatin1StringView("committed")).toBool());
            EXPECT_EQ(treeValue(answer.toMap().value(QLatin1StringView("snap"))), Value(1));
        }
    }
    EXPECT_EQ(stored(counter), Value(1));
    EXPECT_EQ(stored(QStringLiteral("customer/b1/family/k/n")), Value(2));
    EXPECT_EQ(stored(QStringLiteral("customer/b1/family/k/m")), Value(2));
    const DocumentSnapshot doc =
        decodeDocument(again.result(op::kDocGet, {{QStringLiteral("path"), QStringLiteral("customerData/b1/hourmHist/h")}}));
    EXPECT_EQ(doc.data.value(QStringLiteral("n")), Value(2));

    // The same id from another account of the customer is another write.
    m_backend->createUser(QStringLiteral("bia@b1.com"), kPasswordA, QStringLiteral("Bia"), 0);
    RawClient other(second);
    other.hello();
    other.signIn(QStringLiteral("bia@b1.com"), kPasswordA);
    QCborMap hers = set;
    hers.insert(QStringLiteral("value"), encodeValue(Value(3)));
    other.result(op::kTreeSet, hers);
    EXPECT_EQ(stored(QStringLiteral("customer/b1/family/k/n")), Value(3));
}

// The service keeps nothing a request needs beyond its connection: a session made through one
// service is good on another on the same store, a write through one is heard through the other,
// and a client whose service is gone goes on with the other.
TEST_P(StoreServer, TwoServicesOnOneStoreServeSideBySide)
{
    ServerProcess &first = startServer();
    ServerProcess second(m_store);
    ASSERT_FALSE(second.url().isEmpty());

    RawClient writer(first);
    writer.hello();
    const QString token = writer.signIn(QStringLiteral("ana@b1.com"), kPasswordA);
    RawClient listener(second);
    EXPECT_EQ(decodeUser(listener.hello(token).toMap().value(QLatin1StringView("user")))->uid, m_uidA);
    const quint64 sub = listener.send(op::kTreeListen, treeQuery(QStringLiteral("customer/b1/info")));
    ASSERT_TRUE(listener.waitFor(Frame::Kind::Push, sub));

    writer.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/info/evDisp"), 5));
    EXPECT_TRUE(listener.waitUntilPush(sub, [](const QCborValue &d) { return treeValue(d)[QStringLiteral("evDisp")] == Value(5); }));

    first.kill();
    EXPECT_TRUE(writer.waitClosed());
    RawClient again(second);
    again.hello(token);
    again.result(op::kTreeSet, treeSet(QStringLiteral("customer/b1/info/evDisp"), 6));
    EXPECT_TRUE(listener.waitUntilPush(sub, [](const QCborValue &d) { return treeValue(d)[QStringLiteral("evDisp")] == Value(6); }));
    // A session ended through one service ends on the other.
    again.result(op::kSignOut);
    EXPECT_TRUE(waitUntil([&] { return listener.hasEvent(kEventSignedOut); }));
}

// A service that cannot do its work does not start: it says why in one line and ends with code 1.
TEST(StoreServerStart, WithoutUsableSettingsOrCertificateTheServiceStopsAndSaysWhy)
{
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    write(QStringLiteral("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const struct
    {
        const char *name;
        QByteArray settings;
        const char *says;
    } cases[] = {
        {"no certificate", R"({"store": {"path": "store.sqlite"}, "server": {"port": 0}})", "server.certificate"},
        {"certificate missing",
         R"({"store": {"path": "store.sqlite"}, "server": {"port": 0, "certificate": "none.pem", "privateKey": "not-a-key.pem"}})",
         "no PEM certificate"},
        {"port out of range", R"({"server": {"port": 70000}})", "\"server.port\" is not a port number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString settings = write(QStringLiteral("settings.json"), c.settings);
        const qvtest::ProcessRun run = qvtest::runProgram(QStringLiteral(QV_SERVER_BIN), {QStringLiteral("--settings"), settings});
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.out.contains(QLatin1String(c.says))) << run.out.toStdString() << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(QLatin1String("listening on")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("store.sqlite"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreServer, qvtest::kBothBackends,
                         [](const ::testing::TestParamInfo<Backend> &info) { return qvtest::backendName(info.param); });

} // namespace
