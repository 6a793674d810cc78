#pragma once

// The telemetry feeder as the benchmarks run it beside what they time: each module of a customer
// reports every kReportEveryMs, each report written as the feeder writes it.

#include "bench_await.h"

#include "admin_store.h"
#include "demo_generator.h"
#include "demo_motion.h"
#include "functions/document_records.h"

#include <qv/cloud/document_database.h>

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace bench {

constexpr int kReportEveryMs = 5000;
// Every sixth report of a module changes its engine's state (every 30 s a module, the modules
// taking turns).
constexpr int kEngineEvery = 6;

// The feeder's write for the modules of a customer, one report at a time: the log record and the
// module's summary in one transaction (AdminStore::writeReports, the demo feeder's own write).
class Writer
{
public:
    Writer(std::shared_ptr<admin::AdminStore> store, const QString &customer, const QStringList &modules)
        : m_store(std::move(store)), m_customer(customer), m_log(QStringLiteral("customerData/%1/logData").arg(customer)),
          m_modules(modules), m_last(modules.size(), 0), m_count(modules.size(), 0)
    {
        m_fences = m_store->documents()
                       ->collection(QStringLiteral("customerData/%1/").arg(customer) + DocumentCollections::boundedFence)
                       .whereEqualTo(QStringLiteral("active"), true);
        m_known = await(m_fences.get());
    }

    int modules() const { return int(m_modules.size()); }

    struct Written
    {
        QString id; // the log record's id
        bool engine = false;
    };
    // Writes the next report of module m (now, or a second after its last one).
    Written write(int m)
    {
        demo::Report r;
        r.moduleId = m_modules.at(m);
        r.dt = std::max(QDateTime::currentSecsSinceEpoch(), m_last[m] + 1);
        m_last[m] = r.dt;
        const int n = ++m_count[m];
        // The modules take turns, so that a sixth of every round of reports are engine events.
        r.running = ((n + m) / kEngineEvery) % 2 == 0;
        if ((n + m) % kEngineEvery == 0)
            r.engi = r.running ? EngineStateCode::on : EngineStateCode::off;
        r.pos = {-23.5 + 0.001 * m, -46.6 + 0.0001 * n};
        r.hm = 1000.0 + n / 720.0;
        const demo::Carrier carrier{QStringLiteral("EQ-%1").arg(m), QStringLiteral("Escavadeira"), QStringLiteral("Marca"),
                                    QStringLiteral("Modelo"), QStringLiteral("cell")};
        // The fields the feeder gives a report (demo::logFields), without its fence and city tags.
        qv::RecordMap fields{{QStringLiteral("TL"), r.moduleId},
                         {QStringLiteral("DT"), r.dt},
                         {QStringLiteral("timestamp"), r.dt * 1000},
                         {QStringLiteral("GL"), qv::GeoPoint{r.pos.lat, r.pos.lon}},
                         {QStringLiteral("lat"), r.pos.lat},
                         {QStringLiteral("lon"), r.pos.lon},
                         {QStringLiteral("HM"), r.hm}};
        if (!r.engi.isEmpty()) {
            fields.insert(QStringLiteral("engiEvent"), r.engi);
            fields.insert(QStringLiteral("ST"), r.engi);
        }
        fields.insert(QStringLiteral("syncType"), carrier.syncType);
        fields.insert(QStringLiteral("fleetid"), carrier.fleetid);
        fields.insert(QStringLiteral("typeEqui"), carrier.typeEqui);
        fields.insert(QStringLiteral("brandEqui"), carrier.brand);
        fields.insert(QStringLiteral("modelEqui"), carrier.model);
        const QString id = demo::logId(r);
        const QList<qv::cloud::BatchOperation> ops{
            qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, m_log + QLatin1Char('/') + id, fields, false}};
        const qv::RecordMap summaries{{QStringLiteral("customer/%1/module/%2/lastData").arg(m_customer, r.moduleId),
                                   qv::Value(demo::lastDataOf(fields, carrier, r))}};
        if (const auto changed = await(m_store->writeReports(ops, summaries, m_fences.query(), m_known))) {
            m_known = *changed;
            await(m_store->writeReports(ops, summaries, m_fences.query(), m_known));
        }
        return {id, !r.engi.isEmpty()};
    }

private:
    std::shared_ptr<admin::AdminStore> m_store;
    QString m_customer;
    QString m_log;
    QStringList m_modules;
    std::vector<qint64> m_last;
    std::vector<int> m_count;
    qv::cloud::Query m_fences;
    qv::cloud::QuerySnapshot m_known;
};

} // namespace bench
