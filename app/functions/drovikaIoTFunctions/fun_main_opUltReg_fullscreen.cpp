/*
 * Turns the latest-records rows into named groups, the look of a single card, a feed that merges
 * logged events with maintenance alerts, and the points a map is centred on. Cells are read by
 * display label through cell, so these rules depend on the texts in UltRegLabel.
 * formatListEquipament builds the groups first; findModuleCard, moduleAt and buildCentreFeed then
 * work on its result, and a group index holds only for the CentreGroups it was taken from. No
 * state is kept between calls: the time, thresholds and work-bar selection arrive as arguments.
 */
#include "functions/drovikaIoTFunctions/fun_main_opUltReg_fullscreen.h"

#include "functions/filter_tables.h"

#include <qv/clock.h>

#include <QSet>

#include <algorithm>

namespace {

QString cell(const DisplayRow &row, const QString &label)
{
    return valueText(row.value(label));
}

void sortByType(QList<DisplayRow> &rows)
{
    // The sort is stable, so rows of one type keep their incoming order. QString compares by
    // character code here, so an accented initial such as "Á" sorts after "Z".
    std::stable_sort(rows.begin(), rows.end(), [](const DisplayRow &a, const DisplayRow &b) {
        return cell(a, UltRegLabel::typeEqui) < cell(b, UltRegLabel::typeEqui);
    });
}

// The operation total and the hour meter both present: the module has run in the period.
bool hasOperation(const DisplayRow &row)
{
    return !cell(row, UltRegLabel::opTotal).isEmpty() && !cell(row, UltRegLabel::hourMeter).isEmpty();
}

} // namespace

QStringList CentreGrouping::menuTexts()
{
    // The position of a text is its CentreGrouping value, so reordering the list means renumbering
    // the constants too.
    return {QStringLiteral("Sem agrupamento"), QStringLiteral("Agrupar por cerca"),
            QStringLiteral("Agrupar por tipo de equipamento"), QStringLiteral("Agrupar por eficiência"),
            QStringLiteral("Agrupar por conexão")};
}

QString centreGroupName(const DisplayRow &row, int mode)
{
    switch (mode) {
    case CentreGrouping::None:
        return kGroupAllEquipment;
    // The cell holds either a name or raw coordinates. "-23.5, -46.6" has both the comma and the
    // leading minus and goes to the unknown group; "Obra 2, Norte" has only the comma and stays a
    // group name of its own.
    case CentreGrouping::Fence: {
        const QString location = cell(row, UltRegLabel::location);
        if (location.isEmpty())
            return kGroupNoPosition;
        // A raw position south of the equator: no fence or city was found for it.
        if (location.contains(QStringLiteral(", ")) && location.startsWith(QLatin1Char('-')))
            return kGroupUnknownPosition;
        return location;
    }
    case CentreGrouping::Type:
        return cell(row, UltRegLabel::typeEqui);
    case CentreGrouping::Efficiency:
        return cell(row, UltRegLabel::efCateg);
    case CentreGrouping::Connection:
        return cell(row, UltRegLabel::stConnect);
    default:
        return {};
    }
}

CentreGroups formatListEquipament(const QList<DisplayRow> &rows, int mode)
{
    CentreGroups groups;
    if (mode == CentreGrouping::None) {
        // Leaving early here avoids a group "Equipamentos" with no rows in it.
        if (rows.isEmpty())
            return groups;
        QList<DisplayRow> all = rows;
        sortByType(all);
        groups.insert(kGroupAllEquipment, all);
        return groups;
    }
    // centreGroupName answers an unknown mode with an empty text, so without this test such a mode
    // would gather every row under one unnamed group.
    if (mode < CentreGrouping::Fence || mode > CentreGrouping::Connection)
        return groups;
    // operator[] creates a group when its first row arrives, so no group in the result is empty.
    for (const DisplayRow &row : rows)
        groups[centreGroupName(row, mode)].append(row);
    // Grouped by type, the rows keep the order they came in.
    if (mode != CentreGrouping::Type)
        for (QList<DisplayRow> &group : groups)
            sortByType(group);
    return groups;
}

QString centreGroupHeader(const QString &name, qsizetype count)
{
    return name + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

// Walks the groups in key order, the same order moduleAt steps through, so the pair found here can
// be handed back to moduleAt. The second row of the second group gives {1, 1}; if the module
// occurs in several rows, the first one met wins.
std::optional<std::pair<int, int>> findModuleCard(const CentreGroups &groups, const QString &moduleKey)
{
    int groupIndex = 0;
    for (const QList<DisplayRow> &group : groups) {
        for (qsizetype i = 0; i < group.size(); ++i)
            if (cell(group.at(i), UltRegLabel::module) == moduleKey)
                return std::make_pair(groupIndex, int(i));
        ++groupIndex;
    }
    return std::nullopt;
}

QString moduleAt(const CentreGroups &groups, int groupIndex, int position)
{
    if (groupIndex < 0 || groupIndex >= groups.size())
        return {};
    // QMap has no access by index, so the iterator is stepped groupIndex times. The range test
    // above must come first, because stepping past the end is undefined.
    const QList<DisplayRow> &group = std::next(groups.cbegin(), groupIndex).value();
    if (position < 0 || position >= group.size())
        return {};
    return cell(group.at(position), UltRegLabel::module);
}

std::optional<double> efficiencyOf(const qv::Value &cellValue)
{
    if (cellValue.isNumber())
        return cellValue.toDouble();
    if (cellValue.isString()) {
        bool ok = false;
        const double d = cellValue.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

EfficiencyTint efficiencyTint(std::optional<double> efficiency, const qv::ValueList &efThresholds)
{
    const double excellent = efThresholds.value(0).toDouble(70);
    const double unsatisfactory = efThresholds.value(1).toDouble(60);
    // This test must stay first, because the next one dereferences efficiency and relies on the
    // missing value having returned already. With thresholds 70 and 60, 59.9 gives Red, 60 and
    // 69.9 give Orange, and 70 gives Green.
    if (!efficiency || *efficiency < unsatisfactory)
        return EfficiencyTint::Red;
    if (*efficiency >= excellent)
        return EfficiencyTint::Green;
    return EfficiencyTint::Orange;
}

CentreCardLook centreCardLook(const DisplayRow &row, bool today, const qv::ValueList &efThresholds)
{
    CentreCardLook look;
    const QString connection = cell(row, UltRegLabel::stConnect);
    // An online module, or a period that is not today, keeps the struct's defaults of full opacity
    // and elevation 6.
    if (today && connection == ConnectionStatusName::offline) {
        look.opacity = 0.5;
        look.elevation = 1;
    } else if (today && connection == ConnectionStatusName::reconnecting) {
        look.opacity = 0.85;
        look.elevation = 2;
    }
    const QString engine = cell(row, UltRegLabel::stEngine);
    // The engine texts are compared literally, so they must match what the row formatter puts in
    // the cell. An engine reported as on does not count as running while the operation total or
    // the hour meter is empty.
    look.running = hasOperation(row)
        && (engine == QStringLiteral("Motor Ligado") || engine == QStringLiteral("Motor Operando"));
    // "Acompanhar" sets no badge on the card, although buildCentreFeed does raise an alert for it.
    const QString preventive = cell(row, UltRegLabel::statPrev);
    if (preventive == QStringLiteral("Vencida"))
        look.maintenance = MaintenanceBadge::Overdue;
    else if (preventive == QStringLiteral("Atenção"))
        look.maintenance = MaintenanceBadge::Attention;
    look.typeText = cell(row, UltRegLabel::typeEqui);
    // Grey means the module has no operation to rate. A row with operation but no readable
    // efficiency turns Red instead, because efficiencyTint treats a missing number that way.
    look.tint = hasOperation(row) ? efficiencyTint(efficiencyOf(row.value(UltRegLabel::efTotal)), efThresholds)
                                  : EfficiencyTint::Grey;
    look.identification = cell(row, UltRegLabel::fleetid);
    if (hasOperation(row))
        look.operation = cell(row, UltRegLabel::opTotal);
    return look;
}

bool centrePeriodIsToday(const FilterTable &filter, qint64 nowMs)
{
    // Both sides go through localDateOf, so calendar days are compared and not instants. Only the
    // start of the period counts: one that began yesterday and runs into today is not today.
    return localDateOf(filterPeriodOf(filter).start) == localDateOf(nowMs);
}

QList<FeedEntry> buildCentreFeed(const CentreGroups &groups, const QList<qv::RecordMap> &fleetEvents,
                                 const WorkBarSelection &selection, qint64 nowMs)
{
    // The identification links the two sources: events carry it as "fleetid", rows under the
    // fleetid label. Events of equipment that is not among the grouped rows therefore drop out of
    // the feed.
    QSet<QString> shown;
    for (const QList<DisplayRow> &group : groups)
        for (const DisplayRow &row : group)
            shown.insert(cell(row, UltRegLabel::fleetid));
    // An inactive selection lets every time through; an active one includes both of its bounds.
    // Alerts are tested with the present time, so a selection that does not contain now hides all
    // of them.
    auto passes = [&](const QString &identification, double time) {
        return shown.contains(identification)
            && (!selection.active || (double(selection.start) <= time && time <= double(selection.end)));
    };

    QList<FeedEntry> entries;
    for (const qv::RecordMap &event : fleetEvents) {
        const double time = event.value(QStringLiteral("DT")).toDouble();
        if (passes(valueText(event.value(QStringLiteral("fleetid"))), time))
            entries.append(FeedEntry{false, event, {}, time});
    }
    // Dividing as double gives seconds, the unit of the events' DT, and keeps the fraction: 1500
    // ms becomes 1.5.
    const double now = double(nowMs) / 1000.0;
    for (const QList<DisplayRow> &group : groups) {
        for (const DisplayRow &row : group) {
            const QString status = cell(row, UltRegLabel::statPrev);
            if (status != QStringLiteral("Atenção") && status != QStringLiteral("Acompanhar")
                && status != QStringLiteral("Vencida"))
                continue;
            if (passes(cell(row, UltRegLabel::fleetid), now))
                entries.append(FeedEntry{true, {}, row, now});
        }
    }
    // All alerts share the same time, so the stable sort leaves them in group and row order.
    // Events of equal time likewise keep their order from fleetEvents.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FeedEntry &a, const FeedEntry &b) { return a.time > b.time; });
    return entries;
}

FeedEntryLook feedEntryLook(const FeedEntry &entry, bool detailOn, const QString &moduleKey)
{
    FeedEntryLook look;
    // Alerts return before the module test further down, so they stay visible when the detail of
    // another module is open.
    if (entry.alert) {
        look.shown = true;
        look.title = cell(entry.row, UltRegLabel::fleetid);
        const QString status = cell(entry.row, UltRegLabel::statPrev);
        const QString next = cell(entry.row, UltRegLabel::maintPrev);
        if (status == QStringLiteral("Atenção"))
            look.line = QStringLiteral("Atenção para preventiva de ") + next + QLatin1Char('.');
        else if (status == QStringLiteral("Vencida"))
            look.line = QStringLiteral("Preventiva de ") + next + QStringLiteral(" vencida.");
        look.overdue = status == QStringLiteral("Vencida");
        return look;
    }
    const qv::RecordMap &event = entry.event;
    const QString fleetid = valueText(event.value(QStringLiteral("fleetid")));
    const bool hasSite = !event.value(QStringLiteral("siteEvent")).isNull() && !event.value(QStringLiteral("site")).isNull();
    const bool hasEngine = !event.value(QStringLiteral("engiEvent")).isNull();
    // Returning the untouched look leaves shown false, which hides the entry. A site event counts
    // only when the site itself is also present.
    if (fleetid.isEmpty() || !(hasSite || hasEngine))
        return look;
    if (detailOn && valueText(event.value(QStringLiteral("TL"))) != moduleKey)
        return look;
    look.shown = true;
    look.title = fleetid;
    // A record that carries both kinds of event reads as the site event. Any siteEvent code other
    // than 201 reads as an exit.
    if (!event.value(QStringLiteral("siteEvent")).isNull()) {
        const QString site = valueText(event.value(QStringLiteral("site")));
        look.line = event.value(QStringLiteral("siteEvent")).toInt() == 201 ? QStringLiteral("Entrou no site ") + site
                                                                            : QStringLiteral("Saiu do site ") + site;
    } else {
        look.line = valueText(event.value(QStringLiteral("engiEvent"))) == QStringLiteral("0")
            ? QStringLiteral("Desligou o equipamento")
            : QStringLiteral("Ligou o equipamento");
    }
    const qv::Value &dt = event.value(QStringLiteral("DT"));
    // The cast drops fractions of a second before the conversion to milliseconds. Without a
    // numeric DT the time stays empty, but the entry is still shown.
    if (dt.isNumber())
        look.time = qv::Clock::utcFromMs(qint64(dt.toDouble()) * 1000).toString(QStringLiteral("HH:mm"));
    return look;
}

QList<qv::GeoPoint> centreCameraPoints(bool detailOn, const QList<qv::RecordMap> &trackRecords,
                                       const QList<GeoLocRecord> &markers, const qv::ValueList &fences)
{
    QList<qv::GeoPoint> points;
    if (detailOn) {
        for (const qv::RecordMap &record : trackRecords) {
            const qv::Value &lat = record.value(QStringLiteral("lat"));
            const qv::Value &lon = record.value(QStringLiteral("lon"));
            if (lat.isNumber() && lon.isNumber())
                points.append(qv::GeoPoint{lat.toDouble(), lon.toDouble()});
        }
    } else {
        for (const GeoLocRecord &marker : markers) {
            if (!marker.GL || marker.GL->contains(QStringLiteral("null")))
                continue;
            // The separator is a comma and a blank, so "-23.5,-46.6" yields one part and is
            // skipped. value() returns an empty text for a missing part, which makes the
            // conversion fail instead of reading out of range.
            const QStringList parts = marker.GL->split(QStringLiteral(", "));
            bool okLat = false, okLng = false;
            const double lat = parts.value(0).toDouble(&okLat);
            const double lng = parts.value(1).toDouble(&okLng);
            if (parts.size() == 2 && okLat && okLng)
                points.append(qv::GeoPoint{lat, lng});
        }
    }
    // The fences are a fallback for both modes: a detail view whose records hold no numeric
    // position also ends up there.
    if (!points.isEmpty())
        return points;
    for (const qv::Value &fence : fences) {
        for (const qv::Value &vertex : fence[QStringLiteral("geoJSON")].toList()) {
            // A vertex may be a geo point or a map with "lat" and "lng"; the track records above
            // use "lon" instead. A vertex in neither form is passed over.
            if (vertex.isGeoPoint()) {
                points.append(vertex.toGeoPoint());
            } else if (vertex[QStringLiteral("lat")].isNumber() && vertex[QStringLiteral("lng")].isNumber()) {
                points.append(qv::GeoPoint{vertex[QStringLiteral("lat")].toDouble(), vertex[QStringLiteral("lng")].toDouble()});
            }
        }
    }
    return points;
}

QString centreFilterMenuText(const QString &name)
{
    // replace changes the text in place, so it works on a copy. "Tipo de\nequip." becomes "Tipo de
    // equip." and fits on one menu line.
    QString text = name;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
