/*
 * Tests savePref, which copies the signed-in account's context and the customer's thresholds into
 * the preference store. Customer records are written once per suite into a shared test store,
 * signInAs adds or rewrites an account and signs it in, and each test begins with empty
 * preferences. The checks cover the written keys and their order, the defaults for missing
 * thresholds, and what remains after a failure.
 */
#include "functions/user_preferences.h"

#include "test_read_win_store.h"

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// The order counts: it is compared with the order in which savePref writes the keys.
const QStringList kContextKeys{"bid", "type", "usrGp", "efFormat", "maintPrevFormat", "gestHoriFormat"};

class SavePref : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto &s = readtest::store();
        // Has no thresholds, so an account of c1 gets the three default pairs.
        s.set(QStringLiteral("customer/c1/info"), RecordMap{{"regTrab", RecordMap{{"monday", "07:00-17:00"}}}});
        // Leaves out maintPrevFormat, so one pair must come from the defaults while the other two
        // are the customer's.
        s.set(QStringLiteral("customer/c3/info"), RecordMap{{"efFormat", ValueList{85, 40}}, {"gestHoriFormat", ValueList{2, 9}}});
        s.set(QStringLiteral("customer/c4/info"), RecordMap{{"efFormat", ValueList{80, 50}}, {"maintPrevFormat", "10,5"}});
        // Would fail on its thresholds if it were ever read.
        s.set(QStringLiteral("customer/c5/info"), RecordMap{{"efFormat", 7}});
    }

    // The instance is shared by the whole process, so keys from an earlier test would otherwise
    // still be there.
    void SetUp() override { UserPreferences::instance().clear(); }

    // An account is created once per uid. When the uid comes up again, only its entry under "usr/"
    // is rewritten, and the e-mail kept from the first time is used to sign in.
    void signInAs(const QString &uid, const RecordMap &entry)
    {
        auto &s = readtest::store();
        if (!s_emails.contains(uid))
            s_emails.insert(uid, s.addAccount(uid, entry));
        else
            s.set(QStringLiteral("usr/") + uid, entry);
        s.signIn(s_emails.value(uid));
    }

    // Lists the keys in the order of kContextKeys, not in the order of the store, so it shows
    // presence and says nothing about write order.
    static QStringList contextKeysPresent()
    {
        QStringList present;
        for (const QString &k : kContextKeys) {
            if (UserPreferences::instance().containsKey(k))
                present << k;
        }
        return present;
    }

    // Static because a new fixture object is made for each test, while the accounts stay in the
    // shared store.
    static inline QHash<QString, QString> s_emails;
};

TEST_F(SavePref, FillsTheSixKeysInOrderWithDefaultThresholds)
{
    // These two keys are written first, so mid(2) below skips exactly them.
    UserPreferences::instance().setInt(QStringLiteral("evDisp"), 2);
    UserPreferences::instance().setInt(QStringLiteral("Equipamentos_index"), 4);
    signInAs(QStringLiteral("uid-c1"), readtest::account("c1", 1, "3"));

    qvtest::await(savePref());

    auto &prefs = UserPreferences::instance();
    // Written after the keys already there, in the order bid, type, usrGp and the three pairs.
    EXPECT_EQ(prefs.keys().mid(2), kContextKeys);
    EXPECT_EQ(prefs.value(QStringLiteral("bid")), Value("c1"));
    EXPECT_EQ(prefs.value(QStringLiteral("type")), Value(1));
    EXPECT_EQ(prefs.value(QStringLiteral("usrGp")), Value("3"));
    // The compact JSON encoding, without blanks.
    EXPECT_EQ(prefs.value(QStringLiteral("efFormat")), Value("[70,60]"));
    EXPECT_EQ(prefs.value(QStringLiteral("maintPrevFormat")), Value("[10,5]"));
    EXPECT_EQ(prefs.value(QStringLiteral("gestHoriFormat")), Value("[3,8]"));
    // Keys savePref does not own are left alone.
    EXPECT_EQ(prefs.value(QStringLiteral("evDisp")), Value(2));
    EXPECT_EQ(prefs.value(QStringLiteral("Equipamentos_index")), Value(4));
    EXPECT_EQ(prefCustomerKey(), QStringLiteral("c1"));
}

TEST_F(SavePref, CustomerThresholdsReplaceTheDefaults)
{
    signInAs(QStringLiteral("uid-c3"), readtest::account("c3", 0, "1"));
    qvtest::await(savePref());
    EXPECT_EQ(qvtest::await(loadEfFormat()), (ValueList{85, 40}));
    // c3 has no pair of its own here, so the default fills the gap without affecting the other
    // two.
    EXPECT_EQ(qvtest::await(loadMaintPrevFormat()), (ValueList{10, 5}));
    EXPECT_EQ(qvtest::await(loadGestHoriFormat()), (ValueList{2, 9}));

    // A second sign-in of another customer overwrites the context.
    signInAs(QStringLiteral("uid-c1"), readtest::account("c1", 1, "3"));
    qvtest::await(savePref());
    // c1 has no thresholds, so the defaults must be written over the 85 and 40 of c3; leaving the
    // key untouched would keep the wrong customer's pair.
    EXPECT_EQ(qvtest::await(loadEfFormat()), (ValueList{70, 60}));
    EXPECT_EQ(prefCustomerKey(), QStringLiteral("c1"));
}

struct FailureCase
{
    const char *name;
    const char *uid;
    RecordMap entry;
    const char *code;
};

class SavePrefFailure : public SavePref, public ::testing::WithParamInterface<FailureCase>
{
};

// A failure leaves no context behind: neither the new account's first fields nor an older
// context that a later read could take for the signed-in user's.
TEST_P(SavePrefFailure, LeavesNoContextBehind)
{
    // Plants an older context, so the test can tell removed keys from keys that were never
    // written.
    auto &prefs = UserPreferences::instance();
    prefs.setString(QStringLiteral("bid"), QStringLiteral("old-customer"));
    prefs.setInt(QStringLiteral("type"), 0);
    prefs.setString(QStringLiteral("usrGp"), QStringLiteral("9"));
    prefs.setString(QStringLiteral("efFormat"), QStringLiteral("[1,2]"));
    signInAs(QString::fromUtf8(GetParam().uid), GetParam().entry);

    const qv::Error error = qvtest::awaitError(savePref());
    EXPECT_EQ(error.code, QString::fromUtf8(GetParam().code));
    EXPECT_FALSE(error.message.isEmpty());
    // The three identity keys are gone, while the old efFormat stays with its old value. In the c4
    // case the customer's efFormat is a valid pair and maintPrevFormat is the broken one, so the
    // valid pair must not reach the store either.
    EXPECT_EQ(contextKeysPresent(), QStringList{"efFormat"});
    EXPECT_EQ(prefs.value(QStringLiteral("efFormat")), Value("[1,2]"));
    EXPECT_EQ(prefCustomerKey(), QStringLiteral("0"));
}

// The first five cases fail on the account entry: a missing field, a type given as text, a bid
// containing a slash, or an empty entry. The last one gets past the account and fails on the
// customer's thresholds.
INSTANTIATE_TEST_SUITE_P(
    Accounts, SavePrefFailure,
    ::testing::Values(
        // Stops at the account entry: the customer c5, whose info is broken, is never read.
        FailureCase{"MissingUsrGp", "uid-nogp", readtest::account("c5", 1, Value()), "invalid-account"},
        FailureCase{"TypeAsText", "uid-texttype", readtest::account("c1", "1", "3"), "invalid-account"},
        FailureCase{"MissingBid", "uid-nobid", readtest::account(Value(), 1, "3"), "invalid-account"},
        FailureCase{"BidThatIsAPath", "uid-pathbid", readtest::account("c1/info", 1, "3"), "invalid-account"},
        FailureCase{"NoAccountEntry", "uid-noentry", RecordMap{}, "invalid-account"},
        FailureCase{"ThresholdThatIsNoList", "uid-c4", readtest::account("c4", 1, "3"), "type-error"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(SavePref, FailsWithoutASignedInUser)
{
    signInAs(QStringLiteral("uid-c1"), readtest::account("c1", 1, "3"));
    qvtest::await(readtest::store().windows->auth()->signOut());
    // A bid left from an earlier session must be removed as well, so the key falls back to "0".
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c1"));
    EXPECT_EQ(qvtest::awaitError(savePref()).code, QStringLiteral("no-current-user"));
    EXPECT_EQ(prefCustomerKey(), QStringLiteral("0"));
}

TEST_F(SavePref, TheContextReachesTheFile)
{
    signInAs(QStringLiteral("uid-c3"), readtest::account("c3", 0, "1"));
    qvtest::await(savePref());
    const QString path = UserPreferences::instance().path();
    UserPreferences::openAt(path); // a restart
    EXPECT_EQ(contextKeysPresent(), kContextKeys);
    // The pair differs from the default of 3 and 8, so it must have been read from the file.
    EXPECT_EQ(qvtest::await(loadGestHoriFormat()), (ValueList{2, 9}));
}

} // namespace
