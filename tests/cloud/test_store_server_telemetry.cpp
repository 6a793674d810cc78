// Telemetry feeders through the store service, as a process of its own: a key proves a feeder,
// which then reads and writes its key's customers' log records and module summaries and nothing
// else; the store computes every index key from the document's body; a withdrawn key is refused
// and its connections dropped; the service's limits hold for feeders too. Each case runs against
// both back ends (on PostgreSQL the service logs in as the store's service login, and the database
// judges each feeder's transaction as the telemetry role for the key's customers). The last case
// runs `quorvane-admin feed` through a running service, with a key the tool made.

#include "cloud/admin_tool_run.h"
#include "cloud/auth_backend.h"
#include "cloud/raw_protocol_client.h"
#include "cloud/server_process.h"
#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/embedded/telemetry_store.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_telemetry.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/telemetry_access.h>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

#include <csignal>
#include <memory>
#include <optional>

namespace {

using namespace qv;
using namespace qv::cloud;
using namespace qv::cloud::remote;
using qvtest::AuthBackend;
using qvtest::Backend;
using qvtest::ServerProcess;
using qvtest::waitUntil;

// A feeder speaking the protocol itself: it says hello, then proves a key.
class RawFeeder : public qvtest::RawClient
{
public:
    // The hello goes out during construction, so a case can send its first request at once. The
    // check is an EXPECT because GoogleTest's fatal assertions cannot be used in a constructor.
    explicit RawFeeder(const ServerProcess &server) : RawClient(server)
    {
        EXPECT_EQ(call(op::kHello, {{QStringLiteral("protocol"), kProtocolVersion}, {QStringLiteral("app"), kDefaultAppName}}).kind,
                  Frame::Kind::Reply);
    }

    // Hands back the whole frame, reply or failure, so that a case can check an accepted key and a
    // refused one alike.
    Frame signIn(const QString &key) { return call(op::kTelemetrySignIn, {{QStringLiteral("key"), key}}); }
};

// For customer b1 and id r1 the path is customerData/b1/logData/r1. With `merge` set, the fields
// that `data` leaves out keep their stored values; otherwise `data` becomes the whole body.
BatchOperation logSet(const QString &customer, const QString &id, const RecordMap &data, bool merge = false)
{
    return BatchOperation{BatchOperation::Kind::Set, QStringLiteral("customerData/%1/logData/%2").arg(customer, id), data, merge};
}

// The query has no filter, so a fence added anywhere in the customer's collection changes its
// result.
DocumentQuery fenceQuery(const QString &customer)
{
    DocumentQuery q;
    q.collectionPath = QStringLiteral("customerData/%1/boundedFence").arg(customer);
    return q;
}

// The arguments of a feeder's write: the documents and summaries, guarded by the customer's fences
// as `known` holds them.
QCborMap feederWrite(const QList<BatchOperation> &ops, const RecordMap &summaries, const QString &fencesOf = QStringLiteral("b1"),
                     const QuerySnapshot &known = {})
{
    // The counter lasts as long as the test process, so no two writes built here share a `wid`,
    // whichever case or connection sends them: t1, t2 and so on.
    static int next = 0;
    // With the default `known`, an empty snapshot, the write claims that the customer has no
    // fences. That holds for b1 until a case calls addFence.
    return QCborMap{{QStringLiteral("wid"), QStringLiteral("t%1").arg(++next)},
                    {QStringLiteral("ops"), encodeWrites(ops)},
                    {QStringLiteral("summaries"), encodeMap(summaries)},
                    {QStringLiteral("fences"), encodeQuery(fenceQuery(fencesOf))},
                    {QStringLiteral("known"), encodeDocuments(known)}};
}

// Only the path is set, so the read asks for the whole subtree below it.
QCborMap treeGet(const QString &path)
{
    RealtimeQuery q;
    q.path = path;
    return QCborMap{{QStringLiteral("q"), encodeTreeQuery(q)}};
}

// A case makes its keys, starts the service on the same store and talks to it through feeders.
// What was really stored is then read with the owner's access, past the service, so a wrong answer
// from the service cannot hide a wrong write.
class StoreServerTelemetry : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<AuthBackend>(GetParam());
        // A second customer, whose records no key of b1 reaches.
        m_backend->createUser(QStringLiteral("bia@b2.com"), QStringLiteral("segredo-2"), QStringLiteral("Bia"), 0,
                              QStringLiteral("b2"));
        // The back end fills in where its store is: a file path for the embedded one, a URL for
        // PostgreSQL. The service is started on that value.
        InstallationSettings s;
        m_backend->configure(s);
        m_store = s.storePath;
        if (GetParam() == Backend::Postgres) {
            // The service logs in as the store's service login, as an installation's does.
            m_store = s.storeUrl;
        }
    }
    void TearDown() override
    {
        // The service process goes before the back end, since it runs on the store that the back
        // end provides.
        m_server.reset();
        m_backend.reset();
    }

    ServerProcess &startServer()
    {
        // The cases call this after making their keys. The reference is good until TearDown, or
        // until another call replaces the process.
        m_server = std::make_unique<ServerProcess>(m_store);
        return *m_server;
    }

    // A key of the customers, made with the owner's access as the admin tool makes it.
    telemetry::NewKey makeKey(const QStringList &customers)
    {
        // The key exists in clear text only in this returned value, so the case has to keep it to
        // sign in. The store is given the customers along with it.
        const telemetry::NewKey key = telemetry::makeKey();
        if (GetParam() == Backend::Postgres) {
            postgres::telemetrykeys::add(m_backend->owner(), key, customers, 0);
        } else {
            // The lambda borrows `key` and `customers` by reference, so the wait must not be
            // dropped: both have to outlive the work on the store.
            qvtest::await(m_backend->embeddedStore()->run<Unit>([&](embedded::StoreContext &ctx) {
                ctx.db().transaction([&] { embedded::telemetrykeys::add(ctx.db(), key, customers, 0); });
                return Unit{};
            }));
        }
        return key;
    }
    void revoke(const QString &id)
    {
        // Takes the key's id, not the key, and changes the store directly. No request tells the
        // running service, which has to find out from the store by itself.
        if (GetParam() == Backend::Postgres) {
            EXPECT_TRUE(postgres::telemetrykeys::revoke(m_backend->owner(), id));
            return;
        }
        EXPECT_TRUE(qvtest::await(m_backend->embeddedStore()->run<bool>([&](embedded::StoreContext &ctx) {
            return ctx.db().transaction([&] { return embedded::telemetrykeys::revoke(ctx.db(), id); });
        })));
    }

    // A fence of the customer, written with the owner's access.
    void addFence(const QString &customer, const QString &id)
    {
        // The fence does not pass through any feeder's connection, so what a feeder holds as
        // `known` becomes stale without its being told.
        qvtest::await(m_backend->adminDocuments()
                          ->doc(QStringLiteral("customerData/%1/boundedFence/%2").arg(customer, id))
                          .set(RecordMap{{QStringLiteral("active"), true}, {QStringLiteral("name"), id}}, false));
    }

    DocumentSnapshot storedDocument(const QString &path)
    {
        // A document that was never written comes back with `exists` false, which is how the cases
        // show that a refused write left nothing.
        return qvtest::await(m_backend->adminDocuments()->doc(path).get());
    }
    // The filter receives the query over all of the customer's log records and returns a narrowed
    // one. What comes back depends on the index keys the store computed, so this shows whether a
    // record is filed under the right values.
    QList<QString> idsWhere(const QString &customer, const std::function<Query(Query)> &filter)
    {
        const Query all = m_backend->adminDocuments()->collection(QStringLiteral("customerData/%1/logData").arg(customer));
        QList<QString> ids;
        for (const DocumentSnapshot &d : qvtest::await(filter(all).get()).docs)
            ids << d.id;
        return ids;
    }
    // A leaf of the tree (a text or a whole number), read with the owner's access; null when absent.
    Value storedLeaf(const QString &path)
    {
        // The embedded store is read through its own tree interface; on PostgreSQL the leaf's row
        // is read straight from the table.
        if (GetParam() == Backend::Embedded)
            return qvtest::await(m_backend->embeddedStore()->adminRealtimeDatabase()->ref(path).get()).value;
        const auto leaf = m_backend->owner().exec(QStringLiteral("SELECT kind, value FROM qv.tree_nodes WHERE path = $1"), {path});
        if (leaf.rows() != 1)
            return Value();
        // Kind 2 marks a whole number, kept as text in the column and converted here; a leaf of
        // another kind is returned as its text.
        return leaf.integer(0, 0) == 2 ? Value(leaf.text(0, 1).toLongLong()) : Value(leaf.text(0, 1));
    }

    std::unique_ptr<AuthBackend> m_backend;
    // Null until startServer is called. It is declared after the back end, so by the order of
    // destruction too the service would go first.
    std::unique_ptr<ServerProcess> m_server;
    // A file path or a URL, depending on the back end; SetUp fills it in before a service can
    // start.
    QString m_store;
};

TEST_P(StoreServerTelemetry, AKeyWritesAndReadsItsCustomersLogRecordsAndSummariesAndNothingElse)
{
    const telemetry::NewKey key = makeKey({QStringLiteral("b1")});
    ServerProcess &server = startServer();
    ASSERT_FALSE(server.url().isEmpty());
    RawFeeder feeder(server);
    // Nothing before the key.
    EXPECT_EQ(feeder.refusal(op::kTelemetryWrite, feederWrite({}, {})).code, QStringLiteral("permission-denied"));
    // The reply names the customers the key stands for, so a feeder learns its reach from the
    // service.
    const QCborValue granted = feeder.result(op::kTelemetrySignIn, {{QStringLiteral("key"), key.key}});
    EXPECT_EQ(granted.toMap().value(QLatin1StringView("customers")).toArray(), QCborArray{QStringLiteral("b1")});

    // The record and the summary travel in one write. The summary is addressed by its path with a
    // map as value, so its field ends up as the leaf customer/b1/module/m1/lastData/tsf.
    const QCborValue written = feeder.result(
        op::kTelemetryWrite,
        feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("r1"), {{QStringLiteral("TL"), QStringLiteral("m1")}, {QStringLiteral("DT"), 100}})},
                    {{QStringLiteral("customer/b1/module/m1/lastData"), RecordMap{{QStringLiteral("tsf"), 100}}}}));
    EXPECT_TRUE(written.toMap().value(QLatin1StringView("written")).toBool());
    EXPECT_EQ(storedDocument(QStringLiteral("customerData/b1/logData/r1")).data.value(QStringLiteral("TL")).toString(), QStringLiteral("m1"));
    EXPECT_EQ(storedLeaf(QStringLiteral("customer/b1/module/m1/lastData/tsf")).toInt(), 100);

    // Its own records and the module registry it resumes from it reads.
    DocumentQuery logs;
    logs.collectionPath = QStringLiteral("customerData/b1/logData");
    EXPECT_EQ(decodeDocuments(feeder.result(op::kDocQuery, {{QStringLiteral("q"), encodeQuery(logs)}})).docs.size(), 1);
    EXPECT_EQ(decodeSnapshot(feeder.result(op::kTreeGet, treeGet(QStringLiteral("customer/b1/module")))).value[QStringLiteral("m1")]
                  [QStringLiteral("lastData")][QStringLiteral("tsf")].toInt(),
              100);

    // Whatever touches another customer, or anything but log records and summaries, is refused
    // whole: a batch that holds one such write writes nothing.
    const RecordMap record{{QStringLiteral("TL"), QStringLiteral("m9")}, {QStringLiteral("DT"), 200}};
    // Most rows put a permitted record, x1 of b1, beside the forbidden part. If the service
    // applied the permitted part before refusing, x1 would exist afterwards.
    const struct
    {
        const char *what;
        QCborMap args;
    } refused[] = {
        {"another customer's record", feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("x1"), record),
                                                   logSet(QStringLiteral("b2"), QStringLiteral("x1"), record)},
                                                  {})},
        {"another customer's summary", feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("x1"), record)},
                                                   {{QStringLiteral("customer/b2/module/m1/lastData"), RecordMap{{QStringLiteral("tsf"), 1}}}})},
        {"a registry leaf", feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("x1"), record)},
                                        {{QStringLiteral("customer/b1/module/m1/active"), false}})},
        {"another collection", feederWrite({BatchOperation{BatchOperation::Kind::Set, QStringLiteral("customerData/b1/boundedFence/f9"), record, false}}, {})},
        {"a deletion", feederWrite({BatchOperation{BatchOperation::Kind::Delete, QStringLiteral("customerData/b1/logData/r1"), {}, false}}, {})},
        {"another customer's fences as the guard", feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("x1"), record)}, {},
                                                                QStringLiteral("b2"))},
    };
    for (const auto &c : refused)
        EXPECT_EQ(feeder.refusal(op::kTelemetryWrite, c.args).code, QStringLiteral("permission-denied")) << c.what;
    // After all the refusals neither customer has x1, b2 has no summary, and r1, the target of the
    // refused deletion, is still there.
    EXPECT_FALSE(storedDocument(QStringLiteral("customerData/b1/logData/x1")).exists);
    EXPECT_FALSE(storedDocument(QStringLiteral("customerData/b2/logData/x1")).exists);
    EXPECT_TRUE(storedLeaf(QStringLiteral("customer/b2/module/m1/lastData/tsf")).isNull());
    EXPECT_TRUE(storedDocument(QStringLiteral("customerData/b1/logData/r1")).exists);

    DocumentQuery theirs;
    theirs.collectionPath = QStringLiteral("customerData/b2/logData");
    EXPECT_EQ(feeder.refusal(op::kDocQuery, {{QStringLiteral("q"), encodeQuery(theirs)}}).code, QStringLiteral("permission-denied"));
    // This path belongs to the key's own customer but lies outside the module registry, so the
    // customer alone does not decide what may be read.
    EXPECT_EQ(feeder.refusal(op::kTreeGet, treeGet(QStringLiteral("customer/b1/info"))).code, QStringLiteral("permission-denied"));
    // The same leaf was written a moment ago through the telemetry write. The general tree write
    // stays closed to a feeder even there.
    EXPECT_EQ(feeder.refusal(op::kTreeSet, {{QStringLiteral("wid"), QStringLiteral("s1")},
                                            {QStringLiteral("path"), QStringLiteral("customer/b1/module/m1/lastData/tsf")},
                                            {QStringLiteral("value"), 5}})
                  .code,
              QStringLiteral("permission-denied"));
    // A connection that has proved a key cannot go on to sign in as a user.
    EXPECT_EQ(feeder.refusal(op::kSignIn, {{QStringLiteral("email"), QStringLiteral("ana@b1.com")}, {QStringLiteral("password"), QStringLiteral("x")}})
                  .code,
              QStringLiteral("permission-denied"));

    // A fence saved since the feeder read them: nothing is written, and the fences come back.
    addFence(QStringLiteral("b1"), QStringLiteral("f1"));
    // The write still claims that b1 has no fences, while the store now holds f1. This is a normal
    // reply, not a failure: `written` is false and the current fences come with it, so the feeder
    // can judge its records again and retry.
    const QCborMap stale = feeder.result(op::kTelemetryWrite,
                                         feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("r2"), record)},
                                                     {{QStringLiteral("customer/b1/module/m1/lastData"), RecordMap{{QStringLiteral("tsf"), 200}}}}))
                               .toMap();
    EXPECT_FALSE(stale.value(QLatin1StringView("written")).toBool());
    EXPECT_EQ(decodeDocuments(stale.value(QLatin1StringView("fences"))).docs.size(), 1);
    EXPECT_FALSE(storedDocument(QStringLiteral("customerData/b1/logData/r2")).exists);
    // The summary is held back together with the record: the leaf keeps 100 from the first write
    // and does not become 200.
    EXPECT_EQ(storedLeaf(QStringLiteral("customer/b1/module/m1/lastData/tsf")).toInt(), 100);
}

TEST_P(StoreServerTelemetry, IndexKeysFollowTheBodyWhateverTheWriteCarriesBesides)
{
    const telemetry::NewKey key = makeKey({QStringLiteral("b1")});
    ServerProcess &server = startServer();
    ASSERT_FALSE(server.url().isEmpty());
    RawFeeder feeder(server);
    ASSERT_EQ(feeder.signIn(key.key).kind, Frame::Kind::Reply);

    // A body with fields shaped like index keys and like the fields queried, and a write that
    // carries keys of its own beside its body: the record is module m2's, at 200.
    const RecordMap body{{QStringLiteral("TL"), QStringLiteral("m2")},
                         {QStringLiteral("DT"), 200},
                         {QStringLiteral("keys"), ValueList{QStringLiteral("m1"), 100}},
                         {QStringLiteral("keys[1]"), QStringLiteral("m1")},
                         {QStringLiteral("TL "), QStringLiteral("m1")},
                         {QStringLiteral("tl"), QStringLiteral("m1")},
                         {QStringLiteral("nested"), RecordMap{{QStringLiteral("TL"), QStringLiteral("m1")}, {QStringLiteral("DT"), 100}}}};
    // The arguments are built properly first and then tampered with. CBOR containers are values in
    // Qt, so the changed operation has to be put back into the array, and the array back into the
    // map.
    QCborMap args = feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("r1"), body)}, {});
    QCborArray ops = args.value(QLatin1StringView("ops")).toArray();
    QCborMap first = ops.at(0).toMap();
    first.insert(QStringLiteral("keys"), QCborArray{QStringLiteral("m1"), 100});
    ops[0] = first;
    args.insert(QStringLiteral("ops"), ops);
    // The planted keys m1 and 100 appear both inside the operation and at the top of the request,
    // so neither place may have a say in the index.
    args.insert(QStringLiteral("keys"), QCborArray{QStringLiteral("m1"), 100});
    ASSERT_TRUE(feeder.result(op::kTelemetryWrite, args).toMap().value(QLatin1StringView("written")).toBool());

    // Returns a filter for one module's records in order of time. It matches on TL and sorts on
    // DT, so a record must be filed under both fields to be found.
    const auto module = [](const QString &m) {
        return [m](Query q) { return q.whereEqualTo(QStringLiteral("TL"), m).orderBy(QStringLiteral("DT")); };
    };
    EXPECT_EQ(idsWhere(QStringLiteral("b1"), module(QStringLiteral("m2"))), QList<QString>{QStringLiteral("r1")});
    EXPECT_TRUE(idsWhere(QStringLiteral("b1"), module(QStringLiteral("m1"))).isEmpty());
    // The body's own DT is 200, so a limit of 150 must miss it. Had one of the planted values of
    // 100 been taken, r1 would show up here.
    EXPECT_TRUE(idsWhere(QStringLiteral("b1"), [](Query q) {
                    return q.where(QStringLiteral("DT"), FieldFilter::Op::LessOrEqual, 150);
                }).isEmpty());

    // Merged into, the record's keys follow the merged body.
    ASSERT_TRUE(feeder
                    .result(op::kTelemetryWrite,
                            feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("r1"), {{QStringLiteral("TL"), QStringLiteral("m3")}}, true)}, {}))
                    .toMap()
                    .value(QLatin1StringView("written"))
                    .toBool());
    // The merge changed TL alone. The old key for m2 must be gone, and r1 must be found under m3
    // in a query that sorts on DT, which the merge did not send and which comes from the stored
    // body.
    EXPECT_TRUE(idsWhere(QStringLiteral("b1"), module(QStringLiteral("m2"))).isEmpty());
    EXPECT_EQ(idsWhere(QStringLiteral("b1"), module(QStringLiteral("m3"))), QList<QString>{QStringLiteral("r1")});
}

TEST_P(StoreServerTelemetry, AWithdrawnKeyIsRefusedAndItsOpenConnectionDropped)
{
    const telemetry::NewKey key = makeKey({QStringLiteral("b1")});
    // Both keys stand for the same customer, so the two connections differ in nothing but the key.
    // Dropping connections by customer would take the bystander down too.
    const telemetry::NewKey other = makeKey({QStringLiteral("b1")});
    ServerProcess &server = startServer();
    ASSERT_FALSE(server.url().isEmpty());
    RawFeeder feeder(server);
    RawFeeder bystander(server);
    ASSERT_EQ(feeder.signIn(key.key).kind, Frame::Kind::Reply);
    ASSERT_EQ(bystander.signIn(other.key).kind, Frame::Kind::Reply);

    revoke(key.id);
    // The feeder sends nothing after the withdrawal, so the service has to close the connection of
    // its own accord, not in answer to a request.
    ASSERT_TRUE(feeder.waitClosed()) << "the connection of a withdrawn key stays open";
    EXPECT_EQ(feeder.closeCode(), int(QWebSocketProtocol::CloseCodePolicyViolated));

    // A new connection still gets through its hello; the refusal comes when the key is presented.
    // The reason tells a bad key apart from other denials that share the same code.
    RawFeeder again(server);
    const Frame refused = again.signIn(key.key);
    ASSERT_EQ(refused.kind, Frame::Kind::Failure);
    EXPECT_EQ(refused.error.code, QStringLiteral("permission-denied"));
    EXPECT_EQ(refused.error.reason, QStringLiteral("telemetry-key"));
    // Another key's connection goes on.
    EXPECT_TRUE(bystander
                    .result(op::kTelemetryWrite,
                            feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("r1"), {{QStringLiteral("TL"), QStringLiteral("m1")}})}, {}))
                    .toMap()
                    .value(QLatin1StringView("written"))
                    .toBool());
}

TEST_P(StoreServerTelemetry, TheServiceLimitsHoldForFeeders)
{
    const telemetry::NewKey key = makeKey({QStringLiteral("b1")});
    ServerProcess &server = startServer();
    ASSERT_FALSE(server.url().isEmpty());
    {
        // This feeder lives in its own block, so it is gone before the guesser connects.
        RawFeeder feeder(server);
        ASSERT_EQ(feeder.signIn(key.key).kind, Frame::Kind::Reply);
        // 500 writes together at most: 500 records and one summary are one too many.
        QList<BatchOperation> ops;
        // The records r0 to r499 fill the limit exactly, and the summary makes 501, so records and
        // summaries have to be counted together. That r0 is missing afterwards shows that the
        // batch was not cut off at the limit and partly written.
        for (int i = 0; i < 500; ++i)
            ops << logSet(QStringLiteral("b1"), QStringLiteral("r%1").arg(i), {{QStringLiteral("DT"), i}});
        const Error tooMany = feeder.refusal(
            op::kTelemetryWrite, feederWrite(ops, {{QStringLiteral("customer/b1/module/m1/lastData"), RecordMap{{QStringLiteral("tsf"), 1}}}}));
        EXPECT_EQ(tooMany.code, QStringLiteral("invalid-argument"));
        EXPECT_EQ(tooMany.reason, QStringLiteral("too-large"));
        EXPECT_FALSE(storedDocument(QStringLiteral("customerData/b1/logData/r0")).exists);
        // A record past the document's size.
        const Error tooLarge = feeder.refusal(
            op::kTelemetryWrite,
            feederWrite({logSet(QStringLiteral("b1"), QStringLiteral("big"), {{QStringLiteral("x"), QString(1100 * 1024, QLatin1Char('x'))}})}, {}));
        EXPECT_EQ(tooLarge.reason, QStringLiteral("too-large"));
        EXPECT_FALSE(storedDocument(QStringLiteral("customerData/b1/logData/big")).exists);
    }
    // Wrong keys count against the client address like failed sign-ins: past the limit (10), even
    // the right key is refused from there.
    RawFeeder guesser(server);
    // Each guess is a freshly made key, well formed but not added to the store. Attempts 0 to 9
    // are all answered as wrong keys, so the earlier successful sign-in used up nothing of the
    // limit. The eleventh attempt brings the right key and meets the limit instead.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(guesser.signIn(telemetry::makeKey().key).error.reason, QStringLiteral("telemetry-key")) << i;
    EXPECT_EQ(guesser.signIn(key.key).error.code, QStringLiteral("too-many-requests"));
}

TEST_P(StoreServerTelemetry, TheStoreKeepsOnlyAHashOfTheKey)
{
    const telemetry::NewKey key = makeKey({QStringLiteral("b1"), QStringLiteral("b2")});
    QByteArray kept;
    if (GetParam() == Backend::Postgres) {
        // Casting the row itself to text joins all its columns, so the search below covers the
        // whole record of the key and not one chosen column.
        const auto rows = m_backend->owner().exec(QStringLiteral("SELECT t::text FROM qv.telemetry_keys t"));
        ASSERT_EQ(rows.rows(), 1);
        kept = rows.text(0, 0).toUtf8();
    } else {
        qvtest::await(m_backend->embeddedStore()->run<Unit>([](embedded::StoreContext &ctx) {
            // In WAL mode a recent write may still sit in the log beside the database. The
            // checkpoint moves it into the main file, the one read below; without it the key's row
            // could be missing from the bytes.
            ctx.db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            return Unit{};
        }));
        QFile file(m_backend->storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept = file.readAll();
    }
    // Finding the hash proves that the bytes really include the key's record. Without this, the
    // two absences below would also hold for an empty read.
    EXPECT_TRUE(kept.contains(telemetry::keyHash(key.key).toLatin1()));
    EXPECT_FALSE(kept.contains(key.key.toLatin1()));
    // Nor the secret part alone.
    EXPECT_FALSE(kept.contains(key.key.section(QLatin1Char('_'), 2).toLatin1()));
}

// Each case runs once per back end, with the back end's name as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, StoreServerTelemetry, qvtest::kBothBackends,
                         [](const ::testing::TestParamInfo<Backend> &info) { return qvtest::backendName(info.param); });

// quorvane-admin makes a key (shown once, kept as a hash), and `feed` given the service's address,
// its CA and the key's file writes the demo's live records through a running service; a console
// signed in through the service then reads them.
TEST(FeedThroughTheService, WritesRecordsTheConsolesQueriesRead)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.sqlite"));
    // One fixed moment is both the end of the demo's history and the start of the feed, so records
    // later than it come from the feed. The time is taken in the program's own zone, not the
    // machine's.
    const qint64 fromMs = QDateTime(QDate(2025, 3, 12), QTime(15, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    const auto demo = qvtest::runAdminTool({QStringLiteral("--store"), store, QStringLiteral("demo"), QStringLiteral("--days"),
                                            QStringLiteral("1"), QStringLiteral("--until"), QString::number(fromMs),
                                            QStringLiteral("--password-file"), dir.filePath(QStringLiteral("password.txt"))});
    ASSERT_EQ(demo.code, 0) << demo.err.toStdString();

    const auto made = qvtest::runAdminTool({QStringLiteral("--store"), store, QStringLiteral("telemetry-key"), QStringLiteral("demo")});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // The tool may print other lines before the key, so the last line of the trimmed output is
    // taken.
    const QString key = made.out.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    ASSERT_TRUE(key.startsWith(QLatin1String("qvt_"))) << made.out.toStdString();
    const auto listed = qvtest::runAdminTool({QStringLiteral("--store"), store, QStringLiteral("telemetry-key"), QStringLiteral("--list")});
    EXPECT_TRUE(listed.out.contains(QStringLiteral("  demo  "))) << listed.out.toStdString();
    // The listing names the customer but must not show the secret part of the key.
    EXPECT_FALSE(listed.out.contains(key.section(QLatin1Char('_'), 2)));
    {
        // No checkpoint is made here, so the log beside the store is searched as well; when there
        // is none, it adds no bytes.
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QFile wal(store + QStringLiteral("-wal"));
        const QByteArray bytes = file.readAll() + (wal.open(QIODevice::ReadOnly) ? wal.readAll() : QByteArray());
        EXPECT_FALSE(bytes.contains(key.toLatin1()));
    }
    QFile keyFile(dir.filePath(QStringLiteral("feeder.key")));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    // The key is followed by a newline, as in a file written by hand, and the feed has to accept
    // it that way.
    keyFile.write(key.toUtf8() + '\n');
    // Closing flushes the key to disk before the feed, a process of its own, opens the file.
    keyFile.close();

    ServerProcess server(store);
    ASSERT_FALSE(server.url().isEmpty());
    QProcess feed;
    // Here --store is the service's address and not the file, so the feed's writes go through the
    // service with the key as its proof.
    feed.start(qvtest::adminTool(), {QStringLiteral("--store"), server.url(), QStringLiteral("feed"), QStringLiteral("--interval"),
                                     QStringLiteral("1"), QStringLiteral("--from"), QString::number(fromMs), QStringLiteral("--ca"),
                                     server.caFile(), QStringLiteral("--key-file"), keyFile.fileName()});
    ASSERT_TRUE(feed.waitForStarted());

    // A console's user, signed in through the service, queries the records after the feed's start.
    QFile passwordFile(dir.filePath(QStringLiteral("password.txt")));
    ASSERT_TRUE(passwordFile.open(QIODevice::ReadOnly));
    const QString password = QString::fromUtf8(passwordFile.readAll()).trimmed();
    // The class is used just for its hello; this connection then signs in as a user with a
    // password and never presents a key.
    RawFeeder console(server);
    const QCborValue signedIn = console.result(op::kSignIn, {{QStringLiteral("email"), QStringLiteral("gestor@example.com")},
                                                             {QStringLiteral("password"), password}});
    ASSERT_FALSE(signedIn.toMap().value(QLatin1StringView("token")).toString().isEmpty());
    DocumentQuery fresh;
    fresh.collectionPath = QStringLiteral("customerData/demo/logData");
    // DT counts seconds while `fromMs` is in milliseconds, hence the division. The comparison is
    // strict, so a record at the starting moment itself does not count.
    fresh.filters.append(FieldFilter{QStringLiteral("DT"), FieldFilter::Op::Greater, Value(fromMs / 1000)});
    // Kept outside the lambda so that a timeout can report how many records had arrived.
    qsizetype seen = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Each poll sends a new query over the same connection, so the count follows the feed
            // while it is writing.
            seen = decodeDocuments(console.result(op::kDocQuery, {{QStringLiteral("q"), encodeQuery(fresh)}})).docs.size();
            return seen >= 3;
        },
        90000))
        << seen << " records; the feed said: " << feed.readAllStandardError().toStdString();

    ::kill(pid_t(feed.processId()), SIGINT);
    // The feed has to end by itself on the interrupt. Exit code 0 shows an orderly stop, and its
    // output is complete once the process has finished.
    ASSERT_TRUE(feed.waitForFinished(20000));
    EXPECT_EQ(feed.exitCode(), 0) << feed.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(feed.readAllStandardOutput()).contains(server.url()));
}

} // namespace
