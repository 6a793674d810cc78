// The embedded store's record of write ids: a recorded write drops ids out of time, a few at a
// time, and every kCapCheckEvery-th id recorded trims its account to kMaxPerAccount.

#include "cloud/store_fixture.h"

#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/embedded/write_id_store.h>
#include <qv/cloud/write_ids.h>

namespace writeids = qv::cloud::writeids;
namespace writeidstore = qv::cloud::embedded::writeidstore;
using qv::cloud::embedded::SqliteDb;
using qv::cloud::embedded::StoreContext;

namespace {

constexpr qint64 kNow = 1'800'000'000'000;

struct Recording
{
    const char *name;
    // Ids already there: of the account "u", those before `oldBefore` out of time.
    qint64 before;
    qint64 oldBefore;
    // The account's ids once one more is recorded.
    qint64 after;
};

class WriteIdStore : public StoreTest, public ::testing::WithParamInterface<Recording>
{
};

TEST_P(WriteIdStore, ARecordDropsIdsOutOfTimeAndTrimsItsAccountOnItsTurn)
{
    const Recording r = GetParam();
    const qint64 left = qvtest::await(m_store->run<qint64>([r](StoreContext &c) {
        SqliteDb &db = c.db();
        db.transaction([&] {
            db.prepare(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                                      "INSERT INTO write_ids(id, uid, wid, kind, at_ms) "
                                      "SELECT i, 'u', 'w' || i, 1, CASE WHEN i < ?2 THEN ?3 ELSE ?4 END FROM n"))
                .bind(1, r.before)
                .bind(2, r.oldBefore)
                .bind(3, kNow - writeids::kKeepMs - 1)
                .bind(4, kNow - 1000)
                .exec();
            writeidstore::record(db, QStringLiteral("u"), QStringLiteral("new"), writeids::Kind::DocumentCommit,
                                 QString(), kNow);
        });
        auto st = db.prepare(QStringLiteral("SELECT count(*) FROM write_ids WHERE uid = 'u'"));
        return st.step() ? st.intAt(0) : qint64(-1);
    }));
    EXPECT_EQ(left, r.after);
}

// The id recorded is one past those there: a multiple of kCapCheckEvery trims the account.
constexpr qint64 kOnTheCapTurn = (writeids::kMaxPerAccount / writeids::kCapCheckEvery + 1) * writeids::kCapCheckEvery - 1;
static_assert(kOnTheCapTurn > writeids::kMaxPerAccount);

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteIdStore,
    ::testing::Values(Recording{"none_out_of_time", 10, 1, 11},
                      Recording{"a_few_out_of_time", 10, 4, 8},
                      Recording{"more_out_of_time_than_one_record_drops", 200, 101, 200 + 1 - 64},
                      Recording{"past_the_bound_off_its_turn", kOnTheCapTurn - 1, 1, kOnTheCapTurn},
                      Recording{"past_the_bound_on_its_turn", kOnTheCapTurn, 1, writeids::kMaxPerAccount}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
