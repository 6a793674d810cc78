#include "qv/cloud/embedded/tree_store.h"

#include "qv/cloud/store_paths.h"

namespace qv::cloud::embedded::tree {

namespace {

using namespace cloud::tree;

// Beside the shared leaf kinds: a text kept in tree_texts, the row holding its number.
constexpr int LongText = 5;

// Texts longer than this (in UTF-8 bytes) are kept in a table of their own, the leaf's row holding
// their number. The tree's rows are entries of its path index, and a search that compares a path
// with an entry spilling onto overflow pages reads the whole entry: one long text would slow every
// read and write whose path sorts near it.
constexpr qsizetype kInlineTextBytes = 256;

QString joinPath(const QStringList &segments)
{
    return segments.join(QLatin1Char('/'));
}

Value longText(SqliteDb &db, qint64 id)
{
    auto st = db.prepare(QStringLiteral("SELECT v FROM tree_texts WHERE id = ?1"));
    st.bind(1, id);
    return st.step() ? Value(st.textAt(0)) : Value();
}

Value leafValue(SqliteDb &db, const Statement &st, int kindColumn, int valueColumn)
{
    switch (st.intAt(kindColumn)) {
    case Bool: return Value(st.intAt(valueColumn) != 0);
    case Int: return Value(st.intAt(valueColumn));
    case Double: return Value(st.doubleAt(valueColumn));
    case Text: return Value(st.textAt(valueColumn));
    case LongText: return longText(db, st.intAt(valueColumn));
    default: return Value();
    }
}

qint64 storeLongText(SqliteDb &db, const QByteArray &utf8)
{
    auto st = db.prepare(QStringLiteral("INSERT INTO tree_texts(v) VALUES (?1) RETURNING id"));
    st.bindUtf8(1, utf8);
    if (!st.step())
        db.fail(QStringLiteral("insert text"));
    const qint64 id = st.intAt(0);
    st.exec();
    return id;
}

void insertLeaves(SqliteDb &db, const QString &path, const Value &stored)
{
    if (stored.isMap()) {
        for (const auto &e : stored.toMap())
            insertLeaves(db, path.isEmpty() ? e.key : path + QLatin1Char('/') + e.key, e.value);
        return;
    }
    auto st = db.prepare(QStringLiteral("INSERT INTO tree(path, kind, v) VALUES (?1, ?2, ?3)"));
    st.bind(1, path);
    switch (stored.type()) {
    case Value::Type::Bool:
        st.bind(2, qint64(Bool)).bind(3, qint64(stored.toBool() ? 1 : 0));
        break;
    case Value::Type::Int:
        st.bind(2, qint64(Int)).bind(3, stored.toInt());
        break;
    case Value::Type::Double:
        st.bind(2, qint64(Double)).bind(3, stored.toDouble());
        break;
    case Value::Type::String: {
        const QByteArray utf8 = stored.toString().toUtf8();
        if (utf8.size() > kInlineTextBytes)
            st.bind(2, qint64(LongText)).bind(3, storeLongText(db, utf8));
        else
            st.bind(2, qint64(Text)).bindUtf8(3, utf8);
        break;
    }
    default:
        throw invalidArgument(QStringLiteral("Cannot store a value of this kind at /%1.").arg(path));
    }
    st.exec();
}

} // namespace

void createSchema(SqliteDb &db)
{
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS tree(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, v) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS tree_texts(id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
        "CREATE TRIGGER IF NOT EXISTS tree_text_gone AFTER DELETE ON tree WHEN old.kind = 5 "
        "  BEGIN DELETE FROM tree_texts WHERE id = old.v; END;"));
    static_assert(LongText == 5);
    // Long texts of files made before they were kept apart move there.
    QList<std::pair<QString, QString>> stillInline;
    {
        auto st = db.prepare(QStringLiteral("SELECT path, v FROM tree WHERE kind = ?1 AND length(CAST(v AS BLOB)) > ?2"));
        st.bind(1, qint64(Text)).bind(2, qint64(kInlineTextBytes));
        while (st.step())
            stillInline.append({st.textAt(0), st.textAt(1)});
    }
    for (const auto &[path, text] : std::as_const(stillInline)) {
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1")).bind(1, path).exec();
        insertLeaves(db, path, Value(text));
    }
}

Value readStored(SqliteDb &db, const QStringList &segments)
{
    // The leaf lookup and the range scan see one state of the file: another process may turn the
    // node from a leaf into a map between two separate reads.
    return db.readTransaction([&] {
        if (segments.isEmpty()) {
            Value root;
            auto st = db.prepare(QStringLiteral("SELECT path, kind, v FROM tree"));
            while (st.step())
                placeLeaf(root, splitPath(st.textAt(0)), 0, leafValue(db, st, 1, 2));
            return root;
        }
        const QString path = joinPath(segments);
        {
            auto st = db.prepare(QStringLiteral("SELECT kind, v FROM tree WHERE path = ?1"));
            st.bind(1, path);
            if (st.step())
                return leafValue(db, st, 0, 1);
        }
        Value node;
        auto st = db.prepare(QStringLiteral("SELECT path, kind, v FROM tree WHERE path >= ?1 AND path < ?2"));
        st.bind(1, path + QLatin1Char('/'));
        st.bind(2, path + QLatin1Char('0'));
        const qsizetype depth = segments.size();
        while (st.step())
            placeLeaf(node, splitPath(st.textAt(0)), depth, leafValue(db, st, 1, 2));
        return node;
    });
}

void forEachLeaf(SqliteDb &db, const std::function<void(const QString &path, const Value &leaf)> &fn)
{
    db.readTransaction([&] {
        auto st = db.prepare(QStringLiteral("SELECT path, kind, v FROM tree ORDER BY path"));
        while (st.step())
            fn(st.textAt(0), leafValue(db, st, 1, 2));
    });
}

Value readLeaf(SqliteDb &db, const QStringList &segments)
{
    auto st = db.prepare(QStringLiteral("SELECT kind, v FROM tree WHERE path = ?1"));
    st.bind(1, joinPath(segments));
    return st.step() ? leafValue(db, st, 0, 1) : Value();
}

void writeStored(SqliteDb &db, const QStringList &segments, const Value &stored)
{
    const QString path = joinPath(segments);
    if (segments.isEmpty()) {
        db.prepare(QStringLiteral("DELETE FROM tree")).exec();
    } else {
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1")).bind(1, path).exec();
        db.prepare(QStringLiteral("DELETE FROM tree WHERE path >= ?1 AND path < ?2"))
            .bind(1, path + QLatin1Char('/'))
            .bind(2, path + QLatin1Char('0'))
            .exec();
        if (!stored.isNull()) {
            // A leaf on the way down (the root's own included) turns into a node that holds
            // this value.
            for (qsizetype i = 0; i < segments.size(); ++i)
                db.prepare(QStringLiteral("DELETE FROM tree WHERE path = ?1"))
                    .bind(1, QStringList(segments.mid(0, i)).join(QLatin1Char('/')))
                    .exec();
        }
    }
    if (!stored.isNull())
        insertLeaves(db, path, stored);
}

Value runQuery(SqliteDb &db, const RealtimeQuery &query)
{
    return queryStored(readStored(db, splitPath(query.path)), query);
}

} // namespace qv::cloud::embedded::tree
