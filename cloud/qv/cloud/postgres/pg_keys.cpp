/*
 * Builds the SQL text and array literals through which rows are found and compared by their
 * ordered keys. A comparison is written twice, on a stored beginning of the value and on the whole
 * value: the first can narrow the rows, the second decides. On the write side a document's fields
 * become one key per layout entry, in layout order, and the read side addresses them by that same
 * position, so both must use the same layout.
 */
#include "qv/cloud/postgres/pg_keys.h"

#include "qv/cloud/document_semantics.h"

namespace qv::cloud::postgres {

namespace {

// The comparison of the beginnings that a comparison of whole values implies (none for <>).
QString beginningOp(const QString &op)
{
    // Strict operators loosen to include equality, since different values can share a beginning:
    // with 3 characters kept, "abcd" < "abce" holds though both begin "abc", and < on the
    // beginnings would lose the row.
    if (op == QLatin1String("<") || op == QLatin1String("<="))
        return QStringLiteral("<=");
    if (op == QLatin1String(">") || op == QLatin1String(">="))
        return QStringLiteral(">=");
    if (op == QLatin1String("="))
        return op;
    // Differing values may begin alike, so for <> and other operators the beginnings decide
    // nothing and callers compare whole values only.
    return QString();
}

} // namespace

QString beginningColumn(const QString &column)
{
    // keys[2] becomes key_starts[2], keeping the position and any prefix; a plain column such as
    // coll becomes coll_key.
    if (column.contains(QLatin1String("keys[")))
        return QString(column).replace(QLatin1String("keys["), QLatin1String("key_starts["));
    return column + QStringLiteral("_key");
}

QString indexedText(const QString &expr, int chars)
{
    return QStringLiteral("left(%1, %2)").arg(expr).arg(chars);
}

QString indexedKey(const QString &expr)
{
    return QStringLiteral("substr(%1, 1, %2)").arg(expr).arg(kIndexedKeyBytes);
}

QString textComparison(const QString &column, const QString &op, const QString &value, int chars)
{
    const QString whole = QStringLiteral("%1 %2 %3").arg(column, op, value);
    const QString beginning = beginningOp(op);
    if (beginning.isEmpty())
        return whole;
    // For id < $1 with 100 characters: id_key <= left($1, 100) AND id < $1.
    return QStringLiteral("%1 %2 %3 AND %4")
        .arg(beginningColumn(column), beginning, indexedText(value, chars), whole);
}

QString keyComparison(const QString &column, const QString &op, const QString &value)
{
    const QString whole = QStringLiteral("%1 %2 %3").arg(column, op, value);
    const QString beginning = beginningOp(op);
    if (beginning.isEmpty())
        return whole;
    return QStringLiteral("%1 %2 %3 AND %4").arg(beginningColumn(column), beginning, indexedKey(value), whole);
}

QString rowMatch(const QString &coll, const QString &id, const QString &collValue, const QString &idValue)
{
    return textComparison(coll, QStringLiteral("="), collValue) + QStringLiteral(" AND ")
           + textComparison(id, QStringLiteral("="), idValue);
}

QString documentRowConflict()
{
    return QStringLiteral("(coll_key, id_key, row_hash)");
}

QString treeNodeConflict()
{
    return QStringLiteral("(path_key, path_hash)");
}

QString keyColumn(const QStringList &layout, const QString &field)
{
    const qsizetype at = layout.indexOf(field);
    Q_ASSERT(at >= 0);
    // PostgreSQL arrays count from 1, so the layout's first field is keys[1]. The field must be in
    // the layout.
    return QStringLiteral("keys[%1]").arg(at + 1);
}

QString groupsCondition(const QStringList &groups)
{
    QStringList literals;
    for (const QString &g : groups) {
        // The names enter the SQL as quoted literals, not parameters, so each must pass this check
        // before it is quoted.
        if (!documents::isPlainFieldPath(g))
            throw Error::of(QStringLiteral("The declared collection group \"%1\" is not a plain name.").arg(g),
                            QStringLiteral("internal"));
        literals << QLatin1Char('\'') + g + QLatin1Char('\'');
    }
    return QStringLiteral("grp IN (%1)").arg(literals.join(QStringLiteral(", ")));
}

QList<QByteArray> rowKeys(const RecordMap &data, const QStringList &layout)
{
    QList<QByteArray> out;
    out.reserve(layout.size());
    for (const QString &field : layout) {
        const auto v = documents::lookupField(data, field);
        if (!v) {
            // A null entry marks a missing field and still takes its place, so later keys keep
            // their positions.
            out << QByteArray();
            continue;
        }
        QByteArray key = documents::orderedKey(*v);
        // A present field whose key comes back null is stored as empty, not null, to stay distinct
        // from a missing one.
        out << (key.isNull() ? QByteArray("") : std::move(key));
    }
    return out;
}

QByteArray keysLiteral(const RecordMap &data, const QStringList &layout)
{
    QByteArray out("{");
    bool first = true;
    for (const QByteArray &key : rowKeys(data, layout)) {
        if (!std::exchange(first, false))
            out.append(',');
        if (key.isNull()) {
            out.append("NULL");
            continue;
        }
        // An array element in double quotes, its backslash doubled: "\\x<hex>".
        out.append("\"\\\\x");
        // Bytes 01 ff give "\\x01ff"; an empty key leaves "\\x", an empty bytea rather than NULL.
        out.append(key.toHex());
        out.append('"');
    }
    out.append('}');
    return out;
}

QByteArray keysLiteral(const QByteArray &body, const QStringList &layout)
{
    const auto v = documents::readStoredBody(body);
    // A body that can't be read, or isn't a map, gives NULL for every layout field.
    return keysLiteral(v && v->isMap() ? v->toMap() : RecordMap(), layout);
}

} // namespace qv::cloud::postgres
