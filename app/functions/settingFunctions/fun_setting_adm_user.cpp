/*
 * Builds the multi-path updates that save a user or request a removal, and the link that takes an
 * invitation to the confirmation page. The builders write nothing themselves: settingAdmUserSave
 * and settingAdmUserDeleteRequest check the keys, choose the branch by the status text and hand
 * the finished map to applyRegistryUpdate. A pending user lives below newUserSet, any other below
 * user, userName and userGp. The id a save returns is the one invitationOf needs, so that the link
 * names the entry just written.
 */
#include "fun_setting_adm_user.h"

#include "fun_setting_adm_registry.h"
#include "functions/cloud_access.h"
#include "functions/database_read_default.h"
#include "functions/database_read_win.h"
#include "functions/read_support.h"
#include "functions/utils_functions_table.h"

#include <qv/settings.h>

#include <QUrl>

#include <algorithm>

namespace {

const QString kNewUserSet = QStringLiteral("newUserSet");

QString uriComponent(const QString &value)
{
    // Letters, digits and "-", ".", "_", "~" stay; everything else is escaped from its UTF-8 bytes.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString userPath(const QString &customerKey, const QString &node, const QString &id, const QString &field = {})
{
    // The three-argument arg() fills all markers in one pass, so a "%2" inside a key stays text
    // and is not replaced in turn.
    QString path = QStringLiteral("customer/%1/%2/%3").arg(customerKey, node, id);
    if (!field.isEmpty())
        path += QLatin1Char('/') + field;
    return path;
}

// "3;Gestor" gives "3"; a text without a semicolon comes back whole, so a plain number passes
// through unchanged.
QString beforeSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? text : text.left(i);
}

} // namespace

QString confirmationLink(const QString &host, const InvitationValues &values)
{
    // A list rather than a map, because a map sorted by key would lose the order of the query.
    const QList<std::pair<QString, QString>> query{
        {QStringLiteral("email"), values.email},
        {QStringLiteral("name"), values.name},
        {QStringLiteral("bid"), values.customerKey},
        {QStringLiteral("userType"), QString::number(values.userType)},
        {QStringLiteral("userTemp"), values.userKey},
        {QStringLiteral("usrGp"), values.sector},
    };
    QString link = QStringLiteral("https://%1/auth-confirmar.html").arg(host);
    QChar separator = QLatin1Char('?');
    // Only the values are escaped, since the keys are plain ASCII literals: the name "Ana Sá"
    // becomes name=Ana%20S%C3%A1. An "&" or "=" inside a value therefore cannot start a new
    // parameter.
    for (const auto &[key, value] : query) {
        link += separator + key + QLatin1Char('=') + uriComponent(value);
        separator = QLatin1Char('&');
    }
    return link;
}

QString confirmationLink(const InvitationValues &values)
{
    return confirmationLink(qv::InstallationSettings::instance().effectiveInvitationHost(), values);
}

// An id is a place in the sorted list, not the sector's position in the node. For [B active, null,
// A inactive, C active] the sorted list is A, B, C, and the result is ids [1, 2] with names [B,
// C]. Adding or renaming a sector can therefore shift the ids of others.
std::pair<qv::ValueList, QStringList> userSectorOptions(const qv::ValueList &sectors)
{
    struct Sector
    {
        QString name;
        bool active;
    };
    // Inactive sectors take part in the sort and are left out only afterwards; dropping them here
    // would renumber the sectors behind them.
    QList<Sector> all;
    for (const qv::Value &item : sectors) {
        if (!item.isMap())
            continue;
        const qv::RecordMap sector = item.toMap();
        const qv::Value &name = sector.value(QStringLiteral("name"));
        // A sector without a name counts as an empty text and sorts to the front.
        all << Sector{name.isNull() ? QString() : name.toString(), sector.value(QStringLiteral("active")).toBool()};
    }
    // Character code by character code: upper-case letters before lower-case ones.
    std::stable_sort(all.begin(), all.end(), [](const Sector &a, const Sector &b) {
        // Sectors with equal names keep their node order, because the sort is stable.
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    std::pair<qv::ValueList, QStringList> options;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!all.at(i).active)
            continue;
        options.first << qv::Value(qint64(i));
        options.second << all.at(i).name;
    }
    return options;
}

qv::Future<std::pair<qv::ValueList, QStringList>> settingAdmUserUsrGpNormalize()
{
    return DrovikaIoTRead().getAllUserGroup().map(
        [](const qv::ValueList &sectors) { return userSectorOptions(sectors); });
}

qv::RecordMap settingAdmUserUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult,
                                   const QString &status)
{
    // Name and sector are stored as text, the profile as an integer.
    const qv::Value name = formResult.value(QStringLiteral("Nome")).toString();
    const qv::Value type = formResult.value(QStringLiteral("Perfil")).toInt();
    const qv::Value sector = formResult.value(QStringLiteral("Setor")).toString();
    qv::RecordMap update;
    if (status == kUserPending) {
        // The request is written in full each time, so saving a pending user again under the same
        // id sets active back to true and status back to 0.
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("active")), true);
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("email")),
                      formResult.value(QStringLiteral("E-mail")).toString());
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("status")), 0);
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("name")), name);
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("type")), type);
        update.insert(userPath(customerKey, kNewUserSet, id, QStringLiteral("usrGp")), sector);
        return update;
    }
    // The name and the sector each stand at two places, the type at one. All five paths go into
    // one map so that a save hands over the copies together; a change to one place needs the same
    // change at its copy.
    update.insert(userPath(customerKey, QStringLiteral("user"), id, QStringLiteral("name")), name);
    update.insert(userPath(customerKey, QStringLiteral("userName"), id, QStringLiteral("name")), name);
    update.insert(userPath(customerKey, QStringLiteral("user"), id, QStringLiteral("type")), type);
    update.insert(userPath(customerKey, QStringLiteral("user"), id, QStringLiteral("usrGp")), sector);
    update.insert(userPath(customerKey, QStringLiteral("userGp"), id, QStringLiteral("usrGp")), sector);
    return update;
}

InvitationValues invitationOf(const QString &customerKey, const QString &id, const qv::RecordMap &formResult)
{
    // The id comes from the caller because the form's dataID is empty for a new user. The profile
    // is parsed from its text, so "2;Gestor" gives 2, and a text with no leading number gives 0
    // rather than the struct's default of 1.
    InvitationValues values;
    values.email = formResult.value(QStringLiteral("E-mail")).toString();
    values.name = formResult.value(QStringLiteral("Nome")).toString();
    values.customerKey = customerKey;
    // The form returns the profile as its number; a row holds it as "<number>;<label>".
    values.userType = beforeSemicolon(valueText(formResult.value(QStringLiteral("Perfil")))).toLongLong();
    values.userKey = id;
    values.sector = formResult.value(QStringLiteral("Setor")).toString();
    return values;
}

qv::Future<UserSaveOutcome> settingAdmUserSave(const QString &customerKey, const qv::RecordMap &formResult,
                                               const QString &status)
{
    const bool pending = status == kUserPending;
    const QString dataID = formResult.value(QStringLiteral("dataID")).toString();
    // Only a pending entry may get a new key. An edit without a key is refused, since a fresh key
    // would write name and sector fields below a user that does not exist.
    if (!pending && dataID.isEmpty())
        return qv::Future<UserSaveOutcome>::failed(CloudAccess::invalidKeyError(QStringLiteral("user key"), dataID));
    // Checked before registryEntryId, which receives the customer key ahead of the check in
    // applyRegistryUpdate.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::Future<UserSaveOutcome>::failed(
            CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    const QString id = pending ? registryEntryId(customerKey, kNewUserSet, dataID) : dataID;
    // Settled before the write but delivered only when it succeeds. Editing a pending user also
    // sets invite, not just creating one.
    const UserSaveOutcome outcome{id, pending};
    return applyRegistryUpdate(customerKey, id, settingAdmUserUpdate(customerKey, id, formResult, status))
        .map([outcome](const qv::Unit &) { return outcome; });
}

qv::RecordMap settingAdmUserDeleteUpdate(const QString &customerKey, const QString &key, const QString &status,
                                         const qv::RecordMap &record)
{
    if (status == kUserConfirmed)
        return qv::RecordMap{{userPath(customerKey, QStringLiteral("delUser"), key), record}};
    return qv::RecordMap{{userPath(customerKey, QStringLiteral("delNewUser"), key), false}};
}

qv::VoidFuture settingAdmUserDeleteRequest(const QString &customerKey, const QString &key, const QString &status)
{
    // Only a confirmed user's request carries the record, so this branch passes an empty one and
    // needs no read.
    if (status != kUserConfirmed)
        return applyRegistryUpdate(customerKey, key, settingAdmUserDeleteUpdate(customerKey, key, status, {}));
    // The read below uses the key before applyRegistryUpdate gets to check it.
    if (!CloudAccess::isTreeKey(key))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("user key"), key));
    // The request is written from the application thread, where the realtime client is reached.
    return ReadSupport::thenRun<qv::RecordMap, qv::Unit>(
        DrovikaIoTReadWin().getUserDataWin(key), [customerKey, key, status](const qv::RecordMap &record) {
            return applyRegistryUpdate(customerKey, key, settingAdmUserDeleteUpdate(customerKey, key, status, record));
        });
}
