#include "fence_presence.h"

#include "document_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// A module whose hour meter advanced at least this much (hours) since its previous record has
// worked elsewhere in between: its presence in the fence ended and starts again.
constexpr double kStepHours = 0.0249;
// Hour meters are decimal readings; their binary difference may fall a hair short of the step.
constexpr double kStepTolerance = 1e-9;
// An exit is dated this long before the record it is made from: seconds, and hours of the meter.
constexpr qint64 kExitSeconds = 60;
constexpr double kExitHours = 0.02;

const QString kId = QStringLiteral("ID");
const QString kDT = QStringLiteral("DT");
const QString kHM = QStringLiteral("HM");
const QString kTL = QStringLiteral("TL");

void removePair(qv::RecordMap &record, FencePair pair)
{
    record.remove(fenceNameField(pair));
    record.remove(fenceEventField(pair));
}

// Digits after the decimal point in the shortest text that reads back as the same double
// (7383.48 has 2, 7383.4837 has 4, 100.0 has none). Room for every double written out in full.
int shortestDecimals(double value)
{
    char buf[1100];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (res.ec != std::errc())
        return 0;
    const std::string_view text(buf, size_t(res.ptr - buf));
    const size_t point = text.find('.');
    return point == std::string_view::npos ? 0 : int(text.size() - point - 1);
}

} // namespace

double fenceExitHourMeter(const qv::Value &hm)
{
    const double reading = hm.toDouble();
    if (!std::isfinite(reading))
        return reading - kExitHours;
    const int decimals = std::max(2, shortestDecimals(reading));
    return QString::number(reading - kExitHours, 'f', decimals).toDouble();
}

FencePresence::FencePresence(FencePair pair, QString name) : m_pair(pair), m_name(std::move(name)) {}

void FencePresence::setFence(FencePair pair, QString name)
{
    m_pair = pair;
    m_name = std::move(name);
}

void FencePresence::setFormer(FencePair pair, QString name)
{
    m_formerPair = pair;
    m_formerName = std::move(name);
}

QString FencePresence::moduleOf(const qv::RecordMap &record)
{
    const qv::Value &tl = record.value(kTL);
    return tl.isString() ? tl.toString() : tl.displayText();
}

bool FencePresence::carriesFormer(const qv::RecordMap &record) const
{
    if (!m_formerPair)
        return false;
    const qv::Value &v = record.value(fenceNameField(*m_formerPair));
    return v.isString() && v.toString() == m_formerName;
}

bool FencePresence::stepsAt(const QString &module, qint64 dt, double hm) const
{
    const auto previous = m_previous.constFind(module);
    const double previousHm = previous == m_previous.cend() ? 0.0 : previous->hm;
    if (previousHm == 0.0)
        return true;
    if (hm - previousHm < kStepHours - kStepTolerance)
        return false;
    // The exit of the presence needs a second after its entry and before this record.
    const auto entry = m_entries.constFind(module);
    return entry == m_entries.cend() || dt - entry->dt >= 2;
}

void FencePresence::resume(const QString &id, const qv::RecordMap &last, const std::optional<qv::RecordMap> &entry)
{
    FenceTagUpdate none;
    visit(id, last, false, none);
    if (entry)
        m_entries.insert(moduleOf(last), Entry{entry->value(kDT).toInt(), entry->value(kHM).toDouble()});
}

void FencePresence::visit(const QString &id, const qv::RecordMap &record, bool inside, FenceTagUpdate &out)
{
    const QString module = moduleOf(record);
    const qv::Value &hm = record.value(kHM);
    if (inside) {
        // A fence that changed its type tags its presence in the new type's fields and leaves the
        // former type's tags where the presence still counts.
        const bool replacesFormer = m_formerPair == m_pair && carriesFormer(record);
        const qint64 dt = record.value(kDT).toInt();
        const bool step = stepsAt(module, dt, hm.toDouble());
        const auto previous = m_previous.constFind(module);
        // Only a presence that was entered ends with an exit: the first one may begin with a mark,
        // where the module's records ran on into the fence without a step.
        if (step && previous != m_previous.cend() && previous->hm != 0.0 && m_entries.contains(module))
            out.append(exitFrom(*previous, module));
        if (step)
            m_entries.insert(module, Entry{dt, hm.toDouble()});

        FenceTagChange tag;
        tag.kind = step ? FenceTagChange::Kind::Entry : FenceTagChange::Kind::Mark;
        tag.id = id;
        tag.pair = m_pair;
        tag.name = m_name;
        if (replacesFormer)
            tag.clearPair = m_pair;
        if (step) {
            tag.record = record;
            if (replacesFormer)
                removePair(tag.record, m_pair);
            tag.record.insert(kId, id);
            tag.record.insert(fenceNameField(m_pair), m_name);
            tag.record.insert(fenceEventField(m_pair), fenceEntryCode(m_pair));
        }
        out.append(std::move(tag));
    }
    m_previous.insert(module, Previous{record, hm.isNumber() ? hm.toDouble() : 0.0});
}

FenceTagChange FencePresence::exitFrom(const Previous &previous, const QString &module) const
{
    qint64 exitDt = previous.record.value(kDT).toInt() - kExitSeconds;
    double exitHm = fenceExitHourMeter(previous.record.value(kHM));
    const auto entry = m_entries.constFind(module);
    if (entry != m_entries.cend()) {
        exitDt = std::max(exitDt, entry->dt + 1);
        exitHm = std::max(exitHm, entry->hm);
    }
    const QString id = logDocumentId(exitDt, module);

    qv::RecordMap record = previous.record;
    // An exit record is an event, not a position report and not an engine event.
    record.remove(QStringLiteral("lat"));
    record.remove(QStringLiteral("lon"));
    record.remove(QStringLiteral("engiEvent"));
    record.remove(fenceEventField(otherPair(m_pair)));
    if (carriesFormer(record))
        removePair(record, *m_formerPair);
    record.insert(kDT, exitDt);
    record.insert(kHM, exitHm);
    record.insert(QStringLiteral("timestamp"), exitDt * 1000);
    record.insert(kId, id);
    record.insert(fenceNameField(m_pair), m_name);
    record.insert(fenceEventField(m_pair), fenceExitCode(m_pair));

    FenceTagChange tag;
    tag.kind = FenceTagChange::Kind::Exit;
    tag.id = id;
    tag.pair = m_pair;
    tag.name = m_name;
    tag.record = std::move(record);
    return tag;
}
