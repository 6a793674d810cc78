#pragma once

// The demo customer's registries and maintenance records: what the customer's staff would have
// entered in the console (display parameters, work regime, sectors, equipment types, global
// lists, equipment with their maintenance items, hour-meter readings, executed maintenances,
// preventive models, fences) and what the telemetry service keeps beside the log (modules and
// module history).

#include "demo_telemetry.h"
#include "demo_world.h"

#include <qv/cloud/document_database.h>
#include <qv/value.h>

#include <QList>
#include <QString>

namespace demo {

struct DemoUser
{
    QString email;
    QString name;
    qint64 type = 1; // 1 "Operacional", 0 "Administrativo"
    QString sector;  // the sector's place among all sectors sorted by name, ";" and its name
};

struct RegistryContent
{
    // Absolute tree paths to values, applied as one multi-path update.
    qv::RecordMap tree;
    QList<qv::cloud::BatchOperation> documents;
};

// The sectors, in the order of the array node; the users' sector texts refer to them.
QStringList sectorNames();
// The administrative and the operational user of the demo.
QList<DemoUser> demoUsers(const QString &adminEmail, const QString &operatorEmail);

// Everything but the modules and the telemetry log.
RegistryContent registryContent(const QString &customer, const World &world, const QList<Machine> &fleet,
                                const TelemetrySimulation &telemetry, const QList<DemoUser> &users, qint64 untilMs,
                                std::uint64_t seed);

// The module records with their last-data summaries and the module history, as the telemetry
// service writes them; written last, so that the dashboard finds the log complete.
qv::RecordMap moduleContent(const QString &customer, const QList<Machine> &fleet, const TelemetrySimulation &telemetry,
                            std::uint64_t seed);

} // namespace demo
