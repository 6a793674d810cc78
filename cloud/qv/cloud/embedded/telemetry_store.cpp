/*
 * Keeps a store file's telemetry keys in an SQLite table and gives the holder of such a key its
 * reads and its one write. A key is found by its hash, and the client's calls look it up in the
 * same transaction that does their work, so a revoked key is refused from the next call on. A
 * write takes a fixed order: key, fences, summaries, documents, all committed or rolled back
 * together. Change notices go out after the commit.
 */
#include "qv/cloud/embedded/telemetry_store.h"

#include "qv/cloud/embedded/document_store.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/embedded/sqlite_db.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"
#include "qv/cloud/tree_semantics.h"
#include "qv/cloud/write_limits.h"

#include <qv/clock.h>

namespace qv::cloud::embedded {

namespace telemetrykeys {

namespace {

void createTable(SqliteDb &db)
{
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS telemetry_keys(id TEXT PRIMARY KEY, key_hash TEXT NOT NULL "
                           "UNIQUE, customers TEXT NOT NULL, made_ms INTEGER NOT NULL)"));
}

// The table appears with the first added key, and preparing a statement on a missing table fails,
// so the functions below ask here first and take its absence to mean no keys.
bool hasTable(SqliteDb &db)
{
    auto st = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'telemetry_keys'"));
    return st.step();
}

// Customer keys hold no comma (provisioning::requireCustomerKey).
QStringList customersFrom(const QString &text)
{
    // "a,b" gives a and b; an empty text gives an empty list, not a list with one empty name.
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

// A duplicate id or hash breaks a constraint of the table and throws, so the caller's transaction
// can roll back, a table just made included.
void add(SqliteDb &db, const telemetry::NewKey &key, const QStringList &customers, qint64 nowMs)
{
    createTable(db);
    db.prepare(QStringLiteral("INSERT INTO telemetry_keys(id, key_hash, customers, made_ms) VALUES (?1, ?2, ?3, ?4)"))
        .bind(1, key.id)
        .bind(2, key.hash)
        .bind(3, telemetry::requireKeyCustomers(customers).join(QLatin1Char(',')))
        .bind(4, nowMs)
        .exec();
}

bool revoke(SqliteDb &db, const QString &id)
{
    if (!hasTable(db))
        return false;
    db.prepare(QStringLiteral("DELETE FROM telemetry_keys WHERE id = ?1")).bind(1, id).exec();
    // Counts the rows of the latest write on this connection, so no other write may come between:
    // 1 for a known id, 0 for an unknown one.
    return db.changes() > 0;
}

QList<telemetry::KeyInfo> list(SqliteDb &db)
{
    QList<telemetry::KeyInfo> out;
    if (!hasTable(db))
        return out;
    // The id settles the order of keys made in the same millisecond.
    auto st = db.prepare(QStringLiteral("SELECT id, customers, made_ms FROM telemetry_keys ORDER BY made_ms, id"));
    while (st.step())
        out.append({st.textAt(0), customersFrom(st.textAt(1)), st.intAt(2)});
    return out;
}

std::optional<QStringList> customersOf(SqliteDb &db, const QString &keyHash)
{
    if (keyHash.isEmpty() || !hasTable(db))
        return std::nullopt;
    auto st = db.prepare(QStringLiteral("SELECT customers FROM telemetry_keys WHERE key_hash = ?1"));
    st.bind(1, keyHash);
    if (!st.step())
        return std::nullopt;
    // A key without customers gives an empty list, which still counts as found.
    return customersFrom(st.textAt(0));
}

} // namespace telemetrykeys

// Returns nothing once all is written, or the fences now stored when they differ from `known`, in
// which case nothing was written. Other failures throw.
std::optional<QuerySnapshot> writeReports(StoreContext &ctx, const QList<BatchOperation> &documents,
                                          const RecordMap &summaries, const DocumentQuery &fences,
                                          const QuerySnapshot &known, bool limited, const QString &keyHash)
{
    const QList<cloud::tree::Write> writes = cloud::tree::updateWrites(summaries, limited);
    std::optional<QuerySnapshot> stored;
    // Runs inside the commit's transaction, before any document is written; its throw rolls the
    // whole transaction back, the summaries written here with it.
    const auto checkFencesAndWriteSummaries = [&] {
        // The commit passes a document path to its check, so this may run once per document;
        // `stored`, set on the first pass, keeps the summaries from being written again.
        if (stored)
            return;
        // Thrown while `stored` is still empty, so the catch below passes the refusal on.
        if (!keyHash.isEmpty() && !telemetrykeys::customersOf(ctx.db(), keyHash))
            throw telemetry::keyRefused();
        stored = ctx.documents().query(fences);
        if (!(*stored == known))
            throw Error::of(QStringLiteral("The fences have changed."), QStringLiteral("aborted"));
        for (const cloud::tree::Write &w : writes)
            tree::writeStored(ctx.db(), w.segments, w.stored);
    };
    try {
        // Summaries alone still need the checks and a transaction of their own.
        if (documents.isEmpty()) {
            ctx.db().transaction(checkFencesAndWriteSummaries);
        } else {
            DocumentStore::StoredCheck checkStored;
            if (limited)
                checkStored = {limits::requireStoredDocument, limits::kStoredDocumentBytesAlwaysAllowed};
            ctx.collectionsChanged(ctx.documents().commit(
                documents, [&](const DocumentPath &) { checkFencesAndWriteSummaries(); }, checkStored));
        }
    } catch (const Error &) {
        // Only changed fences become a result. When the fences matched and a later step failed,
        // such as a document over its limit, the error goes on to the caller.
        if (stored && !(*stored == known))
            return stored;
        throw;
    }
    // Reached only after the commit, so no one is told of summaries that were rolled back.
    for (const cloud::tree::Write &w : writes)
        ctx.treeChanged(w.segments);
    return std::nullopt;
}

namespace {

class EmbeddedTelemetryClient : public TelemetryClient
{
public:
    EmbeddedTelemetryClient(std::shared_ptr<EmbeddedStore> store, TelemetryGrant grant)
        : m_store(std::move(store)), m_grant(std::move(grant))
    {
    }

    Future<QuerySnapshot> runQuery(const DocumentQuery &query) override
    {
        // The job holds copies of the query and the hash, as it runs later on the store's worker.
        return m_store->run<QuerySnapshot>([query, hash = m_grant.keyHash](StoreContext &ctx) {
            return ctx.db().readTransaction([&] {
                requireKey(ctx, hash);
                return ctx.documents().query(query);
            });
        });
    }

    Future<DocumentSnapshot> getDocument(const QString &path) override
    {
        return m_store->run<DocumentSnapshot>([path, hash = m_grant.keyHash](StoreContext &ctx) {
            return ctx.db().readTransaction([&] {
                requireKey(ctx, hash);
                return ctx.documents().get(path);
            });
        });
    }

    Future<DataSnapshot> getTree(const RealtimeQuery &query) override
    {
        return m_store->run<DataSnapshot>([query, hash = m_grant.keyHash](StoreContext &ctx) {
            const QStringList segments = splitPath(query.path);
            requireValidSegments(segments, QStringLiteral("Path"));
            return ctx.db().readTransaction([&] {
                // The key check and the read share one view of the file, so a key revoked in
                // between cannot split them.
                requireKey(ctx, hash);
                // What the feeder may see of the node, then the query over it.
                const Value visible = telemetry::visibleTree(segments, tree::readStored(ctx.db(), segments));
                return cloud::tree::snapshotAt(segments, cloud::tree::queryStored(visible, query));
            });
        });
    }

    Future<std::optional<QuerySnapshot>> writeReports(const QList<BatchOperation> &documents, const RecordMap &summaries,
                                                      const DocumentQuery &fences, const QuerySnapshot &known) override
    {
        return m_store->run<std::optional<QuerySnapshot>>(
            [documents, summaries, fences, known, hash = m_grant.keyHash](StoreContext &ctx) {
                // The qualified name is needed: inside the class, writeReports alone finds this
                // method.
                return embedded::writeReports(ctx, documents, summaries, fences, known, true, hash);
            });
    }

private:
    // The service looks at its keys twice a second; each access looks too, in its own transaction.
    static void requireKey(StoreContext &ctx, const QString &hash)
    {
        // Only the key's presence counts here, not which customers it has.
        if (!telemetrykeys::customersOf(ctx.db(), hash))
            throw telemetry::keyRefused();
    }

    std::shared_ptr<EmbeddedStore> m_store;
    TelemetryGrant m_grant;
};

} // namespace

// Looks up no key yet: a grant already revoked still gives a client, whose calls are then refused.
std::shared_ptr<TelemetryClient> telemetryClient(std::shared_ptr<EmbeddedStore> store, TelemetryGrant grant)
{
    return std::make_shared<EmbeddedTelemetryClient>(std::move(store), std::move(grant));
}

} // namespace qv::cloud::embedded
