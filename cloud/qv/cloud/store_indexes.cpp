#include "qv/cloud/store_indexes.h"

#include <optional>

namespace qv::cloud {

namespace {

std::optional<QList<DeclaredIndex>> &declaredForTesting()
{
    static std::optional<QList<DeclaredIndex>> indexes;
    return indexes;
}

DeclaredIndex index(const char *group, std::initializer_list<const char *> fields)
{
    DeclaredIndex out{QString::fromLatin1(group), {}};
    for (const char *f : fields)
        out.fields << QString::fromLatin1(f);
    return out;
}

} // namespace

const QList<DeclaredIndex> &declaredIndexes()
{
    if (declaredForTesting())
        return *declaredForTesting();
    // Kept in step with the console's queries (tests/cloud/test_document_store.cpp runs each shape
    // and checks that it reads through one of these).
    static const QList<DeclaredIndex> all{
        // Telemetry log: the latest-records feeds, one module's day, the event lists and the fence
        // scans. (The fence re-tagging reads a range of document ids, through the id index.)
        index("logData", {"engiEvent", "DT"}),
        index("logData", {"siteEvent", "DT"}),
        index("logData", {"operEvent", "DT"}),
        index("logData", {"TL", "DT"}),
        index("logData", {"DT"}),
        index("logData", {"lon", "lat"}),
        // Proximity records of two modules.
        index("logNbModule", {"firstID", "timeref"}),
        index("logNbModule", {"secondID", "timeref"}),
        index("logNbModule", {"timeref"}),
        // Registers read by equipment or by model.
        index("hourmHist", {"equiID"}),
        index("maintData", {"equiID"}),
        index("maintHist", {"equiID"}),
        index("maintLast", {"equiID"}),
        index("modelPrevHeader", {"keyRef"}),
        index("modelPrevHeader", {"modelEqui"}),
        index("preventiveHeader", {"keyRef"}),
        index("preventiveHeader", {"modelEqui"}),
        index("modelPrevData", {"dataID"}),
        index("preventiveData", {"dataID"}),
        // Active fences.
        index("boundedFence", {"active"}),
    };
    return all;
}

void declareIndexesForTesting(const QList<DeclaredIndex> &indexes)
{
    declaredForTesting() = indexes;
}

QList<QStringList> declaredIndexesOf(const QString &group)
{
    QList<QStringList> out;
    for (const DeclaredIndex &d : declaredIndexes()) {
        if (d.group == group)
            out << d.fields;
    }
    return out;
}

QStringList declaredFieldsOf(const QString &group)
{
    QStringList out;
    for (const QStringList &fields : declaredIndexesOf(group))
        out << fields;
    out.sort();
    out.removeDuplicates();
    return out;
}

} // namespace qv::cloud
