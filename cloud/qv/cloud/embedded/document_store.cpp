#include "qv/cloud/embedded/document_store.h"

#include "qv/cloud/embedded/merged_body.h"
#include "qv/cloud/remote/protocol.h"

#include "qv/cloud/store_indexes.h"
#include "qv/cloud/store_paths.h"

#include <qv/json.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qv::cloud::embedded {

using namespace documents;

namespace {

const QString kJsonTypeNumber = QStringLiteral("IN ('integer','real')");

bool isScalar(const Value &v)
{
    return v.isBool() || v.isNumber() || v.isString();
}

const QString kRowsTable = QStringLiteral("doc_rows");
// The table's names in files of earlier versions: documents without keys, then keys that followed
// the declarations of the build that wrote them.
const QString kEarlierRowsTable = QStringLiteral("documents");
const QString kBuildKeyedRowsTable = QStringLiteral("document_rows");

QString extractFrom(const char *column, const QString &field)
{
    return QStringLiteral("json_extract(%1,'$.%2')").arg(QLatin1String(column), field);
}

QString typeFrom(const char *column, const QString &field)
{
    return QStringLiteral("json_type(%1,'$.%2')").arg(QLatin1String(column), field);
}

// The json_extract of the SQLite this links ends a text at an escaped U+0000: the stored text
// a, U+0000, b comes out as "a", equal to the text "a". A text's whole value is read by this
// function instead, from the rows whose stored form holds that escape anywhere (a cheap test, and
// rarely true).
constexpr const char *kWholeTextFunction = "qv_whole_text";

QString holdsEscapedNul(const char *column)
{
    return QStringLiteral("instr(%1,'\\u0000')").arg(QLatin1String(column));
}

// The field's value as json_extract gives it, but a text whole; for rows that hold the escape.
QString wholeValueFrom(const char *column, const QString &field)
{
    return QStringLiteral("coalesce(%1(%2,'%3'), %4)")
        .arg(QLatin1String(kWholeTextFunction), QLatin1String(column), field, extractFrom(column, field));
}

QString wholeFrom(const char *column, const QString &field)
{
    return QStringLiteral("CASE WHEN %1 THEN %2 ELSE %3 END")
        .arg(holdsEscapedNul(column), wholeValueFrom(column, field), extractFrom(column, field));
}

bool tableExists(SqliteDb &db, const QString &name)
{
    auto st = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    st.bind(1, name);
    const bool found = st.step();
    st.reset();
    return found;
}

QString sqlOp(FieldFilter::Op op)
{
    switch (op) {
    case FieldFilter::Op::Equal: return QStringLiteral("=");
    case FieldFilter::Op::NotEqual: return QStringLiteral("!=");
    case FieldFilter::Op::Less: return QStringLiteral("<");
    case FieldFilter::Op::LessOrEqual: return QStringLiteral("<=");
    case FieldFilter::Op::Greater: return QStringLiteral(">");
    case FieldFilter::Op::GreaterOrEqual: return QStringLiteral(">=");
    }
    return QStringLiteral("=");
}

struct NumericBounds
{
    std::optional<std::pair<double, bool>> lower, upper; // value, inclusive
    bool onlyNumbers = true;

    bool excludes(double x) const
    {
        const bool belowLower = lower && (x < lower->first || (x == lower->first && !lower->second));
        const bool aboveUpper = upper && (x > upper->first || (x == upper->first && !upper->second));
        return belowLower || aboveUpper;
    }
};

// The JSON types of the values a filter may match. A range over booleans spans both of them.
QString jsonTypeOf(const FieldFilter &f)
{
    if (f.value.isBool()) {
        if (isRange(f.op))
            return QStringLiteral("IN ('true','false')");
        return f.value.toBool() ? QStringLiteral("= 'true'") : QStringLiteral("= 'false'");
    }
    if (f.value.isNumber())
        return kJsonTypeNumber;
    return QStringLiteral("= 'text'");
}

// The keys of a document of a group whose indexes read `fields`: those fields as the body holds
// them ("{}" when it holds none of them); empty (stored as NULL) for a group without indexes.
QByteArray encodeKeys(const RecordMap &data, const QStringList &fields)
{
    if (fields.isEmpty())
        return QByteArray();
    RecordMap keys;
    for (const QString &f : fields) {
        if (data.contains(f))
            keys.insert(f, data.value(f));
    }
    return encodeBody(keys);
}

void bindKeys(Statement &st, int index, const QByteArray &keys)
{
    if (keys.isNull())
        st.bindNull(index);
    else
        st.bindUtf8(index, keys);
}

// A query builds and frees megabytes of records. By default the allocator hands freed memory back
// to the system at once and takes it again, page fault by page fault, for the next query, which
// costs more than reading and decoding the records; freed memory is kept for reuse instead.
void keepFreedMemoryForReuse()
{
#ifdef __GLIBC__
    static const bool kept = [] {
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        return true;
    }();
    Q_UNUSED(kept);
#endif
}

void bindAll(Statement &st, const QList<Value> &binds)
{
    for (qsizetype i = 0; i < binds.size(); ++i)
        st.bindScalar(int(i + 1), binds.at(i));
}

QString groupName(SqliteDb &db, qint64 group)
{
    auto st = db.prepare(QStringLiteral("SELECT name FROM doc_groups WHERE id = ?1"));
    st.bind(1, group);
    const QString name = st.step() ? st.textAt(0) : QString();
    st.reset();
    return name;
}

// A declared index is built only once every row holds its fields in keys, and every write gives a
// row the keys of every index the file holds, whichever build declared it: so the fields of the
// built indexes are those the keys hold. In a file open for reading only, a field declared after
// its rows were written has no index yet, and is read from the body.
QStringList keyedFieldsIn(SqliteDb &db, qint64 group)
{
    QStringList out;
    auto st = db.prepare(QStringLiteral("SELECT d.fields FROM doc_indexes d JOIN sqlite_master m ON m.type = "
                                        "'index' AND m.name = 'dx_' || d.id WHERE d.grp = ?1"));
    st.bind(1, group);
    while (st.step())
        out << st.textAt(0).split(QLatin1Char(','));
    st.reset();
    out.sort();
    out.removeDuplicates();
    return out;
}

// Gives every row of the group the keys of `fields`; a row whose keys are already those is left as it is.
void fillKeys(SqliteDb &db, qint64 group, const QStringList &fields)
{
    auto rows = db.prepare(QStringLiteral("SELECT rowid, keys, body FROM doc_rows WHERE grp = ?1"));
    rows.bind(1, group);
    auto write = db.prepare(QStringLiteral("UPDATE doc_rows SET keys = ?1 WHERE rowid = ?2"));
    while (rows.step()) {
        RecordMap body;
        try {
            body = decodeBody(rows.blobAt(2), QString(), QString());
        } catch (const Error &) {
            // A body that cannot be read has no keys, as its fields were out of the indexes
            // before; reading the document still reports it.
            continue;
        }
        const QByteArray keys = encodeKeys(body, fields);
        const QByteArray stored = rows.blobAt(1);
        if (keys == stored && keys.isNull() == rows.isNull(1))
            continue;
        bindKeys(write, 1, keys);
        write.bind(2, rows.intAt(0)).exec();
        write.reset();
    }
    rows.reset();
}

// qv_whole_text(stored JSON, field path): the text at the path with every U+0000 in it, or NULL
// when the value there is not a text.
void wholeText(sqlite3_context *ctx, int, sqlite3_value **args)
{
    const char *stored = reinterpret_cast<const char *>(sqlite3_value_text(args[0]));
    const int storedSize = sqlite3_value_bytes(args[0]);
    const char *field = reinterpret_cast<const char *>(sqlite3_value_text(args[1]));
    std::optional<Value> v;
    if (stored && field) {
        const auto object = readStoredBody(QByteArray::fromRawData(stored, storedSize));
        if (object && object->isMap())
            v = lookupField(object->toMap(), QString::fromUtf8(field));
    }
    if (!v || !v->isString()) {
        sqlite3_result_null(ctx);
        return;
    }
    const QByteArray utf8 = v->toString().toUtf8();
    sqlite3_result_text64(ctx, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

namespace {

// Registers the functions of a merge made on the stored bytes inside the row's UPDATE (applyOne).
void registerBytesMerge(SqliteDb &db);

// The table of a file open for reading only keeps the name of the version that wrote it.
QString rowsTableIn(SqliteDb &db)
{
    for (const QString &name : {kRowsTable, kBuildKeyedRowsTable, kEarlierRowsTable}) {
        if (tableExists(db, name))
            return name;
    }
    return kRowsTable;
}

} // namespace

DocumentStore::DocumentStore(SqliteDb &db) : m_db(db), m_table(rowsTableIn(db))
{
    // Queries alone call it, never the schema, so the file stays open to every program.
    if (sqlite3_create_function_v2(db.handle(), kWholeTextFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, &wholeText, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        db.fail(QStringLiteral("register %1").arg(QLatin1String(kWholeTextFunction)));
    registerBytesMerge(db);
}

void DocumentStore::createSchema(SqliteDb &db)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS doc_groups(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS doc_collections(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
        "  grp INTEGER NOT NULL REFERENCES doc_groups(id));"
        "CREATE TABLE IF NOT EXISTS doc_indexes(id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, fields TEXT NOT NULL, "
        "  UNIQUE(grp, fields));"));
    if (tableExists(db, kEarlierRowsTable))
        moveToKeyedRows(db);
    else if (tableExists(db, kBuildKeyedRowsTable))
        keyByTheFilesIndexes(db);
    else
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS doc_rows(rowid INTEGER PRIMARY KEY, coll INTEGER NOT "
                               "NULL, grp INTEGER NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL, keys TEXT, "
                               "UNIQUE(coll, id))"));
}

// The table takes its new name in the same transaction that gives its rows their keys (the
// indexes dropped here are built anew by syncDeclaredIndexes, which fills the keys first): a
// process of an earlier build that still has the file open then fails on its next document read or
// write, instead of adding rows without keys or changing indexed fields behind the indexes' back.
void DocumentStore::moveToKeyedRows(SqliteDb &db)
{
    {
        auto st = db.prepare(QStringLiteral("SELECT id FROM doc_indexes"));
        QList<qint64> ids;
        while (st.step())
            ids << st.intAt(0);
        st.reset();
        for (qint64 id : std::as_const(ids))
            db.exec(QStringLiteral("DROP INDEX IF EXISTS dx_%1").arg(id));
        db.exec(QStringLiteral("DELETE FROM doc_indexes"));
    }
    db.exec(QStringLiteral("ALTER TABLE documents RENAME TO doc_rows"));
    db.exec(QStringLiteral("ALTER TABLE doc_rows ADD COLUMN keys TEXT"));
}

// Builds that named the table document_rows gave a row the keys of their own declarations only:
// one that had the file open while a later build added an index wrote rows that index never
// finds. Those rows get the keys of every index the file holds, and the table its new name in the
// same transaction, so that such a process, still open, fails on its next document read or write.
void DocumentStore::keyByTheFilesIndexes(SqliteDb &db)
{
    db.exec(QStringLiteral("ALTER TABLE document_rows RENAME TO doc_rows"));
    QList<qint64> groups;
    {
        auto st = db.prepare(QStringLiteral("SELECT DISTINCT grp FROM doc_indexes"));
        while (st.step())
            groups << st.intAt(0);
        st.reset();
    }
    for (qint64 group : std::as_const(groups))
        fillKeys(db, group, keyedFieldsIn(db, group));
}

void DocumentStore::followFileIndexes()
{
    auto st = m_db.prepare(QStringLiteral("PRAGMA schema_version"));
    const qint64 version = st.step() ? st.intAt(0) : -1;
    st.reset();
    if (version == m_schemaVersion)
        return;
    m_schemaVersion = version;
    m_keyFields.clear();
    m_compiled.clear();
    m_table = rowsTableIn(m_db);
}

const DocumentStore::KeyFields &DocumentStore::keyFieldsOf(qint64 group)
{
    static const KeyFields kNone;
    if (m_table != kRowsTable)
        return kNone;
    auto it = m_keyFields.find(group);
    if (it == m_keyFields.end()) {
        KeyFields fields;
        fields.list = keyedFieldsIn(m_db, group);
        fields.set = QSet<QString>(fields.list.cbegin(), fields.list.cend());
        it = m_keyFields.insert(group, fields);
    }
    return *it;
}

void DocumentStore::dropCaches()
{
    m_collections.clear();
    // A group made by a transaction that failed may come back under the same id with another name.
    m_keyFields.clear();
    m_compiled.clear();
}

std::optional<DocumentStore::Collection> DocumentStore::findCollection(const QString &path)
{
    const auto it = m_collections.constFind(path);
    if (it != m_collections.cend())
        return *it;
    auto st = m_db.prepare(QStringLiteral("SELECT id, grp FROM doc_collections WHERE path = ?1"));
    st.bind(1, path);
    if (!st.step())
        return std::nullopt;
    Collection c{st.intAt(0), st.intAt(1)};
    m_collections.insert(path, c);
    return c;
}

DocumentStore::Collection DocumentStore::collectionForWrite(const QStringList &segments)
{
    const QString path = segments.join(QLatin1Char('/'));
    if (auto c = findCollection(path))
        return *c;
    const QString groupName = segments.last();
    qint64 group = 0;
    {
        auto st = m_db.prepare(QStringLiteral("SELECT id FROM doc_groups WHERE name = ?1"));
        st.bind(1, groupName);
        if (st.step()) {
            group = st.intAt(0);
        } else {
            auto ins = m_db.prepare(QStringLiteral("INSERT INTO doc_groups(name) VALUES (?1) RETURNING id"));
            ins.bind(1, groupName);
            if (!ins.step())
                m_db.fail(QStringLiteral("insert group"));
            group = ins.intAt(0);
            ins.exec();
            for (const QStringList &fields : declaredIndexesOf(groupName))
                createIndex(m_db, group, fields);
        }
    }
    auto ins = m_db.prepare(QStringLiteral("INSERT INTO doc_collections(path, grp) VALUES (?1, ?2) RETURNING id"));
    ins.bind(1, path).bind(2, group);
    if (!ins.step())
        m_db.fail(QStringLiteral("insert collection"));
    Collection c{ins.intAt(0), group};
    ins.exec();
    m_collections.insert(path, c);
    return c;
}

namespace {

struct IndexRow
{
    qint64 id = 0;
    qint64 group = 0;
    QString fields;
};

// The indexes the declaration wants for the groups the file has, and the ones it holds.
struct IndexPlan
{
    QList<IndexRow> undeclared;
    QList<IndexRow> missing; // id 0 when the row is missing too
};

IndexPlan planIndexes(SqliteDb &db)
{
    QSet<QString> built;
    {
        auto st = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'dx\\_%' "
                                            "ESCAPE '\\'"));
        while (st.step())
            built.insert(st.textAt(0));
    }
    QHash<QString, IndexRow> rows; // "<group>|fields"
    {
        auto st = db.prepare(QStringLiteral("SELECT id, grp, fields FROM doc_indexes"));
        while (st.step()) {
            const IndexRow r{st.intAt(0), st.intAt(1), st.textAt(2)};
            rows.insert(QString::number(r.group) + QLatin1Char('|') + r.fields, r);
        }
    }
    IndexPlan plan;
    QSet<QString> wanted;
    auto st = db.prepare(QStringLiteral("SELECT id, name FROM doc_groups"));
    while (st.step()) {
        const qint64 group = st.intAt(0);
        for (const QStringList &fields : declaredIndexesOf(st.textAt(1))) {
            const QString joined = fields.join(QLatin1Char(','));
            const QString key = QString::number(group) + QLatin1Char('|') + joined;
            wanted.insert(key);
            const IndexRow row = rows.value(key, IndexRow{0, group, joined});
            if (row.id == 0 || !built.contains(QStringLiteral("dx_%1").arg(row.id)))
                plan.missing << row;
        }
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!wanted.contains(it.key()))
            plan.undeclared << it.value();
    }
    return plan;
}

} // namespace

bool DocumentStore::declaredIndexesInPlace(SqliteDb &db)
{
    const IndexPlan plan = planIndexes(db);
    return plan.missing.isEmpty() && plan.undeclared.isEmpty();
}

void DocumentStore::syncDeclaredIndexes(SqliteDb &db)
{
    const IndexPlan plan = planIndexes(db);
    // Indexes made on demand by earlier versions cost every write; they go.
    for (const IndexRow &r : plan.undeclared) {
        db.exec(QStringLiteral("DROP INDEX IF EXISTS dx_%1").arg(r.id));
        db.prepare(QStringLiteral("DELETE FROM doc_indexes WHERE id = ?1")).bind(1, r.id).exec();
    }
    // Rows written before a field was declared hold no keys for it: they get them before its index
    // is built, or queries through the index would never find them.
    QList<qint64> groups;
    for (const IndexRow &r : plan.missing) {
        if (!groups.contains(r.group))
            groups << r.group;
    }
    for (qint64 group : std::as_const(groups)) {
        const QStringList declared = declaredFieldsOf(groupName(db, group));
        if (keyedFieldsIn(db, group) != declared)
            fillKeys(db, group, declared);
    }
    for (const IndexRow &r : plan.missing)
        createIndex(db, r.group, r.fields.split(QLatin1Char(',')));
}

void DocumentStore::createIndex(SqliteDb &db, qint64 group, const QStringList &fields)
{
    for (const QString &f : fields) {
        if (!isPlainFieldPath(f))
            throw Error::of(QStringLiteral("The declared index field \"%1\" is not a plain name.").arg(f),
                            QStringLiteral("internal"));
    }
    const QString joined = fields.join(QLatin1Char(','));
    qint64 id = 0;
    {
        auto st = db.prepare(QStringLiteral("SELECT id FROM doc_indexes WHERE grp = ?1 AND fields = ?2"));
        st.bind(1, group).bind(2, joined);
        if (st.step())
            id = st.intAt(0);
    }
    if (id == 0) {
        auto ins = db.prepare(QStringLiteral("INSERT INTO doc_indexes(grp, fields) VALUES (?1, ?2) RETURNING id"));
        ins.bind(1, group).bind(2, joined);
        if (!ins.step())
            db.fail(QStringLiteral("insert index"));
        id = ins.intAt(0);
        ins.exec();
    }
    QStringList columns{QStringLiteral("coll")};
    QStringList present;
    for (const QString &f : fields) {
        columns << extractFrom("keys", f);
        present << extractFrom("keys", f) + QStringLiteral(" IS NOT NULL");
    }
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS dx_%1 ON doc_rows(%2) WHERE grp = %3 AND %4")
                .arg(id)
                .arg(columns.join(QLatin1Char(',')))
                .arg(group)
                .arg(present.join(QStringLiteral(" AND "))));
}

DocumentSnapshot DocumentStore::get(const QString &path)
{
    keepFreedMemoryForReuse();
    const DocumentPath p = parseDocumentPath(path);
    DocumentSnapshot snap;
    snap.id = p.id;
    snap.path = p.path();
    followFileIndexes();
    const auto coll = findCollection(p.collectionPath());
    if (!coll)
        return snap;
    auto st = m_db.prepare(QStringLiteral("SELECT body FROM %1 WHERE coll = ?1 AND id = ?2").arg(m_table));
    st.bind(1, coll->id).bind(2, p.id);
    if (st.step())
        return m_decoded.read(p.collectionPath(), p.id, st.bytesAt(0));
    return snap;
}

struct DocumentStore::Compiled
{
    QString sql;
    QList<Value> binds;
    // SQL applies every filter, the order, the cursor and the limit exactly; otherwise the rows are
    // a superset that is filtered, ordered, cut after the cursor and limited here.
    bool complete = false;
    QList<OrderKey> order;
    // When the order ends with the id after fields the filters pin and nothing limits the rows,
    // SQL orders by those fields alone, straight from their index, and rows of equal values are
    // put in id order here. Leaving the id to SQLite would have it copy every row, body and all,
    // through a sorter. So with the id as the whole order, when a field's index finds the rows:
    // SQL gives them unordered and they are put in id order here.
    bool idTiesHere = false;
    // Text comparisons whose SQL compares the text json_extract gives alone, which is the whole
    // text but in a value that holds a U+0000: the rows whose value there holds one are judged by
    // the whole text here. Only where nothing limits the rows in SQL (a row dropped here would
    // leave a page short).
    QList<FieldFilter> wholeTextChecks;
};

DocumentStore::Compiled DocumentStore::compile(const DocumentQuery &query, const Collection &collection)
{
    Compiled c;
    // A field the group's indexes read is read from the keys, where the indexes find it.
    const QSet<QString> &keyed = keyFieldsOf(collection.group).set;
    const auto columnOf = [&](const QString &f) { return keyed.contains(f) ? "keys" : "body"; };
    const auto fieldExpr = [&](const QString &f) { return extractFrom(columnOf(f), f); };
    const auto typeExpr = [&](const QString &f) { return typeFrom(columnOf(f), f); };
    const auto wholeExpr = [&](const QString &f) { return wholeFrom(columnOf(f), f); };
    QStringList where{QStringLiteral("coll = ?"), QStringLiteral("grp = %1").arg(collection.group)};
    c.binds << Value(collection.id);

    bool exact = true;
    QSet<QString> constrained;
    // The kind (typeOrder) of the values each constrained field is left with.
    QHash<QString, int> pinnedKind;
    // Fields a range of texts constrains: ordered by their whole texts.
    QSet<QString> textRanged;

    QHash<QString, NumericBounds> bounds;
    for (const FieldFilter &f : query.filters) {
        if (!isRange(f.op))
            continue;
        NumericBounds &b = bounds[f.field];
        if (!f.value.isNumber()) {
            b.onlyNumbers = false;
            continue;
        }
        const double v = f.value.toDouble();
        const bool inclusive = f.op == FieldFilter::Op::LessOrEqual || f.op == FieldFilter::Op::GreaterOrEqual;
        auto &side = (f.op == FieldFilter::Op::Greater || f.op == FieldFilter::Op::GreaterOrEqual) ? b.lower : b.upper;
        side = std::make_pair(v, inclusive);
    }
    // json_extract gives true and false as 1 and 0 and a list or map as its JSON text, so the kind
    // of a matched value is confirmed with json_type unless the comparison alone rules the others
    // out (which spares SQLite reading the document's body for it).
    const auto kindCheck = [&](const FieldFilter &f) {
        if (f.value.isBool())
            return true;
        if (f.value.isString()) {
            const QString text = f.value.toString();
            return isRange(f.op) || text.startsWith(QLatin1Char('[')) || text.startsWith(QLatin1Char('{'));
        }
        if (!isRange(f.op)) {
            const double v = f.value.toDouble();
            return v == 0 || v == 1;
        }
        const NumericBounds &b = bounds[f.field];
        return !(b.onlyNumbers && b.lower && b.upper && b.excludes(0) && b.excludes(1));
    };
    const auto withKind = [&](const FieldFilter &f, const QString &comparison) {
        return kindCheck(f) ? QStringLiteral("%1 AND %2 %3").arg(comparison, typeExpr(f.field), jsonTypeOf(f))
                            : comparison;
    };
    // A comparison with a text. json_extract gives a text up to its first U+0000; that beginning
    // orders as the whole text does, except that it ties texts that differ only after it. So the
    // beginnings are compared first, the bound made inclusive where such a tie may hide a match,
    // which keeps every row that may match and lets an index find them. The whole text then
    // decides: read by the function in rows that hold the escape, and in the others needed only
    // when the bound was widened or the filter text holds a U+0000.
    const auto textComparison = [&](const FieldFilter &f) {
        const QString text = f.value.toString();
        const QString start = text.left(text.indexOf(QChar(u'\0')));
        const QString op = sqlOp(f.op);
        QString startOp = op;
        if (f.op == FieldFilter::Op::Greater || (f.op == FieldFilter::Op::Less && start.size() < text.size()))
            startOp += QLatin1Char('=');
        const bool startExact = startOp == op && start.size() == text.size();
        const QString e = fieldExpr(f.field);
        const char *column = columnOf(f.field);
        if (startExact && query.limit < 0) {
            c.binds << f.value;
            c.wholeTextChecks << f;
            return withKind(f, QStringLiteral("%1 %2 ?").arg(e, op));
        }
        c.binds << Value(start) << f.value;
        if (!startExact)
            c.binds << f.value;
        return withKind(f, QStringLiteral("%1 %2 ? AND CASE WHEN %3 THEN %4 %5 ? ELSE %6 END")
                               .arg(e, startOp, holdsEscapedNul(column), wholeValueFrom(column, f.field), op,
                                    startExact ? QStringLiteral("1") : e + QLatin1Char(' ') + op + QStringLiteral(" ?")));
    };

    checkFilters(query);
    for (const FieldFilter &f : query.filters) {
        if (f.field == kDocumentIdField) {
            if (f.op == FieldFilter::Op::NotEqual && f.value.isNull())
                continue;
            where << QStringLiteral("id %1 ?").arg(sqlOp(f.op));
            c.binds << f.value;
            continue;
        }
        if (!isPlainFieldPath(f.field)) {
            exact = false;
            continue;
        }
        const QString e = fieldExpr(f.field);
        const QString t = typeExpr(f.field);
        if (f.op == FieldFilter::Op::Equal && f.value.isNull()) {
            where << t + QStringLiteral(" = 'null'");
            continue;
        }
        if (f.op == FieldFilter::Op::NotEqual)
            where << e + QStringLiteral(" IS NOT NULL");
        if (f.op == FieldFilter::Op::NotEqual && f.value.isNull())
            continue;
        if (!isScalar(f.value)) {
            exact = false;
            continue;
        }
        if (f.op == FieldFilter::Op::NotEqual) {
            // Nothing an index could use: the whole value decides alone.
            where << QStringLiteral("NOT (%1)").arg(withKind(f, (f.value.isString() ? wholeExpr(f.field) : e)
                                                                     + QStringLiteral(" = ?")));
            c.binds << f.value;
            continue;
        }
        if (f.value.isString()) {
            where << textComparison(f);
        } else {
            where << withKind(f, QStringLiteral("%1 %2 ?").arg(e, sqlOp(f.op)));
            c.binds << f.value;
        }
        constrained.insert(f.field);
        pinnedKind.insert(f.field, typeOrder(f.value.type()));
        if (isRange(f.op) && f.value.isString())
            textRanged.insert(f.field);
    }

    c.order = queryOrder(query);
    refuseUnpairedSurrogates(query, c.order);

    // With a field filter the id only breaks ties: "+id" keeps the planner from preferring the
    // (collection, id) index, which would give the order but read the whole collection. A page of
    // a reading in id order is the exception: the (collection, id) index gives its rows from the
    // cursor on and stops at the page's end, where a field's index would find and sort every
    // matching row again for each page.
    const bool fieldFiltered = std::any_of(query.filters.cbegin(), query.filters.cend(),
                                           [](const FieldFilter &f) { return f.field != kDocumentIdField; });
    const bool pagedById = query.limit >= 0 && c.order.first().isId;
    const QString idTerm = fieldFiltered && !pagedById ? QStringLiteral("+id") : QStringLiteral("id");
    QStringList orderTerms;
    for (const OrderKey &k : std::as_const(c.order)) {
        if (k.isId) {
            orderTerms << idTerm + (k.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        } else if (constrained.contains(k.field)) {
            const QString direction = k.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
            // Texts that json_extract ties are put in order by their whole values; the index still
            // gives the order of what it holds.
            orderTerms << fieldExpr(k.field) + direction
                              + (textRanged.contains(k.field) ? QStringLiteral(", ") + wholeExpr(k.field) + direction
                                                              : QString());
        } else {
            exact = false;
            if (isPlainFieldPath(k.field))
                where << typeExpr(k.field) + QStringLiteral(" IS NOT NULL");
        }
    }

    // A cursor whose values are not of the kinds the filters pin is left to the exact pass below:
    // SQLite would compare a boolean with numbers as 0 or 1, where the order of kinds decides. A
    // text is compared whole.
    QList<std::pair<QString, Value>> cursor;
    if (exact && query.startAfter) {
        for (const OrderKey &k : std::as_const(c.order)) {
            const auto v = keyValue(k, query.startAfter->id, query.startAfter->data);
            if (!v || (!k.isId && typeOrder(v->type()) != pinnedKind.value(k.field, -1))) {
                exact = false;
                break;
            }
            cursor.append({k.isId ? QStringLiteral("id") : (v->isString() ? wholeExpr(k.field) : fieldExpr(k.field)), *v});
        }
    }

    c.complete = exact;
    if (exact && query.limit < 0 && orderTerms.size() == c.order.size() && c.order.last().isId
        && (c.order.size() >= 2 || idTerm.startsWith(QLatin1Char('+')))
        && std::none_of(c.order.cbegin(), c.order.cend() - 1, [](const OrderKey &k) { return k.isId; })) {
        orderTerms.removeLast();
        c.idTiesHere = true;
    }
    c.sql = QStringLiteral("SELECT id, body FROM %1 WHERE ").arg(m_table) + where.join(QStringLiteral(" AND "));
    if (exact) {
        if (!cursor.isEmpty()) {
            QStringList alternatives;
            for (qsizetype i = 0; i < cursor.size(); ++i) {
                QStringList terms;
                for (qsizetype j = 0; j < i; ++j) {
                    terms << cursor.at(j).first + QStringLiteral(" = ?");
                    c.binds << cursor.at(j).second;
                }
                terms << cursor.at(i).first + (c.order.at(i).descending ? QStringLiteral(" < ?") : QStringLiteral(" > ?"));
                c.binds << cursor.at(i).second;
                alternatives << QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
            }
            c.sql += QStringLiteral(" AND (") + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        }
        if (!orderTerms.isEmpty())
            c.sql += QStringLiteral(" ORDER BY ") + orderTerms.join(QStringLiteral(", "));
        if (query.limit >= 0) {
            c.sql += QStringLiteral(" LIMIT ?");
            c.binds << Value(qint64(query.limit));
        }
    }
    return c;
}

namespace {

// Puts each run of rows whose ordering fields (all of `order` but its last key, the id) are equal in
// id order, ids compared by their UTF-8 bytes as SQLite compares them. The filters pin the kind of
// every such field, and values are compared as SQLite compared them to order the rows, so a run
// here is a run of values SQLite found equal. With the id alone, every row is of one run.
void orderTiesById(QList<DocumentSnapshot> &rows, const QList<OrderKey> &order)
{
    const auto sameFields = [&](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        for (qsizetype k = 0; k + 1 < order.size(); ++k) {
            const OrderKey &key = order.at(k);
            if (compareValuesAsSqlite(keyValue(key, a.id, a.data).value_or(Value()),
                                      keyValue(key, b.id, b.data).value_or(Value()))
                != 0)
                return false;
        }
        return true;
    };
    const bool descending = order.last().descending;
    for (qsizetype from = 0; from < rows.size();) {
        qsizetype to = from + 1;
        while (to < rows.size() && sameFields(rows.at(from), rows.at(to)))
            ++to;
        if (to - from > 1) {
            // The ids compared as SQLite compares texts, each made a value once.
            std::vector<std::pair<Value, DocumentSnapshot>> run;
            run.reserve(size_t(to - from));
            for (qsizetype i = from; i < to; ++i)
                run.emplace_back(Value(rows.at(i).id), std::move(rows[i]));
            std::sort(run.begin(), run.end(), [descending](const auto &a, const auto &b) {
                const int c = compareValuesAsSqlite(a.first, b.first);
                return descending ? c > 0 : c < 0;
            });
            for (qsizetype i = from; i < to; ++i)
                rows[i] = std::move(run[size_t(i - from)].second);
        }
        from = to;
    }
}

// Whether the row meets the comparisons SQL made of the beginnings of its texts (up to a U+0000)
// with its whole texts; only a text that holds a U+0000 can differ from its beginning.
bool matchesWholeTexts(const QList<FieldFilter> &filters, const DocumentSnapshot &row)
{
    for (const FieldFilter &f : filters) {
        const std::optional<Value> v = lookupField(row.data, f.field);
        if (v && v->isString() && v->toString().contains(QChar(u'\0')) && !filterMatches(f, row.id, row.data))
            return false;
    }
    return true;
}

} // namespace

QuerySnapshot DocumentStore::runCompiled(const DocumentQuery &query, const Compiled &compiled,
                                         const QString &collectionPath)
{
    // The rows are read straight into the result.
    QList<DocumentSnapshot> rows;
    {
        auto st = m_db.prepare(compiled.sql);
        bindAll(st, compiled.binds);
        while (st.step()) {
            // Compared with, and decoded from, SQLite's own copy of the row: the body is needed
            // only while it is read.
            bool escapedNul = false;
            rows.append(m_decoded.read(collectionPath, st.bytesAt(0), st.bytesAt(1), [&] { return st.textAt(0); },
                                       &escapedNul));
            if (escapedNul && !matchesWholeTexts(compiled.wholeTextChecks, rows.last()))
                rows.removeLast();
        }
        if (compiled.idTiesHere)
            orderTiesById(rows, compiled.order);
    }

    if (!compiled.complete)
        refineRows(query, compiled.order, rows);

    QuerySnapshot out;
    out.docs = std::move(rows);
    return out;
}

template<class Result, class Run>
Result DocumentStore::withCompiled(const DocumentQuery &query, Run run)
{
    keepFreedMemoryForReuse();
    const QStringList segments = parseCollectionPath(query.collectionPath);
    const QString path = segments.join(QLatin1Char('/'));
    validateQuery(query);
    if (query.limit == 0)
        return {};
    return m_db.readTransaction([&]() -> Result {
        followFileIndexes();
        const auto coll = findCollection(path);
        if (!coll)
            return {};
        const std::shared_ptr<const Compiled> compiled = compiledFor(query, *coll);
        return run(*compiled, path);
    });
}

QuerySnapshot DocumentStore::query(const DocumentQuery &query)
{
    return withCompiled<QuerySnapshot>(
        query, [&](const Compiled &compiled, const QString &path) { return runCompiled(query, compiled, path); });
}

EncodedPage DocumentStore::queryEncoded(const DocumentQuery &query)
{
    return withCompiled<EncodedPage>(query, [&](const Compiled &compiled, const QString &path) {
        // Rows that are judged, ordered or cut here once read are read as a query's.
        if (!compiled.complete || compiled.idTiesHere || !compiled.wholeTextChecks.isEmpty())
            return remote::encodePage(runCompiled(query, compiled, path));
        EncodedPage page;
        // Each row is written from SQLite's own copy of it (or as kept, written before); the last one
        // is kept to be decoded.
        const QByteArray pathUtf8 = path.toUtf8();
        QByteArray lastId;
        QByteArray lastBody;
        const auto keep = [](QByteArray &to, const QByteArray &from) {
            to.resize(from.size());
            if (!from.isEmpty())
                std::memcpy(to.data(), from.constData(), size_t(from.size()));
        };
        auto st = m_db.prepare(compiled.sql);
        bindAll(st, compiled.binds);
        while (st.step()) {
            const QByteArray id = st.bytesAt(0);
            const QByteArray body = st.bytesAt(1);
            m_decoded.appendWritten(page.documents, path, pathUtf8, id, body, [&] { return st.textAt(0); });
            ++page.count;
            keep(lastId, id);
            keep(lastBody, body);
        }
        if (page.count > 0)
            page.last = m_decoded.read(path, lastId, lastBody, [&] { return decodeUtf8(lastId.constData(), lastId.size()); });
        return page;
    });
}

namespace {

constexpr size_t kCompiledQueriesKept = 32;

// The same value for SQL: of the same kind, and a zero of the same sign.
bool sameValue(const Value &a, const Value &b)
{
    return a == b && (!a.isDouble() || std::signbit(a.toDouble()) == std::signbit(b.toDouble()));
}

// Whether two queries without a cursor ask the same, term for term.
bool sameQuery(const DocumentQuery &a, const DocumentQuery &b)
{
    if (a.limit != b.limit || a.startAfter || b.startAfter || a.collectionPath != b.collectionPath
        || a.filters.size() != b.filters.size() || a.orderBy.size() != b.orderBy.size())
        return false;
    for (qsizetype i = 0; i < a.filters.size(); ++i) {
        const FieldFilter &x = a.filters.at(i);
        const FieldFilter &y = b.filters.at(i);
        if (x.op != y.op || x.field != y.field || !sameValue(x.value, y.value))
            return false;
    }
    for (qsizetype i = 0; i < a.orderBy.size(); ++i) {
        if (a.orderBy.at(i).field != b.orderBy.at(i).field || a.orderBy.at(i).descending != b.orderBy.at(i).descending)
            return false;
    }
    return true;
}

} // namespace

struct DocumentStore::CompiledQuery
{
    DocumentQuery query;
    qint64 collection = 0;
    qint64 group = 0;
    std::shared_ptr<const Compiled> compiled;
};

std::shared_ptr<const DocumentStore::Compiled> DocumentStore::compiledFor(const DocumentQuery &query,
                                                                         const Collection &collection)
{
    // A page after a cursor is asked once: not kept.
    if (query.startAfter)
        return std::make_shared<const Compiled>(compile(query, collection));
    for (auto it = m_compiled.begin(); it != m_compiled.end(); ++it) {
        const CompiledQuery &c = **it;
        if (c.collection == collection.id && c.group == collection.group && sameQuery(c.query, query)) {
            std::rotate(m_compiled.begin(), it, it + 1);
            return m_compiled.front()->compiled;
        }
    }
    auto entry = std::make_shared<CompiledQuery>(
        CompiledQuery{query, collection.id, collection.group, std::make_shared<const Compiled>(compile(query, collection))});
    if (m_compiled.size() == kCompiledQueriesKept)
        m_compiled.pop_back();
    m_compiled.insert(m_compiled.begin(), entry);
    return entry->compiled;
}

QStringList DocumentStore::explain(const DocumentQuery &query)
{
    const QStringList segments = parseCollectionPath(query.collectionPath);
    followFileIndexes();
    const auto coll = findCollection(segments.join(QLatin1Char('/')));
    if (!coll)
        return {QStringLiteral("no such collection")};
    const Compiled compiled = compile(query, *coll);
    auto st = m_db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + compiled.sql);
    bindAll(st, compiled.binds);
    QStringList lines;
    while (st.step())
        lines << st.textAt(3);
    if (!compiled.complete)
        lines << QStringLiteral("ORDER, CURSOR AND LIMIT APPLIED AFTER READING");
    return lines;
}

namespace {

// Whether a merge of `incoming` leaves the keys stored as `keys` as they are: its indexed fields,
// merged into the keys' own bytes, give those very bytes.
bool keysStay(const QByteArray &keys, const RecordMap &incoming, const QSet<QString> &keyFields)
{
    RecordMap named;
    for (const auto &e : incoming) {
        if (keyFields.contains(e.key))
            named.insert(e.key, e.value);
    }
    const std::optional<QByteArray> merged = mergeStoredBody(keys, named);
    return merged && *merged == keys;
}

// A merge that no check needs to see whole, made where it can be on the stored bytes by the row's
// own UPDATE, so that the row is found once:
//   UPDATE doc_rows SET body = qv_merged_body(?3, rowid)
//       WHERE coll = ?1 AND id = ?2 AND qv_merges_on_bytes(?3, rowid, keys, body)
// ?3 binds this. qv_merges_on_bytes judges the row found as applyOne would after reading it (keys
// stored and left as they are, mergeStoredBody answering with a body no larger than mostBytes) and
// keeps the merged body for qv_merged_body; when it cannot, nothing is written and it keeps the
// stored row instead: with the body merged on its bytes when only the keys change (applyOne then
// makes them anew and writes both), for the decoding merge otherwise.
struct BytesMerge
{
    BytesMerge(const RecordMap &incoming, const QSet<QString> &keyFields) : incoming(incoming), keyFields(keyFields) {}

    const RecordMap &incoming;
    const QSet<QString> &keyFields;
    // Whether the write names an indexed field, whose keys must then be seen to stay.
    bool namesKeys = false;
    // The most bytes the merged body may take (a larger one is decoded for the stored check).
    qsizetype mostBytes = std::numeric_limits<qsizetype>::max();

    bool found = false;
    bool merged = false;
    // The body merged on its bytes, but the write changes the keys: unwritten.
    bool bodyMerged = false;
    QByteArray body; // merged, or the stored one when not merged
    QByteArray keys; // the stored keys when not merged (null for NULL)
    qint64 rowid = 0;
};

constexpr const char *kBytesMergeType = "qv_bytes_merge";
constexpr const char *kMergesOnBytesFunction = "qv_merges_on_bytes";
constexpr const char *kMergedBodyFunction = "qv_merged_body";

QByteArrayView bytesOf(sqlite3_value *v)
{
    const auto *p = static_cast<const char *>(sqlite3_value_blob(v));
    return p ? QByteArrayView(p, sqlite3_value_bytes(v)) : QByteArrayView();
}

void mergesOnBytes(sqlite3_context *ctx, int, sqlite3_value **args)
{
    auto *m = static_cast<BytesMerge *>(sqlite3_value_pointer(args[0], kBytesMergeType));
    if (!m) {
        sqlite3_result_error(ctx, "qv_merges_on_bytes is the store's own", -1);
        return;
    }
    try {
        m->found = true;
        m->rowid = sqlite3_value_int64(args[1]);
        // Read as Statement::blobAt reads a column: no keys (NULL or empty) are null.
        const QByteArrayView keys = bytesOf(args[2]);
        const bool keysNull = keys.data() == nullptr;
        const QByteArrayView stored = bytesOf(args[3]);
        std::optional<QByteArray> merged;
        if (!keysNull)
            merged = mergeStoredBody(stored, m->incoming);
        if (merged && merged->size() <= m->mostBytes) {
            m->body = std::move(*merged);
            if (!m->namesKeys || keysStay(keys.toByteArray(), m->incoming, m->keyFields)) {
                m->merged = true;
                sqlite3_result_int(ctx, 1);
                return;
            }
            m->bodyMerged = true;
        } else {
            m->body = stored.toByteArray();
        }
        m->keys = keysNull ? QByteArray() : keys.toByteArray();
        sqlite3_result_int(ctx, 0);
    } catch (...) {
        // Nothing may unwind through SQLite.
        sqlite3_result_error(ctx, "qv_merges_on_bytes failed", -1);
    }
}

void mergedBodyOf(sqlite3_context *ctx, int, sqlite3_value **args)
{
    const auto *m = static_cast<const BytesMerge *>(sqlite3_value_pointer(args[0], kBytesMergeType));
    if (!m || !m->merged) {
        sqlite3_result_error(ctx, "qv_merged_body is the store's own", -1);
        return;
    }
    // The merge outlives the statement's run.
    sqlite3_result_text64(ctx, m->body.constData(), sqlite3_uint64(m->body.size()), SQLITE_STATIC, SQLITE_UTF8);
}

void registerBytesMerge(SqliteDb &db)
{
    // Neither may run from the schema, a view or a trigger: they answer only the statement that
    // binds their merge.
    for (const auto &[name, arity, function] :
         {std::tuple{kMergesOnBytesFunction, 4, &mergesOnBytes}, std::tuple{kMergedBodyFunction, 2, &mergedBodyOf}}) {
        if (sqlite3_create_function_v2(db.handle(), name, arity, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, function,
                                       nullptr, nullptr, nullptr)
            != SQLITE_OK)
            db.fail(QStringLiteral("register %1").arg(QLatin1String(name)));
    }
}

} // namespace

namespace {

// The document's path as parseBatchPaths splits it: the text the operation gave when it is that
// already (no empty segment), without making it again.
QString documentPathText(const BatchOperation &op, const DocumentPath &p)
{
    qsizetype size = p.id.size();
    for (const QString &segment : p.collection)
        size += segment.size() + 1;
    return op.path.size() == size ? op.path : p.path();
}

} // namespace

void DocumentStore::applyOne(const BatchOperation &op, const DocumentPath &p, const StoredCheck &checkStored,
                             WriteTarget &target)
{
    if (op.kind == BatchOperation::Kind::Delete) {
        const auto coll = findCollection(p.collectionPath());
        if (coll)
            m_db.prepare(QStringLiteral("DELETE FROM doc_rows WHERE coll = ?1 AND id = ?2")).bind(1, coll->id).bind(2, p.id).exec();
        return;
    }
    const QString docPath = documentPathText(op, p);
    validateDocument(op.data, docPath, op.merge);
    // The operations of a batch mostly write one collection: its row and key fields are looked up
    // once. Taken again after any other collection, whose group may have been made meanwhile.
    if (!target.collection || target.segments != p.collection) {
        const Collection c = collectionForWrite(p.collection);
        target = WriteTarget{p.collection, c, keyFieldsOf(c.group)};
    }
    const Collection coll = *target.collection;
    const KeyFields &keyFields = target.keyFields;
    // The stored row is read first: a merge needs its body, and a row whose keys stay as they were
    // is rewritten without touching an index.
    std::optional<qint64> storedRow;
    QByteArray storedKeys;
    QByteArray storedBody;
    // Merged on the stored bytes, to be written with keys made anew.
    bool bodyMerged = false;
    if (op.merge && (!checkStored || checkStored.passesUpTo > 0)) {
        // Such a merge is made on the stored bytes where it can be (merged_body.h), when no check
        // needs the whole document (none, or a document that small passes it): a fence's tags
        // rewrite the body and nothing else. So is one that names indexed fields but gives each
        // the value the keys hold already (a rename writes the event code a record has). The
        // row's UPDATE reads it and writes it; one that changes the keys comes back merged but
        // unwritten, for its keys to be made below, and one it cannot merge so comes back
        // unwritten for the decoding merge.
        BytesMerge m(op.data, keyFields.set);
        if (checkStored)
            m.mostBytes = checkStored.passesUpTo;
        m.namesKeys = std::any_of(op.data.begin(), op.data.end(),
                                  [&](const RecordMap::Entry &e) { return keyFields.set.contains(e.key); });
        {
            auto st = m_db.prepare(QStringLiteral("UPDATE doc_rows SET body = qv_merged_body(?3, rowid) WHERE coll = ?1 "
                                                  "AND id = ?2 AND qv_merges_on_bytes(?3, rowid, keys, body)"));
            st.bind(1, coll.id).bind(2, p.id).bindPointer(3, &m, kBytesMergeType);
            st.exec();
        }
        if (m.merged)
            return;
        if (m.found) {
            storedRow = m.rowid;
            storedKeys = std::move(m.keys);
            storedBody = std::move(m.body);
            bodyMerged = m.bodyMerged;
        }
    } else {
        auto st = m_db.prepare(op.merge ? QStringLiteral("SELECT rowid, keys, body FROM doc_rows WHERE coll = ?1 AND id = ?2")
                                        : QStringLiteral("SELECT rowid, keys FROM doc_rows WHERE coll = ?1 AND id = ?2"));
        st.bind(1, coll.id).bind(2, p.id);
        if (st.step()) {
            storedRow = st.intAt(0);
            storedKeys = st.blobAt(1);
            if (op.merge)
                storedBody = st.blobAt(2);
        }
        st.reset();
    }
    QByteArray body;
    QByteArray keys;
    if (bodyMerged) {
        // The keys hold the body's indexed fields as it holds them: the merge's own, made into the
        // stored keys, give the keys the merged document has, without decoding its body.
        body = std::move(storedBody);
        keys = encodeKeys(mergeFields(decodeBody(storedKeys, p.collectionPath(), p.id), op.data), keyFields.list);
    } else {
        // A merge that names none of the indexed fields leaves the keys as they are.
        const bool keysKept = op.merge && storedRow && !storedKeys.isNull()
                              && std::none_of(op.data.begin(), op.data.end(),
                                              [&](const RecordMap::Entry &e) { return keyFields.set.contains(e.key); });
        const RecordMap existing = op.merge && storedRow ? decodeBody(storedBody, p.collectionPath(), p.id) : RecordMap();
        const RecordMap data = op.merge ? mergeFields(existing, op.data) : stripDeletes(op.data);
        body = encodeBody(data);
        if (checkStored)
            checkStored.check(docPath, data, body.size());
        keys = keysKept ? storedKeys : encodeKeys(data, keyFields.list);
    }
    if (storedRow && keys == storedKeys && keys.isNull() == storedKeys.isNull()) {
        m_db.prepare(QStringLiteral("UPDATE doc_rows SET body = ?1 WHERE rowid = ?2"))
            .bindUtf8(1, body)
            .bind(2, *storedRow)
            .exec();
    } else if (storedRow) {
        auto st = m_db.prepare(QStringLiteral("UPDATE doc_rows SET body = ?1, keys = ?2 WHERE rowid = ?3"));
        st.bindUtf8(1, body);
        bindKeys(st, 2, keys);
        st.bind(3, *storedRow).exec();
    } else {
        auto st = m_db.prepare(QStringLiteral("INSERT INTO doc_rows(coll, grp, id, body, keys) VALUES (?1, ?2, ?3, ?4, ?5)"));
        st.bind(1, coll.id).bind(2, coll.group).bind(3, p.id).bindUtf8(4, body);
        bindKeys(st, 5, keys);
        st.exec();
    }
}

QSet<QString> DocumentStore::commit(const QList<BatchOperation> &operations,
                                   const std::function<void(const DocumentPath &)> &authorize,
                                   const StoredCheck &checkStored)
{
    keepFreedMemoryForReuse();
    QSet<QString> touched;
    if (operations.isEmpty())
        return touched;
    const QList<DocumentPath> paths = parseBatchPaths(operations, touched);
    try {
        m_db.transaction([&] {
            followFileIndexes();
            if (authorize) {
                for (const DocumentPath &p : std::as_const(paths))
                    authorize(p);
            }
            WriteTarget target;
            for (qsizetype i = 0; i < operations.size(); ++i)
                applyOne(operations.at(i), paths.at(i), checkStored, target);
        });
    } catch (...) {
        dropCaches();
        throw;
    }
    return touched;
}

} // namespace qv::cloud::embedded
