// Reads of the embedded store on the thread that asks for them, on a read connection of their own,
// beside the store's thread: answered at once when that thread is busy, after a write the same
// thread issued and that is not done yet, seeing what another process committed a moment before,
// judged by the rules as the account stands, from two threads at once, and handed to the store's
// thread when they run past the time the settings give them; paged reads stay the store's thread's.

#include "cloud/store_fixture.h"
#include "support/other_process.h"

#include <qv/settings.h>

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <thread>

using qv::RecordMap;
using qv::Value;
using qv::cloud::DocumentSnapshot;
using qv::cloud::QuerySnapshot;
using qv::cloud::embedded::EmbeddedStore;
using qv::cloud::embedded::Identity;
using qv::cloud::embedded::StoreContext;

namespace {

const char *kStoreVariable = "QUORVANE_TEST_CALLER_READS_STORE";
const QString kLog = QStringLiteral("customerData/c1/logData");

// The value a future holds once done, waited for without an event loop (on any thread).
template<class T>
T block(const qv::Future<T> &future, qv::Error *error = nullptr)
{
    QSemaphore done;
    future.onComplete([&](const T *, const qv::Error *) { done.release(); });
    done.acquire();
    if (future.hasError()) {
        if (error)
            *error = future.error();
        else
            ADD_FAILURE() << "failed: " << future.error().message.toStdString();
    }
    return future.value();
}

QStringList idsOf(const QuerySnapshot &s)
{
    QStringList ids;
    for (const DocumentSnapshot &d : s.docs)
        ids << d.id;
    return ids;
}

// Keeps the store's thread busy with a task queued by another thread (so that the test's own
// thread has nothing queued there), until released.
class BusyStoreThread
{
public:
    explicit BusyStoreThread(EmbeddedStore &store)
    {
        std::thread([&] {
            m_task = store.run<int>([this](StoreContext &) {
                m_started = true;
                m_gate.acquire();
                m_ended = true;
                return 0;
            });
        }).join();
        while (!m_started)
            std::this_thread::yield();
    }
    // The task is past its gate before the gate goes.
    ~BusyStoreThread()
    {
        release();
        while (!m_ended)
            std::this_thread::yield();
    }
    void release()
    {
        if (!m_released.exchange(true))
            m_gate.release();
    }

private:
    QSemaphore m_gate;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_released{false};
    qv::Future<int> m_task;
};

// The settings of the run with another time for reads on the calling thread; the former ones back
// at the end of the scope.
class CallerReadTime
{
public:
    explicit CallerReadTime(qint64 microseconds) : m_before(qv::InstallationSettings::instance())
    {
        qv::InstallationSettings s = m_before;
        s.storeCallerReadMicroseconds = microseconds;
        qv::InstallationSettings::setInstance(s);
    }
    ~CallerReadTime() { qv::InstallationSettings::setInstance(m_before); }

private:
    qv::InstallationSettings m_before;
};

class CallerReads : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        auto batch = m_docs->batch();
        for (int i = 0; i < 20; ++i) {
            batch.set(m_docs->doc(QStringLiteral("%1/r%2").arg(kLog).arg(i, 2, 10, QLatin1Char('0'))),
                      RecordMap{{"TL", "TS1"}, {"DT", 1700000000 + i}, {"n", i}});
        }
        qvtest::await(batch.commit());
        // The first read opens the calling thread's connection on the store's thread, after it.
        qvtest::await(log().get());
    }

    qv::cloud::Query log() const { return m_docs->collection(kLog).orderBy(QStringLiteral("DT")); }
};

TEST_F(CallerReads, AreAnsweredWhileTheStoresThreadIsBusy)
{
    BusyStoreThread busy(*m_store);
    const auto query = log().get();
    const auto one = m_docs->doc(kLog + QStringLiteral("/r07")).get();
    const auto some = m_docs->getDocuments({kLog + QStringLiteral("/r03"), kLog + QStringLiteral("/none")});
    ASSERT_TRUE(query.isFinished() && one.isFinished() && some.isFinished());
    EXPECT_EQ(idsOf(query.value()).size(), 20);
    EXPECT_EQ(idsOf(query.value()).first(), QStringLiteral("r00"));
    EXPECT_EQ(one.value().data.value("n"), Value(7));
    ASSERT_EQ(some.value().size(), 2);
    EXPECT_EQ(some.value().at(0).data.value("n"), Value(3));
    EXPECT_FALSE(some.value().at(1).exists);
    busy.release();
}

// A write this thread issued and that the store's thread has not made yet comes before its next
// read, as it did when every read was that thread's: the read waits for it and sees it.
TEST_F(CallerReads, AReadAfterAWriteNotYetMadeWaitsForItAndSeesIt)
{
    BusyStoreThread busy(*m_store);
    const auto written = m_docs->doc(kLog + QStringLiteral("/r99")).set(RecordMap{{"TL", "TS1"}, {"DT", 1800000000}});
    const auto query = log().get();
    const auto one = m_docs->doc(kLog + QStringLiteral("/r99")).get();
    EXPECT_FALSE(query.isFinished());
    EXPECT_FALSE(one.isFinished());
    busy.release();
    qvtest::await(written);
    EXPECT_EQ(idsOf(qvtest::await(query)).last(), QStringLiteral("r99"));
    EXPECT_TRUE(qvtest::await(one).exists);
    // Once it is made, the reads are the calling thread's again.
    BusyStoreThread again(*m_store);
    const auto after = log().get();
    ASSERT_TRUE(after.isFinished());
    EXPECT_EQ(idsOf(after.value()).size(), 21);
}

// Each write confirmed is seen by the read made right after it, change after change.
TEST_F(CallerReads, AReadRightAfterAConfirmedWriteSeesIt)
{
    for (int i = 0; i < 30; ++i) {
        qvtest::await(m_docs->doc(kLog + QStringLiteral("/r05")).set(RecordMap{{"n", 100 + i}}));
        const QuerySnapshot s = qvtest::await(log().whereEqualTo(QStringLiteral("n"), 100 + i).get());
        ASSERT_EQ(idsOf(s), QStringList{QStringLiteral("r05")}) << i;
        EXPECT_EQ(qvtest::await(m_docs->doc(kLog + QStringLiteral("/r05")).get()).data.value("n"), Value(100 + i));
    }
}

TEST_F(CallerReads, SeeWhatAnotherProcessCommittedBeforeThem)
{
    // Every cache of the calling thread's connection is warm: the collection, the compiled query,
    // the decoded rows.
    ASSERT_EQ(idsOf(qvtest::await(log().get())).size(), 20);
    const qvtest::ProcessRun writer = qvtest::runCase(QStringLiteral("CallerReadsWriter.DISABLED_Writes"),
                                                      {{QString::fromLatin1(kStoreVariable), storePath()}});
    ASSERT_EQ(writer.code, 0) << writer.out.toStdString() << writer.err.toStdString();
    BusyStoreThread busy(*m_store);
    const auto query = log().get();
    const auto added = m_docs->collection(QStringLiteral("customerData/c1/other")).get();
    ASSERT_TRUE(query.isFinished() && added.isFinished());
    const QuerySnapshot s = query.value();
    ASSERT_EQ(idsOf(s).size(), 20);
    EXPECT_EQ(s.docs.at(3).data.value("n"), Value(-3));
    EXPECT_EQ(s.docs.at(4).data.value("n"), Value(4));
    EXPECT_EQ(idsOf(added.value()), QStringList{QStringLiteral("x")});
}

TEST(CallerReadsWriter, DISABLED_Writes)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by CallerReads only";
    auto store = EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto docs = store->adminDocumentDatabase();
    qvtest::await(docs->doc(kLog + QStringLiteral("/r03")).set(RecordMap{{"n", -3}}));
    qvtest::await(docs->doc(QStringLiteral("customerData/c1/other/x")).set(RecordMap{{"a", 1}}));
}

// The rules judge a read on the calling thread as they judge one on the store's thread, by the
// account as the file holds it when the read runs.
TEST_F(CallerReads, AreJudgedByTheRulesAsTheAccountStands)
{
    write(QStringLiteral("usr/u1"), Value(RecordMap{{"bid", "c1"}, {"type", 0}}));
    auto user = m_store->documentDatabase([] { return Identity::user(QStringLiteral("u1"), QString()); });
    EXPECT_EQ(idsOf(qvtest::await(user->collection(kLog).get())).size(), 20);
    EXPECT_EQ(qvtest::awaitError(user->collection(QStringLiteral("customerData/c2/logData")).get()).code,
              QStringLiteral("permission-denied"));
    write(QStringLiteral("usr/u1/bid"), Value("c2"));
    BusyStoreThread busy(*m_store);
    const auto refused = user->collection(kLog).get();
    const auto document = user->doc(kLog + QStringLiteral("/r01")).get();
    ASSERT_TRUE(refused.isFinished() && document.isFinished());
    EXPECT_EQ(refused.error().code, QStringLiteral("permission-denied"));
    EXPECT_EQ(document.error().code, QStringLiteral("permission-denied"));
}

// Two threads read at once while a third commits: each read sees a whole commit, never half of one.
TEST_F(CallerReads, FromTwoThreadsAtOnceSeeWholeCommits)
{
    const auto pair = [&](int n) {
        auto batch = m_docs->batch();
        batch.set(m_docs->doc(kLog + QStringLiteral("/r00")), RecordMap{{"n", n}});
        batch.set(m_docs->doc(kLog + QStringLiteral("/r19")), RecordMap{{"n", n}});
        return batch.commit();
    };
    qvtest::await(pair(0));
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    const auto reader = [&] {
        while (writing || reads < 400) {
            qv::Error error;
            const QuerySnapshot s = block(log().get(), &error);
            if (!error.code.isEmpty() || s.docs.size() != 20
                || !(s.docs.first().data.value("n") == s.docs.last().data.value("n")))
                ++torn;
            ++reads;
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    for (int n = 1; n <= 60; ++n)
        qvtest::await(pair(n));
    writing = false;
    a.join();
    b.join();
    EXPECT_EQ(torn, 0);
    const QuerySnapshot last = qvtest::await(log().get());
    EXPECT_EQ(last.docs.first().data.value("n"), Value(60));
}

// A paged read is made page after page on the store's thread: on the calling thread each page would
// start the next there and then, and a scan of any length would hold up the caller.
TEST_F(CallerReads, PagedReadsAreMadeOnTheStoresThread)
{
    BusyStoreThread busy(*m_store);
    QStringList ids;
    const auto read = log().readPages(3, [&](const QuerySnapshot &page) { ids << idsOf(page); });
    EXPECT_FALSE(read.isFinished());
    EXPECT_TRUE(ids.isEmpty());
    busy.release();
    EXPECT_EQ(qvtest::await(read), 20);
    EXPECT_EQ(ids, idsOf(qvtest::await(log().get())));
}

// A paged reading meets each row once: its pages hand out their rows decoded and keep none of them,
// where a query keeps its rows for the next read of them. Rows kept already still serve a page.
TEST_F(CallerReads, PagedReadsKeepNoneOfTheRowsTheyDecode)
{
    qvtest::await(m_store->forgetDecoded());
    QList<DocumentSnapshot> paged;
    EXPECT_EQ(qvtest::await(log().readPages(3, [&](const QuerySnapshot &page) { paged += page.docs; })), 20);
    EXPECT_EQ(qvtest::await(m_store->decodedHeld()), 0);

    const QuerySnapshot all = qvtest::await(log().get());
    EXPECT_EQ(qvtest::await(m_store->decodedHeld()), 20);
    ASSERT_EQ(paged.size(), all.docs.size());
    for (qsizetype i = 0; i < paged.size(); ++i) {
        EXPECT_EQ(paged.at(i).id, all.docs.at(i).id);
        EXPECT_EQ(paged.at(i).data, all.docs.at(i).data);
    }
    QList<DocumentSnapshot> again;
    EXPECT_EQ(qvtest::await(log().readPages(7, [&](const QuerySnapshot &page) { again += page.docs; })), 20);
    EXPECT_EQ(qvtest::await(m_store->decodedHeld()), 20);
    ASSERT_EQ(again.size(), all.docs.size());
    for (qsizetype i = 0; i < again.size(); ++i)
        EXPECT_EQ(again.at(i).data, all.docs.at(i).data);
}

// A read that runs past its time on the calling thread is given up there and made on the store's
// thread, with the same answer; with no time at all, every read is the store's thread's.
TEST_F(CallerReads, PastTheirTimeAreMadeOnTheStoresThread)
{
    auto batch = m_docs->batch();
    for (int i = 0; i < 3000; ++i)
        batch.set(m_docs->doc(QStringLiteral("customerData/c1/bulk/b%1").arg(i, 4, 10, QLatin1Char('0'))),
                  RecordMap{{"DT", i}, {"text", QString(200, QLatin1Char('a' + i % 26))}});
    qvtest::await(batch.commit());
    const qv::cloud::Query bulk = m_docs->collection(QStringLiteral("customerData/c1/bulk")).orderBy(QStringLiteral("DT"));
    struct Case
    {
        qint64 microseconds;
        qv::cloud::Query query;
        bool onCaller;
        int rows;
    };
    for (const Case &c : {Case{1, bulk, false, 3000}, Case{0, log(), false, 20}, Case{60000000, bulk, true, 3000}}) {
        SCOPED_TRACE(c.microseconds);
        const CallerReadTime time(c.microseconds);
        qvtest::await(c.query.get());
        BusyStoreThread busy(*m_store);
        const auto read = c.query.get();
        EXPECT_EQ(read.isFinished(), c.onCaller);
        busy.release();
        const QuerySnapshot s = qvtest::await(read);
        ASSERT_EQ(s.docs.size(), c.rows);
        EXPECT_EQ(s.docs.last().data.value("DT"), Value(c.rows == 3000 ? 2999 : 1700000019));
    }
}

// A query that outgrew the calling thread's time goes to the store's thread at once the next times,
// losing no time on the calling thread first (the identity the read is judged by is asked for on
// the thread that reads); after a few, or once the time allowed grows, it is tried there again.
TEST_F(CallerReads, AQueryThatOutgrewItsTimeIsTheStoresThreadsAtOnce)
{
    auto batch = m_docs->batch();
    for (int i = 0; i < 3000; ++i)
        batch.set(m_docs->doc(QStringLiteral("customerData/c1/bulk/b%1").arg(i, 4, 10, QLatin1Char('0'))),
                  RecordMap{{"DT", i}, {"text", QString(200, QLatin1Char('x'))}});
    qvtest::await(batch.commit());
    write(QStringLiteral("usr/u1"), Value(RecordMap{{"bid", "c1"}, {"type", 0}}));
    QMutex mutex;
    QList<QThread *> askedOn;
    auto user = m_store->documentDatabase([&] {
        QMutexLocker lock(&mutex);
        askedOn << QThread::currentThread();
        return Identity::user(QStringLiteral("u1"), QString());
    });
    const auto onThisThread = [&] {
        QMutexLocker lock(&mutex);
        const bool here = askedOn.contains(QThread::currentThread());
        askedOn.clear();
        return here;
    };
    const qv::cloud::Query bulk = user->collection(QStringLiteral("customerData/c1/bulk")).orderBy(QStringLiteral("DT"));
    {
        const CallerReadTime time(1);
        EXPECT_EQ(qvtest::await(bulk.get()).docs.size(), 3000);
        EXPECT_TRUE(onThisThread());
        EXPECT_EQ(qvtest::await(bulk.get()).docs.size(), 3000);
        EXPECT_FALSE(onThisThread());
        int tries = 1;
        for (; tries < 50; ++tries) {
            EXPECT_EQ(qvtest::await(bulk.get()).docs.size(), 3000);
            if (onThisThread())
                break;
        }
        EXPECT_GT(tries, 1);
        EXPECT_LT(tries, 50);
        // Another query is tried on the calling thread still.
        qvtest::await(user->collection(kLog).get());
        EXPECT_TRUE(onThisThread());
    }
    const CallerReadTime time(60000000);
    const auto read = bulk.get();
    EXPECT_TRUE(read.isFinished());
    EXPECT_TRUE(onThisThread());
    EXPECT_EQ(qvtest::await(read).docs.size(), 3000);
}

} // namespace
