#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>
#include <QStringList>

#include <optional>

// The customer's display parameters: three threshold pairs and the journey option, kept in
// customer/<bid>/info and, under the same names, in the local preferences (pairs as compact JSON
// text, the option as a whole number), from where the dashboards read them.
//
//   efFormat        [excellent from, unsatisfactory up to], percent, second below first, [70, 60]
//   maintPrevFormat [follow-up up to, attention up to], percent of the interval, second below first, [10, 5]
//   gestHoriFormat  [up to date up to, critical above], days, first below second, [3, 8]
//   evDisp          0 or 1, default 0

enum class DisplayPair { Efficiency, Preventive, HourMeter };

// The name of the pair in `info` and in the preferences.
QString displayPairName(DisplayPair pair);
// The pair a reader uses when none is stored.
qv::ValueList displayPairDefault(DisplayPair pair);
// Whether the pair [first, second] keeps its order rule.
bool displayPairAccepted(DisplayPair pair, qint64 first, qint64 second);
// The pair as `info` holds it, or its default when absent.
qv::ValueList displayPairOf(const qv::RecordMap &info, DisplayPair pair);

// The texts of the journey options 0 and 1.
const QStringList &eventDispOptions();

// A whole number typed in a field (an optional sign and digits); nothing for any other text.
std::optional<qint64> wholeNumberOf(const QString &text);

// The update that stores the pair [first, second] in info.
qv::RecordMap displayPairUpdate(const QString &customerKey, DisplayPair pair, qint64 first, qint64 second);

// Each save checks the order rule (invalid-argument when it fails, nothing written), applies the
// update and, once the store has taken it, writes the preference, so a refused save leaves both as
// they were.
qv::VoidFuture settingEfFormatSave(qint64 first, qint64 second, const QString &customerKey);
qv::VoidFuture settingMaintPrevFormatSave(qint64 first, qint64 second, const QString &customerKey);
// The hour-meter dialog passes its numbers crossed: the critical limit first. Stores
// [upToDate, critical].
qv::VoidFuture settingGestHoriFormatSave(qint64 critical, qint64 upToDate, const QString &customerKey);
// Stores the journey option (0 or 1) in info/evDisp and the preference "evDisp".
qv::VoidFuture settingEventDispSave(qint64 option, const QString &customerKey);
