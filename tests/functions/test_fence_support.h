/*
 * Stands between the code under test and the test store, so that the queries and commits that code
 * makes can be counted and one commit refused. The first call of counted() wraps the default app's
 * document client, registers the wrapper as the host's document database plugin and keeps it for
 * the whole process. Its counters are therefore shared by the tests of one run and have to be
 * cleared with reset(). Fixtures write and read through feedstest::store() directly, past the
 * counters. The remaining helpers build one square fence, points in and around it, log records,
 * and a short text form of a scan's result.
 */
#pragma once

// The fence tests' store: the signed-in test store of the log reads, seen by the code under test
// through a document client that counts queries and commits and can refuse a chosen commit.

#include "feeds_test_store.h"

#include "functions/app_host.h"
#include "functions/database_read_default_fence.h"

#include <qv/cloud/plugins.h>
#include <qv/host.h>
#include <qv/json.h>

#include <memory>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must sit in the same namespace as
// QString, the global one.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace qv {
// Placed in qv for the same lookup; a failed comparison then shows the value as JSON text.
inline void PrintTo(const Value &v, std::ostream *os)
{
    *os << toJson(v, JsonOptions{true, false}).toStdString();
}
} // namespace qv

namespace fencetest {

using feedstest::kCustomer;

// Forwards each call to the wrapped client and observes just two of them, runQuery and commit.
class CountingDocuments : public qv::cloud::DocumentDatabase
{
public:
    explicit CountingDocuments(std::shared_ptr<qv::cloud::DocumentDatabase> inner) : m_inner(std::move(inner)) {}

    qv::Future<qv::cloud::QuerySnapshot> runQuery(const qv::cloud::DocumentQuery &query) override
    {
        ++queries;
        return m_inner->runQuery(query);
    }
    qv::StreamSubscription listenQuery(const qv::cloud::DocumentQuery &query, QObject *ctx,
                                       std::function<void(const qv::cloud::QuerySnapshot &)> onData,
                                       std::function<void(const qv::Error &)> onError) override
    {
        return m_inner->listenQuery(query, ctx, std::move(onData), std::move(onError));
    }
    // Not counted: `queries == 0` says that no query ran, not that no document was read.
    qv::Future<qv::cloud::DocumentSnapshot> getDocument(const QString &path) override
    {
        return m_inner->getDocument(path);
    }
    qv::StreamSubscription listenDocument(const QString &path, QObject *ctx,
                                          std::function<void(const qv::cloud::DocumentSnapshot &)> onData,
                                          std::function<void(const qv::Error &)> onError) override
    {
        return m_inner->listenDocument(path, ctx, std::move(onData), std::move(onError));
    }
    qv::VoidFuture commit(const QList<qv::cloud::BatchOperation> &operations) override
    {
        // Appended before the refusal test, so a refused commit is listed too and the list's size
        // is this commit's number. With failCommit = 2 the first commit makes the size 1 and
        // passes; the second makes it 2 and is refused.
        commitSizes.append(int(operations.size()));
        // Tested for equality, so commits after the refused one pass again. The refused one does
        // not reach the inner client, and none of its operations is applied.
        if (commitSizes.size() == failCommit)
            return qv::VoidFuture::failed(qv::Error::of(QStringLiteral("The service is currently unavailable."),
                                                        QStringLiteral("unavailable")));
        return m_inner->commit(operations);
    }

    // Clearing the sizes also restarts the numbering that failCommit refers to.
    void reset()
    {
        queries = 0;
        commitSizes.clear();
        failCommit = -1;
    }

    int queries = 0;
    // One entry per commit attempted, in order; an empty batch is listed as 0.
    QList<int> commitSizes;
    // The number (from 1) of the commit to refuse; -1 for none.
    int failCommit = -1;

private:
    std::shared_ptr<qv::cloud::DocumentDatabase> m_inner;
};

// Hands out the same counting client whatever database name is asked for.
class CountingPlugin : public qv::cloud::DocumentDatabasePlugin
{
public:
    explicit CountingPlugin(std::shared_ptr<CountingDocuments> db) : m_db(std::move(db)) {}
    std::shared_ptr<qv::cloud::DocumentDatabase> database(const QString &) override { return m_db; }

private:
    std::shared_ptr<CountingDocuments> m_db;
};

// The signed-in user's document client, counted.
inline CountingDocuments &counted()
{
    // The lambda runs once, on the first call; later calls return the same object.
    static CountingDocuments *db = [] {
        feedstest::store();
        auto user = qv::cloud::CloudApp::app(qv::cloud::kDefaultAppName)->documentDatabase();
        auto counting = std::make_shared<CountingDocuments>(user);
        // The registrar and the context are handed on by address, so they are static: as plain
        // locals they would be gone once the lambda returns.
        static qv::PluginRegistrar registrar;
        static qv::HostContext context;
        registrar.registerPlugin(QLatin1String(qv::PluginNames::DocumentDatabase), new CountingPlugin(counting));
        context.registrar = &registrar;
        AppHost::setContext(&context);
        // Holds a share of the client for the process, since callers get a bare reference.
        static std::shared_ptr<CountingDocuments> keep = counting;
        return counting.get();
    }();
    return *db;
}

inline QString logPath()
{
    return feedstest::store().customerPath(QStringLiteral("logData"));
}

// The fence: lat -23.60 .. -23.50, lng -46.70 .. -46.60.
inline qv::ValueList square()
{
    // Corners run south-west, south-east, north-east, north-west, and the first is not repeated at
    // the end. They are lat/lng maps, the form of a drawn point, not GeoPoints.
    const auto v = [](double lat, double lng) { return qv::Value(qv::RecordMap{{"lat", lat}, {"lng", lng}}); };
    return {v(-23.60, -46.70), v(-23.60, -46.60), v(-23.50, -46.60), v(-23.50, -46.70)};
}

inline qv::RecordMap squareBox()
{
    // Longitudes come first here, then latitudes, each as minimum and maximum: the reverse of the
    // lat, lng order of square().
    return qv::RecordMap{{"boundbox", qv::RecordMap{{"type", "Polygon"},
                                                    {"coordinates", qv::ValueList{qv::ValueList{-46.70, -46.60},
                                                                                  qv::ValueList{-23.60, -23.50}}}}}};
}

// Points of the box: inside the polygon, and inside the box only (the polygon is the box, so the
// "outside" point lies on its eastern edge, which the ray test leaves out).
inline const qv::GeoPoint kInside{-23.55, -46.65};
inline const qv::GeoPoint kOnEastEdge{-23.55, -46.60};
inline const qv::GeoPoint kFarAway{-22.90, -43.20};

// The position is stored twice, as the point `GL` and as the numbers `lat` and `lon`.
inline qv::RecordMap logAt(const QString &module, qint64 dt, const qv::GeoPoint &p, double hm,
                           std::initializer_list<std::pair<QString, qv::Value>> more = {})
{
    qv::RecordMap r = feedstest::logRecord(module, dt, {{"GL", p}, {"lat", p.latitude}, {"lon", p.longitude}, {"HM", hm}});
    // Inserted last, so a key given in `more` replaces the one set above.
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

inline void seed(const QList<qv::RecordMap> &records)
{
    QList<std::pair<QString, qv::RecordMap>> docs;
    // Each id is built from the record's own TL and DT, so the id and the content agree.
    for (const qv::RecordMap &r : records)
        docs.append({feedstest::logId(r.value("TL").toString(), r.value("DT").toInt()), r});
    feedstest::store().putAll(logPath(), docs);
}

inline QString kindText(FenceTagChange::Kind k)
{
    // Without a default case the compiler can warn when a new kind is left out here.
    switch (k) {
    case FenceTagChange::Kind::Entry:
        return QStringLiteral("entry");
    case FenceTagChange::Kind::Exit:
        return QStringLiteral("exit");
    case FenceTagChange::Kind::Mark:
        return QStringLiteral("mark");
    case FenceTagChange::Kind::Untag:
        return QStringLiteral("untag");
    }
    return {};
}

// "kind id" per change, for comparing whole results at a glance.
inline QStringList summary(const FenceTagUpdate &changes)
{
    // Keeps the order of the changes; their names, pairs and records do not show in the result.
    QStringList out;
    for (const FenceTagChange &c : changes)
        out << kindText(c.kind) + QLatin1Char(' ') + c.id;
    return out;
}

} // namespace fencetest
