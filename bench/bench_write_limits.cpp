// The largest writes a signed-in user may make, timed from the call to the store's confirmation,
// while another process (this program again) makes one small write after another on the same
// file: goal under about 2 s each, and not one of the other process's writes fails. The other
// process's slowest small write shows how long it waited for the file.
//
//   build/bench/bench_write_limits

#include "bench_await.h"
#include <qv/async.h>
#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/realtime_database.h>
#include <qv/cloud/write_limits.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::cloud::embedded::Identity;
namespace limits = qv::cloud::limits;

constexpr qsizetype kMiB = 1024 * 1024;

using bench::await;

// The other process: small writes one after another until the stop file appears.
int smallWriter(const QString &path, const QString &stopFile)
{
    // Each process opens its own store object on the same path, so the two meet only through the
    // file. The store must be ready before the first write is timed.
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    await(store->ready());
    auto tree = store->adminRealtimeDatabase();
    qint64 slowest = 0;
    int writes = 0, failures = 0;
    // The stop file is looked for between writes, so a write under way finishes and is counted
    // before the loop ends.
    while (!QFile::exists(stopFile)) {
        QElapsedTimer timer;
        timer.start();
        // The running count is the value, so each write changes what the node holds.
        const auto f = tree->ref(QStringLiteral("customer/b1/small")).set(writes);
        f.waitForFinished(60000);
        if (f.hasError()) {
            ++failures;
            std::printf("small write failed: %s\n", qPrintable(f.error().message));
        }
        // Failed writes count towards the slowest time too, since the clock is read after the
        // error branch.
        slowest = std::max(slowest, timer.elapsed());
        ++writes;
    }
    std::printf("%d small writes, %d failed, slowest %lld ms\n", writes, failures, static_cast<long long>(slowest));
    // This becomes the process's exit code, which the parent passes on as its own.
    return failures == 0 ? 0 : 1;
}

// A map of `count` text fields that takes about `bytes` in JSON.
RecordMap textFields(qsizetype count, qsizetype bytes)
{
    RecordMap out;
    // The 12 covers a six-character name such as f19997, four quotes, a colon and a comma. For 400
    // fields in 30000 bytes: 30000 / 400 = 75, less 12 leaves 63 characters each. The floor of 1
    // keeps the length positive when bytes are few; count must not be zero, as it divides.
    const qsizetype each = std::max<qsizetype>(1, bytes / count - 12);
    for (qsizetype i = 0; i < count; ++i)
        out.insert(QStringLiteral("f%1").arg(i), Value(QString(each, QLatin1Char('x'))));
    return out;
}

struct Shape
{
    const char *name;
    // Builds its data, starts the write and returns its future without waiting. A shape that puts
    // round in its path writes to new nodes the second time; one that ignores it writes over the
    // same places again.
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &, int round)> write;
};

// The text length in the first shape is worked out so that both limits are nearly met at once.
// With its label's figures, (16777216 - 1024) / 100000 = 167, less 4 for quotes, comma and a spare
// byte, gives 163 characters per text.
QList<Shape> shapes()
{
    // Within each limit with a little room, as a user could reach them.
    const qsizetype leafText = (limits::kMaxTreeWriteBytes - 1024) / limits::kMaxTreeWriteLeaves - 4;
    return {
        {"tree: 100,000 texts, 16 MiB",
         [=](auto &t, auto &, int round) {
             // leafText is captured by copy because the lambda is called after shapes() has
             // returned.
             return t.ref(QStringLiteral("customer/b1/big%1").arg(round))
                 .set(ValueList(limits::kMaxTreeWriteLeaves, Value(QString(leafText, QLatin1Char('x')))));
         }},
        {"tree: 100,000 numbers over the same node",
         [](auto &t, auto &, int) {
             // The path has no round in it, so the second round writes 100,000 leaves over the
             // 100,000 already there.
             return t.ref(QStringLiteral("customer/b1/numbers")).set(ValueList(limits::kMaxTreeWriteLeaves, Value(1.5)));
         }},
        {"tree: one text of 16 MiB",
         [](auto &t, auto &, int round) {
             // A single leaf, so the byte limit is what this reaches, not the leaf limit. The 64
             // bytes held back leave room for what surrounds the text.
             return t.ref(QStringLiteral("customer/b1/text%1").arg(round)).set(QString(limits::kMaxTreeWriteBytes - 64, 'x'));
         }},
        {"update: 500 paths, 16 MiB",
         [](auto &t, auto &, int round) {
             RecordMap update;
             // The byte limit is shared out evenly over the paths: by the label's figures 16777216
             // / 500 = 33554, less 64 gives 33490 characters each.
             for (int i = 0; i < limits::kMaxWritesPerCommit; ++i)
                 update.insert(QStringLiteral("customer/b1/upd%1/p%2").arg(round).arg(i),
                               Value(QString(limits::kMaxCommitBytes / limits::kMaxWritesPerCommit - 64, 'x')));
             return t.update(update);
         }},
        {"batch: 500 log documents of 32 KiB, merged into existing ones",
         [](auto &, auto &d, int) {
             auto batch = d.batch();
             for (int i = 0; i < limits::kMaxWritesPerCommit; ++i) {
                 // The 2048 bytes held back leave room for TL, DT and other overhead, so that all
                 // the documents together stay within the commit limit.
                 RecordMap doc = textFields(400, limits::kMaxCommitBytes / limits::kMaxWritesPerCommit - 2048);
                 doc.insert(QStringLiteral("TL"), QStringLiteral("TS%1").arg(i % 50));
                 doc.insert(QStringLiteral("DT"), 1700000000 + i);
                 // The ids do not depend on the round, so the first round creates these documents
                 // and the second merges into them.
                 batch.set(d.doc(QStringLiteral("customerData/b1/logData/%1_TS").arg(1700000000 + i)), doc, true);
             }
             return batch.commit();
         }},
        {"batch: 15 log documents of 1 MiB with 20,000 fields, merged into existing ones",
         [](auto &, auto &d, int) {
             auto batch = d.batch();
             for (int i = 0; i < 15; ++i) {
                 // Two fields fewer than the limit, because TL and DT are added below and bring
                 // the document to exactly the limit.
                 RecordMap doc = textFields(limits::kMaxDocumentFields - 2, limits::kMaxDocumentBytes - 4096);
                 doc.insert(QStringLiteral("TL"), QStringLiteral("TS%1").arg(i));
                 doc.insert(QStringLiteral("DT"), 1700000000 + i);
                 batch.set(d.doc(QStringLiteral("customerData/b1/logData/big_%1").arg(i)), doc, true);
             }
             return batch.commit();
         }},
    };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child process takes this branch and returns before any temporary directory or store is
    // made. The count of 4 is the program name, the flag and two paths.
    if (argc == 4 && std::strcmp(argv[1], "--small-writer") == 0)
        return smallWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    // Declared before the store and the process object, so it is destroyed after them and the file
    // outlives its users.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    await(store->ready());
    // Written through the admin handle before any timed write: the user u1 that the timed writes
    // run as gets a record with bid b1, the same b1 that stands in their paths.
    await(store->adminRealtimeDatabase()->update(
        RecordMap{{QStringLiteral("usr/u1"), RecordMap{{"bid", "b1"}, {"type", 0}, {"usrGp", "0;S"}}},
                  {QStringLiteral("customer/b1/info/evDisp"), 0}}));
    const auto who = [] { return Identity::user(QStringLiteral("u1"), QStringLiteral("ana@example.com")); };
    auto tree = store->realtimeDatabase(who);
    auto docs = store->documentDatabase(who);

    const QString stopFile = dir.filePath(QStringLiteral("stop"));
    QProcess other;
    // The child's printed lines go straight to this program's output, so nothing here has to read
    // a pipe.
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--small-writer"), path, stopFile});
    other.waitForStarted();
    // Let the other process start writing.
    QElapsedTimer settle;
    settle.start();
    // Events are processed during the wait instead of sleeping through it, in turns of at most 50
    // ms.
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    for (const Shape &shape : shapes()) {
        // The second round meets what the first one stored.
        for (int round = 0; round < 2; ++round) {
            QElapsedTimer timer;
            timer.start();
            // The clock is already running when the shape builds its maps and texts, so the
            // printed time includes that work.
            await(shape.write(*tree, *docs, round));
            std::printf("%-80s round %d: %lld ms\n", shape.name, round + 1, static_cast<long long>(timer.elapsed()));
        }
    }

    // Opening for writing creates the file, and its existence alone is the signal; the temporary
    // QFile closes it at once.
    QFile(stopFile).open(QIODevice::WriteOnly);
    other.waitForFinished(60000);
    return other.exitCode();
}
