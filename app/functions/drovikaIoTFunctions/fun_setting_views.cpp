/*
 * Checks and stores the customer's display thresholds and journey option, and supplies the
 * defaults for reading them. The three pair saves pass through savePair, which tests the customer
 * key, then the order of the numbers, then writes the database and last the local preference; the
 * journey option takes the same path with a range test of its own. displayPairName gives both the
 * database node and the preference key, so changing a name cuts the link to values already stored.
 */
#include "fun_setting_views.h"

#include "functions/cloud_access.h"
#include "functions/database_write_win.h"
#include "functions/user_preferences.h"

#include <qv/json.h>

#include <QRegularExpression>

namespace {

// The numbers are shown in storage order. A call settingGestHoriFormatSave(3, 8), critical 3 and
// up to date 8, is therefore refused as "[8, 3]".
qv::Error orderError(DisplayPair pair, qint64 first, qint64 second)
{
    return qv::Error::of(QStringLiteral("O par [%1, %2] não respeita a ordem de %3.")
                             .arg(first)
                             .arg(second)
                             .arg(displayPairName(pair)),
                         QStringLiteral("invalid-argument"));
}

qv::VoidFuture savePair(DisplayPair pair, qint64 first, qint64 second, const QString &customerKey)
{
    // The key becomes part of the database path, so it is tested before any path is built from it.
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    if (!displayPairAccepted(pair, first, second))
        return qv::VoidFuture::failed(orderError(pair, first, second));
    const QString name = displayPairName(pair);
    const QString text = QString::fromUtf8(qv::toJson(qv::Value(qv::ValueList{first, second})));
    // The callback can run after savePair has returned, so it holds its own copies of the name and
    // the text.
    return runUpdates(displayPairUpdate(customerKey, pair, first, second)).map([name, text](const qv::Unit &) {
        UserPreferences::instance().setString(name, text);
        return qv::Unit{};
    });
}

} // namespace

QString displayPairName(DisplayPair pair)
{
    switch (pair) {
    case DisplayPair::Efficiency:
        return QStringLiteral("efFormat");
    case DisplayPair::Preventive:
        return QStringLiteral("maintPrevFormat");
    case DisplayPair::HourMeter:
        return QStringLiteral("gestHoriFormat");
    }
    return {};
}

qv::ValueList displayPairDefault(DisplayPair pair)
{
    switch (pair) {
    case DisplayPair::Efficiency:
        return {70, 60};
    case DisplayPair::Preventive:
        return {10, 5};
    case DisplayPair::HourMeter:
        return {3, 8};
    }
    return {};
}

bool displayPairAccepted(DisplayPair pair, qint64 first, qint64 second)
{
    // Equal numbers are refused for every pair. Efficiency [70, 60] passes because 60 < 70, and
    // HourMeter [3, 8] because 3 < 8.
    return pair == DisplayPair::HourMeter ? first < second : second < first;
}

qv::ValueList displayPairOf(const qv::RecordMap &info, DisplayPair pair)
{
    const qv::Value stored = info.value(displayPairName(pair));
    // Only the shape is tested: a list of one or three elements, like an absent value, gives the
    // default, while a list of two comes back as stored.
    if (stored.isList() && stored.toList().size() == 2)
        return stored.toList();
    return displayPairDefault(pair);
}

const QStringList &eventDispOptions()
{
    // A text's position is the number stored in evDisp, so changing the order would change the
    // meaning of saved options.
    static const QStringList options{
        QStringLiteral("Considerar eventos de jornada Disponível somente após início do regime de trabalho cadastrado."),
        QStringLiteral("Considerar eventos de jornada Disponível logo após o primeiro registro de motor ligado."),
    };
    return options;
}

std::optional<qint64> wholeNumberOf(const QString &text)
{
    // Fifteen digits at most keep the number well inside 64 bits, so the conversion below cannot
    // overflow. " +12 " gives 12; "12.5", an empty text and sixteen digits give nothing.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,15}$"));
    const QString trimmed = text.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed.toLongLong();
}

qv::RecordMap displayPairUpdate(const QString &customerKey, DisplayPair pair, qint64 first, qint64 second)
{
    // Both numbers go under one path as a single list, so an update never replaces one threshold
    // without the other.
    return qv::RecordMap{{QStringLiteral("customer/%1/info/%2").arg(customerKey, displayPairName(pair)),
                          qv::Value(qv::ValueList{first, second})}};
}

qv::VoidFuture settingEfFormatSave(qint64 first, qint64 second, const QString &customerKey)
{
    return savePair(DisplayPair::Efficiency, first, second, customerKey);
}

qv::VoidFuture settingMaintPrevFormatSave(qint64 first, qint64 second, const QString &customerKey)
{
    return savePair(DisplayPair::Preventive, first, second, customerKey);
}

qv::VoidFuture settingGestHoriFormatSave(qint64 critical, qint64 upToDate, const QString &customerKey)
{
    // The arguments are swapped back here: critical 8 and up to date 3 are stored as [3, 8], the
    // order that displayPairAccepted and the default expect.
    return savePair(DisplayPair::HourMeter, upToDate, critical, customerKey);
}

qv::VoidFuture settingEventDispSave(qint64 option, const QString &customerKey)
{
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    // Only the two positions of eventDispOptions() are accepted, so a stored option has a text to
    // show.
    if (option != 0 && option != 1)
        return qv::VoidFuture::failed(
            qv::Error::of(QStringLiteral("Opção de jornada inválida: %1.").arg(option), QStringLiteral("invalid-argument")));
    return runUpdates(qv::RecordMap{{QStringLiteral("customer/%1/info/evDisp").arg(customerKey), option}})
        .map([option](const qv::Unit &) {
            UserPreferences::instance().setInt(QStringLiteral("evDisp"), option);
            return qv::Unit{};
        });
}
