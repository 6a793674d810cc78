#include "demo_records.h"

#include "functions/document_records.h"

#include <qv/clock.h>

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
using qv::cloud::BatchOperation;

constexpr qint64 kDayMs = 86400000LL;
// A preventive's deadline: 180 days after it was done.
constexpr qint64 kNextDateMs = 15552000LL * 1000;

double round1(double v)
{
    return std::round(v * 10.0) / 10.0;
}

QString list(const QStringList &items)
{
    QString text;
    for (const QString &i : items)
        text += i + QLatin1Char(';');
    return text;
}

struct Writer
{
    QString customer;
    RegistryContent content;

    QString tree(const QString &rest) const { return QStringLiteral("customer/") + customer + QLatin1Char('/') + rest; }
    void doc(const QString &collection, const QString &id, const RecordMap &fields)
    {
        content.documents.append({BatchOperation::Kind::Set, *customerDocumentPath(customer, collection, id), fields, false});
    }
    // A document of the shared catalogue below pubData, outside any customer.
    void sharedDoc(const QString &collection, const QString &id, const RecordMap &fields)
    {
        content.documents.append({BatchOperation::Kind::Set, collection + QLatin1Char('/') + id, fields, false});
    }
};

// For plans whose intervals each double the one before (250, 500, 1000, 2000), the preventive
// plan's interval at a step is the largest interval that divides the step.
qint64 planInterval(const QList<int> &intervals, qint64 step)
{
    qint64 best = intervals.first();
    for (int v : intervals) {
        if (step % v == 0)
            best = std::max<qint64>(best, v);
    }
    return best;
}

QList<int> intervalsOf(const TypeSpec &type)
{
    QList<int> out;
    for (const MaintenanceItemSpec &i : type.items) {
        if (!out.contains(i.interv))
            out << i.interv;
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

QStringList sectorNames()
{
    return {QStringLiteral("Operação"), QStringLiteral("Manutenção"), QStringLiteral("Administrativo"),
            QStringLiteral("Segurança do trabalho")};
}

QList<DemoUser> demoUsers(const QString &adminEmail, const QString &operatorEmail)
{
    QStringList sorted = sectorNames();
    std::sort(sorted.begin(), sorted.end());
    auto sector = [&](const QString &name) { return QString::number(sorted.indexOf(name)) + QLatin1Char(';') + name; };
    return {DemoUser{adminEmail, QStringLiteral("Marina Alves"), 0, sector(QStringLiteral("Administrativo"))},
            DemoUser{operatorEmail, QStringLiteral("João Pereira"), 1, sector(QStringLiteral("Operação"))}};
}

RegistryContent registryContent(const QString &customer, const World &world, const QList<Machine> &fleet,
                                const TelemetrySimulation &telemetry, const QList<DemoUser> &users, qint64 untilMs,
                                std::uint64_t seed)
{
    Writer w{customer, {}};
    Random keys = Random::stream(seed, 0x7e6157);
    const qint64 firstMs = telemetry.localMidnight(telemetry.dayAt(0)) * 1000;
    const qint64 registeredMs = firstMs - 200 * kDayMs;
    auto midnightMs = [&](qint64 ms) {
        const QDate day = qv::Clock::localFromMs(ms).date();
        return telemetry.localMidnight(day) * 1000;
    };

    // Display parameters and the standard work regime: Monday to Friday and Saturday morning.
    w.content.tree.insert(w.tree(QStringLiteral("info/efFormat")), ValueList{70, 60});
    w.content.tree.insert(w.tree(QStringLiteral("info/maintPrevFormat")), ValueList{10, 5});
    w.content.tree.insert(w.tree(QStringLiteral("info/gestHoriFormat")), ValueList{3, 8});
    w.content.tree.insert(w.tree(QStringLiteral("info/evDisp")), 0);
    w.content.tree.insert(w.tree(QStringLiteral("info/globalListLimit")), 10);
    w.content.tree.insert(w.tree(QStringLiteral("info/regTrab")),
                          RecordMap{{QStringLiteral("monday"), QStringLiteral("07:00-17:00")},
                                    {QStringLiteral("tuesday"), QStringLiteral("07:00-17:00")},
                                    {QStringLiteral("wednesday"), QStringLiteral("07:00-17:00")},
                                    {QStringLiteral("thursday"), QStringLiteral("07:00-17:00")},
                                    {QStringLiteral("friday"), QStringLiteral("07:00-17:00")},
                                    {QStringLiteral("saturday"), QStringLiteral("07:00-12:00")}});

    ValueList sectors;
    for (const QString &name : sectorNames()) {
        sectors << RecordMap{{QStringLiteral("active"), name != QStringLiteral("Segurança do trabalho")},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("maillist"), QString()}};
    }
    w.content.tree.insert(w.tree(QStringLiteral("mailgroup")), sectors);

    // Equipment types of the fleet, and one no longer used.
    QHash<QString, QString> familyKey;
    qint64 keyTime = registeredMs;
    for (const Machine &m : fleet) {
        if (familyKey.contains(m.type->slug))
            continue;
        const QString key = pushKey(keyTime += 61000, keys);
        familyKey.insert(m.type->slug, key);
        w.content.tree.insert(w.tree(QStringLiteral("family/") + key),
                              RecordMap{{QStringLiteral("active"), true},
                                        {QStringLiteral("name"), m.type->name},
                                        {QStringLiteral("list"), list(m.type->components)}});
    }
    w.content.tree.insert(w.tree(QStringLiteral("family/") + pushKey(keyTime += 61000, keys)),
                          RecordMap{{QStringLiteral("active"), false},
                                    {QStringLiteral("name"), QStringLiteral("Guindaste")},
                                    {QStringLiteral("list"), list({QStringLiteral("Motor"), QStringLiteral("Lança"),
                                                                   QStringLiteral("Cabos")})}});

    const QList<std::pair<QString, QStringList>> lists{
        {QStringLiteral("Turnos de trabalho"), {QStringLiteral("Manhã"), QStringLiteral("Tarde"), QStringLiteral("Noite")}},
        {QStringLiteral("Motivos de parada"),
         {QStringLiteral("Chuva"), QStringLiteral("Manutenção corretiva"), QStringLiteral("Abastecimento"),
          QStringLiteral("Falta de operador"), QStringLiteral("Aguardando caminhão")}},
        {QStringLiteral("Frentes de serviço"),
         {QStringLiteral("Frente Norte"), QStringLiteral("Pátio de estoque"), QStringLiteral("Fazenda Boa Vista")}},
        {QStringLiteral("Fornecedores antigos"), {QStringLiteral("Britas Sorocabana"), QStringLiteral("Areial São Jorge")}},
    };
    for (const auto &[name, items] : lists) {
        w.content.tree.insert(w.tree(QStringLiteral("globalList/") + pushKey(keyTime += 61000, keys)),
                              RecordMap{{QStringLiteral("active"), name != QStringLiteral("Fornecedores antigos")},
                                        {QStringLiteral("name"), name},
                                        {QStringLiteral("list"), list(items)}});
    }

    // Fences: the document the console reads, and the entry below the tree's fence node.
    const qint64 sinceMs = telemetry.fenceSinceMs();
    for (const Fence &f : world.fences) {
        FenceDocument doc;
        doc.name = f.name;
        QList<qv::GeoPoint> points;
        for (const Point &p : f.area.vertices)
            points << qv::GeoPoint{p.lat, p.lon};
        const BoundBoxLimits box = f.area.box();
        doc.b1 = box.minLng;
        doc.b2 = box.maxLng;
        doc.b3 = box.minLat;
        doc.b4 = box.maxLat;
        doc.timestamp = sinceMs + 9 * 3600000LL;
        doc.active = f.active;
        doc.type = qint64(f.kind);
        doc.descr = f.descr;
        doc.geoJSON = points;
        doc.sinceTime = sinceMs;
        w.doc(DocumentCollections::boundedFence, f.key, doc.toRecord());
        w.content.tree.insert(w.tree(QStringLiteral("fence/") + f.key),
                              RecordMap{{QStringLiteral("active"), f.active}, {QStringLiteral("name"), f.name}});
    }

    const QString adminName = users.value(0).name, operatorName = users.value(1).name;
    // Save times are part of the document ids of one equipment's readings and of its executed
    // maintenances: within each they never repeat, and none lies after now.
    struct SaveClock
    {
        qint64 until = 0;
        qint64 last = 0;
        qint64 operator()(qint64 wanted)
        {
            last = std::max(std::min(wanted, until - 120000), last + 1000);
            return last;
        }
    };

    for (const Machine &m : fleet) {
        const QString fleetid = m.identification;
        const qint64 itemBase = m.installedMs - 2 * kDayMs;
        RecordMap equipment{{QStringLiteral("active"), true},
                            {QStringLiteral("family"), familyKey.value(m.type->slug)},
                            {QStringLiteral("name"), m.type->name},
                            {QStringLiteral("control"), m.identification},
                            {QStringLiteral("brand"), m.brand},
                            {QStringLiteral("model"), m.model},
                            {QStringLiteral("ano"), m.ano},
                            {QStringLiteral("comp"), list(m.type->components)}};

        // Maintenance items.
        QList<RecordMap> items;
        for (int i = 0; i < m.type->items.size(); ++i) {
            const MaintenanceItemSpec &spec = m.type->items.at(i);
            const QString tempID = QString::number(itemBase + i);
            RecordMap doc{{QStringLiteral("comp"), spec.comp},
                          {QStringLiteral("descr"), spec.descr},
                          {QStringLiteral("interv"), spec.interv},
                          {QStringLiteral("pn"), spec.pn},
                          {QStringLiteral("qtd"), spec.qtd},
                          {QStringLiteral("compStr"), m.type->components.at(spec.comp)},
                          {QStringLiteral("equiID"), m.equiID},
                          {QStringLiteral("fleetid"), fleetid},
                          {QStringLiteral("equiType"), m.type->name},
                          {QStringLiteral("tempID"), tempID}};
            items << doc;
            w.doc(DocumentCollections::maintData, maintDataDocumentId(m.equiID, tempID), doc);
        }

        if (m.due == DueStatus::Fresh) {
            // Registered a few days ago: the state as the equipment registry starts it.
            MaintenanceStateDocument state;
            state.lastDate = 0;
            state.lastHourm = 0.0;
            state.lastIndex = 0;
            state.lastInterv = 0;
            state.nextDate = 0;
            state.nextHourm = 0.0;
            state.nextIndex = 0;
            state.nextInterv = 0;
            state.currHourm = 0.0;
            state.typeEqui = m.type->name;
            state.fleetid = fleetid;
            RecordMap fields = state.toRecord();
            for (const QString &k : {QStringLiteral("lastHourm"), QStringLiteral("nextHourm"), QStringLiteral("currHourm")})
                fields.insert(k, 0);
            w.doc(DocumentCollections::maintLast, m.equiID, fields);
            w.content.tree.insert(w.tree(QStringLiteral("equipament/") + m.equiID), equipment);
            continue;
        }

        // Hour-meter readings, about weekly, the newest one as old as the planted age.
        const int newestAge = m.readingAge == ReadingAge::Current ? 1 : m.readingAge == ReadingAge::Outdated ? 5 : 12;
        const QDate today = qv::Clock::localFromMs(untilMs).date();
        QList<QDate> readingDays;
        for (QDate d = today.addDays(-newestAge); d >= telemetry.dayAt(0).addDays(-14); d = d.addDays(-7))
            readingDays.prepend(d);
        Random r = Random::stream(seed, 0x4ead, quint64(m.index));
        SaveClock readingSaved{untilMs}, maintenanceSaved{untilMs};
        double currHourm = 0;
        qint64 currDate = 0;
        for (int i = 0; i < readingDays.size(); ++i) {
            const qint64 dayStart = telemetry.localMidnight(readingDays.at(i));
            const double value = round1(telemetry.meterAt(m.index, std::min(dayStart + 18 * 3600, untilMs / 1000)));
            HourMeterHistoryDocument h;
            h.fleetid = fleetid;
            h.equiID = m.equiID;
            h.lastDate = dayStart * 1000;
            h.lastHourm = value;
            h.from = i % 3 == 2 ? HourMeterHistoryDocument::fromPreventivePanel : HourMeterHistoryDocument::fromHourMeterPanel;
            h.timestamp = readingSaved((dayStart + 86400 + 8 * 3600) * 1000 + r.between(0, 90) * 60000);
            h.usr = i % 2 ? operatorName : adminName;
            w.doc(DocumentCollections::hourmHist, hourmHistDocumentId(m.equiID, *h.timestamp), h.toRecord());
            currHourm = value;
            currDate = *h.lastDate;
        }
        equipment.insert(QStringLiteral("hourmLast"), currHourm);
        equipment.insert(QStringLiteral("hourmDate"), currDate);
        w.content.tree.insert(w.tree(QStringLiteral("equipament/") + m.equiID), equipment);

        // Executed preventives: the newest leaves the planted share of its interval to run.
        const QList<int> intervals = intervalsOf(*m.type);
        const int step = intervals.first();
        double left = 0.2 + 0.6 * r.unit();
        switch (m.due) {
        case DueStatus::Overdue: left = -0.12; break;
        case DueStatus::Attention: left = 0.03; break;
        case DueStatus::FollowUp: left = 0.08; break;
        default: break;
        }
        const int executed = 4 + m.index % 5;
        const double newest = round1(currHourm - (1.0 - left) * step);
        MaintenanceStateDocument state;
        qint64 stateSaved = 0;
        for (int j = std::max(1, executed - 4); j <= executed; ++j) {
            const double hourm = j == executed ? newest : round1(newest - (executed - j) * step + r.uniform(-15, 10));
            if (hourm <= 0)
                continue;
            const qint64 index = qint64(j) * step;
            const qint64 nextIndex = index + step;
            MaintenanceHistoryDocument h;
            h.lastDate = midnightMs(telemetry.timeOfMeter(m.index, hourm) * 1000);
            h.lastHourm = hourm;
            h.lastIndex = index;
            h.lastInterv = planInterval(intervals, index);
            h.nextDate = *h.lastDate + kNextDateMs;
            h.nextHourm = hourm + step;
            h.nextIndex = nextIndex;
            h.nextInterv = planInterval(intervals, nextIndex);
            h.timestamp = maintenanceSaved(*h.lastDate + 16 * 3600000LL + r.between(0, 60) * 60000);
            ValueList done;
            for (const RecordMap &item : std::as_const(items)) {
                if (item.value(QStringLiteral("interv")).toInt() <= *h.lastInterv)
                    done << item;
            }
            h.lastData = done;
            h.equiID = m.equiID;
            h.fleetID = m.equiID;
            w.doc(DocumentCollections::maintHist, maintHistDocumentId(m.equiID, *h.timestamp), h.toRecord());
            static_cast<MaintenanceSteps &>(state) = h;
            stateSaved = *h.timestamp;
        }
        state.timestamp = stateSaved;
        state.currHourm = currHourm;
        state.currDate = currDate;
        state.typeEqui = m.type->name;
        state.fleetid = fleetid;
        w.doc(DocumentCollections::maintLast, m.equiID, state.toRecord());
    }

    // The customer's own preventive models for three machines of the fleet.
    int modelNumber = 0;
    QStringList modelled;
    for (const Machine &m : fleet) {
        const QString key = m.type->slug;
        if (modelled.contains(key) || !(key == QStringLiteral("escavadeira_hidraulica")
                                        || key == QStringLiteral("caminhao_basculante") || key == QStringLiteral("trator_agricola")))
            continue;
        modelled << key;
        const qint64 modelMs = registeredMs + (20 + 9 * modelNumber++) * kDayMs + 10 * 3600000LL;
        const QString dataID = preventiveModelId(modelMs);
        PreventiveModelHeaderDocument header;
        header.typeEqui = m.type->name;
        header.typeEquiID = familyKey.value(m.type->slug);
        header.brandEqui = m.brand;
        header.modelEqui = m.model;
        header.anoEqui = QString();
        header.keyRef = PreventiveModelHeaderDocument::buildKeyRef(m.type->name, m.brand, m.model, QString());
        header.active = true;
        header.timestamp = modelMs;
        w.doc(DocumentCollections::modelPrevHeader, dataID, header.toRecord());
        for (int i = 0; i < m.type->items.size(); ++i) {
            const MaintenanceItemSpec &spec = m.type->items.at(i);
            PreventiveModelItemDocument item;
            item.comp = spec.comp;
            item.descr = spec.descr;
            item.interv = spec.interv;
            item.pn = spec.pn;
            item.qtd = spec.qtd;
            item.compStr = m.type->components.at(spec.comp);
            item.tempID = QString::number(modelMs + 1 + i);
            item.dataID = dataID;
            w.doc(DocumentCollections::modelPrevData, *item.tempID, item.toRecord());
        }
    }

    // The shared catalogue of standard models, as its editors keep it with this customer's types.
    struct StandardModel
    {
        const char *slug;
        const char *brand;
        const char *model;
        const char *reference;
    };
    static const StandardModel standardModels[] = {
        {"escavadeira_hidraulica", "Caterpillar", "323", "2019 em diante"},
        {"escavadeira_hidraulica", "Komatsu", "PC200-8", ""},
        {"caminhao_basculante", "Mercedes-Benz", "Arocs 3345", "6x4"},
        {"motoniveladora", "Caterpillar", "140K", "Série JPA"},
        {"trator_agricola", "John Deere", "6155J", ""},
        {"carregadeira_de_rodas", "Volvo", "L60H", "2015"},
    };
    int standardNumber = 0;
    for (const StandardModel &sm : standardModels) {
        const QString slug = QString::fromUtf8(sm.slug);
        if (!familyKey.contains(slug))
            continue;
        const auto found = std::find_if(typeSpecs().cbegin(), typeSpecs().cend(),
                                        [&slug](const TypeSpec &t) { return t.slug == slug; });
        if (found == typeSpecs().cend())
            continue;
        const TypeSpec &type = *found;
        const qint64 modelMs = registeredMs + (5 + 3 * standardNumber++) * kDayMs + 9 * 3600000LL;
        const QString dataID = preventiveModelId(modelMs);
        PreventiveModelHeaderDocument header;
        header.typeEqui = type.name;
        header.typeEquiID = familyKey.value(slug);
        header.brandEqui = QString::fromUtf8(sm.brand);
        header.modelEqui = QString::fromUtf8(sm.model);
        header.anoEqui = QString::fromUtf8(sm.reference);
        header.keyRef = PreventiveModelHeaderDocument::buildKeyRef(type.name, *header.brandEqui, *header.modelEqui,
                                                                   *header.anoEqui);
        header.active = true;
        header.timestamp = modelMs;
        w.sharedDoc(DocumentCollections::pubPreventiveHeader, dataID, header.toRecord());
        for (int i = 0; i < type.items.size(); ++i) {
            const MaintenanceItemSpec &spec = type.items.at(i);
            PreventiveModelItemDocument item;
            item.comp = spec.comp;
            item.descr = spec.descr;
            item.interv = spec.interv;
            item.pn = spec.pn;
            item.qtd = spec.qtd;
            item.compStr = type.components.at(spec.comp);
            item.tempID = QString::number(modelMs + 1 + i);
            item.dataID = dataID;
            w.sharedDoc(DocumentCollections::pubPreventiveData, *item.tempID, item.toRecord());
        }
    }
    return w.content;
}

RecordMap moduleContent(const QString &customer, const QList<Machine> &fleet, const TelemetrySimulation &telemetry,
                        std::uint64_t seed)
{
    RecordMap tree;
    const QHash<QString, RecordMap> summaries = telemetry.lastData();
    auto path = [&](const QString &rest) { return QStringLiteral("customer/") + customer + QLatin1Char('/') + rest; };
    // A module is active while it is the newest one fitted to its equipment.
    QHash<int, qint64> newestAttachment;
    for (const Attachment &a : telemetry.attachments())
        newestAttachment[a.machine] = std::max(newestAttachment.value(a.machine), a.sinceMs);

    for (const Attachment &a : telemetry.attachments()) {
        const Machine &m = fleet.at(a.machine);
        tree.insert(path(QStringLiteral("mHist/") + a.moduleId + QLatin1Char('-') + a.suffix),
                    RecordMap{{QStringLiteral("fleetid"), m.identification},
                              {QStringLiteral("typeEqui"), m.type->name},
                              {QStringLiteral("brand"), m.brand},
                              {QStringLiteral("model"), m.model},
                              {QStringLiteral("timestamp"), a.sinceMs}});
        if (a.sinceMs == 0)
            continue;
        Random r = Random::stream(seed, 0x30d01e, quint64(a.sinceMs));
        QString iccid = QStringLiteral("8955");
        while (iccid.size() < 20)
            iccid += QString::number(r.between(0, 9));
        QString imei = QStringLiteral("35");
        while (imei.size() < 15)
            imei += QString::number(r.between(0, 9));
        RecordMap module{{QStringLiteral("active"), a.sinceMs == newestAttachment.value(a.machine)},
                         {QStringLiteral("fleetid"), m.identification},
                         {QStringLiteral("typeEqui"), m.type->name},
                         {QStringLiteral("brand"), m.brand},
                         {QStringLiteral("model"), m.model},
                         {QStringLiteral("timestamp"), a.sinceMs},
                         {QStringLiteral("iccid"), iccid},
                         {QStringLiteral("imei"), imei},
                         {QStringLiteral("ipAddress"),
                          QStringLiteral("10.42.%1.%2").arg(r.between(0, 254)).arg(r.between(2, 254))},
                         {QStringLiteral("firmVer"), r.chance(0.7) ? QStringLiteral("3.4.2") : QStringLiteral("3.2.7")}};
        if (summaries.contains(a.moduleId))
            module.insert(QStringLiteral("lastData"), summaries.value(a.moduleId));
        tree.insert(path(QStringLiteral("module/") + a.moduleId), module);
    }
    return tree;
}

} // namespace demo
