#include "qv/cloud/postgres/pg_document_store.h"

#include "qv/cloud/embedded/merged_body.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_keys.h"
#include "qv/cloud/postgres/pg_schema.h"
#include "qv/cloud/remote/protocol.h"
#include "qv/cloud/store_indexes.h"
#include "qv/cloud/write_limits.h"

#include <algorithm>
#include <exception>
#include <cmath>
#include <limits>

namespace qv::cloud::postgres {

using namespace documents;

namespace {

QString sqlOp(FieldFilter::Op op)
{
    switch (op) {
    case FieldFilter::Op::Equal: return QStringLiteral("=");
    case FieldFilter::Op::NotEqual: return QStringLiteral("<>");
    case FieldFilter::Op::Less: return QStringLiteral("<");
    case FieldFilter::Op::LessOrEqual: return QStringLiteral("<=");
    case FieldFilter::Op::Greater: return QStringLiteral(">");
    case FieldFilter::Op::GreaterOrEqual: return QStringLiteral(">=");
    }
    return QStringLiteral("=");
}

// The customer key of a collection path: the segment after `customerData`.
PgParam customerOf(const QStringList &collection)
{
    if (collection.size() >= 2 && collection.first() == QLatin1String("customerData"))
        return PgParam(collection.at(1));
    return PgParam();
}

// The row of the document whose collection and id are $1 and $2.
const QString kThisRow = rowMatch(QStringLiteral("coll"), QStringLiteral("id"), QStringLiteral("$1"), QStringLiteral("$2"));
// The rows of documents the arrays of collections $1 and ids $2 name: t (c, i, n), n the place in
// the arrays (from 1), with the beginnings of c and i worked out within t, so that the join
// compares columns only and reaches a signed-in user's rows through the index (pg_keys.h). OFFSET 0
// keeps t a query of its own, which the planner would otherwise fold into the join.
QString namedRows()
{
    return QStringLiteral("(SELECT c, i, n, %1 AS ck, %2 AS ik FROM unnest($1::text[], $2::text[]) WITH ORDINALITY "
                          "AS u(c, i, n) OFFSET 0) AS t")
        .arg(indexedText(QStringLiteral("c")), indexedText(QStringLiteral("i")));
}
// The rows of d that t names.
const QString kNamedRows = QStringLiteral("d.coll_key = t.ck AND d.id_key = t.ik AND d.coll = t.c AND d.id = t.i");

// Whether a merged field may change a key of the layout: a top-level field that is, or holds, a
// field of the layout. The others leave the stored keys as they are.
bool touchesLayout(const QString &key, const QStringList &layout)
{
    const QStringView top = QStringView(key).left(key.indexOf(QLatin1Char('.')));
    for (const QString &field : layout) {
        if (QStringView(field).left(field.indexOf(QLatin1Char('.'))) == top)
            return true;
    }
    return false;
}

// The fields of a merge that may change a key of the layout (above).
RecordMap layoutFieldsOf(const RecordMap &merged, const QStringList &layout)
{
    RecordMap out;
    for (const auto &e : merged) {
        if (touchesLayout(e.key, layout))
            out.insert(e.key, e.value);
    }
    return out;
}

// The body a write stores, checked against the write limits where they bind the writer.
QByteArray storedBody(const DocumentPath &p, const RecordMap &data, bool limited)
{
    QByteArray body = encodeBody(data);
    if (limited)
        limits::requireStoredDocument(p.path(), data, body.size());
    return body;
}

} // namespace

struct PgDocumentStore::Compiled
{
    QString sql;
    QList<PgParam> params;
    QList<OrderKey> order;
    // SQL applies every filter, the order, the cursor and the limit; otherwise its rows are a
    // superset that refineRows finishes.
    bool complete = false;
    // SQL gives the order and applies the cursor and the limit, but some filter is left to
    // filterMatches: the rows are read page by page, in order, until the limit is met.
    bool ordered = false;
    // A filter no value can meet (a NaN): no rows, nothing to ask.
    bool matchesNothing = false;
    // SQL applies every filter (whatever it leaves of the order, the cursor and the limit).
    bool exact = false;
    // The statement's conditions, without its order and limit.
    QString where;
    // The statement after its list of columns: its rows, order and limit.
    QString rows;
};

PgDocumentStore::PgDocumentStore(PgConnection &db) : m_db(db), m_layout(storedKeyLayout(db)) {}

// The server's rules (pg_access_schema.h) refuse, with the permission sentence, a path the
// session's user may not reach, rather than letting the row policies answer with no rows; the
// owner's access passes. Valid paths hold no control character, so one text carries them all.
void PgDocumentStore::requireAccess(Access access, const QStringList &paths)
{
    m_db.deferJudging(QStringLiteral("SELECT qv.require_documents($1, $2)"),
               {paths.join(QLatin1Char('\n')), access == Access::Write ? "true" : "false"});
}

QList<DocumentSnapshot> PgDocumentStore::readRows(const PgResult &r, const QString &collectionPath)
{
    QList<DocumentSnapshot> rows;
    rows.reserve(r.rows());
    for (int i = 0; i < r.rows(); ++i)
        rows.append(m_decoded.read(collectionPath, r.bytes(i, 0), r.bytes(i, 1), [&] { return r.text(i, 0); }));
    return rows;
}

DocumentSnapshot PgDocumentStore::get(const QString &path)
{
    const DocumentPath p = parseDocumentPath(path);
    requireAccess(Access::Read, {p.path()});
    DocumentSnapshot snap;
    snap.id = p.id;
    snap.path = p.path();
    const PgResult r = m_db.exec(QStringLiteral("SELECT body FROM qv.doc_rows WHERE ") + kThisRow,
                                 {p.collectionPath(), p.id});
    if (r.rows())
        return m_decoded.read(p.collectionPath(), p.id, r.bytes(0, 0));
    return snap;
}

PgDocumentStore::Compiled PgDocumentStore::compile(const DocumentQuery &query, const QString &collectionPath) const
{
    checkFilters(query);
    Compiled c;
    c.order = queryOrder(query);
    refuseUnpairedSurrogates(query, c.order);
    const auto bind = [&c](const PgParam &p) {
        c.params << p;
        return QStringLiteral("$%1").arg(c.params.size());
    };
    const auto bindKey = [&](const QByteArray &key) { return bind(PgParam::bytes(key)) + QStringLiteral("::bytea"); };
    const auto keyed = [&](const QString &field) { return field != kDocumentIdField && m_layout.contains(field); };

    // A range keeps to its value's kind: a lower bound of a kind leaves its keys below the kind's
    // end to ask, an upper bound its keys from the kind's start. Where the field has a bound of
    // that kind on the other side too, that bound keeps to the kind already.
    const auto lower = [](FieldFilter::Op op) { return op == FieldFilter::Op::Greater || op == FieldFilter::Op::GreaterOrEqual; };
    const auto upper = [](FieldFilter::Op op) { return op == FieldFilter::Op::Less || op == FieldFilter::Op::LessOrEqual; };
    QSet<std::pair<QString, QByteArray>> lowerKinds;
    QSet<std::pair<QString, QByteArray>> upperKinds;
    for (const FieldFilter &f : query.filters) {
        if (lower(f.op))
            lowerKinds.insert({f.field, kindEndKey(f.value)});
        else if (upper(f.op))
            upperKinds.insert({f.field, kindEndKey(f.value)});
    }
    // Each condition once: two bounds may ask the same of the same key.
    QSet<QString> asked;

    bool exact = true;
    bool ordered = true;
    QStringList where{textComparison(QStringLiteral("coll"), QStringLiteral("="), bind(collectionPath))};
    // The declared indexes hold the rows of their own groups: saying which group this is lets them serve.
    const QString group = collectionPath.mid(collectionPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (!declaredIndexesOf(group).isEmpty())
        where << groupsCondition({group});
    for (const FieldFilter &f : query.filters) {
        if (f.value.isDouble() && std::isnan(f.value.toDouble())) {
            c.matchesNothing = true;
            return c;
        }
        if (f.field == kDocumentIdField) {
            if (f.op == FieldFilter::Op::NotEqual && f.value.isNull())
                continue;
            where << textComparison(QStringLiteral("id"), sqlOp(f.op), bind(f.value.toString()));
            continue;
        }
        if (!keyed(f.field)) {
            exact = false;
            continue;
        }
        const QString k = keyColumn(m_layout, f.field);
        switch (f.op) {
        case FieldFilter::Op::Equal:
            where << keyComparison(k, QStringLiteral("="), bindKey(orderedKey(f.value)));
            break;
        case FieldFilter::Op::NotEqual:
            // Present and not null, and not the value.
            where << QStringLiteral("%1 <> %2").arg(k, bindKey(orderedKey(Value())));
            if (!f.value.isNull())
                where << QStringLiteral("%1 <> %2").arg(k, bindKey(orderedKey(f.value)));
            break;
        default: {
            const auto once = [&](const QString &op, const QByteArray &key) {
                const QString condition = k + op + QString::fromLatin1(key.toHex());
                if (!asked.contains(condition)) {
                    where << keyComparison(k, op, bindKey(key));
                    asked.insert(condition);
                }
            };
            once(sqlOp(f.op), orderedKey(f.value));
            const std::pair<QString, QByteArray> kind{f.field, kindEndKey(f.value)};
            if (lower(f.op) && !upperKinds.contains(kind))
                once(QStringLiteral("<"), kind.second);
            if (upper(f.op) && !lowerKinds.contains(kind))
                once(QStringLiteral(">="), kindStartKey(f.value));
            break;
        }
        }
    }

    QStringList orderTerms;
    for (const OrderKey &k : std::as_const(c.order)) {
        const QString direction = k.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        // In the order of the indexes, by the values' beginnings; readInOrder puts ties of long
        // values in their exact order.
        if (k.isId) {
            orderTerms << beginningColumn(QStringLiteral("id")) + direction;
        } else if (keyed(k.field)) {
            // A document without the field is out of an order by it.
            const QString column = keyColumn(m_layout, k.field);
            where << column + QStringLiteral(" IS NOT NULL");
            orderTerms << beginningColumn(column) + direction;
        } else {
            ordered = false;
        }
    }

    if (ordered && query.startAfter) {
        // After the cursor: greater on the first key, or equal on it and after on the next, ...
        QStringList alternatives;
        const DocumentSnapshot &after = *query.startAfter;
        QStringList equalSoFar;
        for (const OrderKey &k : std::as_const(c.order)) {
            const QString column = k.isId ? QStringLiteral("id") : keyColumn(m_layout, k.field);
            const Value v = keyValue(k, after.id, after.data).value_or(Value());
            const QString bound = k.isId ? bind(after.id) : bindKey(orderedKey(v));
            alternatives << QLatin1Char('(')
                                + (equalSoFar + QStringList{column + (k.descending ? QStringLiteral(" < ") : QStringLiteral(" > ")) + bound})
                                      .join(QStringLiteral(" AND "))
                                + QLatin1Char(')');
            equalSoFar << column + QStringLiteral(" = ") + bound;
        }
        where << QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }

    c.complete = exact && ordered;
    c.ordered = ordered && !exact;
    c.exact = exact;
    c.where = where.join(QStringLiteral(" AND "));
    c.rows = QStringLiteral(" FROM qv.doc_rows WHERE ") + c.where;
    if (ordered) {
        c.rows += QStringLiteral(" ORDER BY ") + orderTerms.join(QStringLiteral(", "));
        if (query.limit >= 0)
            c.rows += QStringLiteral(" LIMIT ") + bind(qint64(query.limit));
    }
    c.sql = QStringLiteral("SELECT id, body") + c.rows;
    return c;
}

namespace {

// The beginnings of a row's keys of the order, as the indexes hold them, and whether any is cut.
std::pair<QList<QByteArray>, bool> beginningsOf(const QList<OrderKey> &order, const DocumentSnapshot &row)
{
    QList<QByteArray> out;
    bool cut = false;
    for (const OrderKey &k : order) {
        if (k.isId) {
            // The first characters (code points, as the server counts them) of the id.
            qsizetype units = 0;
            int chars = 0;
            while (units < row.id.size() && chars < kIndexedTextChars) {
                units += row.id.at(units).isHighSurrogate() && units + 1 < row.id.size() ? 2 : 1;
                ++chars;
            }
            cut = cut || units < row.id.size();
            out << row.id.left(units).toUtf8();
            continue;
        }
        const QByteArray key = orderedKey(keyValue(k, row.id, row.data).value_or(Value()));
        cut = cut || key.size() > kIndexedKeyBytes;
        out << key.left(kIndexedKeyBytes);
    }
    return {out, cut};
}

} // namespace

// SQL orders the rows as the indexes do, by the beginnings of their keys, which is the exact order
// up to ties of values longer than the beginnings; the rows are then put in the exact order. A
// limit may cut a run of such ties, which then goes on past the rows read: they are read again
// with a larger limit until the run ends within them.
QList<DocumentSnapshot> PgDocumentStore::readInOrder(const DocumentQuery &query, const QString &collectionPath,
                                                     const Compiled *compiled)
{
    DocumentQuery wider = query;
    const QList<OrderKey> order = queryOrder(query);
    const auto exactly = [&](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        return compareRows(order, a.id, a.data, b.id, b.data) < 0;
    };
    Compiled c = compiled ? *compiled : compile(wider, collectionPath);
    for (;;) {
        QList<DocumentSnapshot> rows = readRows(m_db.exec(c.sql, c.params), collectionPath);
        // Rows come in the exact order unless long values tie on their beginnings: one pass finds
        // that out, where sorting would compare every row several times.
        if (!std::is_sorted(rows.cbegin(), rows.cend(), exactly))
            std::stable_sort(rows.begin(), rows.end(), exactly);
        if (wider.limit < 0 || rows.size() < wider.limit) {
            if (query.limit >= 0 && rows.size() > query.limit)
                rows.resize(query.limit);
            return rows;
        }
        const auto [last, cut] = beginningsOf(order, rows.at(query.limit - 1));
        const bool runEnds = !cut || std::any_of(rows.cbegin() + query.limit, rows.cend(), [&](const DocumentSnapshot &r) {
                                 return beginningsOf(order, r).first != last;
                             });
        if (runEnds) {
            rows.resize(query.limit);
            return rows;
        }
        wider.limit = wider.limit > std::numeric_limits<int>::max() / 2 ? -1 : wider.limit * 2;
        c = compile(wider, collectionPath);
    }
}

// The query checked, judged and compiled, then answered by `answer` unless it can match nothing.
template<class Result, class Answer>
Result PgDocumentStore::withCompiled(const DocumentQuery &query, Answer answer)
{
    const QString path = parseCollectionPath(query.collectionPath).join(QLatin1Char('/'));
    validateQuery(query);
    requireAccess(Access::Read, {path});
    if (query.limit == 0)
        return {};
    const Compiled c = compile(query, path);
    if (c.matchesNothing)
        return {};
    return answer(c, path);
}

QuerySnapshot PgDocumentStore::query(const DocumentQuery &query)
{
    return withCompiled<QuerySnapshot>(query, [&](const Compiled &c, const QString &path) { return run(query, path, c); });
}

// A page whose order, cursor, limit and filters SQL applies whole, and whose keys of the order the
// indexes hold whole (none is cut to its beginning, so that SQL's order is the exact one), is
// written from the stored bodies as read; the rows the wire form cannot take as stored, and every
// other page, are decoded and written as query() reads them.
EncodedPage PgDocumentStore::queryEncoded(const DocumentQuery &query)
{
    constexpr int kWhole = std::numeric_limits<int>::max();
    return withCompiled<QList<EncodedPage>>(query, [&](const Compiled &c, const QString &path) {
               return encoded(query, path, c, kWhole, kWhole);
           })
        .value(0);
}

QList<EncodedPage> PgDocumentStore::queryEncodedPages(const DocumentQuery &query, int pageSize)
{
    QList<EncodedPage> pages = withCompiled<QList<EncodedPage>>(query, [&](const Compiled &c, const QString &path) {
        return encoded(query, path, c, query.limit, pageSize);
    });
    // A query that can match nothing is one empty page, the last.
    if (pages.isEmpty())
        pages.append(EncodedPage());
    return pages;
}

QList<EncodedPage> PgDocumentStore::encoded(const DocumentQuery &query, const QString &path, const Compiled &c,
                                            qsizetype asked, int pageSize)
{
    if (!c.complete)
        return remote::encodePages(run(query, path, c), asked, pageSize);
    QStringList cut{QStringLiteral("octet_length(id) > %1").arg(kIndexedTextChars)};
    for (const OrderKey &k : std::as_const(c.order)) {
        if (!k.isId)
            cut << QStringLiteral("octet_length(%1) > %2").arg(keyColumn(m_layout, k.field)).arg(kIndexedKeyBytes);
    }
    const PgResult r = m_db.exec(QStringLiteral("SELECT id, body, ") + cut.join(QStringLiteral(" OR ")) + c.rows, c.params);
    for (int i = 0; i < r.rows(); ++i) {
        if (r.bytes(i, 2) != QByteArrayView("f"))
            return remote::encodePages(run(query, path, c), asked, pageSize);
    }
    QList<EncodedPage> pages(pagesOf(r.rows(), asked, pageSize));
    const QByteArray pathUtf8 = path.toUtf8();
    for (int i = 0; i < r.rows(); ++i) {
        EncodedPage &page = pages[i / pageSize];
        m_decoded.appendWritten(page.documents, path, pathUtf8, r.bytes(i, 0), r.bytes(i, 1), [&] { return r.text(i, 0); });
        if (++page.count == pageSize || i + 1 == r.rows())
            page.last = m_decoded.read(path, r.bytes(i, 0), r.bytes(i, 1), [&] { return r.text(i, 0); });
    }
    return pages;
}

QuerySnapshot PgDocumentStore::run(const DocumentQuery &query, const QString &path, const Compiled &c)
{
    QuerySnapshot out;
    if (c.complete) {
        out.docs = readInOrder(query, path, &c);
        return out;
    }
    if (!c.ordered) {
        out.docs = readRows(m_db.exec(c.sql, c.params), path);
        refineRows(query, c.order, out.docs);
        return out;
    }
    // Pages in the query's order, each after the last row of the one before, until the limit is met.
    const auto kept = [&](const DocumentSnapshot &d) {
        return std::all_of(query.filters.cbegin(), query.filters.cend(),
                           [&](const FieldFilter &f) { return filterMatches(f, d.id, d.data); });
    };
    constexpr int kPageRows = 256;
    DocumentQuery page = query;
    page.limit = query.limit < 0 ? -1 : std::max(kPageRows, query.limit);
    while (true) {
        const QList<DocumentSnapshot> rows = readInOrder(page, path);
        for (const DocumentSnapshot &d : rows) {
            if (!kept(d))
                continue;
            out.docs << d;
            if (query.limit >= 0 && out.docs.size() == query.limit)
                return out;
        }
        if (page.limit < 0 || rows.size() < page.limit)
            return out;
        page.startAfter = rows.last();
    }
}

bool PgDocumentStore::anyMatches(const DocumentQuery &query, const QStringList &ids)
{
    const QString path = parseCollectionPath(query.collectionPath).join(QLatin1Char('/'));
    validateQuery(query);
    requireAccess(Access::Read, {path});
    if (query.limit == 0 || ids.isEmpty())
        return false;
    DocumentQuery unbounded = query;
    unbounded.limit = -1;
    unbounded.startAfter.reset();
    Compiled c = compile(unbounded, path);
    if (c.matchesNothing)
        return false;
    // The ids' beginnings reach the rows through the index, as kThisRow does for one.
    c.params << PgParam::utf8(textArrayLiteral(ids));
    const QString named = QStringLiteral(" AND id_key = ANY (ARRAY(SELECT %1 FROM unnest($%2::text[]) AS x)) "
                                         "AND id = ANY ($%2::text[])")
                              .arg(indexedText(QStringLiteral("x")))
                              .arg(c.params.size());
    if (c.exact)
        return m_db.exec(QStringLiteral("SELECT 1 FROM qv.doc_rows WHERE ") + c.where + named + QStringLiteral(" LIMIT 1"),
                         c.params)
                   .rows()
               > 0;
    // Filters SQL leaves to filterMatches: the few rows the others leave, judged as query() does.
    const QList<DocumentSnapshot> rows =
        readRows(m_db.exec(QStringLiteral("SELECT id, body FROM qv.doc_rows WHERE ") + c.where + named, c.params), path);
    return std::any_of(rows.cbegin(), rows.cend(), [&](const DocumentSnapshot &d) {
        return std::all_of(query.filters.cbegin(), query.filters.cend(),
                           [&](const FieldFilter &f) { return filterMatches(f, d.id, d.data); });
    });
}

QStringList PgDocumentStore::explain(const DocumentQuery &query)
{
    const QString path = parseCollectionPath(query.collectionPath).join(QLatin1Char('/'));
    const Compiled c = compile(query, path);
    if (c.matchesNothing)
        return {QStringLiteral("NO ROWS")};
    const PgResult r = m_db.exec(QStringLiteral("EXPLAIN ") + c.sql, c.params);
    QStringList lines;
    for (int i = 0; i < r.rows(); ++i)
        lines << r.text(i, 0);
    if (c.ordered)
        lines << QStringLiteral("FILTERS APPLIED AFTER READING, PAGE BY PAGE IN ORDER");
    else if (!c.complete)
        lines << QStringLiteral("ORDER, CURSOR AND LIMIT APPLIED AFTER READING");
    return lines;
}

// A merge into a stored body is made on its bytes where merged_body.h can vouch for them (a body as
// this store writes it, fields written whole, not merged field by field): the stored document is
// not decoded nor the merged one encoded, and the bytes are those the decoding merge stores. A
// write bound by the write limits goes that way only when the merged document is small enough to
// pass them whatever it holds. The keys are made again only where a key of the layout may change:
// the written fields that may hold one, merged alone into the stored bytes, leave those very bytes
// when every such field keeps its value.
PgDocumentStore::MergedRow PgDocumentStore::mergeInto(const DocumentPath &p, const QString &collectionPath,
                                                      QByteArrayView stored, const RecordMap &incoming, bool limited)
{
    const RecordMap layoutFields = layoutFieldsOf(incoming, m_layout);
    if (std::optional<QByteArray> merged = embedded::mergeStoredBody(stored, incoming);
        merged && (!limited || merged->size() <= limits::kStoredDocumentBytesAlwaysAllowed)) {
        MergedRow row{std::move(*merged), QByteArray()};
        if (!layoutFields.isEmpty()) {
            const std::optional<QByteArray> keyed = embedded::mergeStoredBody(stored, layoutFields);
            if (!keyed || *keyed != stored)
                row.keys = keysLiteral(row.body, m_layout);
        }
        return row;
    }
    const RecordMap data = mergeFields(m_decoded.read(collectionPath, p.id, stored).data, incoming);
    return {storedBody(p, data, limited), layoutFields.isEmpty() ? QByteArray() : keysLiteral(data, m_layout)};
}

void PgDocumentStore::applyOne(const BatchOperation &op, const DocumentPath &p, bool limited)
{
    const QString collectionPath = p.collectionPath();
    if (op.kind == BatchOperation::Kind::Delete) {
        m_db.defer(QStringLiteral("DELETE FROM qv.doc_rows WHERE ") + kThisRow, {collectionPath, p.id});
        return;
    }
    validateDocument(op.data, p.path(), op.merge);
    const auto row = [&](const RecordMap &data) {
        return QList<PgParam>{collectionPath, p.id, p.collection.first(), customerOf(p.collection), p.collection.last(),
                              PgParam::utf8(storedBody(p, data, limited)), PgParam::utf8(keysLiteral(data, m_layout))};
    };
    if (!op.merge) {
        m_db.defer(QStringLiteral("INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) "
                                 "VALUES ($1, $2, $3, $4, $5, $6, $7::bytea[]) ON CONFLICT ")
                       + documentRowConflict() + QStringLiteral(" DO UPDATE SET body = excluded.body, keys = excluded.keys"),
                  row(stripDeletes(op.data)));
        return;
    }
    // A merge locks the body it changes, so one of another connection waits for it and then merges
    // into what it left. A document that another connection creates meanwhile is locked and merged
    // into the same way.
    for (;;) {
        const PgResult r = m_db.exec(
            QStringLiteral("SELECT body FROM qv.doc_rows WHERE ") + kThisRow + QStringLiteral(" FOR UPDATE"),
            {collectionPath, p.id});
        if (r.rows()) {
            MergedRow merged = mergeInto(p, collectionPath, r.bytes(0, 0), op.data, limited);
            m_db.defer(QStringLiteral("UPDATE qv.doc_rows SET body = $3, keys = coalesce($4::bytea[], keys) WHERE ") + kThisRow,
                      {collectionPath, p.id, PgParam::utf8(merged.body),
                       merged.keys.isNull() ? PgParam() : PgParam::utf8(merged.keys)});
            return;
        }
        const PgResult inserted = m_db.exec(QStringLiteral("INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) "
                                                           "VALUES ($1, $2, $3, $4, $5, $6, $7::bytea[]) ON CONFLICT ")
                                                + documentRowConflict() + QStringLiteral(" DO NOTHING"),
                                            row(mergeFields(RecordMap(), op.data)));
        if (inserted.affected() == 1)
            return;
    }
}

namespace {

// Rows to insert, as arrays (one a column) for one statement.
struct Rows
{
    QList<QByteArray> coll, id, root, bid, grp, body, keys;
    void add(const DocumentPath &p, const QString &collectionPath, const RecordMap &data, const QStringList &layout,
             bool limited)
    {
        coll << collectionPath.toUtf8();
        id << p.id.toUtf8();
        root << p.collection.first().toUtf8();
        grp << p.collection.last().toUtf8();
        body << storedBody(p, data, limited);
        keys << keysLiteral(data, layout);
        const PgParam customer = customerOf(p.collection);
        bid << (customer.isNull() ? QByteArray() : customer.data());
    }
    QList<PgParam> params() const
    {
        return {PgParam::utf8(textArrayLiteral(coll)), PgParam::utf8(textArrayLiteral(id)), PgParam::utf8(textArrayLiteral(root)),
                PgParam::utf8(textArrayLiteral(bid)), PgParam::utf8(textArrayLiteral(grp)), PgParam::utf8(textArrayLiteral(body)),
                PgParam::utf8(textArrayLiteral(keys))};
    }
};

} // namespace

// The merges of a run of several writes (none: a run of one, or without merges), their rows' collections and
// ids, and the statement that reads the bodies they change.
struct PgDocumentStore::MergeRead
{
    QList<qsizetype> merges;
    QStringList collPaths;
    QList<QByteArray> colls, ids;
    QString sql;
    QList<PgParam> params;
};

PgDocumentStore::MergeRead PgDocumentStore::mergeReadOf(const QList<BatchOperation> &operations,
                                                        const QList<DocumentPath> &paths, const QList<qsizetype> &run)
{
    MergeRead m;
    if (run.size() == 1)
        return m;
    for (const qsizetype i : run) {
        if (operations.at(i).kind != BatchOperation::Kind::Delete && operations.at(i).merge)
            m.merges << i;
    }
    if (m.merges.isEmpty())
        return m;
    // A run's merges mostly write one collection, whose path is made once for them.
    m.collPaths.reserve(m.merges.size());
    m.colls.reserve(m.merges.size());
    m.ids.reserve(m.merges.size());
    for (qsizetype k = 0; k < m.merges.size(); ++k) {
        const DocumentPath &p = paths.at(m.merges.at(k));
        if (k == 0 || p.collection != paths.at(m.merges.at(k - 1)).collection) {
            m.collPaths << p.collectionPath();
            m.colls << m.collPaths.last().toUtf8();
        } else {
            m.collPaths << m.collPaths.last();
            m.colls << m.colls.last();
        }
        m.ids << p.id.toUtf8();
    }
    m.sql = QStringLiteral("SELECT t.n, d.ctid, d.xmin, d.body FROM qv.doc_rows d JOIN ") + namedRows()
            + QStringLiteral(" ON ") + kNamedRows + QStringLiteral(" ORDER BY d.coll, d.id");
    m.params = {PgParam::utf8(textArrayLiteral(m.colls)), PgParam::utf8(textArrayLiteral(m.ids))};
    return m;
}

PgResult PgDocumentStore::readForMerges(const MergeRead &m, bool first)
{
    if (m_db.runsAgain())
        return m_db.exec(m.sql + QStringLiteral(" FOR UPDATE OF d"), m.params);
    return first ? m_db.execAside(m.sql, m.params) : m_db.exec(m.sql, m.params);
}

// What a run's merges write, made from the bodies read: the rows updated (in the order read, the
// order of their keys, in which batches of other connections lock them too) and the documents to
// create; or the failure making it met (a write limit).
struct PgDocumentStore::MergedRun
{
    Rows created;
    QList<qsizetype> absent;
    QList<QByteArray> upRow, upVersion, upColl, upId, upBody, upKeys;
    std::exception_ptr failure;
};

PgDocumentStore::MergedRun PgDocumentStore::mergeRun(const MergeRead &m, const PgResult &found,
                                                     const QList<BatchOperation> &operations,
                                                     const QList<DocumentPath> &paths, bool limited)
{
    MergedRun out;
    QList<bool> isFound(m.merges.size(), false);
    for (int r = 0; r < found.rows(); ++r)
        isFound[found.integer(r, 0) - 1] = true;
    for (qsizetype k = 0; k < m.merges.size(); ++k) {
        if (isFound.at(k))
            continue;
        const qsizetype i = m.merges.at(k);
        out.created.add(paths.at(i), m.collPaths.at(k), mergeFields(RecordMap(), operations.at(i).data), m_layout, limited);
        out.absent << i;
    }
    // A merge that changes no key of the layout keeps the row's keys (NULL below).
    for (int r = 0; r < found.rows(); ++r) {
        const qsizetype k = found.integer(r, 0) - 1;
        const qsizetype i = m.merges.at(k);
        MergedRow merged = mergeInto(paths.at(i), m.collPaths.at(k), found.bytes(r, 3), operations.at(i).data, limited);
        out.upRow << found.utf8(r, 1);
        out.upVersion << found.utf8(r, 2);
        out.upColl << m.colls.at(k);
        out.upId << m.ids.at(k);
        out.upBody << std::move(merged.body);
        out.upKeys << std::move(merged.keys);
    }
    return out;
}

void PgDocumentStore::applyRun(const QList<BatchOperation> &operations, const QList<DocumentPath> &paths,
                               const QList<qsizetype> &run, bool limited, bool first, std::optional<PgResult> readBefore,
                               std::optional<MergedRun> mergedBefore)
{
    if (run.size() == 1) {
        applyOne(operations.at(run.first()), paths.at(run.first()), limited);
        return;
    }
    static const QString insertRows = QStringLiteral(
        "INSERT INTO qv.doc_rows (coll, id, root, bid, grp, body, keys) "
        "SELECT c, i, r, b, g, y, k::bytea[] FROM unnest($1::text[], $2::text[], $3::text[], "
        "$4::text[], $5::text[], $6::text[], $7::text[]) AS t(c, i, r, b, g, y, k) ");
    Rows sets;
    QList<QByteArray> removedColl, removedId;
    for (const qsizetype i : run) {
        const BatchOperation &op = operations.at(i);
        const DocumentPath &p = paths.at(i);
        if (op.kind == BatchOperation::Kind::Delete) {
            removedColl << p.collectionPath().toUtf8();
            removedId << p.id.toUtf8();
            continue;
        }
        validateDocument(op.data, p.path(), op.merge);
        if (!op.merge)
            sets.add(p, p.collectionPath(), stripDeletes(op.data), m_layout, limited);
    }
    if (!sets.coll.isEmpty())
        m_db.defer(insertRows + QStringLiteral("ON CONFLICT ") + documentRowConflict()
                       + QStringLiteral(" DO UPDATE SET body = excluded.body, keys = excluded.keys"),
                   sets.params());
    if (!removedColl.isEmpty()) {
        m_db.defer(QStringLiteral("DELETE FROM qv.doc_rows d USING ") + namedRows() + QStringLiteral(" WHERE ") + kNamedRows,
                   {PgParam::utf8(textArrayLiteral(removedColl)), PgParam::utf8(textArrayLiteral(removedId))});
    }
    const MergeRead m = mergeReadOf(operations, paths, run);
    if (m.merges.isEmpty())
        return;
    // The bodies the merges change, in the order of their keys, each with its merge's place in the
    // arrays and the row version it is (ctid, and xmin, the transaction that wrote it: a slot freed
    // by pruning may hold another row's version later). The update reaches each row by that
    // version, without the index, and only while it is the row's last: a row another transaction
    // changed or removed since is left as it is, and qv.require_updated then refuses the
    // transaction as a serialization failure, before its COMMIT, which runs it again. So two merges
    // of one document never start from the same body, and the read takes no row lock (a lock is a
    // write of each row's header). An attempt that runs again locks the rows as it reads them, so
    // that it is not refused again; a row it may read and not change (the row policies) is not
    // found by such a read, as the update would not find it. The first run's read rests on nothing
    // the batch wrote, so in a chain of commits it may run aside (PgConnection::execAside) while the
    // batch before is written and committed; a row that batch changes then fails the check, and the
    // batch runs again.
    // The read, and the merges made of it, may have been made before the batch's write id was
    // claimed (commit()).
    const bool aside = first && !m_db.runsAgain();
    PgResult found = readBefore ? std::move(*readBefore) : readForMerges(m, first);
    MergedRun merged;
    try {
        if (mergedBefore && mergedBefore->failure)
            std::rethrow_exception(mergedBefore->failure);
        merged = mergedBefore ? std::move(*mergedBefore) : mergeRun(m, found, operations, paths, limited);
    } catch (const Error &) {
        if (!aside)
            throw;
        // Refused (a write limit) on a body read aside, which may be older than the batch before
        // left it: the refusal is the row's as this batch finds it, read here after that batch's
        // COMMIT.
        found = m_db.exec(m.sql, m.params);
        merged = mergeRun(m, found, operations, paths, limited);
    }
    Rows &created = merged.created;
    const QList<qsizetype> &absent = merged.absent;
    const QList<QByteArray> &upRow = merged.upRow, &upVersion = merged.upVersion, &upColl = merged.upColl,
                            &upId = merged.upId, &upBody = merged.upBody, &upKeys = merged.upKeys;
    if (!upRow.isEmpty()) {
        QList<PgParam> params{PgParam::utf8(textArrayLiteral(upRow)), PgParam::utf8(textArrayLiteral(upVersion)),
                              PgParam::utf8(textArrayLiteral(upColl)), PgParam::utf8(textArrayLiteral(upId)),
                              PgParam::utf8(textArrayLiteral(upBody))};
        const bool keepsKeys = std::all_of(upKeys.cbegin(), upKeys.cend(), [](const QByteArray &k) { return k.isNull(); });
        if (!keepsKeys)
            params << PgParam::utf8(textArrayLiteral(upKeys));
        params << PgParam(qint64(upRow.size()));
        m_db.defer(QStringLiteral("WITH u AS (UPDATE qv.doc_rows d SET body = t.y%1 FROM unnest($1::tid[], $2::xid[], "
                                  "$3::text[], $4::text[], $5::text[]%2) AS t(r, x, c, i, y%3) WHERE d.ctid = t.r AND "
                                  "d.xmin = t.x AND d.coll = t.c AND d.id = t.i RETURNING 1) "
                                  "SELECT qv.require_updated(count(*), $%4) FROM u")
                       .arg(keepsKeys ? QString() : QStringLiteral(", keys = coalesce(t.k::bytea[], d.keys)"),
                            keepsKeys ? QString() : QStringLiteral(", $6::text[]"), keepsKeys ? QString() : QStringLiteral(", k"))
                       .arg(params.size()),
                   params);
    }
    if (absent.isEmpty())
        return;
    // The documents not there yet are created together; one that another connection created
    // meanwhile is locked and merged into on its own.
    const PgResult inserted =
        m_db.exec(insertRows + QStringLiteral("ON CONFLICT ") + documentRowConflict() + QStringLiteral(" DO NOTHING RETURNING coll, id"),
                  created.params());
    QSet<QString> made;
    for (int r = 0; r < inserted.rows(); ++r)
        made.insert(inserted.text(r, 0) + QLatin1Char('/') + inserted.text(r, 1));
    for (const qsizetype i : absent) {
        if (!made.contains(paths.at(i).path()))
            applyOne(operations.at(i), paths.at(i), limited);
    }
}

QSet<QString> PgDocumentStore::commit(const QList<BatchOperation> &operations, bool limited, const Claim *claim)
{
    QSet<QString> touched;
    if (operations.isEmpty())
        return touched;
    const QList<DocumentPath> paths = parseBatchPaths(operations, touched);
    // Each write locks its row, and a merge writes only the row version it read (else its
    // transaction runs again), so two merges of one document, from this process or another, never
    // start from the same body; batches that lock rows in opposite orders meet in a deadlock, which
    // runs the later one again.
    // The rules ask of a path only its first three segments and its depth (qv.require_documents
    // judges the first path of each such kind): the first path of each kind, in the batch's order,
    // is all the server is sent to judge, and it names the same refused path.
    QStringList written;
    QSet<QString> kinds;
    for (const DocumentPath &p : paths) {
        const QStringList segments = p.collection + QStringList{p.id};
        const QString kind = segments.mid(0, 3).join(QLatin1Char('/')) + QLatin1Char('\n') + QString::number(segments.size());
        if (!kinds.contains(kind)) {
            kinds.insert(kind);
            written << p.path();
        }
    }
    // Writes of separate documents go to the server a run at a time: one statement for the run's
    // sets, one for its deletes, and one locking read and one update for its merges. A second write
    // of a document of the run ends the run, so each document's writes keep their order.
    QList<QList<qsizetype>> runs;
    QSet<QString> inRun;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        const QString key = paths.at(i).path();
        if (runs.isEmpty() || inRun.contains(key)) {
            runs.append(QList<qsizetype>());
            inRun.clear();
        }
        runs.last() << i;
        inRun.insert(key);
    }
    bool claimedBefore = false;
    m_db.transaction(
        [&] {
            claimedBefore = false;
            // The claim goes in the round trip of the first run's read of its merges, which may run
            // aside while the batch before commits, and writes nothing: the claim is still the
            // transaction's first write, and its first statement after the session's. Nothing else
            // of the batch is made (its checks, its limits, its judging) before the claim's answer,
            // so a batch written before answers as it did.
            std::optional<PgResult> firstRead;
            std::optional<MergedRun> firstMerged;
            if (claim) {
                const MergeRead m = m_db.runsAgain() ? MergeRead() : mergeReadOf(operations, paths, runs.first());
                PgResult answer;
                if (m.merges.isEmpty()) {
                    answer = m_db.exec(claim->sql, claim->params);
                } else {
                    // The merges are made of the bodies read while the claim and the batch before are
                    // still under way; a failure making them is kept for after the claim's answer.
                    auto [claimed, read] = m_db.execAsideWith(claim->sql, claim->params, m.sql, m.params, [&](const PgResult &read) {
                        try {
                            for (const qsizetype i : m.merges)
                                validateDocument(operations.at(i).data, paths.at(i).path(), true);
                            firstMerged = mergeRun(m, read, operations, paths, limited);
                        } catch (const Error &) {
                            firstMerged.emplace();
                            firstMerged->failure = std::current_exception();
                        }
                    });
                    answer = std::move(claimed);
                    firstRead = std::move(read);
                }
                if (claim->doneBefore(answer)) {
                    claimedBefore = true;
                    return;
                }
            }
            requireAccess(Access::Write, written);
            for (qsizetype r = 0; r < runs.size(); ++r)
                applyRun(operations, paths, runs.at(r), limited, r == 0, r == 0 ? std::move(firstRead) : std::nullopt,
                         r == 0 ? std::move(firstMerged) : std::nullopt);
        },
        PgConnection::Isolation::ReadCommitted);
    return claimedBefore ? QSet<QString>() : touched;
}

} // namespace qv::cloud::postgres
