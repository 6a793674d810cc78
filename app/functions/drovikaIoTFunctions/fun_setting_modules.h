#pragma once

#include "functions/utils_functions_table.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

// The telemetry-module registry's rows and writes. Module records are made by the telemetry
// service; the registry writes only the equipment assignment and the `active` flag.

// The registry's columns, in order, the record key last.
ColumnSpecTable moduleColumns();

// A module record as a row of the registry: raw texts (an absent field as the empty text, a 0 kept),
// the configuration date and the last communication as "<ms>;dd/MM/yyyy HH:mm" in local time, the
// last link type by its name, and the record key under "Módulo" and "key". A date that is absent or
// not a number, and a link type the console does not know, show the empty text.
DisplayRow normalizeModules(const qv::RecordMap &record, const ColumnSpecTable &columns);

// The assignment of the edit form ("Tipo" as "<type id>;<type name>", "Identificação (N. Frota,
// série, TAG...)", "Marca", "Modelo", "Ano de fabricação") written below
// customer/<bid>/module/<moduleId>: `active`, `typeID`, `typeEqui`, `fleetID`, `equiID`, `brand`,
// `model`, `ano` (no `typeID` for a type text without an id, such as ";<stored name>"). Fails,
// writing nothing, for a customer key or module id that cannot name a node.
qv::VoidFuture settingAdmModuleEdit(const QString &customerKey, const qv::RecordMap &entry, const QString &moduleId);

// Inactivates the module: its `active` becomes false, so its data are no longer synchronised.
qv::VoidFuture settingAdmLockModule(const QString &customerKey, const QString &moduleId);
