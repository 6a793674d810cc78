#include "qv/cloud/postgres/pg_tree_store.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_keys.h"
#include "qv/cloud/tree_semantics.h"

#include <qv/json.h>

#include <QLocale>
#include <QMap>

#include <cmath>

namespace qv::cloud::postgres::pgtree {

using qv::cloud::splitPath;

namespace {

// The class of the tree's advisory locks (the two-key form, apart from the one-key locks of
// provisioning): "QV" and 2.
constexpr qint64 kTreeLockClass = 0x51560002;

// Rows sent in one INSERT: a write of the largest size a user may make stays a few statements.
constexpr qsizetype kInsertRows = 5000;

// The node at $1 and those below it, from $2 ("<path>/") up to $3 ("<path>0").
const QString kNodeOrBelow = QStringLiteral("path = $1 OR (%1 AND %2)")
                                 .arg(textComparison(QStringLiteral("path"), QStringLiteral(">="), QStringLiteral("$2"),
                                                     kIndexedPathChars),
                                      textComparison(QStringLiteral("path"), QStringLiteral("<"), QStringLiteral("$3"),
                                                     kIndexedPathChars));

QString joinPath(const QStringList &segments)
{
    return segments.join(QLatin1Char('/'));
}

struct LeafRows
{
    QStringList paths;
    QStringList bids; // empty: NULL
    QList<int> kinds;
    QStringList values;
};

void flushRows(PgConnection &db, LeafRows &rows)
{
    if (rows.paths.isEmpty())
        return;
    QList<QByteArray> bids;
    QByteArray kinds("{");
    for (qsizetype i = 0; i < rows.paths.size(); ++i) {
        if (i > 0)
            kinds.append(',');
        bids << (rows.bids.at(i).isEmpty() ? QByteArray() : rows.bids.at(i).toUtf8());
        kinds.append(QByteArray::number(rows.kinds.at(i)));
    }
    kinds.append('}');
    // A row the writer may change but not remove (an operational user's hour-meter reading)
    // outlived the delete before: it is overwritten.
    db.defer(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) "
                           "SELECT * FROM unnest($1::text[], $2::text[], $3::smallint[], $4::text[]) ON CONFLICT ")
                 + treeNodeConflict() + QStringLiteral(" DO UPDATE SET kind = excluded.kind, value = excluded.value"),
            {PgParam::utf8(textArrayLiteral(rows.paths)), PgParam::utf8(textArrayLiteral(bids)), PgParam::utf8(kinds),
             PgParam::utf8(textArrayLiteral(rows.values))});
    rows = LeafRows();
}

// The customer key of a leaf's path (`customer/<bid>/...`), or an empty text.
QString customerOf(const QString &path)
{
    return path.startsWith(QLatin1String("customer/")) ? path.section(QLatin1Char('/'), 1, 1) : QString();
}

} // namespace

std::pair<int, QString> leafRow(const Value &leaf)
{
    switch (leaf.type()) {
    case Value::Type::Bool:
        return {tree::Bool, leaf.toBool() ? QStringLiteral("true") : QStringLiteral("false")};
    case Value::Type::Int:
        return {tree::Int, QString::number(leaf.toInt())};
    case Value::Type::Double: {
        // The shortest text that reads back as the same number; Qt writes -0.0 as "0".
        const double d = leaf.toDouble();
        if (d == 0 && std::signbit(d))
            return {tree::Double, QStringLiteral("-0")};
        return {tree::Double, QString::number(d, 'g', QLocale::FloatingPointShortest)};
    }
    case Value::Type::String: {
        const QString text = leaf.toString();
        if (text.contains(QChar(0)))
            return {kTextWithNul, QString::fromUtf8(toJson(leaf))};
        return {tree::Text, text};
    }
    default:
        break;
    }
    throw qv::cloud::invalidArgument(QStringLiteral("Cannot store a value of this kind in the tree."));
}

Value leafValue(int kind, const QString &text)
{
    switch (kind) {
    case tree::Bool: return Value(text == QLatin1String("true"));
    case tree::Int: return Value(text.toLongLong());
    case tree::Double: return Value(text.toDouble());
    case tree::Text: return Value(text);
    case kTextWithNul: {
        const auto v = fromJson(text.toUtf8());
        return v && v->isString() ? *v : Value();
    }
    default: return Value();
    }
}

void lockForWrite(PgConnection &db, const QList<QStringList> &paths)
{
    // Path -> taken exclusively; every writer takes its locks in the order of the paths' texts,
    // so two writers never wait for each other in a circle.
    QMap<QString, bool> modes;
    for (const QStringList &segments : paths) {
        for (qsizetype i = 0; i < segments.size(); ++i)
            modes.insert(joinPath(segments.mid(0, i)), modes.value(joinPath(segments.mid(0, i)), false));
        modes.insert(joinPath(segments), true);
    }
    QByteArray exclusive("{");
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        if (it != modes.cbegin())
            exclusive.append(',');
        exclusive.append(it.value() ? 't' : 'f');
    }
    exclusive.append('}');
    db.defer(QStringLiteral("SELECT (CASE WHEN x THEN pg_advisory_xact_lock($1, hashtext(p)) "
                           "ELSE pg_advisory_xact_lock_shared($1, hashtext(p)) END) IS NULL "
                           "FROM unnest($2::text[], $3::boolean[]) AS t(p, x)"),
            {kTreeLockClass, PgParam::utf8(textArrayLiteral(modes.keys())), PgParam::utf8(exclusive)});
}

Value readStored(PgConnection &db, const QStringList &segments)
{
    // One statement, so the leaf and the range are read from one snapshot: another connection
    // may turn the node from a leaf into a map in between two reads.
    const QString path = joinPath(segments);
    const PgResult r = segments.isEmpty()
                           ? db.exec(QStringLiteral("SELECT path, kind, value FROM qv.tree_nodes"))
                           : db.exec(QStringLiteral("SELECT path, kind, value FROM qv.tree_nodes WHERE ") + kNodeOrBelow,
                                     {path, path + QLatin1Char('/'), path + QLatin1Char('0')});
    Value node;
    for (int i = 0; i < r.rows(); ++i) {
        Value leaf = leafValue(int(r.integer(i, 1)), r.text(i, 2));
        const QString at = r.text(i, 0);
        if (!segments.isEmpty() && at == path)
            return leaf;
        tree::placeLeaf(node, splitPath(at), segments.size(), std::move(leaf));
    }
    return node;
}

void writeStored(PgConnection &db, const QStringList &segments, const Value &stored)
{
    const QString path = joinPath(segments);
    if (segments.isEmpty()) {
        db.defer(QStringLiteral("DELETE FROM qv.tree_nodes"));
    } else {
        db.defer(QStringLiteral("DELETE FROM qv.tree_nodes WHERE ") + kNodeOrBelow,
                {path, path + QLatin1Char('/'), path + QLatin1Char('0')});
        if (!stored.isNull()) {
            // A leaf on the way down (the root's own included) turns into a node that holds
            // this value.
            QStringList ancestors;
            for (qsizetype i = 0; i < segments.size(); ++i)
                ancestors << joinPath(segments.mid(0, i));
            db.defer(QStringLiteral("DELETE FROM qv.tree_nodes WHERE path = ANY($1::text[])"),
                    {PgParam::utf8(textArrayLiteral(ancestors))});
        }
    }
    if (stored.isNull())
        return;
    LeafRows rows;
    tree::forEachLeaf(path, stored, [&](const QString &leafPath, const Value &leaf) {
        const auto [kind, text] = leafRow(leaf);
        rows.paths << leafPath;
        rows.bids << customerOf(leafPath);
        rows.kinds << kind;
        rows.values << text;
        if (rows.paths.size() == kInsertRows)
            flushRows(db, rows);
    });
    flushRows(db, rows);
}

Value runQuery(PgConnection &db, const RealtimeQuery &query)
{
    return tree::queryStored(readStored(db, splitPath(query.path)), query);
}

} // namespace qv::cloud::postgres::pgtree
