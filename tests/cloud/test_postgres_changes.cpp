// The change log on PostgreSQL that carries writes between processes: what a console's session may
// read of it (its own customer, its own account entry, the shared models), that the console cannot
// write it, that a transaction leaves one row per collection or leaf it wrote naming the documents
// it wrote there (up to a cap), and that query listeners, which read again only where those
// documents may change what they show, always show what a fresh read shows.

#include "cloud/pg_server_login.h"

#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_changes.h>
#include <qv/cloud/postgres/pg_document_store.h>

using qv::RecordMap;
using qv::cloud::BatchOperation;
using qv::cloud::DocumentQuery;
using qv::cloud::DocumentSnapshot;
using qv::cloud::FieldFilter;
using qv::cloud::OrderBy;
using qv::cloud::QuerySnapshot;
using qv::cloud::postgres::PgChange;
using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgContext;
using qv::cloud::postgres::PgStore;

namespace {

const QString kPassword = QStringLiteral("segredo-forte-1");

struct ChangeCase
{
    const char *name;
    QString who; // "ana" (customer c1), "bia" (customer c2), or "" for no session
    QStringList visible;
};

class PostgresChanges : public ::testing::TestWithParam<ChangeCase>
{
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        ASSERT_TRUE(m_backend->documents());
        qvtest::enableServerLogin();
        m_owner.open(m_backend->connection());
        for (const auto &[name, customer] : {std::pair{QStringLiteral("ana"), QStringLiteral("c1")},
                                             std::pair{QStringLiteral("bia"), QStringLiteral("c2")}}) {
            const QString uid = qv::cloud::postgres::createAccount(m_owner, name + QStringLiteral("@example.com"),
                                                                   kPassword, name);
            m_uids.insert(name, uid);
            m_owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, NULL, 4, $2)"),
                         {QStringLiteral("usr/%1/bid").arg(uid), customer});
        }
        m_console = PgStore::open(qvtest::serverConnection(*m_backend));
        qvtest::await(m_console->ready());
        // Only what the tests write below.
        m_owner.exec(QStringLiteral("DELETE FROM qv.changes"));
    }
    void TearDown() override
    {
        if (m_console)
            m_console->close();
        m_console.reset();
        m_owner.close();
        m_backend.reset();
    }

    QString signIn(const QString &name)
    {
        PgConnection console;
        console.open(qvtest::consoleRoleConnection(*m_backend));
        const auto r = console.exec(QStringLiteral("SELECT outcome, token FROM qv.auth_sign_in($1, $2, 'app', NULL, 10, 0)"),
                                    {name + QStringLiteral("@example.com"), kPassword});
        EXPECT_EQ(r.text(0, 0), "ok");
        return r.text(0, 1);
    }

    void writeTree(const QString &path, const QString &bid)
    {
        m_owner.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ($1, $2, 4, 'x')"),
                     {path, bid.isEmpty() ? qv::cloud::postgres::PgParam() : qv::cloud::postgres::PgParam(bid)});
    }

    // "tree path" / "document path" lines of what the session reads through the store's own reading.
    QStringList readAs(const QString &token)
    {
        const auto changes = qvtest::await(m_console->runInSession<QList<PgChange>>(
            [token] { return token; },
            [](PgContext &ctx) { return qv::cloud::postgres::readChanges(ctx.db(), 0, {}); }));
        QStringList out;
        for (const PgChange &c : changes)
            out << (c.tree ? QStringLiteral("tree ") : QStringLiteral("document ")) + c.path;
        out.sort();
        return out;
    }

    std::unique_ptr<qvtest::PostgresBackend> m_backend;
    PgConnection m_owner;
    std::shared_ptr<PgStore> m_console;
    QHash<QString, QString> m_uids;
};

TEST_P(PostgresChanges, ASessionReadsOnlyTheChangesItsUserMayRead)
{
    auto docs = m_backend->documents();
    for (const QString &path : {QStringLiteral("customerData/c1/logData"), QStringLiteral("customerData/c2/logData"),
                                QStringLiteral("pubData/model/preventiveHeader")})
        qvtest::await(docs->collection(path).doc(QStringLiteral("d1")).set({{QStringLiteral("DT"), 1}}, false));
    writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
    writeTree(QStringLiteral("customer/c2/info/name"), QStringLiteral("c2"));
    writeTree(QStringLiteral("usr/%1/name").arg(m_uids.value(QStringLiteral("ana"))), {});
    writeTree(QStringLiteral("usr/%1/name").arg(m_uids.value(QStringLiteral("bia"))), {});
    // An account whose id begins with another's must not pass for it.
    writeTree(QStringLiteral("usr/%1x/name").arg(m_uids.value(QStringLiteral("ana"))), {});

    const ChangeCase &c = GetParam();
    const QString token = c.who.isEmpty() ? QString() : signIn(c.who);
    QStringList expected;
    for (const QString &line : c.visible)
        expected << QString(line).replace(QStringLiteral("<uid>"), m_uids.value(c.who));
    expected.sort();
    EXPECT_EQ(readAs(token), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PostgresChanges,
    ::testing::Values(
        ChangeCase{"ana", QStringLiteral("ana"),
                   {QStringLiteral("document customerData/c1/logData"),
                    QStringLiteral("document pubData/model/preventiveHeader"),
                    QStringLiteral("tree customer/c1/info/name"), QStringLiteral("tree usr/<uid>/name")}},
        ChangeCase{"bia", QStringLiteral("bia"),
                   {QStringLiteral("document customerData/c2/logData"),
                    QStringLiteral("document pubData/model/preventiveHeader"),
                    QStringLiteral("tree customer/c2/info/name"), QStringLiteral("tree usr/<uid>/name")}},
        ChangeCase{"noSession", QString(), {}}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

class PostgresChangeLog : public PostgresChanges
{
};

// The console's role reads the log (through its policy) and the latest number, and changes nothing.
TEST_F(PostgresChangeLog, TheConsoleRoleCannotWriteTheLog)
{
    writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
    PgConnection console;
    console.open(qvtest::consoleRoleConnection(*m_backend));
    for (const QString &sql : {QStringLiteral("INSERT INTO qv.changes (bid, kind, path) VALUES ('c1', 'tree', 'x')"),
                               QStringLiteral("UPDATE qv.changes SET bid = 'c2'"), QStringLiteral("DELETE FROM qv.changes"),
                               QStringLiteral("SELECT nextval('qv.changes_seq_seq')"),
                               QStringLiteral("SELECT qv.note_tree_changes()")}) {
        try {
            console.exec(sql);
            ADD_FAILURE() << "allowed: " << sql.toStdString();
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, "permission-denied") << sql.toStdString() << ": " << e.message.toStdString();
        }
    }
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT count(*) FROM qv.changes")).integer(0, 0), 1);
    EXPECT_EQ(qv::cloud::postgres::latestChange(console),
              m_owner.exec(QStringLiteral("SELECT max(seq) FROM qv.changes")).integer(0, 0));
}

// One row per collection or leaf per transaction, however many statements wrote it; each
// transaction its own.
TEST_F(PostgresChangeLog, ATransactionLeavesOneRowPerCollectionAndLeaf)
{
    auto docs = m_backend->documents();
    auto batch = docs->batch();
    for (int i = 0; i < 30; ++i)
        batch.set(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d%1").arg(i)),
                  {{QStringLiteral("DT"), i}}, false);
    batch.remove(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d0")));
    qvtest::await(batch.commit());
    qvtest::await(docs->collection(QStringLiteral("customerData/c1/logData")).doc(QStringLiteral("d1")).remove());
    m_owner.transaction([&] {
        writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
        m_owner.exec(QStringLiteral("UPDATE qv.tree_nodes SET value = 'y' WHERE path = 'customer/c1/info/name'"));
        m_owner.exec(QStringLiteral("DELETE FROM qv.tree_nodes WHERE path = 'customer/c1/info/name'"));
    });
    const auto rows = m_owner.exec(QStringLiteral("SELECT kind, path, bid FROM qv.changes ORDER BY seq"));
    QStringList seen;
    for (int i = 0; i < rows.rows(); ++i)
        seen << QStringLiteral("%1 %2 %3").arg(rows.text(i, 0), rows.text(i, 1), rows.text(i, 2));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("document customerData/c1/logData c1"),
                                 QStringLiteral("document customerData/c1/logData c1"),
                                 QStringLiteral("tree customer/c1/info/name c1")}));
}

// A row names the ids its transaction wrote in the collection, over every statement that wrote it,
// and none ("many") past the cap.
TEST_F(PostgresChangeLog, ARowNamesTheDocumentsItsTransactionWroteUpToTheCap)
{
    const QString log = QStringLiteral("customerData/c1/logData");
    const auto set = [&](const QString &id) {
        return BatchOperation{BatchOperation::Kind::Set, log + QLatin1Char('/') + id, {{QStringLiteral("DT"), 1}}, false};
    };
    const auto named = [&](const QString &prefix, int from, int to) {
        QList<BatchOperation> out;
        for (int i = from; i < to; ++i)
            out << set(prefix + QString::number(i));
        return out;
    };
    struct Case
    {
        const char *name;
        QList<BatchOperation> batch;
        QString ids; // sorted, comma-joined; "many" for none
    };
    // A second write of a document in one batch begins another statement.
    const QList<Case> cases{
        {"one statement", named(QStringLiteral("a"), 0, 3), QStringLiteral("a0,a1,a2")},
        {"statements of sets, a set again and a delete",
         named(QStringLiteral("b"), 0, 3) + QList<BatchOperation>{set(QStringLiteral("b0")),
                                                                   {BatchOperation::Kind::Delete, log + QStringLiteral("/a1"), {}, false}},
         QStringLiteral("a1,b0,b1,b2")},
        {"the cap in one statement", named(QStringLiteral("c"), 0, qv::cloud::postgres::kChangedIdsCap),
         [] {
             QStringList ids;
             for (int i = 0; i < qv::cloud::postgres::kChangedIdsCap; ++i)
                 ids << QStringLiteral("c%1").arg(i);
             ids.sort();
             return ids.join(QLatin1Char(','));
         }()},
        {"past the cap in one statement", named(QStringLiteral("d"), 0, qv::cloud::postgres::kChangedIdsCap + 1),
         QStringLiteral("many")},
        {"past the cap over two statements",
         named(QStringLiteral("e"), 0, 40) + QList<BatchOperation>{set(QStringLiteral("e0"))} + named(QStringLiteral("f"), 0, 39),
         QStringLiteral("many")},
    };
    auto docs = m_backend->documents();
    for (const Case &c : cases) {
        m_owner.exec(QStringLiteral("DELETE FROM qv.changes"));
        qvtest::await(docs->commit(c.batch));
        const auto rows = m_owner.exec(QStringLiteral(
            "SELECT CASE WHEN ids IS NULL THEN 'many' ELSE array_to_string(ARRAY(SELECT unnest(ids) ORDER BY 1), ',') END "
            "FROM qv.changes"));
        ASSERT_EQ(rows.rows(), 1) << c.name;
        EXPECT_EQ(rows.text(0, 0), c.ids) << c.name;
    }
    // A tree leaf names no ids.
    m_owner.exec(QStringLiteral("DELETE FROM qv.changes"));
    writeTree(QStringLiteral("customer/c1/info/name"), QStringLiteral("c1"));
    EXPECT_EQ(m_owner.exec(QStringLiteral("SELECT ids IS NULL FROM qv.changes")).text(0, 0), "t");
}

// A statement that writes a collection its transaction noted as many already, and another
// collection: the first stays many, the second names its own ids.
TEST_F(PostgresChangeLog, AStatementBesideACollectionNotedAsManyNamesTheOthersIds)
{
    const auto set = [](const QString &path) {
        return BatchOperation{BatchOperation::Kind::Set, path, {{QStringLiteral("DT"), 1}}, false};
    };
    QList<BatchOperation> many;
    for (int i = 0; i <= qv::cloud::postgres::kChangedIdsCap; ++i)
        many << set(QStringLiteral("customerData/c1/logData/m%1").arg(i));
    const QList<BatchOperation> beside{set(QStringLiteral("customerData/c1/logData/x")),
                                       set(QStringLiteral("customerData/c1/logNbModule/n2")),
                                       set(QStringLiteral("customerData/c1/logNbModule/n1"))};
    m_owner.exec(QStringLiteral("DELETE FROM qv.changes"));
    qv::cloud::postgres::PgDocumentStore documents(m_owner);
    m_owner.transaction([&] {
        documents.commit(many);
        documents.commit(beside);
    });
    const auto rows = m_owner.exec(QStringLiteral(
        "SELECT path, CASE WHEN ids IS NULL THEN 'many' ELSE array_to_string(ARRAY(SELECT unnest(ids) ORDER BY 1), ',') "
        "END FROM qv.changes ORDER BY path"));
    ASSERT_EQ(rows.rows(), 2);
    EXPECT_EQ(rows.text(0, 0) + QLatin1Char(' ') + rows.text(0, 1), QStringLiteral("customerData/c1/logData many"));
    EXPECT_EQ(rows.text(1, 0) + QLatin1Char(' ') + rows.text(1, 1), QStringLiteral("customerData/c1/logNbModule n1,n2"));
}

// ---- Query listeners read again only where a change may show ------------------------------------

const QString kLog = QStringLiteral("customerData/c1/logData");

RecordMap record(int engine, int dt, const char *note)
{
    return {{QStringLiteral("engiEvent"), engine}, {QStringLiteral("DT"), dt}, {QStringLiteral("note"), QString::fromLatin1(note)}};
}

DocumentQuery engineIs(int engine)
{
    DocumentQuery q;
    q.collectionPath = kLog;
    q.filters << FieldFilter{QStringLiteral("engiEvent"), FieldFilter::Op::Equal, engine};
    return q;
}

// What one listener last heard, and how to read the same afresh.
struct Watched
{
    QString name;
    std::shared_ptr<qv::cloud::DocumentDatabase> db;
    DocumentQuery query;
    QString document; // a document listener's path; else a query listener
    std::optional<QuerySnapshot> lastQuery;
    std::optional<DocumentSnapshot> lastDocument;
    QString error;
    qv::StreamSubscription subscription;

    void listen(QObject *ctx)
    {
        const auto failed = [this](const qv::Error &e) { error = e.code + QLatin1Char(' ') + e.message; };
        if (document.isEmpty())
            subscription = db->listenQuery(query, ctx, [this](const QuerySnapshot &s) { lastQuery = s; }, failed);
        else
            subscription = db->listenDocument(document, ctx, [this](const DocumentSnapshot &s) { lastDocument = s; }, failed);
    }
    bool heard() const { return lastQuery || lastDocument; }
    // Whether it last heard what a read now gives (`fresh`, read once the write has committed).
    bool shows(const std::variant<QuerySnapshot, DocumentSnapshot> &fresh) const
    {
        if (document.isEmpty())
            return lastQuery && *lastQuery == std::get<QuerySnapshot>(fresh);
        return lastDocument && qv::cloud::documents::sameDocument(*lastDocument, std::get<DocumentSnapshot>(fresh));
    }
    std::variant<QuerySnapshot, DocumentSnapshot> readNow() const
    {
        if (document.isEmpty())
            return qvtest::await(db->runQuery(query));
        return qvtest::await(db->getDocument(document));
    }
};

class PostgresListenerChanges : public PostgresChanges
{
protected:
    void SetUp() override
    {
        PostgresChanges::SetUp();
        m_listening = PgStore::open(m_backend->connection());
        qvtest::await(m_listening->ready());
        m_self = m_listening->adminDocumentDatabase();
        m_other = m_backend->documents();
    }
    void TearDown() override
    {
        for (auto &w : m_watched)
            w->subscription.cancel();
        m_watched.clear();
        if (m_listening)
            m_listening->close();
        m_listening.reset();
        PostgresChanges::TearDown();
    }

    Watched &watch(const QString &name, std::shared_ptr<qv::cloud::DocumentDatabase> db, const DocumentQuery &query,
                   const QString &document = {})
    {
        auto w = std::make_unique<Watched>();
        w->name = name;
        w->db = std::move(db);
        w->query = query;
        w->document = document;
        w->listen(&m_context);
        m_watched.push_back(std::move(w));
        return *m_watched.back();
    }

    void write(const std::shared_ptr<qv::cloud::DocumentDatabase> &db, const QList<BatchOperation> &batch)
    {
        qvtest::await(db->commit(batch));
    }

    std::shared_ptr<PgStore> m_listening;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_self;  // the listening store's own writes
    std::shared_ptr<qv::cloud::DocumentDatabase> m_other; // another connection's
    QObject m_context;
    std::vector<std::unique_ptr<Watched>> m_watched;
};

BatchOperation put(const QString &id, const RecordMap &data, bool merge = false)
{
    return {BatchOperation::Kind::Set, kLog + QLatin1Char('/') + id, data, merge};
}

BatchOperation drop(const QString &id)
{
    return {BatchOperation::Kind::Delete, kLog + QLatin1Char('/') + id, {}, false};
}

// Past the cap of ids a change names: unrelated documents and one more.
QList<BatchOperation> manyWith(const QString &prefix, const BatchOperation &one)
{
    QList<BatchOperation> out;
    for (int i = 0; i < qv::cloud::postgres::kChangedIdsCap + 5; ++i)
        out << put(prefix + QString::number(i), record(0, 100 + i, "off"));
    return out << one;
}

// Filtered, ordered and limited query listeners, and a document listener, of the store's owner and
// of a signed-in user through the store service's login, after each kind of write by another
// connection and by the listening store itself: each shows what a fresh read shows.
TEST_F(PostgresListenerChanges, EachListenerShowsWhatAFreshReadShowsAfterEveryKindOfWrite)
{
    write(m_other, {put(QStringLiteral("e1"), record(1, 10, "on")), put(QStringLiteral("e2"), record(1, 20, "off")),
                    put(QStringLiteral("e3"), record(1, 5, "off")), put(QStringLiteral("x1"), record(0, 15, "off"))});
    DocumentQuery latest = engineIs(1);
    latest.orderBy << OrderBy{QStringLiteral("DT"), true};
    latest.limit = 2;
    // A field outside the key layout: the server reads a superset that the store finishes.
    DocumentQuery notes;
    notes.collectionPath = kLog;
    notes.filters << FieldFilter{QStringLiteral("note"), FieldFilter::Op::Equal, QStringLiteral("on")};
    notes.orderBy << OrderBy{QStringLiteral("DT"), false};
    notes.limit = 2;
    const QString ana = signIn(QStringLiteral("ana"));
    const auto user = m_console->documentDatabase([ana] { return ana; });
    for (const auto &[who, db] : {std::pair{QStringLiteral("owner"), m_self}, std::pair{QStringLiteral("user"), user}}) {
        watch(who + QStringLiteral(" filtered"), db, engineIs(1));
        watch(who + QStringLiteral(" ordered and limited"), db, latest);
        watch(who + QStringLiteral(" unindexed filter"), db, notes);
        watch(who + QStringLiteral(" document"), db, {}, kLog + QStringLiteral("/e1"));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return std::all_of(m_watched.cbegin(), m_watched.cend(), [](const auto &w) { return w->heard() || !w->error.isEmpty(); });
    }));
    for (const auto &w : m_watched)
        ASSERT_TRUE(w->error.isEmpty()) << w->name.toStdString() << ": " << w->error.toStdString();

    struct Step
    {
        const char *name;
        bool self; // written by the listening store; else by another connection
        QList<BatchOperation> batch;
    };
    const QList<Step> steps{
        {"an unrelated document, by another", false, {put(QStringLiteral("u1"), record(0, 30, "off"))}},
        {"an unrelated document, by the store", true, {put(QStringLiteral("u2"), record(0, 31, "off"))}},
        {"a document entering the filter and the limit", false, {put(QStringLiteral("x1"), {{QStringLiteral("engiEvent"), 1}}, true)}},
        {"a document changing inside the result, by the store", true,
         {put(QStringLiteral("e2"), {{QStringLiteral("DT"), 25}, {QStringLiteral("note"), QStringLiteral("on")}}, true)}},
        {"the listened document changing, by another", false, {put(QStringLiteral("e1"), {{QStringLiteral("DT"), 12}}, true)}},
        {"a double field of the listened document set, by the store", true,
         {put(QStringLiteral("e1"), {{QStringLiteral("SP"), 0.0}}, true)}},
        {"that field turned to its negative zero, by another", false,
         {put(QStringLiteral("e1"), {{QStringLiteral("SP"), -0.0}}, true)}},
        {"a document leaving the filter", false,
         {put(QStringLiteral("e2"), {{QStringLiteral("engiEvent"), 0}, {QStringLiteral("note"), QStringLiteral("off")}}, true)}},
        {"a document deleted while in the result, by the store", true, {drop(QStringLiteral("x1"))}},
        {"the listened document deleted, by another", false, {drop(QStringLiteral("e1"))}},
        {"more documents than the cap, one entering, by another", false,
         manyWith(QStringLiteral("m"), put(QStringLiteral("n1"), record(1, 90, "on")))},
        {"more documents than the cap, one leaving, by the store", true,
         manyWith(QStringLiteral("p"), put(QStringLiteral("n1"), record(0, 90, "off")))},
        {"a document entering the unindexed filter only", false, {put(QStringLiteral("y1"), record(0, 1, "on"))}},
        {"the listened document made again, by the store", true, {put(QStringLiteral("e1"), record(1, 5, "on"))}},
    };
    for (const Step &step : steps) {
        write(step.self ? m_self : m_other, step.batch);
        for (const auto &w : m_watched) {
            const auto fresh = w->readNow();
            EXPECT_TRUE(qvtest::waitUntil([&] { return w->shows(fresh); }, 30000))
                << step.name << ": " << w->name.toStdString() << (w->error.isEmpty() ? "" : ": ") << w->error.toStdString();
        }
    }
}

// Listeners of one query started apart, between writes, each show what a fresh read shows after
// every write, and a listener started while the others hold the answer it reads holds their very
// reading (the service then works out each change of it once for them all).
TEST_F(PostgresListenerChanges, ListenersOfOneQueryStartedApartHoldOneReading)
{
    write(m_other, {put(QStringLiteral("e1"), record(1, 10, "on")), put(QStringLiteral("e2"), record(1, 20, "off"))});
    const QString ana = signIn(QStringLiteral("ana"));
    const auto user = m_console->documentDatabase([ana] { return ana; });
    const auto startTwo = [&](const QString &when) {
        watch(QStringLiteral("user, ") + when, user, engineIs(1));
        watch(QStringLiteral("user again, ") + when, user, engineIs(1));
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return std::all_of(m_watched.cbegin(), m_watched.cend(), [](const auto &w) { return w->heard() || !w->error.isEmpty(); });
        })) << when.toStdString();
    };
    const auto settled = [&](const std::string &step) {
        for (const auto &w : m_watched) {
            ASSERT_TRUE(w->error.isEmpty()) << step << ": " << w->name.toStdString() << ": " << w->error.toStdString();
            const auto fresh = w->readNow();
            EXPECT_TRUE(qvtest::waitUntil([&] { return w->shows(fresh); }, 30000)) << step << ": " << w->name.toStdString();
        }
        for (const auto &w : m_watched) {
            ASSERT_FALSE(w->lastQuery->docs.isEmpty()) << step;
            EXPECT_EQ(w->lastQuery->docs.constData(), m_watched.front()->lastQuery->docs.constData())
                << step << ": " << w->name.toStdString() << " holds a reading of its own";
        }
    };
    startTwo(QStringLiteral("first"));
    settled("the first results");
    write(m_other, {put(QStringLiteral("x1"), record(1, 30, "on"))});
    settled("a document entering");
    startTwo(QStringLiteral("after a document entered"));
    settled("listeners started after a document entered");
    write(m_other, {put(QStringLiteral("u1"), record(0, 40, "off"))});
    startTwo(QStringLiteral("after an unrelated write"));
    settled("listeners started after an unrelated write");
    write(m_self, {put(QStringLiteral("e2"), {{QStringLiteral("DT"), 25}}, true)});
    settled("a document changing inside the result");
    write(m_other, {drop(QStringLiteral("e1"))});
    settled("a document deleted");
}

// A write of a document that a listener's query does not show and that does not meet its filters
// is not read for it; the listener of a query that the document meets reads again.
TEST_F(PostgresListenerChanges, AnUnrelatedWriteDoesNotReadTheListenerAgain)
{
    write(m_other, {put(QStringLiteral("e1"), record(1, 10, "on"))});
    Watched &engine = watch(QStringLiteral("engine on"), m_self, engineIs(1));
    Watched &other = watch(QStringLiteral("engine off"), m_self, engineIs(0));
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.heard() && other.heard(); }));
    // Once the second listener has heard a write, every change before it has been served.
    write(m_other, {put(QStringLiteral("u0"), record(0, 20, "off"))});
    ASSERT_TRUE(qvtest::waitUntil([&] { return other.lastQuery && other.lastQuery->docs.size() == 1; }));
    const quint64 before = m_listening->listenerReads();
    // Listeners are served in the order they were added: once the second has heard the write, the
    // first's turn has passed.
    write(m_other, {put(QStringLiteral("u1"), record(0, 21, "off"))});
    ASSERT_TRUE(qvtest::waitUntil([&] { return other.lastQuery && other.lastQuery->docs.size() == 2; }));
    EXPECT_EQ(m_listening->listenerReads() - before, 1u);
    ASSERT_EQ(engine.lastQuery->docs.size(), 1);
    EXPECT_EQ(engine.lastQuery->docs.first().id, QStringLiteral("e1"));
}

} // namespace
