/*
 * Turns stored proximity and site records into Portuguese-language markers for a module's day, and
 * holds two independent lookups over times and daily details. Stored times are in seconds: marker
 * timestamps are multiplied to milliseconds, while clock texts are formatted from the seconds in
 * UTC. Records that lack a needed field are skipped, so one bad document doesn't stop the rest.
 * Nothing here keeps state between calls.
 */
#include "utils_functions_events.h"

#include <qv/clock.h>

namespace {

QString utcClock(qint64 seconds)
{
    return qv::Clock::utcFromMs(seconds * 1000).toString(QStringLiteral("HH:mm"));
}

// Pads but never cuts: 5 gives "05" and 125 stays "125".
QString twoDigits(qint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The choice goes by kind, not by content: an empty text in preferred is still returned, and
// fallback is not consulted.
QString textOr(const qv::Value &preferred, const qv::Value &fallback)
{
    if (preferred.isString())
        return preferred.toString();
    if (fallback.isString())
        return fallback.toString();
    return {};
}

} // namespace

qv::RecordMap EventMarker::toRecord() const
{
    return qv::RecordMap{
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("type"), type},
        {QStringLiteral("detail"), qv::RecordMap{{QStringLiteral("title"), title}, {QStringLiteral("text"), text}}},
    };
}

QList<EventMarker> formatIconEvent(const qv::RecordMap &proximity, const qv::RecordMap &siteEvents,
                                   const QString &moduleId)
{
    QList<EventMarker> markers;
    for (const auto &doc : proximity) {
        const qv::RecordMap &record = doc.value.toMap();
        const qv::Value &timeref = record.value(QStringLiteral("timeref"));
        if (!timeref.isNumber())
            continue;
        // The document names both modules of the pair, so the side that isn't moduleId supplies
        // the name.
        const bool shownIsSecond = record.value(QStringLiteral("secondID")) == qv::Value(moduleId);
        const QString name = shownIsSecond
            ? textOr(record.value(QStringLiteral("first")), record.value(QStringLiteral("firstID")))
            : textOr(record.value(QStringLiteral("second")), record.value(QStringLiteral("secondID")));
        if (name.isEmpty())
            continue;
        // Encounters sit among the document's plain fields; being a map with a numeric start is
        // what tells them apart.
        for (const auto &field : record) {
            if (!field.value.isMap())
                continue;
            const qv::Value &start = field.value[QStringLiteral("start")];
            if (!start.isNumber())
                continue;
            const qv::Value &finish = field.value[QStringLiteral("finish")];
            QString duration;
            // A finish before the start cannot be shown as a duration; the encounter reads as open.
            if (finish.isNumber() && finish.toInt() != 0 && finish.toInt() >= start.toInt()) {
                // Minutes don't roll over into hours: 3725 seconds reads "62:05".
                const qint64 seconds = finish.toInt() - start.toInt();
                duration = QStringLiteral(" por ") + twoDigits(seconds / 60) + QLatin1Char(':')
                    + twoDigits(seconds % 60) + QStringLiteral(" minuto(s)");
            }
            // Encounters of one document share its timeref as timestamp; their own start appears
            // only in the text.
            markers.append(EventMarker{
                timeref.toInt() * 1000,
                kEventMarkerNearBy,
                QStringLiteral("Equipamento próximo"),
                QStringLiteral("Equipamento ") + name + QStringLiteral(" detectado às ") + utcClock(start.toInt())
                    + duration + QLatin1Char('.'),
            });
        }
    }

    for (const auto &doc : siteEvents) {
        const qv::RecordMap &record = doc.value.toMap();
        const qv::Value &event = record.value(QStringLiteral("siteEvent"));
        const qv::Value &dt = record.value(QStringLiteral("DT"));
        if (event.isNull() || !dt.isNumber())
            continue;
        // Any other non-null event, even a text, reads as an entry.
        const bool exit = event.isNumber() && event.toDouble() == 202;
        markers.append(EventMarker{
            dt.toInt() * 1000,
            kEventMarkerFence,
            QStringLiteral("Evento de cerca"),
            (exit ? QStringLiteral("Saiu do") : QStringLiteral("Entrou no")) + QStringLiteral(" site ")
                + record.value(QStringLiteral("site")).toString() + QStringLiteral(" às ") + utcClock(dt.toInt()),
        });
    }
    return markers;
}

std::optional<qint64> nearByValue(const QList<qint64> &candidates, qint64 referenceMs)
{
    if (candidates.isEmpty())
        return std::nullopt;
    const qint64 bound = referenceMs + 900'000;
    qint64 result = candidates.first();
    // About 115 days in milliseconds; candidates with a larger gap are passed over, which can
    // leave the first one as the result.
    qint64 bestGap = 9'999'999'999;
    for (const qint64 candidate : candidates) {
        // With reference 20,000,000 the bound is 20,900,000: candidate 31,000,000 leaves a gap of
        // 700,000 and qualifies, while 32,000,000 gives -300,000 and doesn't.
        const qint64 gap = bound - (candidate - 10'800'000);
        if (gap > 0 && gap <= bestGap) {
            result = candidate;
            bestGap = gap;
        }
    }
    return result;
}

qv::RecordMap formatSnapListToDetail(const qv::ValueList &dailyOperations)
{
    qv::RecordMap byDay;
    for (const qv::Value &day : dailyOperations) {
        const qv::Value &detail = day[QStringLiteral("detail")];
        const qv::Value &ref = detail.at(0)[QStringLiteral("ref")];
        if (!ref.isString())
            continue;
        // The whole detail list is stored, though only its first record is checked for the key.
        byDay.insert(ref.toString(), detail);
    }
    return byDay;
}
