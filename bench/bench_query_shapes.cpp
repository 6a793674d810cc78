// One customer's queries must not slow another customer's writes: 5,000 documents are inserted into
// customer B's log before and after a user of customer A has run 1,500 distinct query shapes on
// its own log (same collection group). Both insert times are reported, with their ratio. B's log
// already holds documents at the first timed insert, so that both meet a table of similar size.
//
//   build/bench/bench_query_shapes [shapes]

#include "bench_await.h"
#include <qv/async.h>
#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>

namespace {

using qv::RecordMap;
using qv::Value;
using qv::cloud::FieldFilter;

using bench::await;

RecordMap record(int i)
{
    return RecordMap{{QStringLiteral("TL"), QStringLiteral("TS%1").arg(1000 + i % 50)},
                     {QStringLiteral("DT"), 1700000000 + i},
                     {QStringLiteral("lat"), -23.0 + i * 1e-5},
                     {QStringLiteral("lon"), -46.0 - i * 1e-5},
                     {QStringLiteral("hourm"), 100.0 + i},
                     {QStringLiteral("engiEvent"), i % 7 == 0 ? Value(QStringLiteral("1")) : Value()}};
}

qint64 insertBatch(qv::cloud::DocumentDatabase &db, const QString &collection, int first, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int start = first; start < first + count; start += 500) {
        auto batch = db.batch();
        for (int i = start; i < std::min(first + count, start + 500); ++i)
            batch.set(db.collection(collection).doc(QStringLiteral("%1_TS").arg(1700000000 + i)), record(i), false);
        await(batch.commit());
    }
    return timer.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int shapes = argc > 1 ? std::atoi(argv[1]) : 1500;
    QTemporaryDir dir;
    auto store = qv::cloud::embedded::EmbeddedStore::open(dir.filePath(QStringLiteral("store.sqlite")));
    await(store->ready());
    auto db = store->adminDocumentDatabase();
    const QString logA = QStringLiteral("customerData/A/logData");
    const QString logB = QStringLiteral("customerData/B/logData");

    // Each time is the best of three inserts of 5,000 new documents: the machine's other work only
    // ever adds to a time.
    int next = 0;
    const auto bestInsert = [&] {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round, next += 5000)
            best = std::min(best, insertBatch(*db, logB, next, 5000));
        return best;
    };
    insertBatch(*db, logA, 0, 2000);
    insertBatch(*db, logB, next, 5000);
    next += 5000;
    const qint64 before = bestInsert();

    QElapsedTimer queries;
    queries.start();
    for (int s = 0; s < shapes; ++s) {
        const QString eq = QStringLiteral("f%1").arg(s % 40);
        const QString range = QStringLiteral("g%1").arg(s / 40);
        await(db->collection(logA)
                  .whereEqualTo(eq, s)
                  .where(range, FieldFilter::Op::GreaterOrEqual, 0)
                  .orderBy(range)
                  .limit(10)
                  .get());
    }
    const qint64 shapesMs = queries.elapsed();

    const qint64 after = bestInsert();
    std::printf("insert of 5000 documents into B's log: before %lld ms, after %d query shapes of A %lld ms "
                "(ratio %.2f); the shapes took %lld ms\n",
                static_cast<long long>(before), shapes, static_cast<long long>(after),
                before > 0 ? double(after) / double(before) : 0.0, static_cast<long long>(shapesMs));
    return 0;
}
