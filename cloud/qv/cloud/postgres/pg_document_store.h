#pragma once

// The document database on PostgreSQL (qv.doc_rows, see pg_schema.h). A query is served by SQL when
// every filter and every key of its order reads the document id or a field of the key layout: the
// server compares the fields' order-preserving keys byte by byte, which orders and filters exactly
// as documents::filterMatches and compareRows do, and applies the cursor and the limit. Any other
// query reads the rows the keyed filters leave and finishes in documents::refineRows, as the
// embedded store does. Every value, id and path is a parameter; only the key positions (numbers)
// enter the SQL text.

#include "qv/cloud/decoded_records.h"
#include "qv/cloud/document_database.h"
#include "qv/cloud/document_semantics.h"
#include "qv/cloud/postgres/pg_connection.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv::cloud::postgres {


class PgDocumentStore
{
public:
    // Reads the database's key layout; the database must be provisioned.
    explicit PgDocumentStore(PgConnection &db);

    DocumentSnapshot get(const QString &path);
    QuerySnapshot query(const DocumentQuery &query);
    // The query's documents in the service's wire form (DocumentDatabase::readEncodedPage): the
    // bytes remote::encodePage gives for query(query).
    EncodedPage queryEncoded(const DocumentQuery &query);
    // The pages of a paged reading read at once (DocumentDatabase::readEncodedPages): `query` is
    // the page query of all of them, cut into pages of pageSize as remote::encodePages cuts them.
    QList<EncodedPage> queryEncodedPages(const DocumentQuery &query, int pageSize);
    // Applies every operation in one transaction, all or nothing; returns the collection paths
    // that were written. `limited` (a signed-in user's batch) checks each document as it will be
    // stored against the write limits (write_limits.h), as the embedded store does. `claim`, when
    // given, claims the batch's write id as the transaction's first write, before the batch is
    // checked, judged or written, in the round trip of the first read of its merges where that
    // read runs aside (PgConnection::execAsideWith); when its answer says the batch was written
    // before, nothing more is done (no paths returned).
    struct Claim
    {
        QString sql;
        QList<PgParam> params;
        // True: the batch was written before.
        std::function<bool(const PgResult &answer)> doneBefore;
    };
    QSet<QString> commit(const QList<BatchOperation> &operations, bool limited = false, const Claim *claim = nullptr);
    // Whether any of the documents `ids` of the query's collection meets the query's filters (and
    // has the fields of its order), whatever its cursor and limit: one statement, the query's own
    // restricted to those ids.
    bool anyMatches(const DocumentQuery &query, const QStringList &ids);
    // The server's plan of the query's statement, for tests and benchmarks.
    QStringList explain(const DocumentQuery &query);
    // The documents it decoded and keeps for the next read of the same rows.
    documents::DecodedRecords &decodedRecords() { return m_decoded; }

private:
    struct Compiled;
    Compiled compile(const DocumentQuery &query, const QString &collectionPath) const;
    template<class Result, class Answer>
    Result withCompiled(const DocumentQuery &query, Answer answer);
    // query()'s and queryEncoded()'s answers, from the query compiled.
    QuerySnapshot run(const DocumentQuery &query, const QString &collectionPath, const Compiled &c);
    // The answer as pages of pageSize of the `asked` documents read (remote::encodePages).
    QList<EncodedPage> encoded(const DocumentQuery &query, const QString &collectionPath, const Compiled &c,
                               qsizetype asked, int pageSize);
    // The rows of a query whose order and limit SQL applies, in the exact order; `compiled`, when
    // given, is the query compiled already.
    QList<DocumentSnapshot> readInOrder(const DocumentQuery &query, const QString &collectionPath,
                                        const Compiled *compiled = nullptr);
    QList<DocumentSnapshot> readRows(const PgResult &result, const QString &collectionPath);
    // What a merge into a stored body writes: the body, and the row's keys, null where the merge
    // leaves them as they are.
    struct MergedRow
    {
        QByteArray body;
        QByteArray keys;
    };
    MergedRow mergeInto(const documents::DocumentPath &p, const QString &collectionPath, QByteArrayView stored,
                        const RecordMap &incoming, bool limited);
    void applyOne(const BatchOperation &op, const documents::DocumentPath &path, bool limited);
    // Writes of separate documents, in as few statements as they allow. `first`: no run of the
    // batch was written before it.
    // `readBefore`: the run's merges' read, made already (readForMerges).
    // `mergedBefore`: what its merges write, made of that read already.
    struct MergeRead;
    struct MergedRun;
    void applyRun(const QList<BatchOperation> &operations, const QList<documents::DocumentPath> &paths,
                  const QList<qsizetype> &run, bool limited, bool first, std::optional<PgResult> readBefore,
                  std::optional<MergedRun> mergedBefore);
    MergedRun mergeRun(const MergeRead &m, const PgResult &found, const QList<BatchOperation> &operations,
                       const QList<documents::DocumentPath> &paths, bool limited);
    static MergeRead mergeReadOf(const QList<BatchOperation> &operations, const QList<documents::DocumentPath> &paths,
                                 const QList<qsizetype> &run);
    // The bodies a run's merges change: locked by an attempt that runs again, else (the batch's
    // first run) read aside where the connection may (PgConnection::execAside), or here.
    PgResult readForMerges(const MergeRead &m, bool first);
    enum class Access { Read, Write };
    void requireAccess(Access access, const QStringList &paths);

    PgConnection &m_db;
    QStringList m_layout;
    // Rows read again with the bytes they were decoded from are not decoded again.
    documents::DecodedRecords m_decoded;
};

} // namespace qv::cloud::postgres
