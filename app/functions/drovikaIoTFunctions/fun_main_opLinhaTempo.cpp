/*
 * Turns the position and engine reports of a period into a timeline: map points, the events they
 * form and one table row per event. computeTimeline drives it: it sorts the records, fills in
 * positions without a fix, has eventGenAnalisys give each record a distance, fence and class, lets
 * formatEventData join the points into events, and formats those through the column rules. The
 * steps write their results into the records themselves, so their order matters: distances come
 * before classes, and bare classes before the site suffixes. Separate helpers index the fleet
 * history by equipment and time to tell which module an equipment last had.
 */
#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"

#include "functions/document_records.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "functions/utils_functions_geo.h"

#include <qv/clock.h>
#include <qv/console.h>
#include <qv/number_text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace {

const QString kGL = QStringLiteral("GL");
const QString kST = QStringLiteral("ST");
const QString kEngiEvent = QStringLiteral("engiEvent");
const QString kDistance = QStringLiteral("distance");
const QString kFence = QStringLiteral("fence");
const QString kGp = QStringLiteral("gp");

constexpr double kEarthRadiusMetres = 6371000.0;

// Tests the presence of the fields, not their content, so a record that carries either one is
// classed by engine state and not by distance.
bool hasEngineState(const qv::RecordMap &record)
{
    return record.contains(kST) || record.contains(kEngiEvent);
}

QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

// Either field may hold the code, and they may disagree; classOf settles that by the order of its
// tests.
bool hasCode(const qv::RecordMap &record, const QString &code)
{
    return textOf(record.value(kST)) == code || textOf(record.value(kEngiEvent)) == code;
}

// Class of one record, in order of precedence: without engine fields the distance decides, then
// "off" wins over "interaction", and whatever other code is left counts as engine on. A distance
// equal to the threshold, or a missing one, is a stay.
QString classOf(const qv::RecordMap &record, double threshold)
{
    if (!hasEngineState(record)) {
        const qv::Value &distance = record.value(kDistance);
        return distance.isNumber() && distance.toDouble() > threshold ? kTrackMovement : kTrackStay;
    }
    if (hasCode(record, EngineStateCode::off))
        return kTrackEngineOff;
    if (hasCode(record, EngineStateCode::interaction))
        return kTrackInteraction;
    return kTrackEngineOn;
}

} // namespace

// Great-circle distance in metres by the haversine formula, with the arguments in degrees. One
// degree of latitude on the same meridian gives c = pi/180, so about 111195 m.
double calculateDistance(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double toRadians = std::numbers::pi / 180.0;
    const double phi1 = lat1 * toRadians;
    const double phi2 = lat2 * toRadians;
    const double dPhi = (lat2 - lat1) * toRadians;
    const double dLambda = (lon2 - lon1) * toRadians;
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2)
        + std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return kEarthRadiusMetres * c;
}

// Writes into each track point the distance to the point after it, changing the caller's records,
// and returns copies of the points. A movement is thus marked on the point the equipment leaves,
// not on the one where it arrives.
QList<TrackPoint> normalizeEventData(QList<qv::RecordMap> &records)
{
    // Places of the track points; exit records are skipped so that distances join real reports.
    QList<qsizetype> points;
    points.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!isFenceExitRecord(records.at(i)))
            points.append(i);
    }
    const qsizetype n = points.size();
    std::optional<qv::GeoPoint> nextPosition;
    if (n > 0)
        nextPosition = readPosition(records.at(points.last()).value(kGL));
    // Walks backwards so that the position of the following point is already read when a point
    // needs it. The last point has no follower and is handled after the loop.
    for (qsizetype j = n - 2; j >= 0; --j) {
        qv::RecordMap &record = records[points.at(j)];
        // Read for engine records too: their own distance is 0, but the point before them still
        // measures its distance to here.
        const std::optional<qv::GeoPoint> position = readPosition(record.value(kGL));
        if (hasEngineState(record))
            record.insert(kDistance, 0.0);
        else if (position && nextPosition)
            record.insert(kDistance, calculateDistance(position->latitude, position->longitude,
                                                       nextPosition->latitude, nextPosition->longitude));
        // Assigned even when this point has no readable position. The point before it then gets no
        // distance, instead of one that jumps over the gap.
        nextPosition = position;
    }
    // A lone point is left without a distance here, which classOf treats as a stay just like 0.
    if (n >= 2)
        records[points.last()].insert(kDistance, 0.0);

    QList<TrackPoint> out;
    out.reserve(n);
    for (qsizetype i : std::as_const(points))
        out.append(records.at(i));
    return out;
}

// Adds `distance`, `fence` and `gp` to the records in place and returns copies of the track
// points. Exit records are left out of the result and get none of the three.
QList<TrackPoint> eventGenAnalisys(QList<qv::RecordMap> &records, const qv::ValueList &fences, bool wide)
{
    // Called for the distances it writes into `records`, which classOf reads below; the returned
    // list is not needed.
    normalizeEventData(records);
    const FenceLookup lookup(fences);
    const double threshold = wide ? kWideMovementMetres : kNarrowMovementMetres;
    QList<TrackPoint> out;
    out.reserve(records.size());
    for (qv::RecordMap &record : records) {
        if (isFenceExitRecord(record))
            continue;
        QString fence;
        if (!lookup.isEmpty()) {
            if (const std::optional<qv::GeoPoint> position = readPosition(record.value(kGL)))
                fence = lookup.fenceAt(*position);
        }
        // Written even when no fence was found, so a `fence` value already in the record does not
        // survive. formatEventData reads the empty text as being outside the fences.
        record.insert(kFence, fence);
        record.insert(kGp, classOf(record, threshold));
        out.append(record);
    }
    return out;
}

namespace {

const QString kKey = QStringLiteral("key");
const QString kDT = QStringLiteral("DT");
const QString kDTi = QStringLiteral("DTi");
const QString kDTf = QStringLiteral("DTf");
const QString kHM = QStringLiteral("HM");
const QString kHMf = QStringLiteral("HMf");
const QString kGLf = QStringLiteral("GLf");
const QString kTL = QStringLiteral("TL");
const QString kLabel = QStringLiteral("label");
const QString kTooltip = QStringLiteral("tooltip");
const QString kNewest = QStringLiteral("newest");
const QString kData = QStringLiteral("data");
const QString kParse = QStringLiteral("parse");
const QString kRef = QStringLiteral("ref");
const QString kMult = QStringLiteral("mult");
const QString kCalc = QStringLiteral("calc");
const QString kFleetid = QStringLiteral("fleetid");
const QString kTimestamp = QStringLiteral("timestamp");
// A position text holding this has no fix.
const QString kNoFix = QStringLiteral("00000");

// A record without a numeric `DT` counts as time 0, so it sorts ahead of those with a positive
// time.
qint64 dtOf(const qv::RecordMap &record)
{
    const qv::Value &dt = record.value(kDT);
    return dt.isNumber() ? dt.toInt() : 0;
}

// NaN carries through the subtraction of an interval, so a missing hour meter does not pass for 0.
double numberOrNaN(const qv::Value &v)
{
    return v.isNumber() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

ColumnSpec column(const QString &label, const QString &tooltip, std::initializer_list<std::pair<QString, qv::Value>> rules = {})
{
    ColumnSpec spec{{kLabel, label}, {kTooltip, tooltip}};
    for (const auto &[key, value] : rules)
        spec.insert(key, value);
    return spec;
}

// A history time as a whole number: numbers as they are, texts parsed; nothing otherwise.
std::optional<qint64> historyTime(const qv::Value &v)
{
    if (v.isInt())
        return v.toInt();
    // Infinity and NaN are kept out because they have no whole-number form; a fraction is cut off,
    // 12.9 becoming 12.
    if (v.isDouble() && std::isfinite(v.toDouble()))
        return qint64(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        // The trimmed text must be a whole number: " 1700 " is read as 1700, while "12.5" is
        // refused.
        const qint64 t = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return t;
    }
    return std::nullopt;
}

// The position of a record as the track keeps it: a point written "lat, lng", a text unchanged.
QString positionText(const qv::Value &gl)
{
    if (gl.isGeoPoint()) {
        const qv::GeoPoint p = gl.toGeoPoint();
        return qv::numberText(p.latitude) + QStringLiteral(", ") + qv::numberText(p.longitude);
    }
    // A value that is neither point nor text gives "", which computeTimeline takes as no last
    // known position.
    return gl.isString() ? gl.toString() : QString();
}

// Applies to texts alone; a point value or a null is not caught here and goes on to readPosition.
bool lacksFix(const qv::Value &gl)
{
    return gl.isString() && gl.toString().contains(kNoFix);
}

void appendPosition(QList<qv::GeoPoint> &points, const qv::Value &gl)
{
    if (const std::optional<qv::GeoPoint> p = readPosition(gl))
        points.append(*p);
}

// Builds a "<sort>;<text>" cell: the raw value in front for sorting, the UTC date or time behind
// it for display. With raw 3661, mult 1000 and "HH:mm" the time is 3661000 ms and the text part
// 01:01.
qv::Value utcCell(const qv::Value &raw, qint64 mult, const QString &format)
{
    const qint64 ms = qint64(numberOrNaN(raw) * double(mult));
    return QString(textOf(raw) + u';' + qv::Clock::utcFromMs(ms).toString(format));
}

} // namespace

// The table key of a column is also the event field normalizeLinhaTemp reads for it, so the two
// must stay equal. The identification and equipment columns start with empty lookups, and it is
// the presence of `newest` that selects the identification branch there.
ColumnSpecTable linhaTempoColumns()
{
    namespace L = TimelineLabel;
    const qv::Value empty = qv::RecordMap();
    ColumnSpecTable columns;
    columns.insert(QStringLiteral("eid"), column(L::fleetid, QStringLiteral("Identificação do equipamento."),
                                                 {{kNewest, empty}}));
    columns.insert(QStringLiteral("typeEqui"), column(L::typeEqui, QStringLiteral("Tipo do equipamento."), {{kData, empty}}));
    columns.insert(QStringLiteral("brand"), column(L::brand, QStringLiteral("Fabricante do equipamento."), {{kData, empty}}));
    columns.insert(QStringLiteral("model"), column(L::model, QStringLiteral("Modelo do equipamento."), {{kData, empty}}));
    columns.insert(kTL, column(L::module, QStringLiteral("Identificação do módulo Drovika.")));
    columns.insert(kDT, column(L::date, QStringLiteral("Data do evento."), {{kParse, "tsToDate"}, {kRef, kDT}, {kMult, 1000}}));
    // Displays `DT`, although the column is keyed `DTi`: formatEventData copies `DT` into `DTi`
    // when it opens an event, so both hold the same time.
    columns.insert(kDTi, column(L::start, QStringLiteral("Hora inicial do evento."),
                                {{kParse, "tsToHour"}, {kRef, kDT}, {kMult, 1000}}));
    columns.insert(kDTf, column(L::end, QStringLiteral("Hora final do evento."),
                                {{kParse, "tsToHour"}, {kRef, kDTf}, {kMult, 1000}}));
    // This column and `ihm` have no event field of their own; their `calc` rule keeps them from
    // being blanked as null.
    columns.insert(QStringLiteral("ihr"), column(L::interval, QStringLiteral("Intervalo entre a hora inicial e hora final do evento."),
                                                 {{kCalc, "tsInterv"}}));
    columns.insert(kHM, column(L::firstHM, QStringLiteral("Horímetro inicial do evento.")));
    columns.insert(kHMf, column(L::lastHM, QStringLiteral("Horímetro final do evento.")));
    columns.insert(QStringLiteral("ihm"),
                   column(L::opTotal, QStringLiteral("Intervalo entre o horímetro inicial e o horímetro final do evento."),
                          {{kCalc, "hmInterv"}}));
    columns.insert(kGp, column(L::event, QStringLiteral("Nome do evento.")));
    columns.insert(kFence, column(L::fence, QStringLiteral("Nome da cerca relacionada ao evento.")));
    return columns;
}

// Groups the history by equipment, each group mapping a time to the module it had then. An entry
// without an equipment goes under the empty text.
FleetModuleIndex histModuleFleetNormalize(const qv::RecordMap &history)
{
    FleetModuleIndex index;
    for (const auto &entry : history) {
        // The module is the part of the key before the first "-": "ABC-123" gives "ABC", and a key
        // without a dash is taken whole.
        const QString module = entry.key.section(QLatin1Char('-'), 0, 0);
        const QString fleet = textOf(entry.value[kFleetid]);
        const std::optional<qint64> time = historyTime(entry.value[kTimestamp]);
        if (!time) {
            qv::Console::printOnce(QStringLiteral("Histórico de módulo %1 sem data legível; entrada ignorada.").arg(entry.key));
            continue;
        }
        // Reached with a readable time, so an equipment whose times are all unreadable gets no
        // group at all.
        index[fleet].insert(*time, module);
    }
    return index;
}

// Distinct equipment ids in order of first appearance. Times are not looked at, so an id may be
// listed here and still be absent from the index of histModuleFleetNormalize.
QStringList histModuleFleetIds(const qv::RecordMap &history)
{
    QStringList ids;
    for (const auto &entry : history) {
        const QString fleet = textOf(entry.value[kFleetid]);
        if (!ids.contains(fleet))
            ids.append(fleet);
    }
    return ids;
}

// The inner map is sorted by time, so its last value is the module with the greatest time. An
// unknown equipment gives an empty text.
QString latestModuleOf(const FleetModuleIndex &index, const QString &fleetId)
{
    const auto it = index.constFind(fleetId);
    return it == index.constEnd() || it->isEmpty() ? QString() : it->last();
}

// Joins classified points into events and returns the places of the points that open them. The
// opening point carries its event: start in `DTi`, end in `DTf`, `HMf` and `GLf`. Points that open
// nothing are absorbed by the event before them and stay in the list without these fields.
QList<qsizetype> formatEventData(QList<TrackPoint> &points)
{
    QList<qsizetype> events;
    const qsizetype last = points.size() - 1;
    const auto closeWith = [&points](qsizetype event, const TrackPoint &by) {
        TrackPoint &e = points[event];
        e.insert(kGLf, by.value(kGL));
        e.insert(kDTf, by.value(kDT));
        e.insert(kHMf, by.value(kHM));
    };
    const auto open = [&points, &events](qsizetype i) {
        points[i].insert(kDTi, points.at(i).value(kDT));
        events.append(i);
    };
    for (qsizetype i = 0; i <= last; ++i) {
        const TrackPoint &p = points.at(i);
        if (events.isEmpty() || i == last) {
            // The first point, and the last one: an event of its own that ends where it starts; the
            // last one also ends the event before it.
            if (!events.isEmpty())
                closeWith(events.last(), p);
            // Gives the event an end at its own start. For the first event this end stays until
            // the last point replaces it, as the other closings require more than one event.
            closeWith(i, points.at(i));
            open(i);
            continue;
        }
        const QString gp = p.value(kGp).toString();
        // Engine on and off open an event each time, even when the event before has the same
        // class.
        if (gp == kTrackEngineOn || gp == kTrackEngineOff) {
            if (events.size() > 1)
                closeWith(events.last(), p);
            open(i);
            continue;
        }
        const TrackPoint &previous = points.at(events.last());
        const QString previousGp = previous.value(kGp).toString();
        // Compared with the class of the point that opened the event, not with the point just
        // before this one.
        if (gp == previousGp)
            continue;
        // A stay swallows other classes for a while after it opened: if it began at DT 1000, a
        // movement at 1000 + kStayMergeSeconds is absorbed, and one a second later may open an
        // event.
        if (previousGp == kTrackStay && dtOf(p) - dtOf(previous) <= kStayMergeSeconds)
            continue;
        const QString fence = textOf(p.value(kFence));
        // Outside the fences no movement, stay or interaction starts; the point remains part of
        // the current event.
        if (fence.isEmpty())
            continue;
        if (events.size() > 1) {
            closeWith(events.last(), p);
            // The event being closed takes the fence of the point that ends it, so a movement is
            // named after where it arrives. The suffix step below relies on this.
            points[events.last()].insert(kFence, fence);
        }
        open(i);
    }
    // Runs after the walk because the walk compares bare classes. It starts at 1, as the first
    // event has no predecessor and keeps its class without a suffix.
    for (qsizetype j = 1; j < events.size(); ++j) {
        TrackPoint &event = points[events.at(j)];
        const QString gp = event.value(kGp).toString();
        if (gp == kTrackMovement) {
            // A stay at A, a movement opened in A and a stay opened in B leave the movement with
            // fence B against A before it, so it gets the "to site" suffix.
            const bool sameFence = textOf(event.value(kFence)) == textOf(points.at(events.at(j - 1)).value(kFence));
            event.insert(kGp, gp + (sameFence ? kWithinSiteSuffix : kToSiteSuffix));
        } else if (gp == kTrackStay) {
            event.insert(kGp, gp + kAtSiteSuffix);
        }
    }
    return events;
}

// Builds the row of one event, keyed by column label. The branches go from most to least specific:
// identification, equipment data, blank, date or time, interval, and finally the raw value.
DisplayRow normalizeLinhaTemp(const qv::RecordMap &event, const ColumnSpecTable &columns)
{
    DisplayRow row;
    const QString module = textOf(event.value(kTL));
    for (const auto &entry : columns) {
        const qv::RecordMap &spec = entry.value.toMap();
        const QString label = spec.value(kLabel).toString();
        const qv::Value &raw = event.value(entry.key);
        if (spec.contains(kNewest)) {
            row.insert(label, identificationAt(spec, module, event.value(kDT)));
            continue;
        }
        // A module found in the lookup gives its value here. One that is not found falls through,
        // and the cell is blank unless the event itself has a field of that name.
        const qv::Value &known = spec.value(kData)[module];
        if (known.isMap()) {
            row.insert(label, known[entry.key]);
            continue;
        }
        if (raw.isNull() && !spec.contains(kCalc)) {
            row.insert(label, QString());
            continue;
        }
        const QString parse = spec.value(kParse).toString();
        if (parse == QLatin1String("tsToDate") || parse == QLatin1String("tsToHour")) {
            row.insert(label, utcCell(event.value(spec.value(kRef).toString()), spec.value(kMult).toInt(1000),
                                      parse == QLatin1String("tsToDate") ? QStringLiteral("dd/MM/yy") : QStringLiteral("HH:mm")));
            continue;
        }
        const QString calc = spec.value(kCalc).toString();
        if (calc == QLatin1String("hmInterv")) {
            const qv::Value &end = event.value(kHMf);
            // Hour-meter advance: from 100.5 to 103.25 gives 2.75. An event without a final
            // reading gets a blank cell.
            row.insert(label, end.isNull() ? QString() : qv::fixedText(numberOrNaN(end) - numberOrNaN(event.value(kHM)), 2));
            continue;
        }
        if (calc == QLatin1String("tsInterv")) {
            const qv::Value &end = event.value(kDTf);
            // The times are in seconds and the cell in minutes: from 1000 to 1090 gives 1.50.
            row.insert(label, end.isNull() ? QString()
                                           : qv::fixedText((numberOrNaN(end) - numberOrNaN(event.value(kDTi))) / 60.0, 2));
            continue;
        }
        row.insert(label, raw);
    }
    return row;
}

// Runs the whole timeline on its own copy of the records. The search narrows the rows alone; the
// track, the markers and the camera points still cover the whole period.
TimelineView computeTimeline(qv::RecordMap records, const qv::ValueList &modeFences, bool wideMovement,
                             const ColumnSpecTable &columns, const QString &searchQuery)
{
    QList<qv::RecordMap> list = convertMapToList(std::move(records));
    // Exit records carry a copy of an earlier position: they would send the line back in time.
    list.removeIf([](const qv::RecordMap &r) { return isFenceExitRecord(r); });
    // The distances, the event walk and the filling of missing positions all take neighbours in
    // the list as neighbours in time. A stable sort keeps records of equal time in their given
    // order.
    std::stable_sort(list.begin(), list.end(),
                     [](const qv::RecordMap &a, const qv::RecordMap &b) { return dtOf(a) < dtOf(b); });

    TimelineView view;
    // The first record's own position, unless it has no fix: its placeholder would frame the map
    // on the equator.
    QString lastKnown;
    if (!list.isEmpty() && !lacksFix(list.first().value(kGL)))
        lastKnown = positionText(list.first().value(kGL));
    for (qv::RecordMap &record : list) {
        const qv::Value gl = record.value(kGL);
        // Tested before readPosition, so that a placeholder text is not taken for a place and does
        // not become the last known position.
        if (lacksFix(gl)) {
            // A report without fix stands where the equipment was last seen.
            record.insert(kGL, lastKnown);
            if (!lastKnown.isEmpty())
                appendPosition(view.cameraPoints, lastKnown);
        } else if (const std::optional<qv::GeoPoint> p = readPosition(gl)) {
            view.cameraPoints.append(*p);
            lastKnown = positionText(gl);
        }
    }
    if (list.size() >= 2) {
        // The ends of the track weigh twice in the framing.
        const auto weighEnd = [&view](qv::RecordMap &end, const qv::RecordMap &neighbour) {
            const qv::Value &gl = end.value(kGL);
            const qv::Value &other = neighbour.value(kGL);
            // A neighbour without a usable position has nothing to lend, so the end stays as it
            // is.
            if (lacksFix(other) || !readPosition(other))
                return;
            if (gl.isGeoPoint()) {
                appendPosition(view.cameraPoints, other);
            } else if (lacksFix(gl) || (gl.isString() && gl.toString().isEmpty())) {
                // Covers reports without a fix at the start of the track: with no earlier position
                // the loop left them an empty text, and the first one now takes the position of
                // the second, if that has one.
                end.insert(kGL, other);
                appendPosition(view.cameraPoints, other);
            }
        };
        weighEnd(list.first(), list.at(1));
        weighEnd(list.last(), list.at(list.size() - 2));
    }
    // Without a single usable position the map is framed on the fences instead.
    if (view.cameraPoints.isEmpty())
        view.cameraPoints = fenceVertexPoints(modeFences);

    QList<TrackPoint> markers = eventGenAnalisys(list, modeFences, wideMovement);
    // Must run before the copies below are taken, since it writes the starts, ends and suffixes
    // into `markers`.
    const QList<qsizetype> eventPositions = formatEventData(markers);
    QList<qv::RecordMap> events;
    events.reserve(eventPositions.size());
    for (qsizetype i : eventPositions)
        events.append(markers.at(i));
    view.rows = updateDataList(events, columns, normalizeLinhaTemp);
    if (!searchQuery.isEmpty())
        view.rows = filterSearch(view.rows, searchQuery);
    // These records carry `distance`, `fence` and the bare class, but no event fields or suffixes:
    // formatEventData worked on the copies in `markers`.
    view.trackRecords = std::move(list);
    view.trackMarkers = std::move(markers);
    return view;
}
