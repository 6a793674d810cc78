#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>
#include <QStringList>

// The user registry's writes. The console neither creates, confirms nor removes a user itself: it
// writes requests below customer/<bid>/ (the invitation newUserSet/<k>, the removals delUser/<k>
// and delNewUser/<k>) that are acted on elsewhere, and edits a confirmed user's name, type and
// sector. The invitation mail's link continues to the confirmation page outside the console.

// The status texts of a row.
inline const QString kUserConfirmed = QStringLiteral("Confirmado");
inline const QString kUserPending = QStringLiteral("Pendente");

// The values an invitation link carries.
struct InvitationValues
{
    QString email;
    QString name;
    QString customerKey;
    qint64 userType = 1;
    QString userKey; // the newUserSet key of a new user, else the row's key
    QString sector;  // option number and sector name joined by ";"
};

// The confirmation page's address on `host`: https://<host>/auth-confirmar.html with the query
// keys email, name, bid, userType, userTemp and usrGp in that order, every value percent-encoded
// as a URI component.
QString confirmationLink(const QString &host, const InvitationValues &values);
// The same on the installation's invitation host.
QString confirmationLink(const InvitationValues &values);

// The sector options: [ids, names] of the active sectors of `sectors` (the array node, null items
// for numbers without a sector), each id being the sector's place in the list of all sectors sorted
// by name (character code by character code).
std::pair<qv::ValueList, QStringList> userSectorOptions(const qv::ValueList &sectors);
// The signed-in customer's sector options.
qv::Future<std::pair<qv::ValueList, QStringList>> settingAdmUserUsrGpNormalize();

// The update that saves the form result of user `id` (see settingAdmUserSave for the status).
qv::RecordMap settingAdmUserUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &formResult,
                                   const QString &status);
// The values of the invitation that saving a pending user sends.
InvitationValues invitationOf(const QString &customerKey, const QString &id, const qv::RecordMap &formResult);

// What a save did: the user's key, and whether an invitation is due (a pending user).
struct UserSaveOutcome
{
    QString id;
    bool invite = false;
};
// Saves the register form's result. `status` is the row's "Status" text for an edit, "Pendente"
// for a new user. A pending user (every new one) is written as an invitation request below
// newUserSet (a new push key when its dataID is empty); any other user gets its name, type and
// sector written at user/<id> and their mirrors userName/<id> and userGp/<id>, never its e-mail.
qv::Future<UserSaveOutcome> settingAdmUserSave(const QString &customerKey, const qv::RecordMap &formResult,
                                               const QString &status);

// The removal requests: a copy of a confirmed user's record at delUser/<key>, or false at
// delNewUser/<key> for any other user. The user's own record stays untouched.
qv::RecordMap settingAdmUserDeleteUpdate(const QString &customerKey, const QString &key, const QString &status,
                                         const qv::RecordMap &record);
// Reads a confirmed user's record (once) and writes the request.
qv::VoidFuture settingAdmUserDeleteRequest(const QString &customerKey, const QString &key, const QString &status);
