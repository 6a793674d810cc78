// How much one write of a signed-in user may carry: each limit taken exactly is accepted and one
// more is refused with "invalid-argument" before anything is written; the administrator's access
// (provisioning, feeders) is not bound; and another process's small writes go through while the
// largest allowed writes run.

#include "cloud/store_fixture.h"

#include <qv/cloud/failure_reasons.h>
#include <qv/cloud/write_limits.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::cloud::embedded::Identity;
namespace limits = qv::cloud::limits;

namespace {

// The system's monotonic clock, in milliseconds: one time line for this process and the writer it
// starts, unmoved by changes of the wall clock.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qsizetype kMiB = 1024 * 1024;

// Size of a tree write as the limits count it: each path's bytes and its value's JSON form.
qsizetype treeWriteBytes(const RecordMap &pathsToValues)
{
    qsizetype bytes = 0;
    for (const auto &e : pathsToValues)
        bytes += e.key.toUtf8().size() + qv::toJson(e.value).size();
    return bytes;
}

// A document's stored form.
qsizetype documentBytes(const RecordMap &data)
{
    return qv::toJson(Value(data), qv::JsonOptions{true, false}).size();
}

// A text that brings `measure` of the value holding it to exactly `target` bytes.
QString padTo(qsizetype target, const std::function<qsizetype(const QString &)> &measure)
{
    return QString(target - measure(QString()), QLatin1Char('x'));
}

RecordMap fields(qsizetype count)
{
    RecordMap out;
    for (qsizetype i = 0; i < count; ++i)
        out.insert(QStringLiteral("f%1").arg(i), Value(1));
    return out;
}

class WriteLimits : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        write("usr/u1", RecordMap{{"bid", "b1"}, {"type", 0}, {"usrGp", "0;S"}});
        write("customer/b1/info/evDisp", Value(0));
        m_userTree = m_store->realtimeDatabase([] { return Identity::user("u1", "ana@example.com"); });
        m_userDocs = m_store->documentDatabase([] { return Identity::user("u1", "ana@example.com"); });
    }

    void TearDown() override
    {
        m_userTree.reset();
        m_userDocs.reset();
        StoreTest::TearDown();
    }

    // Documents stored below the customer's collections whose path starts with the prefix.
    qint64 documentsUnder(const QString &prefix)
    {
        return qvtest::await(m_store->run<qint64>([prefix](qv::cloud::embedded::StoreContext &c) {
            auto st = c.db().prepare(QStringLiteral("SELECT count(*) FROM doc_rows d JOIN doc_collections c "
                                                    "ON c.id = d.coll WHERE substr(c.path, 1, length(?1)) = ?1"));
            st.bind(1, QStringLiteral("customerData/b1/") + prefix);
            return st.step() ? st.intAt(0) : qint64(-1);
        }));
    }

    std::shared_ptr<qv::cloud::RealtimeDatabase> m_userTree;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_userDocs;
};

struct Edge
{
    const char *name;
    // The write with `over` added to the limit's measure (0: exactly at the limit), into
    // customer/b1/w<over> or customerData/b1/w<over>.
    std::function<qv::VoidFuture(qv::cloud::RealtimeDatabase &, qv::cloud::DocumentDatabase &, int over)> write;
};

class LimitEdges : public WriteLimits, public ::testing::WithParamInterface<Edge>
{
};

TEST_P(LimitEdges, AcceptTheLimitAndRefuseOneMore)
{
    qvtest::await(GetParam().write(*m_userTree, *m_userDocs, 0), 60000);
    EXPECT_TRUE(!read("customer/b1/w0").isNull() || documentsUnder("w0") > 0);

    const qv::Error e = qvtest::awaitError(GetParam().write(*m_userTree, *m_userDocs, 1), 60000);
    EXPECT_EQ(e.code, "invalid-argument") << e.message.toStdString();
    EXPECT_EQ(e.reason, qv::cloud::reasons::kTooLarge) << e.message.toStdString();
    EXPECT_TRUE(read("customer/b1/w1").isNull());
    EXPECT_EQ(documentsUnder("w1"), 0);
}

QString treePath(int over)
{
    return QStringLiteral("customer/b1/w%1").arg(over);
}

QString collection(int over)
{
    return QStringLiteral("customerData/b1/w%1").arg(over);
}

// A batch into collection(over): `count` documents of a text of `units` times `fill`, and one more
// whose text brings the batch's bytes to `over` past its limit.
qv::VoidFuture batchReachingItsLimit(qv::cloud::DocumentDatabase &d, int over, int count, qsizetype units, QChar fill)
{
    QList<std::pair<QString, RecordMap>> docs;
    qsizetype total = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = collection(over) + QStringLiteral("/d%1").arg(i);
        const RecordMap data{{"t", QString(units, fill)}};
        total += path.toUtf8().size() + documentBytes(data);
        docs.append({path, data});
    }
    const QString last = collection(over) + QStringLiteral("/d%1").arg(count);
    const QString text = padTo(limits::kMaxCommitBytes + over - total, [&](const QString &s) {
        return last.toUtf8().size() + documentBytes({{"t", s}});
    });
    docs.append({last, {{"t", text}}});
    auto batch = d.batch();
    for (const auto &[path, data] : docs)
        batch.set(d.doc(path), data);
    return batch.commit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitEdges,
    ::testing::Values(
        Edge{"tree_path_segment_bytes",
             [](auto &t, auto &, int over) {
                 return t.ref(treePath(over) + '/' + QString(limits::kMaxKeyBytes + over, 'k')).set(1);
             }},
        Edge{"tree_key_bytes_counted_in_utf8",
             [](auto &t, auto &, int over) {
                 // "é" takes two bytes.
                 const QString key = QString(limits::kMaxKeyBytes / 2, QChar(0xE9)) + QString(over, 'a');
                 return t.ref(treePath(over)).set(RecordMap{{key, 1}});
             }},
        Edge{"tree_leaves",
             [](auto &t, auto &, int over) {
                 ValueList items(limits::kMaxTreeWriteLeaves + over, Value(7));
                 return t.ref(treePath(over)).set(items);
             }},
        Edge{"tree_bytes",
             [](auto &t, auto &, int over) {
                 const QString path = treePath(over);
                 const QString text = padTo(limits::kMaxTreeWriteBytes + over, [&](const QString &s) {
                     return treeWriteBytes(RecordMap{{path, s}});
                 });
                 return t.ref(path).set(text);
             }},
        Edge{"update_paths",
             [](auto &t, auto &, int over) {
                 RecordMap update;
                 for (qsizetype i = 0; i < limits::kMaxWritesPerCommit + over; ++i)
                     update.insert(treePath(over) + QStringLiteral("/p%1").arg(i), Value(i));
                 return t.update(update);
             }},
        Edge{"update_bytes_in_all",
             [](auto &t, auto &, int over) {
                 RecordMap update;
                 for (int i = 0; i < 3; ++i)
                     update.insert(treePath(over) + QStringLiteral("/p%1").arg(i), Value(QString(5 * kMiB, 'x')));
                 const QString last = treePath(over) + QStringLiteral("/p3");
                 update.insert(last, padTo(limits::kMaxCommitBytes + over, [&](const QString &s) {
                                   RecordMap whole = update;
                                   whole.insert(last, s);
                                   return treeWriteBytes(whole);
                               }));
                 return t.update(update);
             }},
        Edge{"document_id_bytes",
             [](auto &, auto &d, int over) {
                 return d.doc(collection(over) + '/' + QString(limits::kMaxKeyBytes + over, 'd')).set({{"a", 1}});
             }},
        Edge{"field_name_bytes",
             [](auto &, auto &d, int over) {
                 return d.doc(collection(over) + "/d").set({{QString(limits::kMaxKeyBytes + over, 'f'), 1}});
             }},
        Edge{"nested_field_name_bytes",
             [](auto &, auto &d, int over) {
                 const RecordMap inner{{QString(limits::kMaxKeyBytes + over, 'f'), 1}};
                 return d.doc(collection(over) + "/d").set({{"m", ValueList{Value(inner)}}});
             }},
        Edge{"document_bytes",
             [](auto &, auto &d, int over) {
                 const QString text = padTo(limits::kMaxDocumentBytes + over,
                                            [](const QString &s) { return documentBytes({{"t", s}}); });
                 return d.doc(collection(over) + "/d").set({{"t", text}});
             }},
        Edge{"document_bytes_of_escaped_text",
             [](auto &, auto &d, int over) {
                 // A control character takes six bytes in the stored form, and nearly fills it.
                 const QString escaped(limits::kMaxDocumentBytes / 6 - 100, QChar(1));
                 const QString text = escaped + padTo(limits::kMaxDocumentBytes + over, [&](const QString &s) {
                                          return documentBytes({{"t", escaped + s}});
                                      });
                 return d.doc(collection(over) + "/d").set({{"t", text}});
             }},
        Edge{"document_fields",
             [](auto &, auto &d, int over) {
                 return d.doc(collection(over) + "/d").set(fields(limits::kMaxDocumentFields + over));
             }},
        Edge{"document_fields_at_every_level",
             [](auto &, auto &d, int over) {
                 // The map "m" is a field, and so is each of its own.
                 return d.doc(collection(over) + "/d").set({{"m", fields(limits::kMaxDocumentFields - 1 + over)}});
             }},
        Edge{"document_path_segments",
             [](auto &, auto &d, int over) {
                 QString path = collection(over) + "/d";
                 // Four segments so far; a document path has an even number, so one over is two more.
                 for (qsizetype n = 4; n < limits::kMaxDocumentPathSegments + 2 * over; n += 2)
                     path += "/c/d";
                 return d.doc(path).set({{"a", 1}});
             }},
        Edge{"batch_writes",
             [](auto &, auto &d, int over) {
                 auto batch = d.batch();
                 for (qsizetype i = 0; i < limits::kMaxWritesPerCommit + over; ++i)
                     batch.set(d.doc(collection(over) + QStringLiteral("/d%1").arg(i)), {{"a", 1}});
                 return batch.commit();
             }},
        Edge{"batch_bytes_in_all",
             [](auto &, auto &d, int over) {
                 // Sixteen documents of just under 1 MiB; a seventeenth one's text makes the total.
                 return batchReachingItsLimit(d, over, 16, kMiB - 64, QLatin1Char('x'));
             }},
        Edge{"batch_bytes_in_all_of_smaller_documents",
             [](auto &, auto &d, int over) {
                 // A hundred and two documents of 160 KiB, each under the document's limit, of
                 // control characters (six bytes each in the stored form), and a small one that
                 // makes the batch's total.
                 return batchReachingItsLimit(d, over, 102, 160 * 1024 / 6, QChar(1));
             }}),
    [](const auto &info) { return std::string(info.param.name); });

// The stored document counts, not only what one write carries: merging into a document may not
// grow it past the limit, and a refused merge leaves it as it was.
TEST_F(WriteLimits, AMergeMayNotGrowADocumentPastTheLimit)
{
    const RecordMap first{{"a", QString(600 * 1024, 'a')}};
    for (const int over : {0, 1}) {
        const auto doc = m_userDocs->doc(QStringLiteral("customerData/b1/w/d%1").arg(over));
        qvtest::await(doc.set(first));
        const QString text = padTo(limits::kMaxDocumentBytes + over, [&](const QString &s) {
            RecordMap merged = first;
            merged.insert("b", s);
            return documentBytes(merged);
        });
        const auto merged = doc.set({{"b", text}}, true);
        if (over == 0) {
            qvtest::await(merged);
            EXPECT_EQ(qvtest::await(doc.get()).data.value("b").toString().size(), text.size());
        } else {
            EXPECT_EQ(qvtest::awaitError(merged).code, "invalid-argument");
            EXPECT_EQ(qvtest::await(doc.get()).data, first);
        }
    }
}

// The administrator's access (the provisioning tool, feeders) keeps its own batch sizes.
TEST_F(WriteLimits, TheAdministratorsAccessIsNotBound)
{
    auto batch = m_docs->batch();
    for (qsizetype i = 0; i <= limits::kMaxWritesPerCommit; ++i)
        batch.set(m_docs->doc(QStringLiteral("customerData/b1/logData/d%1").arg(i)), {{"DT", i}});
    qvtest::await(batch.commit());
    EXPECT_EQ(documentsUnder("logData"), limits::kMaxWritesPerCommit + 1);
    qvtest::await(m_tree->ref("customer/b1/big").set(ValueList(limits::kMaxTreeWriteLeaves + 1, Value(1))));
    EXPECT_EQ(read("customer/b1/big").size(), limits::kMaxTreeWriteLeaves + 1);
}

const char *kWriterStore = "QUORVANE_TEST_SMALL_WRITER_STORE";
const char *kWriterStop = "QUORVANE_TEST_SMALL_WRITER_STOP";

// While this process makes the largest writes the limits allow, another one (this test program
// again) writes a small value again and again: every one of its writes waits for the file and goes
// through, none fails with the file locked.
TEST_F(WriteLimits, AnotherProcessesSmallWritesWaitAndSucceedMeanwhile)
{
    const QString stopFile = m_dir.filePath(QStringLiteral("stop"));
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kWriterStore), storePath());
    env.insert(QString::fromLatin1(kWriterStop), stopFile);
    writer.setProcessEnvironment(env);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=SmallWriter.DISABLED_WritesUntilStopped")});
    QString output;
    const auto collect = [&] {
        output += QString::fromUtf8(writer.readAllStandardOutput());
        return output;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return collect().contains(QStringLiteral("wrote ")); }, 30000)) << output.toStdString();

    // The largest tree write: as many texts as a write may hold, filling its bytes.
    const QString path = QStringLiteral("customer/b1/big");
    const qsizetype each = limits::kMaxTreeWriteBytes / limits::kMaxTreeWriteLeaves - 8;
    const Value texts(ValueList(limits::kMaxTreeWriteLeaves, Value(QString(each, 'x'))));
    ASSERT_LE(treeWriteBytes({{path, texts}}), limits::kMaxTreeWriteBytes);
    // The largest batch: as many log documents as a batch may hold, filling its bytes.
    auto batch = m_userDocs->batch();
    const qsizetype perDocument = limits::kMaxCommitBytes / limits::kMaxWritesPerCommit - 128;
    for (qsizetype i = 0; i < limits::kMaxWritesPerCommit; ++i)
        batch.set(m_userDocs->doc(QStringLiteral("customerData/b1/logData/%1_TS").arg(1700000000 + i)),
                  {{"DT", 1700000000 + i}, {"TL", "TS"}, {"t", QString(perDocument, 'x')}});

    const qint64 start = monotonicMs();
    qvtest::await(m_userTree->ref(path).set(texts), 60000);
    qvtest::await(batch.commit(), 60000);
    qvtest::await(m_userTree->ref(path).set(texts), 60000);
    const qint64 end = monotonicMs();

    QFile stop(stopFile);
    ASSERT_TRUE(stop.open(QIODevice::WriteOnly));
    stop.close();
    ASSERT_TRUE(writer.waitForFinished(60000));
    collect();
    EXPECT_EQ(writer.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("failed"))) << output.toStdString();
    // Some of the other process's writes ran while the large ones did.
    int during = 0;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 3 && parts.at(0) == QStringLiteral("wrote") && parts.at(1).toLongLong() < end
            && parts.at(2).toLongLong() > start)
            ++during;
    }
    EXPECT_GT(during, 0) << output.toStdString();
    EXPECT_EQ(read(path).size(), limits::kMaxTreeWriteLeaves);
    EXPECT_EQ(documentsUnder("logData"), limits::kMaxWritesPerCommit);
}

TEST(SmallWriter, DISABLED_WritesUntilStopped)
{
    const QString path = qEnvironmentVariable(kWriterStore);
    const QString stopFile = qEnvironmentVariable(kWriterStop);
    if (path.isEmpty() || stopFile.isEmpty())
        GTEST_SKIP() << "run by AnotherProcessesSmallWritesWaitAndSucceedMeanwhile only";
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto tree = store->adminRealtimeDatabase();
    for (int i = 0; !QFile::exists(stopFile); ++i) {
        const qint64 started = monotonicMs();
        const auto written = tree->ref(QStringLiteral("customer/b1/small")).set(i);
        ASSERT_TRUE(written.waitForFinished(60000));
        if (written.hasError()) {
            std::printf("failed: %s\n", qPrintable(written.error().message));
            std::fflush(stdout);
            FAIL() << written.error().message.toStdString();
        }
        std::printf("wrote %lld %lld\n", static_cast<long long>(started),
                    static_cast<long long>(monotonicMs()));
        std::fflush(stdout);
    }
}

} // namespace
