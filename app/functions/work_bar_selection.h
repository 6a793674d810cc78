#pragma once

#include <qv/value.h>

// The time window picked on an operation progress bar: [active, start, end], both ends in seconds
// since the epoch and both inside the window. [false, 0, 0] is no selection.
struct WorkBarSelection
{
    bool active = false;
    qint64 start = 0;
    qint64 end = 0;

    // A record at time `dt` (seconds) is outside an active window when before its start or after its end.
    bool excludes(qint64 dt) const { return active && (dt < start || dt > end); }

    // The three-item list that travels in messages, and back (anything else reads as no selection).
    qv::ValueList toList() const { return {active, start, end}; }
    static WorkBarSelection fromList(const qv::ValueList &list)
    {
        if (list.size() != 3 || !list.at(0).isBool())
            return {};
        return {list.at(0).toBool(), list.at(1).toInt(), list.at(2).toInt()};
    }
    friend bool operator==(const WorkBarSelection &, const WorkBarSelection &) = default;
};
