#pragma once

// What the user registry's pages write into customer b1's tree, for the tests of the user service.

#include <qv/value.h>

#include <QString>

namespace qvtest {

// A confirmed user saved: name, type and sector, with the mirrors of name and sector.
inline qv::RecordMap profileUpdate(const QString &key, const QString &name, qint64 type, const QString &sector)
{
    const QString base = QStringLiteral("customer/b1/");
    return qv::RecordMap{{base + "user/" + key + "/name", name},   {base + "userName/" + key + "/name", name},
                         {base + "user/" + key + "/type", type},   {base + "user/" + key + "/usrGp", sector},
                         {base + "userGp/" + key + "/usrGp", sector}};
}

// An invitation of an operational user.
inline qv::RecordMap invitationUpdate(const QString &key, const QString &email, const QString &name)
{
    const QString base = QStringLiteral("customer/b1/newUserSet/") + key + "/";
    return qv::RecordMap{{base + "active", true}, {base + "email", email}, {base + "status", 0},
                         {base + "name", name},   {base + "type", 1},      {base + "usrGp", "0;Obras"}};
}

} // namespace qvtest
