/*
 * Keeps the telemetry keys in the database and runs a feeder's reads and writes under its key. The
 * owner's functions work on the key table itself, while lookups by hash go through a server
 * function. A client call becomes a task on the store, which enters the telemetry role for the
 * key's hash before it touches documents or the tree. Reports are stored only while the fences
 * still equal the snapshot the caller passed in.
 */
#include "qv/cloud/postgres/pg_telemetry.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_document_store.h"
#include "qv/cloud/postgres/pg_store.h"
#include "qv/cloud/postgres/pg_tree_store.h"
#include "qv/cloud/tree_semantics.h"

namespace qv::cloud::postgres {

namespace telemetrykeys {

void add(PgConnection &db, const telemetry::NewKey &key, const QStringList &customers, qint64 nowMs)
{
    db.exec(QStringLiteral("INSERT INTO qv.telemetry_keys (id, key_hash, customers, made_ms) VALUES ($1, $2, $3::text[], $4)"),
            {key.id, key.hash, PgParam::utf8(textArrayLiteral(telemetry::requireKeyCustomers(customers))), nowMs});
}

bool revoke(PgConnection &db, const QString &id)
{
    // RETURNING turns the deleted row into a result row, so revoking the same id a second time
    // gives false.
    return db.exec(QStringLiteral("DELETE FROM qv.telemetry_keys WHERE id = $1 RETURNING id"), {id}).rows() > 0;
}

QList<telemetry::KeyInfo> list(PgConnection &db)
{
    // The id breaks ties between keys made in the same millisecond. Customers travel as one
    // comma-joined text, so a customer key must hold no comma; an empty array reads back as an
    // empty list.
    const PgResult r = db.exec(QStringLiteral(
        "SELECT id, array_to_string(customers, ','), made_ms FROM qv.telemetry_keys ORDER BY made_ms, id"));
    QList<telemetry::KeyInfo> out;
    for (int i = 0; i < r.rows(); ++i)
        out.append({r.text(i, 0), r.text(i, 1).split(QLatin1Char(','), Qt::SkipEmptyParts), r.integer(i, 2)});
    return out;
}

std::optional<QStringList> customersOf(PgConnection &db, const QString &keyHash)
{
    // The first column tells a missing key (NULL) from a key with no customers: as joined text
    // both would read as empty.
    const PgResult r = db.exec(QStringLiteral("SELECT k IS NOT NULL, array_to_string(k, ',') "
                                              "FROM qv.telemetry_key_customers($1) AS k"),
                               {keyHash});
    if (r.rows() == 0 || r.text(0, 0) != QLatin1String("t"))
        return std::nullopt;
    return r.text(0, 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QList<bool> alive(PgConnection &db, const QStringList &keyHashes)
{
    // The ordinality keeps the answers in the order of the hashes, so entry i speaks for hash i,
    // repeated hashes included.
    const PgResult r = db.exec(QStringLiteral("SELECT qv.telemetry_key_customers(h) IS NOT NULL FROM "
                                              "unnest($1::text[]) WITH ORDINALITY AS t(h, i) ORDER BY i"),
                               {PgParam::utf8(textArrayLiteral(keyHashes))});
    QList<bool> out;
    for (int i = 0; i < r.rows(); ++i)
        out << (r.text(i, 0) == QLatin1String("t"));
    return out;
}

} // namespace telemetrykeys

std::optional<QuerySnapshot> writeReports(PgContext &ctx, const QList<BatchOperation> &documents,
                                          const RecordMap &summaries, const DocumentQuery &fences,
                                          const QuerySnapshot &known, bool limited)
{
    const QList<tree::Write> writes = tree::updateWrites(summaries, limited);
    std::optional<QuerySnapshot> stored;
    // Read committed gives each statement a fresh view, so the tree statements see what another
    // writer committed while this one waited for its locks.
    ctx.db().transaction(
        [&] {
            // The fences are read in the write's own transaction, before anything is written: when
            // they changed, nothing is.
            stored = ctx.documents().query(fences);
            if (!(*stored == known))
                return;
            QList<QStringList> paths;
            for (const tree::Write &w : writes)
                paths << w.segments;
            // All paths go in one call because lockForWrite orders only the paths it is given.
            // Writes to a/b and a/c take the root and a shared, and a/b and a/c exclusively.
            pgtree::lockForWrite(ctx.db(), paths);
            for (const tree::Write &w : writes)
                pgtree::writeStored(ctx.db(), w.segments, w.stored);
            if (!documents.isEmpty())
                ctx.documents().commit(documents, limited);
        },
        PgConnection::Isolation::ReadCommitted);
    // The return above only leaves the lambda, so the comparison is repeated here to hand back the
    // fences as they were read.
    if (!(*stored == known))
        return stored;
    // A write that threw or that the fences stopped never gets here, so no change is announced for
    // it.
    for (const tree::Write &w : writes)
        ctx.treeChanged(w.segments);
    ctx.documentsChanged(documents);
    return std::nullopt;
}

namespace {

class PgTelemetryClient : public TelemetryClient
{
public:
    PgTelemetryClient(std::shared_ptr<PgStore> store, TelemetryGrant grant)
        : m_store(std::move(store)), m_grant(std::move(grant))
    {
    }

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override
    {
        return asFeeder<QuerySnapshot>([query](PgContext &ctx) { return ctx.documents().query(query); });
    }

    Future<DocumentSnapshot> getDocument(const QString &path) override
    {
        return asFeeder<DocumentSnapshot>([path](PgContext &ctx) { return ctx.documents().get(path); });
    }

    Future<DataSnapshot> getTree(const RealtimeQuery &query) override
    {
        const QStringList segments = qv::cloud::splitPath(query.path);
        // A refused path comes back as a failed future instead of an exception, and no task is
        // started.
        try {
            qv::cloud::requireValidSegments(segments, QStringLiteral("Path"));
        } catch (const Error &e) {
            return Future<DataSnapshot>::failed(e);
        }
        // The role's policies show it only what a feeder reads of the node.
        return asFeeder<DataSnapshot>([query, segments](PgContext &ctx) {
            return tree::snapshotAt(segments, pgtree::runQuery(ctx.db(), query));
        });
    }

    Future<std::optional<QuerySnapshot>> writeReports(const QList<BatchOperation> &documents, const RecordMap &summaries,
                                                      const DocumentQuery &fences, const QuerySnapshot &known) override
    {
        return asFeeder<std::optional<QuerySnapshot>>([documents, summaries, fences, known](PgContext &ctx) {
            return postgres::writeReports(ctx, documents, summaries, fences, known, true);
        });
    }

private:
    template<class R>
    Future<R> asFeeder(std::function<R(PgContext &)> fn)
    {
        // The task holds copies of the function and the hash, not of this client's address, so it
        // may outlive the client.
        return m_store->run<R>([fn = std::move(fn), hash = m_grant.keyHash](PgContext &ctx) {
            // The optional spares R a default constructor.
            std::optional<R> out;
            PgStore::inTelemetryRole(ctx, hash, [&] { out.emplace(fn(ctx)); });
            return std::move(*out);
        });
    }

    std::shared_ptr<PgStore> m_store;
    TelemetryGrant m_grant;
};

} // namespace

std::shared_ptr<TelemetryClient> telemetryClient(std::shared_ptr<PgStore> store, TelemetryGrant grant)
{
    return std::make_shared<PgTelemetryClient>(std::move(store), std::move(grant));
}

} // namespace qv::cloud::postgres
