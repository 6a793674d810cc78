#pragma once

// What the document tests of both back ends read queries with: the telemetry log's collection, the
// ids of a result, and the fence scan's query shape.

#include <qv/cloud/document_database.h>

#include <QString>
#include <QStringList>

#include <string>

namespace qvtest {

inline const QString kLog = QStringLiteral("customerData/b1/logData");

inline QStringList ids(const qv::cloud::QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id;
    return out;
}

inline std::string joined(const QStringList &list)
{
    return list.join(',').toStdString();
}

// The fence scan's candidate query: positions within a box, by longitude then latitude, 20 a page.
inline qv::cloud::Query inBox(const qv::cloud::Query &q, double west, double east, double south, double north)
{
    using Op = qv::cloud::FieldFilter::Op;
    return q.where("lon", Op::GreaterOrEqual, west)
        .where("lon", Op::LessOrEqual, east)
        .where("lat", Op::GreaterOrEqual, south)
        .where("lat", Op::LessOrEqual, north)
        .orderBy("lon")
        .orderBy("lat")
        .limit(20);
}

} // namespace qvtest
