#pragma once

// Outgoing mails of the embedded authentication service: one file per mail in the outbox folder,
// readable only by the user (the links carry one-time codes).

#include <QString>

namespace qv::cloud {

struct OutgoingMail
{
    QString kind; // "resetPassword", "signIn"
    QString from;
    QString to;
    QString subject;
    QString body; // holds the link
    QString link;
};

// Writes the mail as a message file and returns its path. Throws qv::Error when the folder or the
// file cannot be written.
QString writeMail(const QString &outboxFolder, const OutgoingMail &mail);

} // namespace qv::cloud
