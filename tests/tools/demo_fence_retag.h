#pragma once

// What renaming a demo fence does to the log: the registry's edit of the name alone (the change
// scan over the stored polygon, its tags written, the fence document stored), and the fence events
// before and after it.

#include "functions/document_records.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"

#include "support/test_support.h"

#include <qv/cloud/document_database.h>

#include <QHash>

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
    const qv::RecordMap entry{{QStringLiteral("Nome da cerca"), r.renamed},
                              {QStringLiteral("Tipo da cerca"), QStringLiteral("%1;x").arg(r.type)},
                              {QStringLiteral("Descrição breve"), stored.descr.value_or(QString())},
                              {QStringLiteral("geoJSON"), r.points},
                              {QStringLiteral("dataID"), fence.id}};
    qvtest::await(settingAdmFenceRetagAndSave(customer, entry, stored.sinceTime.value_or(0), fence.data));
    r.after = qvtest::await(admin.collection(logPath).get()).docs;
    return r;
}

} // namespace demotest
