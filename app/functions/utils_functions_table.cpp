#include "functions/utils_functions_table.h"

#include "functions/user_preferences.h"

#include <qv/json.h>

#include <QSet>

#include <memory>

void ColumnHeaderTable::insert(const QString &label, const ColumnHeader &header)
{
    if (!m_headers.contains(label))
        m_labels.append(label);
    m_headers.insert(label, header);
}

namespace {

const QString kKey = QStringLiteral("key");
const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kValue = QStringLiteral("value");
const QString kSplit = QStringLiteral("split");
const QString kSum = QStringLiteral("sum");
const QString kNumeric = QStringLiteral("numeric");
const QString kList = QStringLiteral("list");

bool isNumericZero(const qv::Value &v)
{
    return (v.isInt() && v.toInt() == 0) || (v.isDouble() && v.toDouble() == 0.0);
}

// Lookup tables are text-keyed, so a raw value is looked up by its text form (1 and "1" alike).
qv::Value lookupCell(const qv::Value &table, const qv::Value &raw)
{
    const qv::RecordMap &map = table.toMap();
    const QString key = raw.isString() ? raw.toString() : raw.displayText();
    return map.contains(key) ? map.value(key) : qv::Value();
}

qv::Value splitCell(const qv::Value &raw, const QString &separator)
{
    if (raw.isNull() || separator.isEmpty())
        return QString();
    const QString text = raw.isString() ? raw.toString() : raw.displayText();
    const qsizetype first = text.indexOf(separator);
    if (first < 0)
        return QString();
    const qsizetype from = first + separator.size();
    const qsizetype next = text.indexOf(separator, from);
    return text.mid(from, next < 0 ? -1 : next - from);
}

qv::Value sumCell(const qv::RecordMap &record, const QString &field)
{
    if (!record.contains(field))
        return QString();
    const qv::Value &v = record.value(field);
    if (v.isString())
        return qint64(v.toString().count(QLatin1Char(';')));
    if (v.isList())
        return qint64(v.size());
    return QString();
}

QString textForm(const qv::Value &v)
{
    return v.isString() ? v.toString() : v.displayText();
}

} // namespace

QList<qv::RecordMap> convertMapToList(qv::RecordMap &records)
{
    QList<qv::RecordMap> out;
    out.reserve(records.size());
    for (auto &entry : records) {
        if (entry.value.isMap()) {
            entry.value.asMap().insert(kKey, entry.key);
            out.append(entry.value.toMap());
        } else {
            // A bare value under a key is no record; it must not be turned into one in the caller's map.
            out.append(qv::RecordMap{{kKey, entry.key}});
        }
    }
    return out;
}

QList<qv::RecordMap> convertMapToList(qv::RecordMap &&records)
{
    return convertMapToList(records);
}

QList<DisplayRow> updateDataList(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                 const RowFormatter &formatter)
{
    QList<DisplayRow> out;
    out.reserve(records.size());
    for (const qv::RecordMap &record : records)
        out.append(formatter(record, columns));
    return out;
}

DisplayRow normalizeStandard(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row;
    for (const auto &column : columns) {
        const qv::RecordMap &spec = column.value.toMap();
        const QString label = spec.value(kLabel).toString();
        const qv::Value &raw = record.value(column.key);
        if (column.key == kKey) {
            row.insert(label, record.value(kKey));
        } else if (spec.contains(kValue)) {
            row.insert(label, lookupCell(spec.value(kValue), raw));
        } else if (spec.contains(kSplit)) {
            row.insert(label, splitCell(raw, spec.value(kSplit).toString()));
        } else if (spec.contains(kSum)) {
            row.insert(label, sumCell(record, spec.value(kSum).toString()));
        } else if (raw.isNull() || isNumericZero(raw)) {
            row.insert(label, QString());
        } else {
            row.insert(label, raw);
        }
    }
    return row;
}

QList<DisplayRow> filterData(const QList<DisplayRow> &rows, const FilterTable &filters)
{
    QList<DisplayRow> kept = rows;
    for (const FilterSpec &filter : filters) {
        if (filter.bypass || filter.required || filter.filtered.isEmpty() || filter.type != FilterKind::List)
            continue;
        const qv::Value &chosen = filter.filtered.value(kList);
        if (!chosen.isList() || chosen.toList().isEmpty())
            continue;
        QSet<QString> wanted;
        for (const qv::Value &v : chosen.toList())
            wanted.insert(textForm(v));
        QList<DisplayRow> next;
        next.reserve(kept.size());
        for (const DisplayRow &row : std::as_const(kept)) {
            const qv::Value &cell = row.value(filter.name);
            // A missing column must not match a chosen "null".
            if (row.contains(filter.name) && wanted.contains(textForm(cell)))
                next.append(row);
        }
        kept = std::move(next);
    }
    return kept;
}

QList<DisplayRow> filterSearch(const QList<DisplayRow> &rows, const QString &query)
{
    if (query.isEmpty())
        return rows;
    const QString needle = query.toLower();
    QList<DisplayRow> kept;
    for (const DisplayRow &row : rows) {
        if (QString::fromUtf8(qv::toJson(qv::Value(row.values()))).toLower().contains(needle))
            kept.append(row);
    }
    return kept;
}

ColumnHeaderTable makeTypeColumn(const ColumnSpecTable &columns)
{
    ColumnHeaderTable table;
    for (const auto &column : columns) {
        const qv::RecordMap &spec = column.value.toMap();
        ColumnHeader header;
        header.typeData = spec.value(kNumeric).isBool() && spec.value(kNumeric).toBool();
        header.tooltip = spec.value(kTooltip).toString();
        table.insert(spec.value(kLabel).toString(), header);
    }
    return table;
}

namespace {

struct SavedFilterRead
{
    QString key;
    bool isInt;
    QString command;
};

struct SavedFilterWalk
{
    QList<SavedFilterRead> reads;
    QList<FilterUpdateMessage> messages;
    qv::Promise<QList<FilterUpdateMessage>> promise;
};

// The preferences are read one after the other, in filter order.
void readSavedFilter(const std::shared_ptr<SavedFilterWalk> &walk, qsizetype i)
{
    if (i >= walk->reads.size()) {
        for (qsizetype m = 0; m + 1 < walk->messages.size(); ++m)
            walk->messages[m].append(false);
        walk->promise.resolve(walk->messages);
        return;
    }
    const SavedFilterRead read = walk->reads.at(i);
    auto fail = [walk](const qv::Error &e) { walk->promise.reject(e); };
    if (read.isInt) {
        loadSortIndex(read.key).then(
            nullptr,
            [walk, read, i](const qint64 &v) {
                walk->messages.append({read.command, read.key, v});
                readSavedFilter(walk, i + 1);
            },
            fail);
    } else {
        loadListFilter(read.key).then(
            nullptr,
            [walk, read, i](const QString &v) {
                walk->messages.append({read.command, read.key, v});
                readSavedFilter(walk, i + 1);
            },
            fail);
    }
}

} // namespace

qv::Future<QList<FilterUpdateMessage>> loadFilterList(const FilterTable &filters, const QString &filterPrefPrefix)
{
    auto walk = std::make_shared<SavedFilterWalk>();
    qsizetype position = 0;
    for (const FilterSpec &filter : filters) {
        const QString base = filterPrefPrefix + QLatin1Char(';') + QString::number(position++);
        if (filter.isDateKind()) {
            walk->reads.append({base + QStringLiteral(";start"), true, QStringLiteral("loadIntFilter")});
            walk->reads.append({base + QStringLiteral(";finish"), true, QStringLiteral("loadIntFilter")});
        } else if (filter.type == FilterKind::List) {
            walk->reads.append({base + QStringLiteral(";list"), false, QStringLiteral("loadStringFilter")});
        } else if (filter.type == FilterKind::Option) {
            walk->reads.append({base + QStringLiteral(";option"), false, QStringLiteral("loadOnlyStringFilter")});
        }
    }
    readSavedFilter(walk, 0);
    return walk->promise.future();
}

QList<qv::RecordMap> convertToMapList(const qv::ValueList &points)
{
    QList<qv::RecordMap> out;
    out.reserve(points.size());
    for (const qv::Value &point : points) {
        if (point.isGeoPoint()) {
            const qv::GeoPoint p = point.toGeoPoint();
            out.append(qv::RecordMap{{QStringLiteral("lat"), p.latitude}, {QStringLiteral("lng"), p.longitude}});
        } else if (point.isMap()) {
            out.append(point.toMap());
        } else {
            throw qv::Error::of(QStringLiteral("Elemento de cerca não reconhecido: %1").arg(point.displayText()));
        }
    }
    return out;
}

QString cellDisplayText(const qv::Value &value)
{
    const QString text = textForm(value);
    if (!text.contains(QLatin1Char(';')))
        return text;
    QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() < 6)
        return parts.at(1);
    QString joined = parts.join(QStringLiteral(", "));
    joined.remove(QLatin1Char('['));
    joined.remove(QLatin1Char(']'));
    joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return joined;
}

bool cellIsSingleLine(const qv::Value &value)
{
    return textForm(value).count(QLatin1Char(';')) >= 5;
}
