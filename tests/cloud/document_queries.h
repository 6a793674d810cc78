#pragma once

// What the document tests of both back ends read queries with: the telemetry log's collection, the
// ids of a result, and the fence scan's query shape.

#include <qv/cloud/document_database.h>

#include <QString>
#include <QStringList>

#include <string>

namespace qvtest {

inline const QString kLog = QStringLiteral("customerData/b1/logData");

// A log record as the merges into stored bodies meet them, with a value of each kind a body holds:
// a point, a double, a nested map and list, a negative zero, a text needing escapes (U+0000
// included), a number near the end of the range and a null.
inline qv::RecordMap mergeSampleRecord()
{
    return qv::RecordMap{{"TL", "TS0001"},
                         {"DT", 1714532400},
                         {"GL", qv::GeoPoint{-23.5, -46.6}},
                         {"HM", 1000.25},
                         {"site", "Pátio 1"},
                         {"siteEvent", 30},
                         {"nested", qv::RecordMap{{"a", qv::ValueList{1, "x\"y", qv::RecordMap{{"b", -0.0}}}}}},
                         {"text", QStringLiteral("a\nb\\c\"d") + QChar(u'\0') + QStringLiteral("ç😀")},
                         {"big", 1.5e300},
                         {"none", qv::Value()}};
}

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
