/*
 * Stores one outgoing mail as an .eml message file: the folder is made and limited to its owner,
 * headers and body are joined as text, and the file appears under its final name only once it is
 * complete.
 */
#include "qv/cloud/outbox.h"

#include "qv/cloud/secrets.h"

#include <qv/async.h>
#include <qv/clock.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

namespace qv::cloud {

QString writeMail(const QString &outboxFolder, const OutgoingMail &mail)
{
    QDir dir(outboxFolder);
    if (!dir.exists() && !QDir().mkpath(outboxFolder))
        throw Error::of(QStringLiteral("The mail outbox %1 cannot be created.").arg(outboxFolder),
                        QStringLiteral("unavailable"));
    QFile::setPermissions(outboxFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QDateTime now = Clock::utcFromMs(Clock::nowMs());
    // The UTC time to the millisecond leads, so names sort by time; the random part keeps mails of
    // one millisecond apart.
    const QString name = QStringLiteral("%1-%2-%3.eml")
                             .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), mail.kind,
                                  secrets::randomAlphanumeric(8));
    const QString path = dir.filePath(name);

    QString text;
    text += QStringLiteral("From: %1\r\n").arg(mail.from);
    text += QStringLiteral("To: %1\r\n").arg(mail.to);
    text += QStringLiteral("Subject: %1\r\n").arg(mail.subject);
    text += QStringLiteral("Date: %1\r\n")
                .arg(QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000"));
    text += QStringLiteral("X-Link: %1\r\n").arg(mail.link);
    text += QStringLiteral("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    QString body = mail.body;
    // Line ends go to LF first and then to CRLF, so "a\r\nb\nc" becomes "a\r\nb\r\nc"; the second
    // step alone would double the CR of an existing CRLF.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text += body;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error::of(QStringLiteral("The mail %1 cannot be written: %2").arg(path, file.errorString()),
                        QStringLiteral("unavailable"));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.toUtf8());
    // Also reports a failed write() above: QSaveFile remembers the error, and the commit then
    // leaves nothing new at the path.
    if (!file.commit())
        throw Error::of(QStringLiteral("The mail %1 cannot be written: %2").arg(path, file.errorString()),
                        QStringLiteral("unavailable"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace qv::cloud
