/*
 * Builds a demo customer in one pass: it checks the options, simulates a fleet and writes the
 * outcome through a single store writer. The end time, the first day and the seed are settled
 * first, because the world, the fleet and the telemetry are all derived from them. Inside the
 * write the customer comes first, then its users, the registry, the log day by day, and last the
 * modules, which draw on the telemetry after its days have run. The overload for an embedded store
 * wraps it and runs the same build.
 */
#include "demo_generator.h"

#include "admin_store.h"

#include <qv/cloud/embedded/embedded_store.h>
#include "functions/document_records.h"

#include <qv/clock.h>
#include <qv/cloud/embedded/auth_store.h>

#include <QElapsedTimer>

namespace demo {

namespace {

using qv::cloud::BatchOperation;

// Registry documents go in batches of this many; the log goes a day at a time.
constexpr int kBatch = 5000;

// The last value of each operation is the merge flag: reports and proximity records are written
// whole, while log merges set their fields on a document and stand after the day's reports in the
// list.
QList<BatchOperation> logOperations(const QString &customer, const DayBatch &batch)
{
    QList<BatchOperation> ops;
    ops.reserve(batch.logs.size() + batch.logMerges.size() + batch.proximity.size());
    const QString logs = *customerCollectionPath(customer, DocumentCollections::logData) + QLatin1Char('/');
    const QString near = *customerCollectionPath(customer, DocumentCollections::logNbModule) + QLatin1Char('/');
    for (const DocumentWrite &d : batch.logs)
        ops.append({BatchOperation::Kind::Set, logs + d.id, d.fields, false});
    for (const DocumentWrite &d : batch.logMerges)
        ops.append({BatchOperation::Kind::Set, logs + d.id, d.fields, true});
    for (const DocumentWrite &d : batch.proximity)
        ops.append({BatchOperation::Kind::Set, near + d.id, d.fields, false});
    return ops;
}

} // namespace

DemoReport buildDemo(admin::AdminStore &store, const DemoOptions &options,
                     const std::function<void(int, int)> &progress)
{
    QElapsedTimer timer;
    timer.start();
    // The key becomes a segment of document paths, so one that cannot be a segment is refused
    // before the store is touched.
    if (!isDocumentSegment(options.customer))
        throw qv::Error::of(QStringLiteral("\"%1\" cannot be a customer key.").arg(options.customer),
                            QStringLiteral("invalid-argument"));
    if (options.modules < 1 || options.days < 1)
        throw qv::Error::of(QStringLiteral("The demo needs at least one module and one day."),
                            QStringLiteral("invalid-argument"));
    // The users are checked before anything is written, so that a refused user leaves no half-built
    // customer behind.
    if (!options.password.isEmpty()) {
        qv::cloud::requireAcceptablePassword(options.password);
        for (const QString &email : {options.adminEmail, options.operatorEmail}) {
            if (!qv::cloud::isValidEmail(email))
                throw qv::cloud::autherrors::invalidEmail();
        }
    }

    DemoReport report;
    // The clock is read once, so that the telemetry, the registry and the report share one end
    // time.
    report.untilMs = options.untilMs ? options.untilMs : qv::Clock::nowMs();
    TelemetryOptions t;
    t.zone = qv::Clock::localZone();
    // The last day is one of the days counted: 28 days ending on 28 May start on 1 May. The date
    // is the local one, as the days begin at local midnight.
    t.firstDay = qv::Clock::localFromMs(report.untilMs).date().addDays(-(options.days - 1));
    t.untilSeconds = report.untilMs / 1000;
    t.positionIntervalS = options.positionIntervalS;
    t.fenceIntervalS = options.fenceIntervalS;
    t.heartbeatIntervalS = options.heartbeatIntervalS;
    t.seed = options.seed;
    const qint64 firstMs = QDateTime(t.firstDay, QTime(0, 0), t.zone).toMSecsSinceEpoch();

    // The world is built from a time 400 days before the first day. The LL suffix keeps the
    // product, 34,560,000,000, from overflowing an int.
    const World world = buildWorld(options.seed, firstMs - 400 * 86400000LL);
    const QList<Machine> fleet = buildFleet(world, options.modules, options.seed, firstMs);
    TelemetrySimulation telemetry(world, fleet, t);

    // One build: on PostgreSQL all of it in one transaction. The next day is made while the store
    // writes the one before.
    qv::RecordMap modules;
    store.writeInOne([&](admin::AdminStore::Writer &writer) {
        writer.createCustomer(options.customer);
        if (!options.password.isEmpty()) {
            for (const DemoUser &u : demoUsers(options.adminEmail, options.operatorEmail)) {
                admin::NewUser user;
                user.email = u.email;
                user.password = options.password;
                user.customer = options.customer;
                user.name = u.name;
                user.type = u.type;
                user.sector = u.sector;
                writer.createUser(user);
                report.users << u;
            }
        }

        const RegistryContent registry = registryContent(options.customer, world, fleet, telemetry,
                                                         demoUsers(options.adminEmail, options.operatorEmail),
                                                         report.untilMs, options.seed);
        writer.updateTree(registry.tree);
        // The last slice is cut short by mid(): 12,000 documents go as 5000, 5000 and 2000.
        for (qsizetype i = 0; i < registry.documents.size(); i += kBatch)
            writer.commit(registry.documents.mid(i, kBatch));
        report.otherDocuments = registry.documents.size();

        for (int day = 0; day < telemetry.dayCount(); ++day) {
            const DayBatch batch = telemetry.day(day);
            // Merges are left out of the count; only documents written whole are added.
            report.logDocuments += batch.logs.size();
            report.proximityDocuments += batch.proximity.size();
            writer.commit(logOperations(options.customer, batch));
            if (progress)
                progress(day + 1, telemetry.dayCount());
        }

        // This must follow the loop, since it reads the telemetry as the last day left it. The map
        // is declared outside the lambda because the count below needs it.
        modules = moduleContent(options.customer, fleet, telemetry, options.seed);
        writer.updateTree(modules);
    });
    for (const auto &e : modules) {
        if (e.key.contains(QLatin1String("/module/")))
            ++report.modules;
    }
    report.seconds = timer.elapsed() / 1000.0;
    return report;
}

DemoReport buildDemo(qv::cloud::embedded::EmbeddedStore &store, const DemoOptions &options,
                     const std::function<void(int, int)> &progress)
{
    return buildDemo(*admin::adminStoreOf(store.shared_from_this()), options, progress);
}

} // namespace demo
