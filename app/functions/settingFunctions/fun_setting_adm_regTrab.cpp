/*
 * Reads, checks and stores the weekly work regime. The day helpers convert between a stored text
 * and its two times, and saving checks the customer key and the regime before handing both copies
 * to a single update call.
 */
#include "fun_setting_adm_regTrab.h"

#include "functions/cloud_access.h"
#include "functions/database_write_win.h"

#include <QRegularExpression>

const QStringList &regTrabDayKeys()
{
    static const QStringList keys{QStringLiteral("monday"),   QStringLiteral("tuesday"), QStringLiteral("wednesday"),
                                  QStringLiteral("thursday"), QStringLiteral("friday"),  QStringLiteral("saturday"),
                                  QStringLiteral("sunday")};
    return keys;
}

// "08:00-17:00" gives 08:00 and 17:00; "08:00" alone gives an empty end, because value() returns
// an empty string past the list's end.
QPair<QString, QString> splitRegTrabDay(const QString &dayText)
{
    if (dayText.isEmpty())
        return {};
    const QStringList parts = dayText.split(QLatin1Char('-'));
    return {parts.value(0), parts.value(1)};
}

QString joinRegTrabDay(const QString &start, const QString &end)
{
    return start + QLatin1Char('-') + end;
}

bool isRegTrabTime(const QString &text)
{
    // Both digits of the hour are required, so "8:00" is refused, as is "24:00".
    static const QRegularExpression time(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return time.match(text).hasMatch();
}

qv::RecordMap settingAdmRegTrabUpdate(const QString &customerKey, const qv::RecordMap &regime)
{
    const QString info = QStringLiteral("customer/%1/info/").arg(customerKey);
    return qv::RecordMap{{info + QStringLiteral("regTrab"), regime}, {info + QStringLiteral("integRegTrab"), regime}};
}

qv::VoidFuture settingAdmRegTrabSave(const QString &customerKey, const qv::RecordMap &regime)
{
    // The key becomes part of the paths, so it is checked before they are built.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    if (regime.isEmpty())
        return qv::VoidFuture::failed(
            qv::Error::of(QStringLiteral("Nenhum dia preenchido: o regime de trabalho não foi alterado."),
                          QStringLiteral("invalid-argument")));
    return runUpdates(settingAdmRegTrabUpdate(customerKey, regime));
}
