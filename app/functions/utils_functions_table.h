#pragma once

#include "functions/filter_types.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QMap>

#include <array>
#include <functional>
#include <optional>
#include <ranges>

// The rows every listing page hands to the register table, from the records it read to the rows
// left after its filters and the search text.

// One column of a page's table: `label` (the heading, and the key of the column's cell in every
// row), `tooltip`, and at most one of the cell rules `value` (lookup map), `split` (separator) and
// `sum` (name of a ";"-terminated list field to count); `numeric` marks hour-meter columns. Pages
// keep further keys of their own here.
using ColumnSpec = qv::RecordMap;
// Source field name -> ColumnSpec (as a map value); its order is the column order. The source
// name "key" carries the record's key.
using ColumnSpecTable = qv::RecordMap;
// Column label -> cell value, in the order of the page's ColumnSpecTable.
using DisplayRow = qv::RecordMap;

using RowFormatter = std::function<DisplayRow(const qv::RecordMap &record, const ColumnSpecTable &columns)>;

// The key of the cell that the register table adds to hold a row's action buttons; exports leave it
// out of the spreadsheet and keep it empty in the PDF.
inline const QString kActionsCellKey = QStringLiteral("CustomActionsButtons");

struct ColumnHeader
{
    // Lay the column out as a number column.
    bool typeData = false;
    QString tooltip;
};

// Column label -> heading facts, one entry per distinct label, in first-seen order.
class ColumnHeaderTable
{
public:
    // A label already present keeps its place and takes the new values.
    void insert(const QString &label, const ColumnHeader &header);
    qsizetype size() const { return m_labels.size(); }
    bool isEmpty() const { return m_labels.isEmpty(); }
    bool contains(const QString &label) const { return m_headers.contains(label); }
    const QStringList &keys() const { return m_labels; }
    const QString &labelAt(qsizetype i) const { return m_labels.at(i); }
    qsizetype indexOf(const QString &label) const { return m_labels.indexOf(label); }
    ColumnHeader value(const QString &label) const { return m_headers.value(label); }

    bool operator==(const ColumnHeaderTable &other) const = default;

private:
    QStringList m_labels;
    QHash<QString, ColumnHeader> m_headers;
};

// Records of a RecordMap as a list, each carrying its key under "key". The caller's records gain
// that entry too; the list holds copies.
QList<qv::RecordMap> convertMapToList(qv::RecordMap &records);
QList<qv::RecordMap> convertMapToList(qv::RecordMap &&records);

QList<DisplayRow> updateDataList(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                 const RowFormatter &formatter);

// The cell of one of the core rules (`value`, then `split`, then `sum`) for the record's field;
// nullopt when the column names none of them.
std::optional<qv::Value> coreRuleCell(const qv::RecordMap &record, const QString &field, const ColumnSpec &spec);

// The standard row formatter: per column the raw field, shaped by `value`, `split` or `sum`;
// otherwise null and numeric 0 show as the empty text.
DisplayRow normalizeStandard(const qv::RecordMap &record, const ColumnSpecTable &columns);

// A stored value as the standard formatter shows it: null and numeric 0 as the empty text.
qv::Value storedValueCell(const qv::Value &raw);

// Rows that pass every applied "list" filter of the table (bypass, required, empty and other kinds
// are skipped); a cell passes when its text equals one of the chosen texts.
QList<DisplayRow> filterData(const QList<DisplayRow> &rows, const FilterTable &filters);

// Rows whose values, as compact JSON text, contain the query; case-insensitive.
QList<DisplayRow> filterSearch(const QList<DisplayRow> &rows, const QString &query);

ColumnHeaderTable makeTypeColumn(const ColumnSpecTable &columns);

// updateDataList, filterData and filterSearch (when the query is not empty) in that order, on the
// thread pool: a fleet's worth of records takes far longer than the UI thread may wait. The records
// come from convertMapToList, which stays on the caller's thread; the formatter must only read its
// arguments. The result arrives on the caller's thread through the future.
// The rows of a listing page and the choices its list filters offer.
struct ShapedRegisterRows
{
    // The formatted rows left after the filters and the search.
    QList<DisplayRow> rows;
    // Per asked label, the distinct non-empty cell texts of every formatted row (before the filters
    // and the search), in first-seen order; a missing cell counts as the empty text.
    QList<QStringList> choices;
};

// updateDataList, the choices of `choiceLabels`, filterData and filterSearch (when the query is not
// empty), in that order.
ShapedRegisterRows shapeRegisterRows(const QList<qv::RecordMap> &records, const ColumnSpecTable &columns,
                                     const RowFormatter &formatter, const FilterTable &filters, const QString &query,
                                     const QStringList &choiceLabels = {});

qv::Future<QList<DisplayRow>> shapeRegisterRowsAsync(QList<qv::RecordMap> records, ColumnSpecTable columns,
                                                     RowFormatter formatter, FilterTable filters, QString query);

// The saved values of the table's date, list and option filters as restore messages for the shell,
// in filter order: for a date filter its start and then its finish, for a list or option filter
// its saved text. Every message but the last carries a fourth item, false, so the shell re-renders
// once, after the last. Nothing saved gives 0 or "[]", which the shell ignores. A table without
// such filters gives an empty list.
qv::Future<QList<FilterUpdateMessage>> loadFilterList(const FilterTable &filters, const QString &filterPrefPrefix);

// fn(position, element) for each element, computed as the sequence is read. The list must outlive
// the sequence.
template<class List, class Fn>
auto mapIndexed(const List &list, Fn fn)
{
    return std::views::iota(qsizetype(0), qsizetype(list.size()))
           | std::views::transform([&list, fn = std::move(fn)](qsizetype i) { return fn(i, list.at(i)); });
}

// A fence outline as {lat, lng} maps: geographic points are converted, maps pass unchanged. Any
// other element throws qv::Error naming it.
QList<qv::RecordMap> convertToMapList(const qv::ValueList &points);

// The text a table cell shows for a value, and what the exports write for it: its text form, and for a ";"-joined text the part after
// the first ";" (fewer than 6 parts) or all parts joined by ", " without brackets (6 or more).
QString cellDisplayText(const qv::Value &value);
// A value as text: a text itself, a number by its printed form, an absent (null) value as the empty
// text.
QString valueText(const qv::Value &value);
// Cells of 6 or more ";"-parts stay on one line; others wrap.
bool cellIsSingleLine(const qv::Value &value);

// The register table's row buttons: three slots, left to right. `icon` holds code points of the
// Material Symbols font; inactive slots conventionally carry the name "" or "null".
struct RowActionSpec
{
    std::array<bool, 3> active{};
    std::array<char32_t, 3> icon{};
    std::array<QString, 3> refName;
};

// The constant row actions of the listing pages, named after the tables that use them.
namespace RowActions {
// "Lista de módulos ativos", "Linha do tempo"
extern const RowActionSpec liveModules;
// "Lista de eventos", "Lista de registro"
extern const RowActionSpec events;
// "Jornada operacional"
extern const RowActionSpec journey;
// "Lista de equipamentos" (hour meter)
extern const RowActionSpec hourMeter;
// "Lista de preventivas"
extern const RowActionSpec preventive;
// "Lista de módulos"
extern const RowActionSpec modules;
// "Lista de equipamentos cadastrados" (equipment)
extern const RowActionSpec equipment;
// "Lista de tipos de equipamento cadastrados", "Listas globais cadastradas", "Lista de setores cadastrados"
extern const RowActionSpec registry;
// "Lista de cercas geográficas"
extern const RowActionSpec fences;
// "Listagem do regime de trabalho"
extern const RowActionSpec workRegime;
// "Lista de usuários cadastrados"
extern const RowActionSpec users;
// "Listagem de modelos": the models the account may change (export, edit, delete) and the shared
// ones it may only view (export, view as "edit", copy).
extern const RowActionSpec preventModels;
extern const RowActionSpec preventModelsView;
} // namespace RowActions

// The table's pop-up menu: entry key -> entry name, in key order; the name "divider" draws a
// separator line.
using ExportMenuSpec = QMap<int, QString>;

namespace ExportMenus {
// {0: "Exportar para Excel", 2: "Exportar para PDF"}
extern const ExportMenuSpec standard;
// The standard entries and 3: "Exportar QR Code" (equipment registry, hour-meter list).
extern const ExportMenuSpec withQrCode;
} // namespace ExportMenus

// Gives the row the actions cell when at least one slot is active and the row is not empty: the
// list of the active slot numbers, which the table draws as buttons. Other cells stay unchanged.
void prepareRegisterTableData(DisplayRow &row, const RowActionSpec &actions);

// The label the rows sort by: the one at `index` among the headers, the index clamped to the
// headers (a saved index may come from a wider table with the same title). Empty without headers.
QString registerSortLabel(const ColumnHeaderTable &headers, qint64 index);

// Positions of the rows in sorted order: natural order of the values under the label (texts by
// character codes, numbers numerically; values of different kinds by kind, never an error).
// Stable, so equal values keep the page's order in both directions.
QList<qsizetype> registerRowOrder(const QList<DisplayRow> &rows, const QString &label, bool ascending);
