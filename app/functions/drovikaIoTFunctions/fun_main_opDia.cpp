#include "functions/drovikaIoTFunctions/fun_main_opDia.h"

#include "functions/document_records.h"

#include <qv/clock.h>
#include <qv/number_text.h>

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QTime>
#include <QTimeZone>

#include <algorithm>

namespace {

const QString kKey = QStringLiteral("key");
const QString kRef = QStringLiteral("ref");
const QString kDT = QStringLiteral("DT");
const QString kTL = QStringLiteral("TL");
const QString kHM = QStringLiteral("HM");
const QString kGL = QStringLiteral("GL");
const QString kST = QStringLiteral("ST");
const QString kEngiEvent = QStringLiteral("engiEvent");
const QString kLastData = QStringLiteral("lastData");
const QString kTsf = QStringLiteral("tsf");
const QString kGlf = QStringLiteral("glf");
const QString kHmf = QStringLiteral("hmf");

std::optional<qint64> secondsOf(const qv::Value &v)
{
    if (!v.isNumber())
        return std::nullopt;
    return v.toInt();
}

QString textOf(const qv::Value &v)
{
    return v.isString() ? v.toString() : (v.isNull() ? QString() : v.displayText());
}

bool hasState(const qv::RecordMap &record, const QString &code)
{
    return textOf(record.value(kST)) == code || textOf(record.value(kEngiEvent)) == code;
}

// The module's last-data summary, when its record has one.
const qv::RecordMap *lastDataOf(const qv::RecordMap &modules, const QString &moduleId)
{
    const qv::Value &module = modules.value(moduleId);
    const qv::Value &lastData = module[kLastData];
    return lastData.isMap() ? &lastData.toMap() : nullptr;
}

QDate utcDateOfSeconds(qint64 seconds)
{
    return qv::Clock::utcFromMs(seconds * 1000).date();
}

// The UTC wall-clock time on the UTC date of `seconds`, in seconds.
qint64 utcTimeOnDate(qint64 seconds, const QTime &time)
{
    return QDateTime(utcDateOfSeconds(seconds), time, QTimeZone::utc()).toSecsSinceEpoch();
}

// The day keys of records. The local days met are remembered: every module's records cover the
// same few days, and a zone conversion costs far more than the rest of the grouping. A module's
// records of one day mostly come together; they then share one key text.
class DayKeys
{
public:
    // The day key of a record whose `DT` is `seconds`.
    const QString &keyOf(const qv::RecordMap &record, qint64 seconds)
    {
        const QString module = textOf(record.value(kTL));
        const qint64 ms = seconds * 1000;
        if (!m_day || ms < m_day->startMs || ms >= m_day->endMs) {
            const LocalDay &day = dayOf(ms);
            if (!m_day || day.suffix != m_day->suffix)
                m_key = QString();
            m_day = &day;
        }
        if (m_key.isNull() || module != m_module) {
            m_module = module;
            m_key = module + QLatin1Char('_') + m_day->suffix;
        }
        return m_key;
    }

private:
    struct LocalDay
    {
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString suffix; // local midnight / 10000, fraction written
    };

    const LocalDay &dayOf(qint64 ms)
    {
        // Days by their start: the one that holds ms, when met before, is the last one starting at or before it.
        auto it = m_days.upperBound(ms);
        if (it != m_days.begin() && ms < std::prev(it)->endMs)
            return *std::prev(it);
        const QDate date = QDateTime::fromMSecsSinceEpoch(ms, m_zone).date();
        LocalDay day;
        // startOfDay: where midnight falls in a daylight-saving gap the day starts at its first moment.
        day.startMs = date.startOfDay(m_zone).toMSecsSinceEpoch();
        day.endMs = date.addDays(1).startOfDay(m_zone).toMSecsSinceEpoch();
        day.suffix = qv::numberText(double(day.startMs) / 10000.0);
        return *m_days.insert(day.startMs, day);
    }

    QTimeZone m_zone = qv::Clock::localZone();
    QMap<qint64, LocalDay> m_days;
    const LocalDay *m_day = nullptr;
    QString m_module;
    QString m_key;
};

} // namespace

std::optional<QString> dayKeyOf(const qv::RecordMap &record)
{
    const std::optional<qint64> dt = secondsOf(record.value(kDT));
    if (!dt)
        return std::nullopt;
    DayKeys keys;
    return keys.keyOf(record, *dt);
}

qv::RecordMap groupOpDia(QList<qv::RecordMap> &records)
{
    // De-duplication by document id: a later record replaces the content, the first keeps the place.
    QList<qsizetype> order;
    order.reserve(records.size());
    QHash<QString, qsizetype> placeOfKey;
    placeOfKey.reserve(records.size());
    // The day key and time of each record, read once for the grouping below.
    QList<QString> refOf(records.size());
    QList<qint64> dtOf(records.size());
    DayKeys dayKeys;
    for (qsizetype i = 0; i < records.size(); ++i) {
        qv::RecordMap &record = records[i];
        const std::optional<qint64> dt = secondsOf(record.value(kDT));
        if (!dt)
            continue;
        const QString &ref = dayKeys.keyOf(record, *dt);
        refOf[i] = ref;
        dtOf[i] = *dt;
        record.insert(kRef, ref);
        const qv::Value &key = record.value(kKey);
        if (key.isNull()) {
            order.append(i);
            continue;
        }
        const QString id = textOf(key);
        const auto it = placeOfKey.constFind(id);
        if (it == placeOfKey.constEnd()) {
            placeOfKey.insert(id, order.size());
            order.append(i);
        } else {
            order[*it] = i;
        }
    }

    struct Group
    {
        qv::ValueList detail;
        qsizetype earliest = -1;
        qsizetype latest = -1;
        qint64 earliestDt = 0;
        qint64 latestDt = 0;
        qint64 starts = 0;
    };
    QList<Group> groups;
    QStringList groupRefs;
    QHash<QString, qsizetype> groupOfRef;
    qsizetype current = -1; // the group of the previous record, mostly that of the next one too
    for (qsizetype i : std::as_const(order)) {
        const qv::RecordMap &record = records.at(i);
        const QString &ref = refOf.at(i);
        if (current < 0 || ref != groupRefs.at(current)) {
            auto it = groupOfRef.constFind(ref);
            if (it == groupOfRef.constEnd()) {
                it = groupOfRef.insert(ref, groups.size());
                groups.append(Group{});
                groupRefs.append(ref);
            }
            current = *it;
        }
        Group &g = groups[current];
        const qsizetype place = g.detail.size();
        g.detail.append(record);
        // Exit records copied their fields from another record: they are no reading of their own.
        if (isFenceExitRecord(record))
            continue;
        const qint64 dt = dtOf.at(i);
        // Of equal times the later record wins both ends.
        if (g.earliest < 0 || dt <= g.earliestDt) {
            g.earliest = place;
            g.earliestDt = dt;
        }
        if (g.latest < 0 || dt >= g.latestDt) {
            g.latest = place;
            g.latestDt = dt;
        }
        if (hasState(record, EngineStateCode::on))
            ++g.starts;
    }

    qv::RecordMap days;
    days.reserve(groups.size());
    for (qsizetype gi = 0; gi < groups.size(); ++gi) {
        const Group &g = groups.at(gi);
        DailyOperation day;
        day.insert(QStringLiteral("detail"), g.detail);
        day.insert(QStringLiteral("str"), g.starts);
        // A day of exit records only has no reading: its ends stay null.
        const qv::RecordMap none;
        const qv::RecordMap &first = g.earliest >= 0 ? g.detail.at(g.earliest).toMap() : none;
        const qv::RecordMap &last = g.latest >= 0 ? g.detail.at(g.latest).toMap() : none;
        day.insert(QStringLiteral("hmi"), first.value(kHM));
        day.insert(QStringLiteral("gli"), first.value(kGL));
        day.insert(QStringLiteral("tsi"), first.value(kDT));
        day.insert(kHmf, last.value(kHM));
        day.insert(kGlf, last.value(kGL));
        day.insert(kTsf, last.value(kDT));
        day.insert(QStringLiteral("mid"), last.isEmpty() ? qv::Value() : qv::Value(textOf(last.value(kTL))));
        days.insert(groupRefs.at(gi), std::move(day));
    }
    return days;
}

QList<DailyOperation> ajustLastLog(const qv::RecordMap &modules, QList<DailyOperation> &days)
{
    for (DailyOperation &day : days) {
        const qv::RecordMap *lastData = lastDataOf(modules, textOf(day.value(QStringLiteral("mid"))));
        if (!lastData)
            continue;
        const std::optional<qint64> summaryTsf = secondsOf(lastData->value(kTsf));
        const std::optional<qint64> dayTsf = secondsOf(day.value(kTsf));
        if (!summaryTsf || !dayTsf)
            continue;
        if (qv::Clock::localFromSeconds(*summaryTsf).date() != qv::Clock::localFromSeconds(*dayTsf).date())
            continue;
        day.insert(kTsf, lastData->value(kTsf));
        day.insert(kGlf, lastData->value(kGlf));
        day.insert(kHmf, lastData->value(kHmf));
    }
    return days;
}

OperationBar formatListForOperatonBar(const QList<qv::RecordMap> &records, const qv::RecordMap &modules,
                                      const QString &moduleId)
{
    QList<qv::RecordMap> sorted;
    sorted.reserve(records.size() + 2);
    for (const qv::RecordMap &record : records) {
        if (!isFenceExitRecord(record) && record.value(kDT).isNumber())
            sorted.append(record);
    }
    if (sorted.isEmpty())
        return {};
    const auto byTime = [](const qv::RecordMap &a, const qv::RecordMap &b) {
        return a.value(kDT).toInt() < b.value(kDT).toInt();
    };
    std::stable_sort(sorted.begin(), sorted.end(), byTime);

    const qv::RecordMap firstRecord = sorted.first();
    const qv::RecordMap lastRecord = sorted.last();
    // A run still on at the last record ends at the day's end on a past day, or now.
    if (textOf(lastRecord.value(kEngiEvent)) == EngineStateCode::on) {
        const qint64 lastDt = lastRecord.value(kDT).toInt();
        const qint64 nowMs = qv::Clock::nowMs();
        const bool pastDay = qv::Clock::localFromMs(nowMs).date() > utcDateOfSeconds(lastDt);
        qv::RecordMap closing = lastRecord;
        closing.insert(kDT, pastDay ? utcTimeOnDate(lastDt, QTime(23, 59, 0)) : nowMs / 1000);
        closing.insert(kEngiEvent, EngineStateCode::off);
        sorted.append(std::move(closing));
    }
    // A day that starts with the engine going off had it on since the day began.
    if (textOf(firstRecord.value(kEngiEvent)) == EngineStateCode::off) {
        qv::RecordMap opening = firstRecord;
        opening.insert(kDT, utcTimeOnDate(firstRecord.value(kDT).toInt(), QTime(0, 0, 0)));
        opening.insert(kEngiEvent, EngineStateCode::on);
        sorted.append(std::move(opening));
    }
    std::stable_sort(sorted.begin(), sorted.end(), byTime);

    OperationBar bar;
    bar.firstTime = sorted.first().value(kDT).toInt();
    bar.lastTime = sorted.last().value(kDT).toInt();
    const qv::RecordMap *lastData = lastDataOf(modules, moduleId);
    const qsizetype n = sorted.size();
    for (qsizetype i = 0; i < n; i += 2) {
        const qv::RecordMap &open = sorted.at(i);
        OperationSegment run;
        run.firstHM = open.value(kHM);
        run.first = open.value(kDT).toInt() * 1000;
        if (open.contains(kEngiEvent))
            run.engiEvent = textOf(open.value(kEngiEvent));
        if (i + 1 < n) {
            const qv::RecordMap &close = sorted.at(i + 1);
            run.lastHM = close.value(kHM);
            run.last = close.value(kDT).toInt() * 1000;
        } else {
            const std::optional<qint64> summaryTsf = lastData ? secondsOf(lastData->value(kTsf)) : std::nullopt;
            if (summaryTsf && utcDateOfSeconds(*summaryTsf) == utcDateOfSeconds(open.value(kDT).toInt())) {
                run.lastHM = lastData->value(kHmf);
                run.last = *summaryTsf * 1000;
                bar.lastTime = *summaryTsf;
            } else {
                run.lastHM = open.value(kHM);
                run.last = run.first;
            }
        }
        bar.runs.insert(int(i), std::move(run));
    }
    return bar;
}
