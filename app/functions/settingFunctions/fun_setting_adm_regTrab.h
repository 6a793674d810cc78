#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QPair>
#include <QString>
#include <QStringList>

// The customer's standard work regime: customer/<bid>/info/regTrab, per weekday name (`monday` ...
// `sunday`) the start and end times joined by "-", a day without working hours absent; copied
// whole to info/integRegTrab for consumers outside the console.

// The weekday keys in the order the page and the dialog show them.
const QStringList &regTrabDayKeys();

// Start and end of a stored day text: its first two parts at "-" (an end without a part is empty).
QPair<QString, QString> splitRegTrabDay(const QString &dayText);
QString joinRegTrabDay(const QString &start, const QString &end);

// The analytics read the times as "HH:mm" (00:00 to 23:59), so the form accepts nothing else.
bool isRegTrabTime(const QString &text);

// The update that replaces the regime and its copy; each path is replaced whole, so a day the
// regime lacks disappears from both.
qv::RecordMap settingAdmRegTrabUpdate(const QString &customerKey, const qv::RecordMap &regime);
// Stores a regime that holds at least one day; an empty regime fails (invalid-argument) and
// writes nothing, so clearing every day never erases the stored regime.
qv::VoidFuture settingAdmRegTrabSave(const QString &customerKey, const qv::RecordMap &regime);
