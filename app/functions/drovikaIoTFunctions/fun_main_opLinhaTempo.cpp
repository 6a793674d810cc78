#include "functions/drovikaIoTFunctions/fun_main_opLinhaTempo.h"

#include "functions/document_records.h"
#include "functions/utils_functions_geo.h"

#include <cmath>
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

bool hasEngineState(const qv::RecordMap &record)
{
    return record.contains(kST) || record.contains(kEngiEvent);
}

QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

bool hasCode(const qv::RecordMap &record, const QString &code)
{
    return textOf(record.value(kST)) == code || textOf(record.value(kEngiEvent)) == code;
}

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
    for (qsizetype j = n - 2; j >= 0; --j) {
        qv::RecordMap &record = records[points.at(j)];
        const std::optional<qv::GeoPoint> position = readPosition(record.value(kGL));
        if (hasEngineState(record))
            record.insert(kDistance, 0.0);
        else if (position && nextPosition)
            record.insert(kDistance, calculateDistance(position->latitude, position->longitude,
                                                       nextPosition->latitude, nextPosition->longitude));
        nextPosition = position;
    }
    if (n >= 2)
        records[points.last()].insert(kDistance, 0.0);

    QList<TrackPoint> out;
    out.reserve(n);
    for (qsizetype i : std::as_const(points))
        out.append(records.at(i));
    return out;
}

QList<TrackPoint> eventGenAnalisys(QList<qv::RecordMap> &records, const qv::ValueList &fences, bool wide)
{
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
        record.insert(kFence, fence);
        record.insert(kGp, classOf(record, threshold));
        out.append(record);
    }
    return out;
}
