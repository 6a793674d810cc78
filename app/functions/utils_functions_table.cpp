/*
 * Turns raw records into the rows that register tables show, then narrows, searches and orders
 * them. A row formatter driven by the column specs converts each record into a row addressed by
 * column label, so filters, drop-down choices, headers and sorting all find a cell by label and
 * not by record field. List filters run on the formatted rows first and the text search runs on
 * what they leave. Sorting is a separate step that returns row positions and moves no rows. Saved
 * filter values take their own path: they are read one at a time and handed back together as
 * update messages.
 */
#include "functions/utils_functions_table.h"

#include "functions/user_preferences.h"

#include <qv/json.h>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

void ColumnHeaderTable::insert(const QString &label, const ColumnHeader &header)
{
    // The label joins the order list only the first time it is seen. Inserting it again replaces
    // the header but keeps the column's position, and m_labels never holds a duplicate.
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

// Only integers and doubles count, so a false boolean or the text "0" is not a numeric zero.
bool isNumericZero(const qv::Value &v)
{
    return (v.isInt() && v.toInt() == 0) || (v.isDouble() && v.toDouble() == 0.0);
}

// Lookup tables are text-keyed, so a raw value is looked up by its text form (1 and "1" alike).
qv::Value lookupCell(const qv::Value &table, const qv::Value &raw)
{
    const qv::RecordMap &map = table.toMap();
    const QString key = raw.isString() ? raw.toString() : raw.displayText();
    // A value with no entry in the table gives a null value, not the raw value and not empty text.
    return map.contains(key) ? map.value(key) : qv::Value();
}

// Returns the second piece of the text. With ";" as separator, "10;20;30" gives "20" and so does
// "10;20", while a null value, an empty separator or text without the separator gives empty text.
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
    // A length of -1 makes mid() run to the end of the text, which covers a second piece with no
    // separator after it. For "10;20;30", from is 3 and next is 5, so two characters are taken.
    return text.mid(from, next < 0 ? -1 : next - from);
}

// Produces a count and adds nothing up: the number of semicolons in a text, or the number of
// elements in a list. "a;b;c;" gives 3 and text without a semicolon gives 0. A missing field or a
// value of another kind gives empty text, which keeps it distinct from a count of 0.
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

// The common text form for comparing cells. Strings are used as they are, so that a number and a
// string with the same text compare equal in filterData and collapse into one choice in
// shapeRegisterRows.
QString textForm(const qv::Value &v)
{
    return v.isString() ? v.toString() : v.displayText();
}

} // namespace

// Flattens a keyed map into a list, storing each entry's key in its record under "key". The
// caller's map is changed too: every entry that is a map gains that field.
QList<qv::RecordMap> convertMapToList(qv::RecordMap &records)
{
    QList<qv::RecordMap> out;
    out.reserve(records.size());
    for (auto &entry : records) {
        if (entry.value.isMap()) {
            // The key has to go in before the copy on the next line, or the listed record would
            // lack it.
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
    // A named rvalue reference is itself an lvalue, so this calls the overload above and does not
    // recurse. The changes land in a map the caller has already given up.
    return convertMapToList(records);
}

// Gives one row per record in the same order, so row i belongs to record i until a filter or
// search drops rows.
QList<DisplayRow> updateDataList(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                 const RowFormatter &formatter)
{
    QList<DisplayRow> out;
    out.reserve(records.size());
    for (const qv::RecordMap &record : records)
        out.append(formatter(record, columns));
    return out;
}

// Applies at most one rule, tried in the order value, split, sum; a spec holding both "value" and
// "split" uses only the lookup. No result means that no rule applies and the caller must choose
// the cell itself, which differs from a rule that ran and produced empty text.
std::optional<qv::Value> coreRuleCell(const qv::RecordMap &record, const QString &field, const ColumnSpec &spec)
{
    const qv::Value &raw = record.value(field);
    if (spec.contains(kValue))
        return lookupCell(spec.value(kValue), raw);
    // The lookup and the split work on the raw value, so a stored 0 can still be looked up in the
    // table before storedValueCell would blank it.
    if (spec.contains(kSplit))
        return splitCell(raw, spec.value(kSplit).toString());
    if (spec.contains(kSum))
        return sumCell(record, spec.value(kSum).toString());
    return std::nullopt;
}

// Null and numeric zero show as empty text. Everything else passes through with its type kept,
// which lets registerRowOrder sort numbers as numbers.
qv::Value storedValueCell(const qv::Value &raw)
{
    if (raw.isNull() || isNumericZero(raw))
        return QString();
    return raw;
}

DisplayRow normalizeStandard(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row;
    for (const auto &column : columns) {
        const qv::RecordMap &spec = column.value.toMap();
        const QString label = spec.value(kLabel).toString();
        // The "key" column skips both the rules and the blanking of zeros, so the record's
        // identifier reaches the row unchanged.
        if (column.key == kKey) {
            row.insert(label, record.value(kKey));
        } else {
            std::optional<qv::Value> cell = coreRuleCell(record, column.key, spec);
            // storedValueCell is only the fallback. A rule's result is kept as it is, so a count
            // of 0 from sumCell stays visible while a stored 0 is blanked.
            row.insert(label, cell ? std::move(*cell) : storedValueCell(record.value(column.key)));
        }
    }
    return row;
}

// Each effective filter narrows the result of the one before it, so a row must satisfy all of them
// but needs only one chosen value within each. With choices A or B on one column and X on another,
// A/X and B/X stay and A/Y goes. Row order is kept.
QList<DisplayRow> filterData(const QList<DisplayRow> &rows, const FilterTable &filters)
{
    QList<DisplayRow> kept = rows;
    for (const FilterSpec &filter : filters) {
        // Only list filters without the bypass or required flag act here; the others leave the
        // rows as they are.
        if (filter.bypass || filter.required || filter.filtered.isEmpty() || filter.type != FilterKind::List)
            continue;
        const qv::Value &chosen = filter.filtered.value(kList);
        // Choosing nothing means no restriction. Without this test an empty set would match no
        // cell and clear the table.
        if (!chosen.isList() || chosen.toList().isEmpty())
            continue;
        // Chosen values and cells are both compared in text form, so a chosen 5 finds a cell
        // holding "5". The set is built once per filter, which keeps the test for each row cheap.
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

// Keeps the rows whose JSON text contains the query, ignoring case. An empty query returns the
// rows without serialising any of them.
QList<DisplayRow> filterSearch(const QList<DisplayRow> &rows, const QString &query)
{
    if (query.isEmpty())
        return rows;
    const QString needle = query.toLower();
    const QByteArray needleUtf8 = needle.toUtf8();
    QList<DisplayRow> kept;
    for (const DisplayRow &row : rows) {
        QByteArray json = qv::toJson(qv::Value(row.values()));
        // Plain ASCII text lower-cases byte by byte; anything else takes the full Unicode mapping.
        bool ascii = true;
        for (char &c : json) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                // Leaving the loop here may leave the bytes half lowered. That does no harm,
                // because the Unicode branch lower-cases the whole text again.
                break;
            }
            if (c >= 'A' && c <= 'Z')
                c = char(c + ('a' - 'A'));
        }
        const bool match = ascii ? json.contains(needleUtf8) : QString::fromUtf8(json).toLower().contains(needle);
        if (match)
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
        // The flag is set only when "numeric" holds a boolean true; a 1 or the text "true" leaves
        // it off.
        header.typeData = spec.value(kNumeric).isBool() && spec.value(kNumeric).toBool();
        header.tooltip = spec.value(kTooltip).toString();
        table.insert(spec.value(kLabel).toString(), header);
    }
    return table;
}

// Formats once and derives both the choices and the visible rows from that result. Filters must
// run before the search, and formatting before both, since they look at labels and display values.
ShapedRegisterRows shapeRegisterRows(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                     const RowFormatter &formatter, const FilterTable &filters, const QString &query,
                                     const QStringList &choiceLabels)
{
    ShapedRegisterRows shaped;
    const QList<DisplayRow> all = updateDataList(records, columns, formatter);
    // Choices come from all rows, before filtering, so picking one value does not remove the
    // others from the list. shaped.choices[i] belongs to choiceLabels[i]; its texts are distinct,
    // never empty and in order of first appearance.
    for (const QString &label : choiceLabels) {
        QStringList choices;
        for (const DisplayRow &row : all) {
            const QString text = row.value(label).isNull() ? QString() : textForm(row.value(label));
            if (!text.isEmpty() && !choices.contains(text))
                choices.append(text);
        }
        shaped.choices.append(choices);
    }
    shaped.rows = filterData(all, filters);
    if (!query.isEmpty())
        shaped.rows = filterSearch(shaped.rows, query);
    return shaped;
}

qv::Future<QList<DisplayRow>> shapeRegisterRowsAsync(QList<qv::RecordMap> records, ColumnSpecTable columns,
                                                     RowFormatter formatter, FilterTable filters, QString query)
{
    // The arguments are moved into the task, which then owns its data and does not depend on the
    // caller's objects staying alive.
    return qv::runAsync([records = std::move(records), columns = std::move(columns), formatter = std::move(formatter),
                         filters = std::move(filters), query = std::move(query)] {
        return shapeRegisterRows(records, columns, formatter, filters, query).rows;
    });
}

namespace {

// One preference still to be read. isInt selects the loader, and with it the type of the value
// placed in the message; command is passed on as the message's first element.
struct SavedFilterRead
{
    QString key;
    bool isInt;
    QString command;
};

// State shared by the chained callbacks. Each callback holds a shared pointer to it, so it
// outlives loadFilterList until the last read has finished or failed.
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
        // Every message but the last gets a trailing false. Of three messages the first two grow
        // to four elements and the third keeps three; a single message gets no marker.
        for (qsizetype m = 0; m + 1 < walk->messages.size(); ++m)
            walk->messages[m].append(false);
        walk->promise.resolve(walk->messages);
        return;
    }
    const SavedFilterRead read = walk->reads.at(i);
    // The first failing read rejects the whole result. No further read is started and the messages
    // gathered so far are not delivered.
    auto fail = [walk](const qv::Error &e) { walk->promise.reject(e); };
    if (read.isInt) {
        loadSortIndex(read.key).then(
            nullptr,
            [walk, read, i](const qint64 &v) {
                walk->messages.append({read.command, read.key, v});
                // The next read starts only once this message is stored, so the messages keep the
                // order of the reads.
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

// Builds the list of preference keys from the filters and then reads them. A date filter at
// position 0 uses prefix;0;start and prefix;0;finish, so it yields two messages; a list or option
// filter yields one.
qv::Future<QList<FilterUpdateMessage>> loadFilterList(const FilterTable &filters, const QString &filterPrefPrefix)
{
    auto walk = std::make_shared<SavedFilterWalk>();
    qsizetype position = 0;
    for (const FilterSpec &filter : filters) {
        // The position advances for every filter, even one that has nothing saved. Keys therefore
        // depend on a filter's place in the table, and reordering the filters makes them read each
        // other's saved values.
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
    // The reads must be complete by now, because the walk ends when its index reaches their count.
    // With none, the promise is already resolved with an empty list when its future is taken.
    readSavedFilter(walk, 0);
    return walk->promise.future();
}

// Brings fence points to one shape: geographic points become maps with "lat" and "lng", and maps
// pass through unchanged. One element of any other kind fails the whole conversion.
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
    // Fewer than six pieces show only the second one, so "a;b;c" gives "b". Index 1 exists because
    // the text is known to contain a semicolon and so splits into at least two pieces.
    if (parts.size() < 6)
        return parts.at(1);
    // Longer values show all their pieces separated by commas, with square brackets removed and
    // line breaks turned into spaces so that the text stays on one line.
    QString joined = parts.join(QStringLiteral(", "));
    joined.remove(QLatin1Char('['));
    joined.remove(QLatin1Char(']'));
    joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return joined;
}

// Differs from textForm in that null becomes empty text and does not go through displayText.
QString valueText(const qv::Value &value)
{
    if (value.isNull())
        return QString();
    return value.isString() ? value.toString() : value.displayText();
}

bool cellIsSingleLine(const qv::Value &value)
{
    // Five semicolons make six pieces, the point at which cellDisplayText joins them all. The two
    // limits have to change together.
    return textForm(value).count(QLatin1Char(';')) >= 5;
}

namespace {

// Material Symbols code points.
constexpr char32_t kIconMenu = 0xE5D2;
constexpr char32_t kIconAnalytics = 0xEF3E;
constexpr char32_t kIconQrCode = 0xEF6B;
constexpr char32_t kIconEdit = 0xE3C9;
constexpr char32_t kIconDelete = 0xE872;
constexpr char32_t kIconFileDownload = 0xE2C4;
constexpr char32_t kIconTableRows = 0xF101;
constexpr char32_t kIconMoreTime = 0xEA5D;
constexpr char32_t kIconBuildCircle = 0xEF48;
constexpr char32_t kIconBlock = 0xE14B;
constexpr char32_t kIconClose = 0xE5CD;
constexpr char32_t kIconDateRange = 0xE916;
constexpr char32_t kIconMail = 0xE158;
constexpr char32_t kIconVisibility = 0xE8F4;
constexpr char32_t kIconContentCopy = 0xE14D;

// The three arrays run in parallel, one entry per button slot. An inactive slot still carries an
// icon and a name, but prepareRegisterTableData leaves its number out of the row.
RowActionSpec actions(std::array<bool, 3> active, std::array<char32_t, 3> icon, std::array<QString, 3> names)
{
    return RowActionSpec{active, icon, names};
}

// These names must stay above the RowActions tables that copy them, since objects at namespace
// scope are initialised in the order they are defined within a file.
const QString kNull = QStringLiteral("null");
const QString kEdit = QStringLiteral("edit");
const QString kDelete = QStringLiteral("delete");
const QString kExport = QStringLiteral("export");
const QString kHourmeter = QStringLiteral("hourmeter");
const QString kQrCode = QStringLiteral("qrCode");

} // namespace

namespace RowActions {
const RowActionSpec liveModules = actions({false, false, false}, {kIconMenu, kIconAnalytics, kIconMenu}, {kNull, kNull, kNull});
const RowActionSpec events = actions({false, false, false}, {kIconQrCode, kIconEdit, kIconDelete}, {"", "", ""});
const RowActionSpec journey = actions({false, true, false}, {kIconMenu, kIconAnalytics, kIconMenu},
                                      {kNull, QStringLiteral("details"), kNull});
const RowActionSpec hourMeter = actions({false, true, true}, {kIconFileDownload, kIconTableRows, kIconMoreTime},
                                        {kExport, QStringLiteral("history"), kHourmeter});
const RowActionSpec preventive = actions({true, true, true}, {kIconFileDownload, kIconBuildCircle, kIconMoreTime},
                                         {kExport, QStringLiteral("maintenance"), kHourmeter});
const RowActionSpec modules = actions({false, true, true}, {kIconQrCode, kIconEdit, kIconBlock}, {kQrCode, kEdit, kDelete});
const RowActionSpec equipment = actions({true, true, true}, {kIconQrCode, kIconEdit, kIconDelete}, {kQrCode, kEdit, kDelete});
const RowActionSpec registry = actions({false, true, true}, {kIconClose, kIconEdit, kIconDelete}, {"", kEdit, kDelete});
const RowActionSpec fences = actions({false, true, true}, {kIconDateRange, kIconEdit, kIconDelete}, {"", kEdit, kDelete});
const RowActionSpec workRegime = actions({false, true, false}, {kIconClose, kIconEdit, kIconDelete}, {"", kEdit, kDelete});
const RowActionSpec users = actions({true, true, true}, {kIconMail, kIconEdit, kIconDelete},
                                    {QStringLiteral("sendMail"), kEdit, kDelete});
const RowActionSpec preventModels = actions({true, true, true}, {kIconFileDownload, kIconEdit, kIconDelete},
                                            {kExport, kEdit, kDelete});
// The middle slot shows the visibility icon but keeps the edit name, so the icon alone does not
// tell which name a slot carries.
const RowActionSpec preventModelsView = actions({true, true, true}, {kIconFileDownload, kIconVisibility, kIconContentCopy},
                                                {kExport, kEdit, QStringLiteral("copy")});
} // namespace RowActions

namespace ExportMenus {
// The numbers identify the export kinds and are not menu positions: 1 is skipped, so the second
// entry is 2.
const ExportMenuSpec standard{{0, QStringLiteral("Exportar para Excel")}, {2, QStringLiteral("Exportar para PDF")}};
const ExportMenuSpec withQrCode{{0, QStringLiteral("Exportar para Excel")},
                                {2, QStringLiteral("Exportar para PDF")},
                                {3, QStringLiteral("Exportar QR Code")}};
} // namespace ExportMenus

// Stores the active slot numbers as a list in a cell of the row itself; hourMeter gives [1, 2]. An
// empty row, or a spec with no active slot, is left untouched.
void prepareRegisterTableData(DisplayRow &row, const RowActionSpec &actions)
{
    qv::ValueList shown;
    for (int slot = 0; slot < 3; ++slot)
        if (actions.active[slot])
            shown.append(slot);
    if (!shown.isEmpty() && !row.isEmpty())
        row.insert(kActionsCellKey, std::move(shown));
}

QString registerSortLabel(const ColumnHeaderTable &headers, qint64 index)
{
    if (headers.isEmpty())
        return {};
    // An index out of range is pulled to the nearest column: with four headers, -1 gives the first
    // label and 9 the last. The empty case must be handled earlier, because the clamp needs an
    // upper bound that is not below zero.
    return headers.labelAt(qsizetype(std::clamp<qint64>(index, 0, headers.size() - 1)));
}

namespace {

// A cell reduced to what ordering needs, so that a sort does not copy texts on every comparison.
// Kinds rank as qv::compareValues ranks them.
struct SortKey
{
    int rank = 0;
    bool isInt = false;
    qint64 whole = 0;
    double real = 0.0;
    QString text;
    // Points at the cell and owns nothing, so the rows must stay alive and unchanged while the
    // keys are in use. Only the kinds without a reduced form are compared through it.
    const qv::Value *value = nullptr;
};

SortKey sortKeyOf(const qv::Value &v)
{
    SortKey k;
    k.value = &v;
    switch (v.type()) {
    case qv::Value::Type::Null: k.rank = 0; break;
    case qv::Value::Type::Bool: k.rank = 1; k.whole = v.toBool() ? 1 : 0; k.isInt = true; break;
    // An integer fills both number fields: whole for exact comparison with another integer, real
    // for comparison with a double, which shares its rank.
    case qv::Value::Type::Int: k.rank = 2; k.isInt = true; k.whole = v.toInt(); k.real = double(k.whole); break;
    case qv::Value::Type::Double: k.rank = 2; k.real = v.toDouble(); break;
    case qv::Value::Type::String: k.rank = 3; k.text = v.toString(); break;
    case qv::Value::Type::GeoPoint: k.rank = 4; break;
    case qv::Value::Type::List: k.rank = 5; break;
    case qv::Value::Type::Map: k.rank = 6; break;
    case qv::Value::Type::FieldDelete: k.rank = 7; break;
    }
    return k;
}

int compareSortKeys(const SortKey &a, const SortKey &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    switch (a.rank) {
    case 0:
        return 0;
    case 1:
        return int(a.whole - b.whole);
    case 2: {
        // Two integers are compared as integers because a double cannot hold every one beyond
        // 2^53: 9007199254740993 and 9007199254740992 would come out equal.
        if (a.isInt && b.isInt)
            return a.whole < b.whole ? -1 : (a.whole > b.whole ? 1 : 0);
        // NaN before every other number, as qv::compareValues orders it.
        const bool an = std::isnan(a.real), bn = std::isnan(b.real);
        // Plain comparisons with NaN are all false, which would make it equal to every number and
        // break the consistent ordering that std::stable_sort requires.
        if (an || bn)
            return an ? (bn ? 0 : -1) : 1;
        return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    }
    case 3: {
        // Texts compare by character code and with case, so "Z" comes before "a" and "10" before
        // "9".
        const int c = a.text.compare(b.text);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
        return qv::compareValues(*a.value, *b.value);
    }
}

} // namespace

// Returns positions into rows, in display order, and leaves the rows alone. Cells 3, 1, 3 give [1,
// 0, 2] ascending and [0, 2, 1] descending. With an empty label or fewer than two rows the
// original order comes back.
QList<qsizetype> registerRowOrder(const QList<DisplayRow> &rows, const QString &label, bool ascending)
{
    QList<qsizetype> order(rows.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    if (label.isEmpty() || rows.size() < 2)
        return order;
    // Keys are indexed by original row position and do not move; only the entries of order do.
    std::vector<SortKey> keys;
    keys.reserve(size_t(rows.size()));
    for (const DisplayRow &row : rows)
        keys.push_back(sortKeyOf(row.value(label)));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int c = compareSortKeys(keys[size_t(a)], keys[size_t(b)]);
        // Descending order flips the test instead of reversing an ascending result, so equal cells
        // keep their original order in both directions.
        return ascending ? c < 0 : c > 0;
    });
    return order;
}
