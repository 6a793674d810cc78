/*
 * Turns keys, ids and stored values into the forms the document database uses, and back. Path
 * builders check their segments first and return no path when one fails, while equipment
 * identifications are reduced to a key and then checked. The readStored and writeStored overloads
 * are the per-type steps that the header's templates run over each document's field table;
 * documents with a rule of their own, such as encounters, add it around that table pass.
 */
#include "document_records.h"

#include <cmath>

namespace {

// Both texts go into a single arg call, so a segment that itself holds "%1" or "%2" is shown as it
// was typed.
qv::Error segmentError(const QString &what, const QString &segment)
{
    return qv::Error::of(QStringLiteral("Invalid %1: \"%2\" cannot name exactly one document.").arg(what, segment),
                         QStringLiteral("invalid-argument"));
}

std::optional<QString> modelPath(bool standardModels, const QString &customerKey, const QString &shared,
                                 const QString &own, qv::Error *error)
{
    // Standard models belong to no customer, so the customer key plays no part in their path.
    if (standardModels)
        return shared;
    return customerCollectionPath(customerKey, own, error);
}

} // namespace

// The integer 12 and the real 12.0 both give 12; 12.5, a text or a boolean gives nullopt.
std::optional<qint64> storedWholeNumber(const qv::Value &value)
{
    if (value.isInt())
        return value.toInt();
    if (value.isDouble()) {
        // 2^53: beyond it a real no longer tells whole numbers apart, and the cast must stay in range.
        const double d = value.toDouble();
        // The finite test comes first because an infinity equals its own floor; NaN fails here
        // too.
        if (std::isfinite(d) && std::floor(d) == d && std::abs(d) <= 9007199254740992.0)
            return qint64(d);
    }
    return std::nullopt;
}

bool isDocumentSegment(const QString &segment)
{
    if (segment.isEmpty() || segment.contains(QLatin1Char('/')))
        return false;
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    // The length test stops one pair of underscores from counting as both start and end: "__" and
    // "___" are accepted, "____" is refused.
    if (segment.size() >= 4 && segment.startsWith(QLatin1String("__")) && segment.endsWith(QLatin1String("__")))
        return false;
    return true;
}

std::optional<QString> customerCollectionPath(const QString &customerKey, const QString &collection, qv::Error *error)
{
    if (!isDocumentSegment(customerKey)) {
        if (error)
            *error = segmentError(QStringLiteral("customer key"), customerKey);
        return std::nullopt;
    }
    return DocumentCollections::customerData + QLatin1Char('/') + customerKey + QLatin1Char('/') + collection;
}

std::optional<QString> customerDocumentPath(const QString &customerKey, const QString &collection,
                                            const QString &docId, qv::Error *error)
{
    // The id is checked before the customer key, so when both are unusable the error names the
    // document id.
    if (!isDocumentSegment(docId)) {
        if (error)
            *error = segmentError(QStringLiteral("document id"), docId);
        return std::nullopt;
    }
    const auto collectionPath = customerCollectionPath(customerKey, collection, error);
    if (!collectionPath)
        return std::nullopt;
    return *collectionPath + QLatin1Char('/') + docId;
}

// With standardModels set, this cannot fail and leaves *error untouched; otherwise it fails on a
// customer key that is not one segment.
std::optional<QString> preventiveHeaderPath(bool standardModels, const QString &customerKey, qv::Error *error)
{
    return modelPath(standardModels, customerKey, DocumentCollections::pubPreventiveHeader,
                     DocumentCollections::modelPrevHeader, error);
}

std::optional<QString> preventiveDataPath(bool standardModels, const QString &customerKey, qv::Error *error)
{
    return modelPath(standardModels, customerKey, DocumentCollections::pubPreventiveData,
                     DocumentCollections::modelPrevData, error);
}

// "EX-12.5 A" becomes "ex125a". Different spellings share a key on purpose of the lookup: "EX-12"
// and "ex 12" both give "ex12". Only the listed characters go; a tab, for example, stays in the
// key.
QString normalizeEquiID(const QString &identification)
{
    QString key;
    key.reserve(identification.size());
    for (const QChar c : identification) {
        switch (c.unicode()) {
        case ';':
        case ',':
        case '-':
        case '.':
        case ' ':
            break;
        default:
            key.append(c);
        }
    }
    return key.toLower();
}

// The key stays filled in when a later check fails, so callers must test ok() rather than look for
// an empty key.
EquiIDCheck checkedEquiID(const QString &identification)
{
    EquiIDCheck check;
    check.key = normalizeEquiID(identification);
    if (check.key.isEmpty()) {
        check.error = qv::Error::of(
            QStringLiteral("A identificação \"%1\" não forma uma chave de equipamento: informe letras ou números.")
                .arg(identification),
            QStringLiteral("invalid-argument"));
        return check;
    }
    // The key names a tree node and several documents: a separator would address another record,
    // and the tree refuses these characters in keys.
    for (const QChar c : check.key) {
        const char16_t u = c.unicode();
        if (u == '/' || u == '#' || u == '$' || u == '[' || u == ']' || u < 0x20 || u == 0x7f) {
            // A control character has no visible form, so the message describes it in words
            // instead of printing it.
            check.error = qv::Error::of(
                QStringLiteral("A identificação \"%1\" contém o caractere \"%2\", que não pode ser usado.")
                    .arg(identification, u < 0x20 || u == 0x7f ? QStringLiteral("de controle") : QString(c)),
                QStringLiteral("invalid-argument"));
            return check;
        }
    }
    // Blank keys, dots and slashes are already ruled out by this point, so what is still caught is
    // the reserved form, such as "__a__".
    if (!isDocumentSegment(check.key)) {
        check.error = qv::Error::of(
            QStringLiteral("A identificação \"%1\" não pode ser usada como chave de equipamento.").arg(identification),
            QStringLiteral("invalid-argument"));
    }
    return check;
}

// The time leads here, unlike in the equipment ids below: 1700000000 and "M1" give
// "1700000000_M1". Two records of one module in the same second therefore share a document.
QString logDocumentId(qint64 dtSeconds, const QString &moduleId)
{
    return QString::number(dtSeconds) + QLatin1Char('_') + moduleId;
}

// For "ex125a" at 1700000000000 the id is "ex125a_1700000000000"; the same equipment and
// millisecond name the same document again.
QString hourmHistDocumentId(const QString &equiID, qint64 timestampMs)
{
    return equiID + QLatin1Char('_') + QString::number(timestampMs);
}

QString maintHistDocumentId(const QString &equiID, qint64 timestampMs)
{
    return equiID + QLatin1Char('_') + QString::number(timestampMs);
}

QString maintDataDocumentId(const QString &equiID, const QString &tempID)
{
    return equiID + QLatin1Char('_') + tempID;
}

QString preventiveModelId(qint64 firstSaveMs)
{
    return QString::number(firstSaveMs);
}

// The mere presence of `lat` or `lon` rules a record out, whatever its value. Codes are compared
// as reals, so a stored 202 and 202.0 both count as a site exit.
bool isFenceExitRecord(const qv::RecordMap &record)
{
    if (record.contains(QStringLiteral("lat")) || record.contains(QStringLiteral("lon")))
        return false;
    const qv::Value &site = record.value(QStringLiteral("siteEvent"));
    const qv::Value &oper = record.value(QStringLiteral("operEvent"));
    return (site.isNumber() && site.toDouble() == double(FenceEventCode::siteExit))
        || (oper.isNumber() && oper.toDouble() == double(FenceEventCode::operExit));
}

namespace DocumentFields {

// Like the other overloads, this assigns in every case, so a missing or mistyped field clears
// whatever `out` held before.
void readStored(const qv::Value &value, std::optional<QString> &out)
{
    out = value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

void readStored(const qv::Value &value, std::optional<qint64> &out)
{
    out = storedWholeNumber(value);
}

// Integers are accepted as well, so a stored 12 reads as 12.0.
void readStored(const qv::Value &value, std::optional<double> &out)
{
    out = value.isNumber() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

void readStored(const qv::Value &value, std::optional<bool> &out)
{
    out = value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

void readStored(const qv::Value &value, std::optional<qv::GeoPoint> &out)
{
    out = value.isGeoPoint() ? std::optional<qv::GeoPoint>(value.toGeoPoint()) : std::nullopt;
}

void readStored(const qv::Value &value, std::optional<qv::ValueList> &out)
{
    out = value.isList() ? std::optional<qv::ValueList>(value.toList()) : std::nullopt;
}

// A value that is not a list leaves the field unset, but a list without points gives a set, empty
// list. Entries of other kinds are skipped, so the result can be shorter than the stored list.
void readStored(const qv::Value &value, std::optional<QList<qv::GeoPoint>> &out)
{
    if (!value.isList()) {
        out.reset();
        return;
    }
    QList<qv::GeoPoint> points;
    for (const qv::Value &p : value.toList()) {
        if (p.isGeoPoint())
            points.append(p.toGeoPoint());
    }
    out = std::move(points);
}

// After reading, a missing field and a stored empty text look the same.
void readStored(const qv::Value &value, QString &out)
{
    out = value.isString() ? value.toString() : QString();
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<QString> &value)
{
    if (value)
        record.insert(name, *value);
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qint64> &value)
{
    if (value)
        record.insert(name, qv::Value(qlonglong(*value)));
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<double> &value)
{
    if (value)
        record.insert(name, qv::Value(*value));
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<bool> &value)
{
    if (value)
        record.insert(name, qv::Value(*value));
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qv::GeoPoint> &value)
{
    if (value)
        record.insert(name, *value);
}

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qv::ValueList> &value)
{
    if (value)
        record.insert(name, *value);
}

// A set but empty list is written as an empty list; only an unset one leaves the record without
// the field.
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<QList<qv::GeoPoint>> &value)
{
    if (!value)
        return;
    qv::ValueList points;
    points.reserve(value->size());
    for (const qv::GeoPoint &p : *value)
        points.append(p);
    record.insert(name, std::move(points));
}

// There is no unset state here, so an empty text is inserted too and replaces a value already
// under that name in the record.
void writeStored(qv::RecordMap &record, const QString &name, const QString &value)
{
    record.insert(name, value);
}

} // namespace DocumentFields

ProximityDocument ProximityDocument::fromRecord(const qv::RecordMap &r)
{
    // The base reader is named explicitly because this function hides it; an unqualified call
    // would recurse into itself.
    ProximityDocument d = StoredDocument<ProximityDocument>::fromRecord(r);
    for (const auto &e : r) {
        if (!e.value.isMap())
            continue;
        Encounter encounter = Encounter::fromRecord(e.value.toMap());
        // The name is the key of the holding field, not part of the encounter's own map, so its
        // table cannot read it.
        encounter.name = e.key;
        d.encounters.append(std::move(encounter));
    }
    return d;
}

qv::RecordMap ProximityDocument::toRecord() const
{
    qv::RecordMap r = StoredDocument<ProximityDocument>::toRecord();
    // Each encounter goes back under its name, which must therefore be set and differ from the
    // table's field names.
    for (const Encounter &e : encounters)
        r.insert(e.name, e.toRecord());
    return r;
}

// "Escavadeira", "", "M2", "2019" gives "Escavadeira_M2_2019". A skipped part leaves no gap, so a
// brand "A" without model and a model "A" without brand give the same text.
QString PreventiveModelHeaderDocument::buildKeyRef(const QString &typeEqui, const QString &brand,
                                                   const QString &model, const QString &reference)
{
    QString keyRef = typeEqui;
    for (const QString &part : {brand, model, reference}) {
        if (!part.isEmpty())
            keyRef += QLatin1Char('_') + part;
    }
    return keyRef;
}
