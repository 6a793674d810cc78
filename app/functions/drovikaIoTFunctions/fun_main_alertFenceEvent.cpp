/*
 * Selects the log records that carry a site or operation-area event and turns them into rows for
 * the fence list. normalizeAlertFence takes the common cells from alertEventRow, then reads both
 * codes through codeOf and lets fenceEventText join them into one sentence. An unreadable code
 * becomes an empty optional, which yields no text.
 */
#include "functions/drovikaIoTFunctions/fun_main_alertFenceEvent.h"

#include "functions/document_records.h"

namespace {

const QString kSiteEvent = QStringLiteral("siteEvent");
const QString kOperEvent = QStringLiteral("operEvent");

std::optional<qint64> codeOf(const qv::Value &value)
{
    if (value.isNumber())
        return value.toInt();
    if (value.isString()) {
        bool ok = false;
        // toLongLong returns 0 on failure, so `ok` is what separates a real "0" from text that is
        // not a number.
        const qint64 code = value.toString().toLongLong(&ok);
        if (ok)
            return code;
    }
    return std::nullopt;
}

QString siteText(std::optional<qint64> code)
{
    // An empty optional equals no code, so it falls through to the empty text without a separate
    // check.
    if (code == FenceEventCode::siteEntry)
        return QStringLiteral("Entrou no site");
    if (code == FenceEventCode::siteExit)
        return QStringLiteral("Saiu do site");
    return {};
}

// The operation part alone, and as the second half of a combined text.
QString operText(std::optional<qint64> code, bool alone)
{
    if (code == FenceEventCode::operEntry)
        return alone ? QStringLiteral("Entrou na operação") : QStringLiteral("entrou na operação");
    if (code == FenceEventCode::operExit)
        return alone ? QStringLiteral("Saiu da operação") : QStringLiteral("saiu da operação");
    return {};
}

} // namespace

QList<qv::RecordMap> convertMapToListAlertFence(const qv::RecordMap &records)
{
    QList<qv::RecordMap> list;
    for (const auto &entry : records) {
        const qv::RecordMap &record = entry.value.toMap();
        // One non-null field is enough, even if its code is unknown; such a record stays in the
        // list with an empty event text.
        if (!record.value(kSiteEvent).isNull() || !record.value(kOperEvent).isNull())
            list.append(record);
    }
    return list;
}

QString fenceEventText(std::optional<qint64> siteEvent, std::optional<qint64> operEvent)
{
    const QString site = siteText(siteEvent);
    const QString oper = operText(operEvent, true);
    if (!site.isEmpty() && !oper.isEmpty())
        return site + QStringLiteral(" e ") + operText(operEvent, false);
    return oper.isEmpty() ? site : oper;
}

DisplayRow normalizeAlertFence(const qv::RecordMap &record, const ColumnSpecTable &columns)
{
    DisplayRow row = alertEventRow(record, columns, true);
    if (columns.contains(QStringLiteral("event")))
        row.insert(AlertEventLabel::event,
                   fenceEventText(codeOf(record.value(kSiteEvent)), codeOf(record.value(kOperEvent))));
    return row;
}
