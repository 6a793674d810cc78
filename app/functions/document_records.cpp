#include "document_records.h"

#include <cmath>

namespace {

std::optional<QString> readText(const qv::RecordMap &r, const QString &key)
{
    const qv::Value &v = r.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> readInt(const qv::RecordMap &r, const QString &key)
{
    return storedWholeNumber(r.value(key));
}

std::optional<double> readNumber(const qv::RecordMap &r, const QString &key)
{
    const qv::Value &v = r.value(key);
    return v.isNumber() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<bool> readBool(const qv::RecordMap &r, const QString &key)
{
    const qv::Value &v = r.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

void put(qv::RecordMap &r, const QString &key, const std::optional<QString> &v)
{
    if (v)
        r.insert(key, *v);
}

void put(qv::RecordMap &r, const QString &key, const std::optional<qint64> &v)
{
    if (v)
        r.insert(key, qv::Value(qlonglong(*v)));
}

void put(qv::RecordMap &r, const QString &key, const std::optional<double> &v)
{
    if (v)
        r.insert(key, qv::Value(*v));
}

void put(qv::RecordMap &r, const QString &key, const std::optional<bool> &v)
{
    if (v)
        r.insert(key, qv::Value(*v));
}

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

std::optional<qint64> storedWholeNumber(const qv::Value &value)
{
    if (value.isInt())
        return value.toInt();
    if (value.isDouble()) {
        // 2^53: beyond it a real no longer tells whole numbers apart, and the cast must stay in range.
        const double d = value.toDouble();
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
            check.error = qv::Error::of(
                QStringLiteral("A identificação \"%1\" contém o caractere \"%2\", que não pode ser usado.")
                    .arg(identification, u < 0x20 || u == 0x7f ? QStringLiteral("de controle") : QString(c)),
                QStringLiteral("invalid-argument"));
            return check;
        }
    }
    if (!isDocumentSegment(check.key)) {
        check.error = qv::Error::of(
            QStringLiteral("A identificação \"%1\" não pode ser usada como chave de equipamento.").arg(identification),
            QStringLiteral("invalid-argument"));
    }
    return check;
}

QString logDocumentId(qint64 dtSeconds, const QString &moduleId)
{
    return QString::number(dtSeconds) + QLatin1Char('_') + moduleId;
}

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

bool isFenceExitRecord(const qv::RecordMap &record)
{
    if (record.contains(QStringLiteral("lat")) || record.contains(QStringLiteral("lon")))
        return false;
    const qv::Value &site = record.value(QStringLiteral("siteEvent"));
    const qv::Value &oper = record.value(QStringLiteral("operEvent"));
    return (site.isNumber() && site.toDouble() == double(FenceEventCode::siteExit))
        || (oper.isNumber() && oper.toDouble() == double(FenceEventCode::operExit));
}

LogRecord LogRecord::fromRecord(const qv::RecordMap &r)
{
    LogRecord d;
    d.TL = readText(r, QStringLiteral("TL"));
    d.DT = readInt(r, QStringLiteral("DT"));
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    if (r.value(QStringLiteral("GL")).isGeoPoint())
        d.GL = r.value(QStringLiteral("GL")).toGeoPoint();
    d.lat = readNumber(r, QStringLiteral("lat"));
    d.lon = readNumber(r, QStringLiteral("lon"));
    d.HM = readNumber(r, QStringLiteral("HM"));
    d.engiEvent = readText(r, QStringLiteral("engiEvent"));
    d.ST = readText(r, QStringLiteral("ST"));
    d.siteEvent = readInt(r, QStringLiteral("siteEvent"));
    d.site = readText(r, QStringLiteral("site"));
    d.operEvent = readInt(r, QStringLiteral("operEvent"));
    d.oper = readText(r, QStringLiteral("oper"));
    d.city = readText(r, QStringLiteral("city"));
    d.syncType = readText(r, QStringLiteral("syncType"));
    d.fleetid = readText(r, QStringLiteral("fleetid"));
    d.typeEqui = readText(r, QStringLiteral("typeEqui"));
    d.brandEqui = readText(r, QStringLiteral("brandEqui"));
    d.modelEqui = readText(r, QStringLiteral("modelEqui"));
    return d;
}

qv::RecordMap LogRecord::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("TL"), TL);
    put(r, QStringLiteral("DT"), DT);
    put(r, QStringLiteral("timestamp"), timestamp);
    if (GL)
        r.insert(QStringLiteral("GL"), *GL);
    put(r, QStringLiteral("lat"), lat);
    put(r, QStringLiteral("lon"), lon);
    put(r, QStringLiteral("HM"), HM);
    put(r, QStringLiteral("engiEvent"), engiEvent);
    put(r, QStringLiteral("ST"), ST);
    put(r, QStringLiteral("siteEvent"), siteEvent);
    put(r, QStringLiteral("site"), site);
    put(r, QStringLiteral("operEvent"), operEvent);
    put(r, QStringLiteral("oper"), oper);
    put(r, QStringLiteral("city"), city);
    put(r, QStringLiteral("syncType"), syncType);
    put(r, QStringLiteral("fleetid"), fleetid);
    put(r, QStringLiteral("typeEqui"), typeEqui);
    put(r, QStringLiteral("brandEqui"), brandEqui);
    put(r, QStringLiteral("modelEqui"), modelEqui);
    return r;
}

ProximityDocument ProximityDocument::fromRecord(const qv::RecordMap &r)
{
    ProximityDocument d;
    d.firstID = readText(r, QStringLiteral("firstID")).value_or(QString());
    d.secondID = readText(r, QStringLiteral("secondID")).value_or(QString());
    d.first = readText(r, QStringLiteral("first")).value_or(QString());
    d.second = readText(r, QStringLiteral("second")).value_or(QString());
    d.timeref = readInt(r, QStringLiteral("timeref"));
    for (const auto &e : r) {
        if (!e.value.isMap())
            continue;
        const qv::RecordMap &m = e.value.toMap();
        d.encounters.append({e.key, readInt(m, QStringLiteral("start")), readInt(m, QStringLiteral("finish"))});
    }
    return d;
}

qv::RecordMap ProximityDocument::toRecord() const
{
    qv::RecordMap r;
    r.insert(QStringLiteral("firstID"), firstID);
    r.insert(QStringLiteral("secondID"), secondID);
    r.insert(QStringLiteral("first"), first);
    r.insert(QStringLiteral("second"), second);
    put(r, QStringLiteral("timeref"), timeref);
    for (const Encounter &e : encounters) {
        qv::RecordMap m;
        put(m, QStringLiteral("start"), e.start);
        put(m, QStringLiteral("finish"), e.finish);
        r.insert(e.name, m);
    }
    return r;
}

HourMeterHistoryDocument HourMeterHistoryDocument::fromRecord(const qv::RecordMap &r)
{
    HourMeterHistoryDocument d;
    d.fleetid = readText(r, QStringLiteral("fleetid"));
    d.equiID = readText(r, QStringLiteral("equiID"));
    d.lastDate = readInt(r, QStringLiteral("lastDate"));
    d.lastHourm = readNumber(r, QStringLiteral("lastHourm"));
    d.from = readText(r, QStringLiteral("from"));
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    d.usr = readText(r, QStringLiteral("usr"));
    return d;
}

qv::RecordMap HourMeterHistoryDocument::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("fleetid"), fleetid);
    put(r, QStringLiteral("equiID"), equiID);
    put(r, QStringLiteral("lastDate"), lastDate);
    put(r, QStringLiteral("lastHourm"), lastHourm);
    put(r, QStringLiteral("from"), from);
    put(r, QStringLiteral("timestamp"), timestamp);
    put(r, QStringLiteral("usr"), usr);
    return r;
}

void MaintenanceSteps::read(const qv::RecordMap &r)
{
    lastDate = readInt(r, QStringLiteral("lastDate"));
    lastHourm = readNumber(r, QStringLiteral("lastHourm"));
    lastIndex = readInt(r, QStringLiteral("lastIndex"));
    lastInterv = readInt(r, QStringLiteral("lastInterv"));
    nextDate = readInt(r, QStringLiteral("nextDate"));
    nextHourm = readNumber(r, QStringLiteral("nextHourm"));
    nextIndex = readInt(r, QStringLiteral("nextIndex"));
    nextInterv = readInt(r, QStringLiteral("nextInterv"));
}

void MaintenanceSteps::write(qv::RecordMap &r) const
{
    put(r, QStringLiteral("lastDate"), lastDate);
    put(r, QStringLiteral("lastHourm"), lastHourm);
    put(r, QStringLiteral("lastIndex"), lastIndex);
    put(r, QStringLiteral("lastInterv"), lastInterv);
    put(r, QStringLiteral("nextDate"), nextDate);
    put(r, QStringLiteral("nextHourm"), nextHourm);
    put(r, QStringLiteral("nextIndex"), nextIndex);
    put(r, QStringLiteral("nextInterv"), nextInterv);
}

MaintenanceStateDocument MaintenanceStateDocument::fromRecord(const qv::RecordMap &r)
{
    MaintenanceStateDocument d;
    d.read(r);
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    d.currHourm = readNumber(r, QStringLiteral("currHourm"));
    d.currDate = readInt(r, QStringLiteral("currDate"));
    d.typeEqui = readText(r, QStringLiteral("typeEqui"));
    d.fleetid = readText(r, QStringLiteral("fleetid"));
    return d;
}

qv::RecordMap MaintenanceStateDocument::toRecord() const
{
    qv::RecordMap r;
    write(r);
    put(r, QStringLiteral("timestamp"), timestamp);
    put(r, QStringLiteral("currHourm"), currHourm);
    put(r, QStringLiteral("currDate"), currDate);
    put(r, QStringLiteral("typeEqui"), typeEqui);
    put(r, QStringLiteral("fleetid"), fleetid);
    return r;
}

MaintenanceHistoryDocument MaintenanceHistoryDocument::fromRecord(const qv::RecordMap &r)
{
    MaintenanceHistoryDocument d;
    d.read(r);
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    if (r.value(QStringLiteral("lastData")).isList())
        d.lastData = r.value(QStringLiteral("lastData")).toList();
    d.equiID = readText(r, QStringLiteral("equiID"));
    d.fleetID = readText(r, QStringLiteral("fleetID"));
    return d;
}

qv::RecordMap MaintenanceHistoryDocument::toRecord() const
{
    qv::RecordMap r;
    write(r);
    put(r, QStringLiteral("timestamp"), timestamp);
    if (lastData)
        r.insert(QStringLiteral("lastData"), *lastData);
    put(r, QStringLiteral("equiID"), equiID);
    put(r, QStringLiteral("fleetID"), fleetID);
    return r;
}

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

PreventiveModelHeaderDocument PreventiveModelHeaderDocument::fromRecord(const qv::RecordMap &r)
{
    PreventiveModelHeaderDocument d;
    d.typeEqui = readText(r, QStringLiteral("typeEqui"));
    d.typeEquiID = readText(r, QStringLiteral("typeEquiID"));
    d.brandEqui = readText(r, QStringLiteral("brandEqui"));
    d.modelEqui = readText(r, QStringLiteral("modelEqui"));
    d.anoEqui = readText(r, QStringLiteral("anoEqui"));
    d.keyRef = readText(r, QStringLiteral("keyRef"));
    d.active = readBool(r, QStringLiteral("active"));
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    return d;
}

qv::RecordMap PreventiveModelHeaderDocument::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("typeEqui"), typeEqui);
    put(r, QStringLiteral("typeEquiID"), typeEquiID);
    put(r, QStringLiteral("brandEqui"), brandEqui);
    put(r, QStringLiteral("modelEqui"), modelEqui);
    put(r, QStringLiteral("anoEqui"), anoEqui);
    put(r, QStringLiteral("keyRef"), keyRef);
    put(r, QStringLiteral("active"), active);
    put(r, QStringLiteral("timestamp"), timestamp);
    return r;
}

MaintenanceItemDocument MaintenanceItemDocument::fromRecord(const qv::RecordMap &r)
{
    MaintenanceItemDocument d;
    d.comp = readInt(r, QStringLiteral("comp"));
    d.descr = readText(r, QStringLiteral("descr"));
    d.interv = readInt(r, QStringLiteral("interv"));
    d.pn = readText(r, QStringLiteral("pn"));
    d.qtd = readText(r, QStringLiteral("qtd"));
    d.compStr = readText(r, QStringLiteral("compStr"));
    d.equiID = readText(r, QStringLiteral("equiID"));
    d.fleetid = readText(r, QStringLiteral("fleetid"));
    d.equiType = readText(r, QStringLiteral("equiType"));
    d.tempID = readText(r, QStringLiteral("tempID"));
    return d;
}

qv::RecordMap MaintenanceItemDocument::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("comp"), comp);
    put(r, QStringLiteral("descr"), descr);
    put(r, QStringLiteral("interv"), interv);
    put(r, QStringLiteral("pn"), pn);
    put(r, QStringLiteral("qtd"), qtd);
    put(r, QStringLiteral("compStr"), compStr);
    put(r, QStringLiteral("equiID"), equiID);
    put(r, QStringLiteral("fleetid"), fleetid);
    put(r, QStringLiteral("equiType"), equiType);
    put(r, QStringLiteral("tempID"), tempID);
    return r;
}

PreventiveModelItemDocument PreventiveModelItemDocument::fromRecord(const qv::RecordMap &r)
{
    PreventiveModelItemDocument d;
    d.comp = readInt(r, QStringLiteral("comp"));
    d.descr = readText(r, QStringLiteral("descr"));
    d.interv = readInt(r, QStringLiteral("interv"));
    d.pn = readText(r, QStringLiteral("pn"));
    d.qtd = readText(r, QStringLiteral("qtd"));
    d.compStr = readText(r, QStringLiteral("compStr"));
    d.tempID = readText(r, QStringLiteral("tempID"));
    d.dataID = readText(r, QStringLiteral("dataID"));
    return d;
}

qv::RecordMap PreventiveModelItemDocument::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("comp"), comp);
    put(r, QStringLiteral("descr"), descr);
    put(r, QStringLiteral("interv"), interv);
    put(r, QStringLiteral("pn"), pn);
    put(r, QStringLiteral("qtd"), qtd);
    put(r, QStringLiteral("compStr"), compStr);
    put(r, QStringLiteral("tempID"), tempID);
    put(r, QStringLiteral("dataID"), dataID);
    return r;
}

FenceDocument FenceDocument::fromRecord(const qv::RecordMap &r)
{
    FenceDocument d;
    d.name = readText(r, QStringLiteral("name"));
    d.b1 = readNumber(r, QStringLiteral("b1"));
    d.b2 = readNumber(r, QStringLiteral("b2"));
    d.b3 = readNumber(r, QStringLiteral("b3"));
    d.b4 = readNumber(r, QStringLiteral("b4"));
    d.timestamp = readInt(r, QStringLiteral("timestamp"));
    d.active = readBool(r, QStringLiteral("active"));
    d.type = readInt(r, QStringLiteral("type"));
    d.descr = readText(r, QStringLiteral("descr"));
    const qv::Value &polygon = r.value(QStringLiteral("geoJSON"));
    if (polygon.isList()) {
        QList<qv::GeoPoint> points;
        for (const qv::Value &p : polygon.toList()) {
            if (p.isGeoPoint())
                points.append(p.toGeoPoint());
        }
        d.geoJSON = points;
    }
    d.sinceTime = readInt(r, QStringLiteral("sinceTime"));
    return d;
}

qv::RecordMap FenceDocument::toRecord() const
{
    qv::RecordMap r;
    put(r, QStringLiteral("name"), name);
    put(r, QStringLiteral("b1"), b1);
    put(r, QStringLiteral("b2"), b2);
    put(r, QStringLiteral("b3"), b3);
    put(r, QStringLiteral("b4"), b4);
    put(r, QStringLiteral("timestamp"), timestamp);
    put(r, QStringLiteral("active"), active);
    put(r, QStringLiteral("type"), type);
    put(r, QStringLiteral("descr"), descr);
    if (geoJSON) {
        qv::ValueList points;
        for (const qv::GeoPoint &p : *geoJSON)
            points.append(p);
        r.insert(QStringLiteral("geoJSON"), points);
    }
    put(r, QStringLiteral("sinceTime"), sinceTime);
    return r;
}
