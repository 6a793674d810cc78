#pragma once

#include "functions/drovikaIoTFunctions/fun_main_alertEngine.h"

#include <optional>

// The rows of the fence-event list: site and operation-area entries and exits.

// The records that carry a `siteEvent` or an `operEvent`, in map order, as copies.
QList<qv::RecordMap> convertMapToListAlertFence(const qv::RecordMap &records);

// The event text of a record's site and operation-area codes (FenceEventCode); the empty text when
// neither is a known code.
QString fenceEventText(std::optional<qint64> siteEvent, std::optional<qint64> operEvent);

// The fence page's row formatter (see RowFormatter): "Evento" from the two codes, "Site" falling
// back to the city name.
DisplayRow normalizeAlertFence(const qv::RecordMap &record, const ColumnSpecTable &columns);
