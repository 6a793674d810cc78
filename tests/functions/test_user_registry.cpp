// The user registry's link, sector options and writes: the invitation link's keys and encoding,
// pending requests against edits of confirmed users, and the removal requests.

#include "cloud/auth_fixture.h"

#include "functions/auth_windows.h"
#include "functions/settingFunctions/fun_setting_adm_user.h"
#include "functions/user_preferences.h"

#include <qv/cloud/embedded/provisioning.h>
#include <qv/json.h>

#include <QDir>
#include <QFile>

#include <QUrl>
#include <QUrlQuery>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Compares what the registry's functions build, and what the store holds after a write, with exact
// expected values. The link, sector and update builders are called without a store. The store
// tests stack their fixtures: UserWrites signs in, Invitations saves a request and mails its link,
// and ForgedInvitation feeds in altered links. The request's key ties these steps together: saving
// returns it, the link carries it as userTemp, and acceptance needs it to find the request.
QString json(const Value &v)
{
    return QString::fromUtf8(qv::toJson(v));
}

// The braces fill InvitationValues by position, so the values must follow its field order.
// Customer, type and request key are fixed here.
InvitationValues invitation(const QString &email, const QString &name, const QString &sector)
{
    return InvitationValues{email, name, QStringLiteral("b1"), 0, QStringLiteral("-Nk3xYz"), sector};
}

TEST(ConfirmationLink, KeepsItsKeysInOrderOnTheConfirmationPage)
{
    const QString link = confirmationLink(QStringLiteral("auth.example.com"),
                                          invitation("ana@example.com", "Ana", "2;Obras"));
    EXPECT_EQ(link, "https://auth.example.com/auth-confirmar.html?email=ana%40example.com&name=Ana&bid=b1&userType=0"
                    "&userTemp=-Nk3xYz&usrGp=2%3BObras");
}

// One row of the link test. name ends the test's name, so it must be unique and keep to letters,
// digits and underscores. encodedName is a literal, so the encoder is not checked against itself.
struct EncodingCase
{
    const char *name;
    QString email;
    QString userName;
    QString sector;
    const char *encodedName;
};

class LinkEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(LinkEncoding, EveryValueComesBackWholeInItsOwnKey)
{
    const EncodingCase &c = GetParam();
    const QString link = confirmationLink(QStringLiteral("auth.example.com"), invitation(c.email, c.userName, c.sector));
    // The neighbouring keys enclose the value on both sides, so a name that is only partly
    // encoded, or cut short, cannot match.
    EXPECT_TRUE(link.contains(QStringLiteral("&name=") + QLatin1String(c.encodedName) + QStringLiteral("&bid=")))
        << link.toStdString();
    // StrictMode rejects a badly encoded address that the default tolerant mode would repair and
    // let through.
    const QUrl url(link, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    const QUrlQuery query(url);
    // A delimiter left raw in a value would show up here as an extra key: the sector 3;A&B=C would
    // end at 3;A and add a key B with the value C.
    QStringList keys;
    for (const auto &item : query.queryItems())
        keys << item.first;
    EXPECT_EQ(keys, (QStringList{"email", "name", "bid", "userType", "userTemp", "usrGp"}));
    EXPECT_EQ(query.queryItemValue("email", QUrl::FullyDecoded), c.email);
    EXPECT_EQ(query.queryItemValue("name", QUrl::FullyDecoded), c.userName);
    EXPECT_EQ(query.queryItemValue("usrGp", QUrl::FullyDecoded), c.sector);
    EXPECT_EQ(query.queryItemValue("bid", QUrl::FullyDecoded), "b1");
}

// Accents are encoded as UTF-8 bytes, so ã gives %C3%A3 and ç gives %C3%A7. A blank must give %20,
// not a plus sign, and the marks - . _ ~ stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkEncoding,
    ::testing::Values(EncodingCase{"plain", "ana@example.com", "Ana", "0;Obras", "Ana"},
                      EncodingCase{"blanksAndAccents", "joao@example.com", "João da Conceição", "1;Manutenção",
                                   "Jo%C3%A3o%20da%20Concei%C3%A7%C3%A3o"},
                      EncodingCase{"ampersandAndPlus", "ana+obras@example.com", "Lima & Filhos", "3;A&B=C",
                                   "Lima%20%26%20Filhos"},
                      EncodingCase{"unreservedStay", "x@example.com", "a-b.c_d~e", "0;Nenhuma opção disponível",
                                   "a-b.c_d~e"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UserSectorOptions, IdsAreThePlacesInTheNameSortedListOfAllSectors)
{
    const ValueList sectors{RecordMap{{"name", "Oficina"}, {"active", true}},
                            RecordMap{{"name", "Almoxarifado"}, {"active", false}},
                            Value(),
                            RecordMap{{"name", "obras"}, {"active", true}},
                            RecordMap{{"name", "Campo"}, {"active", true}}};
    // Places are counted before the inactive sectors are left out: Almoxarifado is not offered but
    // keeps place 0, so Campo has id 1. The null entry takes no place; counted as an empty name it
    // would sort first and shift the ids to 2, 3, 4.
    const auto [ids, names] = userSectorOptions(sectors);
    // Upper case sorts before lower case: Almoxarifado, Campo, Oficina, obras.
    EXPECT_EQ(json(Value(ids)), "[1,2,3]");
    EXPECT_EQ(names, (QStringList{"Campo", "Oficina", "obras"}));

    const auto none = userSectorOptions({});
    EXPECT_TRUE(none.first.isEmpty());
    // A record without a name still counts as an option with an empty text, unlike the null entry
    // above, which is dropped.
    const auto unnamed = userSectorOptions(ValueList{RecordMap{{"active", true}}});
    EXPECT_EQ(unnamed.second, QStringList{QString()});
}

TEST(UserUpdate, APendingUserIsAnInvitationRequestOnly)
{
    const RecordMap form{{"Nome", "Bia"}, {"E-mail", "bia@example.com"}, {"Perfil", 1}, {"Setor", "2;Obras"},
                         {"dataID", ""}};
    // The p1 in the paths comes from the second argument; the form's dataID is empty here.
    const RecordMap update = settingAdmUserUpdate("b1", "p1", form, kUserPending);
    EXPECT_EQ(update.keys(), (QStringList{"customer/b1/newUserSet/p1/active", "customer/b1/newUserSet/p1/email",
                                          "customer/b1/newUserSet/p1/status", "customer/b1/newUserSet/p1/name",
                                          "customer/b1/newUserSet/p1/type", "customer/b1/newUserSet/p1/usrGp"}));
    EXPECT_EQ(json(Value(update)),
              R"({"customer/b1/newUserSet/p1/active":true,"customer/b1/newUserSet/p1/email":"bia@example.com",)"
              R"("customer/b1/newUserSet/p1/status":0,"customer/b1/newUserSet/p1/name":"Bia",)"
              R"("customer/b1/newUserSet/p1/type":1,"customer/b1/newUserSet/p1/usrGp":"2;Obras"})");
}

// Name and sector each go to the user's record and to a mirror, userName or userGp. Both copies
// travel in one update, so they change together.
TEST(UserUpdate, AConfirmedUserGetsNameTypeAndSectorWithMirrorsNeverTheEmail)
{
    const RecordMap form{{"Nome", "Ana Lima"}, {"E-mail", "outra@example.com"}, {"Perfil", 0}, {"Setor", "1;Campo"},
                         {"dataID", "u1"}};
    const RecordMap update = settingAdmUserUpdate("b1", "u1", form, kUserConfirmed);
    // Comparing the whole map, not single paths, is what shows that the form's different address
    // was left out.
    EXPECT_EQ(json(Value(update)),
              R"({"customer/b1/user/u1/name":"Ana Lima","customer/b1/userName/u1/name":"Ana Lima",)"
              R"("customer/b1/user/u1/type":0,"customer/b1/user/u1/usrGp":"1;Campo",)"
              R"("customer/b1/userGp/u1/usrGp":"1;Campo"})");
}

TEST(UserDelete, AConfirmedUserIsCopiedAnyOtherGetsFalse)
{
    const RecordMap record{{"name", "Ana"}, {"email", "ana@example.com"}, {"status", 1}};
    EXPECT_EQ(json(Value(settingAdmUserDeleteUpdate("b1", "u1", kUserConfirmed, record))),
              R"({"customer/b1/delUser/u1":{"name":"Ana","email":"ana@example.com","status":1}})");
    // The same record is passed again but does not reach the result: a pending status changes both
    // the node and the value.
    EXPECT_EQ(json(Value(settingAdmUserDeleteUpdate("b1", "p1", kUserPending, record))),
              R"({"customer/b1/delNewUser/p1":false})");
}

class UserWrites : public CloudAppsTest
{
protected:
    // The base goes first because m_dir is inherited from it. Each step is awaited, so a test body
    // starts with the user already signed in.
    void SetUp() override
    {
        CloudAppsTest::SetUp();
        UserPreferences::openAt(m_dir.filePath(QStringLiteral("prefs.json")));
        qvtest::await(signInWithEmail(kEmail, kPassword));
        qvtest::await(savePref());
    }
    void TearDown() override
    {
        UserPreferences::instance().clear();
        CloudAppsTest::TearDown();
    }
};

TEST_F(UserWrites, ANewUserIsRequestedUnderANewPushKeyAndAnEditUnderItsKey)
{
    const RecordMap form{{"Nome", "Bia"}, {"E-mail", "bia@example.com"}, {"Perfil", 1}, {"Setor", "0;Obras"},
                         {"dataID", ""}};
    // An empty dataID asks for a new request. The outcome returns the generated key, and its
    // invite flag tells the caller that a mail is due.
    const UserSaveOutcome added = qvtest::await(settingAdmUserSave("b1", form, kUserPending));
    EXPECT_TRUE(added.invite);
    EXPECT_EQ(added.id.size(), 20);
    // The stored record reads back with its keys in alphabetical order, unlike the update map,
    // which keeps the order of insertion.
    EXPECT_EQ(json(adminRead("customer/b1/newUserSet/" + added.id)),
              R"({"active":true,"email":"bia@example.com","name":"Bia","status":0,"type":1,"usrGp":"0;Obras"})");
    EXPECT_TRUE(adminRead("customer/b1/user/" + added.id).isNull());

    // The second save carries the first one's key as dataID. Getting that key back shows an edit
    // in place and not a second request.
    RecordMap again = form;
    again.insert("dataID", added.id);
    again.insert("Nome", "Bia Souza");
    EXPECT_EQ(qvtest::await(settingAdmUserSave("b1", again, kUserPending)).id, added.id);
    EXPECT_EQ(adminRead("customer/b1/newUserSet/" + added.id + "/name").toString(), "Bia Souza");
}

TEST_F(UserWrites, AConfirmedEditKeepsTheStoredEmailAndSendsNothing)
{
    const RecordMap form{{"Nome", "Ana Lima"}, {"E-mail", "trocado@example.com"}, {"Perfil", 0}, {"Setor", "1;Campo"},
                         {"dataID", m_uid}};
    const UserSaveOutcome saved = qvtest::await(settingAdmUserSave("b1", form, kUserConfirmed));
    EXPECT_FALSE(saved.invite);
    EXPECT_EQ(adminRead("customer/b1/user/" + m_uid + "/email").toString(), kEmail);
    EXPECT_EQ(adminRead("customer/b1/user/" + m_uid + "/name").toString(), "Ana Lima");
    EXPECT_EQ(adminRead("customer/b1/userGp/" + m_uid + "/usrGp").toString(), "1;Campo");
    EXPECT_TRUE(adminRead("customer/b1/newUserSet").isNull());
}

TEST_F(UserWrites, RemovalRequestsAreConsumedByTheStore)
{
    namespace provisioning = qv::cloud::embedded::provisioning;
    // A second user is needed because the signed-in one cannot be removed, as the refusal further
    // down shows.
    const QString rui = qvtest::await(provisioning::createUser(
        *m_store, {"rui@example.com", kPassword, QStringLiteral("b1"), QStringLiteral("Rui"), 1, QStringLiteral("0;Obras")}));
    qvtest::await(settingAdmUserDeleteRequest("b1", rui, kUserConfirmed));
    // By the time the request completes the store has acted on it: the user is made inactive, not
    // erased, and the request node is empty again.
    EXPECT_EQ(adminRead("customer/b1/user/" + rui + "/active"), Value(false));
    EXPECT_TRUE(adminRead("customer/b1/delUser").isNull());

    // The signed-in administrator's own removal is refused; her record stays as it was.
    const Value before = adminRead("customer/b1/user/" + m_uid);
    EXPECT_EQ(qvtest::awaitError(settingAdmUserDeleteRequest("b1", m_uid, kUserConfirmed)).code, "failed-precondition");
    EXPECT_EQ(json(adminRead("customer/b1/user/" + m_uid)), json(before));

    // A pending user's removal withdraws the invitation; a key with no invitation is refused.
    const RecordMap form{{"Nome", "Bia"}, {"E-mail", "bia@example.com"}, {"Perfil", 1}, {"Setor", "0;Obras"},
                         {"dataID", ""}};
    const QString invited = qvtest::await(settingAdmUserSave("b1", form, kUserPending)).id;
    qvtest::await(settingAdmUserDeleteRequest("b1", invited, kUserPending));
    // The request is held under both newUserSet and newUser, and the withdrawal has to switch off
    // both copies.
    EXPECT_EQ(adminRead("customer/b1/newUserSet/" + invited + "/active"), Value(false));
    EXPECT_EQ(adminRead("customer/b1/newUser/" + invited + "/active"), Value(false));
    EXPECT_EQ(qvtest::awaitError(settingAdmUserDeleteRequest("b1", "p1", kUserPending)).code, "permission-denied");
    // A key that would reach another node is refused before anything is written.
    qvtest::awaitError(settingAdmUserDeleteRequest("b1", "p1/../x", kUserPending));
    // This covers the pending removals above together: the accepted one was consumed, and the
    // refused ones left nothing behind.
    EXPECT_TRUE(adminRead("customer/b1/delNewUser").isNull());
}

// The link of the newest mail in the outbox (its X-Link header), and its recipient.
std::pair<QString, QString> newestMail(const QString &outbox)
{
    // Newest means last by file name, so the outbox must name its files in sending order. With no
    // mail, or one that cannot be opened, both strings come back empty.
    const QStringList mails = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    if (mails.isEmpty())
        return {};
    QFile file(QDir(outbox).filePath(mails.last()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString link;
    QString to;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("X-Link: ")))
            link = line.mid(8);
        else if (line.startsWith(QLatin1String("To: ")))
            to = line.mid(4);
    }
    return {link, to};
}

// The mailed link carries the whole address of the confirmation page in continueUrl. Decoding that
// value takes off one layer: %2526 becomes %26, so an ampersand inside a name is still encoded
// when the inner query is split into keys.
QUrlQuery confirmationQuery(const QString &actionLink)
{
    const QString next = QUrlQuery(QUrl(actionLink)).queryItemValue("continueUrl", QUrl::FullyDecoded);
    return QUrlQuery(QUrl(next));
}

// The invitation link with some of its confirmation page's values replaced.
QString forged(const QString &actionLink, const QList<std::pair<QString, QString>> &values)
{
    QUrl action(actionLink);
    QUrlQuery actionQuery(action);
    QUrl page(actionQuery.queryItemValue("continueUrl", QUrl::FullyDecoded));
    QUrlQuery query(page);
    // The old item is removed first because addQueryItem appends and would leave two items with
    // the same key.
    for (const auto &[key, value] : values) {
        query.removeAllQueryItems(key);
        query.addQueryItem(key, value);
    }
    page.setQuery(query);
    actionQuery.removeAllQueryItems("continueUrl");
    // The page address is encoded again as a whole, so that its own & and = cannot split the outer
    // query; a %26 inside it becomes %2526.
    actionQuery.addQueryItem("continueUrl", QString::fromLatin1(QUrl::toPercentEncoding(page.toString(QUrl::FullyEncoded))));
    action.setQuery(actionQuery.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return action.toString(QUrl::FullyEncoded);
}

class Invitations : public UserWrites
{
protected:
    // Saves a new user as the registry does and sends its invitation; returns the request's key.
    QString invite(const QString &email, const QString &name, qint64 type, const QString &sector)
    {
        const RecordMap form{{"Nome", name}, {"E-mail", email}, {"Perfil", type}, {"Setor", sector}, {"dataID", ""}};
        const UserSaveOutcome saved = qvtest::await(settingAdmUserSave("b1", form, kUserPending));
        QList<QString> results;
        // The result of sending arrives through this hook, so a recorder takes the place of the
        // dialog for the test.
        setSendConfResultDialog([&](QWidget *, const QString &result) { results << result; });
        qvtest::await(sendConfWin(nullptr, confirmationLink(QStringLiteral("auth.example.com"),
                                                            invitationOf("b1", saved.id, form)),
                                  email));
        // The recorder refers to the local results list, so the hook must be cleared before this
        // method returns and the list is gone.
        setSendConfResultDialog({});
        EXPECT_EQ(results, QList<QString>{QStringLiteral("sucess")});
        return saved.id;
    }
};

TEST_F(Invitations, TheOutboxMailCarriesTheLinkAndAcceptingItMakesTheRequestedUser)
{
    const QString key = invite("bia@example.com", "Bia & Cia", 1, "0;Manutenção");
    const auto [link, to] = newestMail(outbox());
    EXPECT_EQ(to, "bia@example.com");
    const QUrlQuery page = confirmationQuery(link);
    EXPECT_EQ(page.queryItemValue("userTemp"), key);
    EXPECT_EQ(page.queryItemValue("name", QUrl::FullyDecoded), "Bia & Cia");
    EXPECT_EQ(page.queryItemValue("usrGp", QUrl::FullyDecoded), "0;Manutenção");

    namespace provisioning = qv::cloud::embedded::provisioning;
    const provisioning::AcceptedInvitation accepted =
        qvtest::await(provisioning::acceptInvitation(*m_store, link, QStringLiteral("senha-da-bia")));
    // Acceptance writes the account in two places: a short record under usr, and the full one
    // under the customer, where status is 1 instead of the request's 0.
    EXPECT_EQ(json(adminRead("usr/" + accepted.uid)), R"({"bid":"b1","type":1,"usrGp":"0;Manutenção"})");
    EXPECT_EQ(json(adminRead("customer/b1/user/" + accepted.uid)),
              R"({"active":true,"email":"bia@example.com","name":"Bia & Cia","status":1,"type":1,)"
              R"("usrGp":"0;Manutenção"})");
    EXPECT_FALSE(adminRead("customer/b1/newUserSet/" + key + "/active").toBool());
    // Accepted once: the same link makes nobody else.
    EXPECT_TRUE(qvtest::awaitError(provisioning::acceptInvitation(*m_store, link, QStringLiteral("outra-senha")))
                    .message.contains("already been accepted"));

    // The administrator signs out first, so the uid checked below can only come from the new
    // user's sign-in. An empty optional means that the sign-in succeeded.
    qvtest::await(signOutWin());
    EXPECT_FALSE(qvtest::await(signInWithEmail("bia@example.com", "senha-da-bia")).has_value());
    EXPECT_EQ(getCurrentUIDWin(), accepted.uid);
}

struct ForgeCase
{
    const char *name;
    QList<std::pair<QString, QString>> values;
};

// WithParamInterface adds the parameter alone; TestWithParam would bring a second ::testing::Test
// base beside the one Invitations already has.
class ForgedInvitation : public Invitations, public ::testing::WithParamInterface<ForgeCase>
{
};

TEST_P(ForgedInvitation, TheAccountTakesTheStoredRequestsValues)
{
    namespace provisioning = qv::cloud::embedded::provisioning;
    // b2 must exist, so that keeping the account out of it is due to the stored request and not to
    // a missing customer.
    qvtest::await(provisioning::createCustomer(*m_store, QStringLiteral("b2")));
    invite("caio@example.com", "Caio", 1, "1;Campo");
    const QString link = forged(newestMail(outbox()).first, GetParam().values);
    ASSERT_NE(link, newestMail(outbox()).first);
    const provisioning::AcceptedInvitation accepted =
        qvtest::await(provisioning::acceptInvitation(*m_store, link, QStringLiteral("senha-do-caio")));
    // The altered link is accepted, but its values are not used: with bid=b2 and userType=0 in the
    // address, the account still lands in b1 with type 1.
    EXPECT_EQ(accepted.customer, "b1");
    EXPECT_EQ(json(adminRead("usr/" + accepted.uid)), R"({"bid":"b1","type":1,"usrGp":"1;Campo"})");
    EXPECT_TRUE(adminRead("customer/b2/user").isNull());
}

// No row changes email or userTemp. Those must agree with the stored request, and altering them
// ends in a refusal, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedInvitation,
    ::testing::Values(ForgeCase{"otherCustomer", {{"bid", "b2"}}},
                      ForgeCase{"administrativeType", {{"userType", "0"}}},
                      ForgeCase{"otherSector", {{"usrGp", "9;Diretoria"}, {"name", "Chefe"}}},
                      ForgeCase{"all", {{"bid", "b2"}, {"userType", "0"}, {"usrGp", "9;Diretoria"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Invitations, ALinkForAnotherAddressOrKeyIsRefused)
{
    namespace provisioning = qv::cloud::embedded::provisioning;
    invite("dani@example.com", "Dani", 1, "1;Campo");
    const QString link = newestMail(outbox()).first;
    // The rows fail for different reasons, so the message is checked too: another address, a key
    // with no request behind it, and text that cannot be a key.
    const struct
    {
        QString link;
        const char *reason;
    } refused[] = {{forged(link, {{"email", "intruso@example.com"}}), "not the invited one"},
                   {forged(link, {{"userTemp", "nada"}}), "no invitation request"},
                   {forged(link, {{"userTemp", "*"}}), "names no invitation"}};
    for (const auto &bad : refused) {
        const qv::Error error =
            qvtest::awaitError(provisioning::acceptInvitation(*m_store, bad.link, QStringLiteral("senha-1234")));
        EXPECT_TRUE(error.message.contains(QLatin1String(bad.reason))) << error.message.toStdString();
    }
    // The one user is the signed-in administrator; no refused link made an account.
    EXPECT_EQ(qvtest::await(provisioning::listUsers(*m_store, "b1")).size(), 1);
}

} // namespace
