#pragma once

// What renaming a demo fence does to the log: the registry's edit of the name alone (the change
// scan over the stored polygon, its tags written, the fence document stored), and the fence events
// before and after it.

#include "functions/document_records.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"

#include "support/test_support.h"

#include <qv/cloud/document_database.h>

#include <QHash>

#include <algorithm>

namespace demotest {

// The fence events that carry the name: event code by log document id.
inline QHash<QString, qint64> eventsNamed(const QList<qv::cloud::DocumentSnapshot> &log, qint64 type,
                                          const QString &name)
{
    const QString nameField = type == 0 ? QStringLiteral("site") : QStringLiteral("oper");
    const QString eventField = type == 0 ? QStringLiteral("siteEvent") : QStringLiteral("operEvent");
    QHash<QString, qint64> out;
    for (const auto &d : log) {
        if (d.data.value(nameField).toString() == name && d.data.value(eventField).isNumber())
            out.insert(d.id, d.data.value(eventField).toInt());
    }
    return out;
}

// The fence events of a log: per module, fence type and name, entry and exit codes in time order.
inline QHash<QString, QList<qint64>> fenceSequences(const QList<qv::cloud::DocumentSnapshot> &log)
{
    QHash<QString, QList<std::pair<qint64, qint64>>> timed;
    for (const auto &d : log) {
        for (const auto &[nameField, eventField] : {std::pair{"site", "siteEvent"}, std::pair{"oper", "operEvent"}}) {
            const qv::Value &event = d.data.value(QLatin1String(eventField));
            if (!event.isNumber())
                continue;
            const QString key = d.data.value(QStringLiteral("TL")).toString() + QLatin1Char(' ')
                + QLatin1String(nameField) + QLatin1Char(' ') + d.data.value(QLatin1String(nameField)).toString();
            timed[key].append({d.data.value(QStringLiteral("DT")).toInt(), event.toInt()});
        }
    }
    QHash<QString, QList<qint64>> out;
    for (auto it = timed.begin(); it != timed.end(); ++it) {
        std::sort(it->begin(), it->end());
        for (const auto &[dt, code] : std::as_const(*it))
            out[it.key()].append(code);
    }
    return out;
}

// How often a sequence fails to alternate entry, exit, entry, starting with an entry: an exit
// first, two entries or two exits in a row each count once.
inline qint64 alternationBreaks(const QList<qint64> &codes)
{
    qint64 breaks = 0;
    bool expectEntry = true;
    for (const qint64 code : codes) {
        const bool entry = code == FenceEventCode::siteEntry || code == FenceEventCode::operEntry;
        breaks += entry != expectEntry;
        expectEntry = !entry;
    }
    return breaks;
}

inline qint64 alternationBreaks(const QList<qv::cloud::DocumentSnapshot> &log)
{
    qint64 breaks = 0;
    for (const QList<qint64> &codes : fenceSequences(log))
        breaks += alternationBreaks(codes);
    return breaks;
}

// The fence form's values for a stored fence, with its name and type changed as given.
inline qv::RecordMap fenceEntryOf(const qv::cloud::DocumentSnapshot &fence, const QString &name, qint64 type)
{
    const FenceDocument stored = FenceDocument::fromRecord(fence.data);
    qv::ValueList points;
    for (const qv::GeoPoint &p : stored.geoJSON.value_or(QList<qv::GeoPoint>{}))
        points << p;
    return qv::RecordMap{{QStringLiteral("Nome da cerca"), name},
                         {QStringLiteral("Tipo da cerca"), QStringLiteral("%1;x").arg(type)},
                         {QStringLiteral("Descrição breve"), stored.descr.value_or(QString())},
                         {QStringLiteral("geoJSON"), points},
                         {QStringLiteral("dataID"), fence.id}};
}

struct Rename
{
    QString name;
    QString renamed;
    qint64 type = 0;
    qv::ValueList points;
    QList<qv::cloud::DocumentSnapshot> before; // the log
    QList<qv::cloud::DocumentSnapshot> after;
};

// Renames the stored fence `fence` of the customer through the signed-in console, reading the log
// before and after through `admin`.
inline Rename renameFence(qv::cloud::DocumentDatabase &admin, const QString &customer,
                          const qv::cloud::DocumentSnapshot &fence)
{
    const FenceDocument stored = FenceDocument::fromRecord(fence.data);
    Rename r;
    r.name = stored.name.value_or(QString());
    r.renamed = r.name + QStringLiteral(" (renomeada)");
    r.type = stored.type.value_or(0);
    for (const qv::GeoPoint &p : stored.geoJSON.value_or(QList<qv::GeoPoint>{}))
        r.points << p;
    const QString logPath = *customerCollectionPath(customer, DocumentCollections::logData);
    r.before = qvtest::await(admin.collection(logPath).get()).docs;
    qvtest::await(settingAdmFenceRetagAndSave(customer, fenceEntryOf(fence, r.renamed, r.type),
                                              stored.sinceTime.value_or(0), fence.data));
    r.after = qvtest::await(admin.collection(logPath).get()).docs;
    return r;
}

} // namespace demotest
