#include "database_write_default_fence.h"

#include "cloud_access.h"
#include "database_write_win.h"
#include "document_records.h"
#include "read_support.h"
#include "utils_functions_geo.h"

#include <qv/clock.h>
#include <qv/cloud/cloud_app.h>
#include <qv/cloud/document_database.h>
#include <qv/console.h>

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

using qv::cloud::DocumentSnapshot;
using qv::cloud::WriteBatch;

namespace {

// Changes written per commit.
constexpr int kChangesPerCommit = 50;
// Event sentences written at once.
constexpr int kSentencesAtOnce = 8;

qv::Error notReady()
{
    return CloudAccess::notReadyError(qv::cloud::kDefaultAppName);
}

qv::Error invalidId(const QString &id)
{
    return qv::Error::of(QStringLiteral("Invalid log record id: \"%1\".").arg(id), QStringLiteral("invalid-argument"));
}

class FenceUpdateRun : public std::enable_shared_from_this<FenceUpdateRun>
{
public:
    FenceUpdateRun(std::shared_ptr<qv::cloud::DocumentDatabase> db, QString customerKey, QString logPath,
                   QString vectorPath, FenceTagUpdate changes, FenceProgressCallback progress)
        : m_db(std::move(db)), m_customerKey(std::move(customerKey)), m_logs(m_db->collection(logPath)),
          m_vectors(m_db->collection(vectorPath)), m_changes(std::move(changes)), m_progress(std::move(progress))
    {
    }

    qv::VoidFuture start()
    {
        for (const FenceTagChange &c : m_changes) {
            if (!isDocumentSegment(c.id))
                return qv::VoidFuture::failed(invalidId(c.id));
        }
        for (const FenceTagChange &c : m_changes) {
            if (c.kind == FenceTagChange::Kind::Exit)
                m_exitIds.append(c.id);
        }
        readExits();
        return m_promise.future();
    }

private:
    // The ids are checked to be one segment each (start), so a document's path is its collection's
    // and the id, made once.
    QString logDoc(const QString &id) const { return m_logs.doc(id).path(); }

    // Which exit ids already name a position record, whose own fields must stay as logged.
    void readExits()
    {
        QStringList paths;
        for (const QString &id : std::as_const(m_exitIds))
            paths << logDoc(id);
        auto self = shared_from_this();
        m_db->getDocuments(paths).then(
            ReadSupport::uiContext(),
            [self](const QList<DocumentSnapshot> &docs) {
                for (const DocumentSnapshot &d : docs) {
                    if (d.exists && d.data.contains(QStringLiteral("lat")))
                        self->m_positionRecords.insert(d.id);
                }
                self->report();
                self->writeAll();
            },
            [self](const qv::Error &e) { self->m_promise.reject(e); });
    }

    void add(WriteBatch &batch, QList<FenceTagChange> &sentences, const FenceTagChange &c) const
    {
        const auto doc = m_logs.doc(c.id);
        switch (c.kind) {
        case FenceTagChange::Kind::Entry:
        case FenceTagChange::Kind::Exit:
            batch.set(doc, fenceTagWrite(c, m_positionRecords.contains(c.id)));
            sentences.append(c);
            break;
        case FenceTagChange::Kind::Mark:
            batch.set(doc, fenceTagWrite(c, true));
            break;
        case FenceTagChange::Kind::Untag:
            if (c.deleteDocument) {
                batch.remove(doc);
            } else {
                batch.set(doc, qv::RecordMap{{fenceNameField(c.pair), qv::Value::fieldDelete()},
                                             {fenceEventField(c.pair), qv::Value::fieldDelete()}});
            }
            if (c.deleteVector)
                batch.remove(m_vectors.doc(c.id));
            break;
        }
    }

    // The changes of the committed batches count as written.
    void report()
    {
        if (m_progress)
            m_progress(FenceProgress{FenceProgress::Phase::Writing, 0, m_changes.size()});
    }

    // Sentences follow their tags into the store: only the changes of a committed batch get one.
    // They run a few at a time, in order: a fence over many records has thousands, and the store
    // service takes a limited number of requests of one console at once. On the UI thread.
    void startSentences(const QList<FenceTagChange> &sentences)
    {
        m_sentenceQueue.append(sentences);
        auto self = shared_from_this();
        while (m_sentencesRunning < kSentencesAtOnce && !m_sentenceQueue.isEmpty()) {
            const FenceTagChange c = m_sentenceQueue.takeFirst();
            ++m_sentencesRunning;
            generateTextForVector(m_customerKey, c.record, c.id).onComplete([self](const qv::Unit *, const qv::Error *) {
                QMetaObject::invokeMethod(
                    ReadSupport::uiContext(),
                    [self] {
                        --self->m_sentencesRunning;
                        self->startSentences({});
                    },
                    Qt::QueuedConnection);
            });
        }
    }

    // A run of consecutive batches, made together on the thread pool: the change after its last
    // one, whether it holds the final batch, the batches, and per batch the changes written once
    // it is committed and the sentences it starts.
    struct Run
    {
        qsizetype endChange = 0;
        bool last = false;
        QList<QList<qv::cloud::BatchOperation>> batches;
        QList<qsizetype> batchEnds;
        QList<QList<FenceTagChange>> batchSentences;
        // Batches the store has confirmed (set on the store's thread).
        std::atomic<qsizetype> committed{0};
        // Batches whose sentences have started (UI thread).
        qsizetype reported = 0;
    };

    // The changes go in commits of kChangesPerCommit, in order, sent without waiting for each
    // confirmation where the store can; the first refused commit ends the writing, and the ones
    // after it write nothing. Each committed batch's sentences and the progress notice go to the
    // UI thread, a few batches at a time (committed()), ahead of the result.
    // The batches are made on the thread pool, a run at a time, each run while the store commits
    // the one before: a fence over many records has tens of thousands of changes, whose writes
    // neither the UI thread nor the store waits to have all made. The first run is a few batches,
    // each next one kRunGrowth times longer, which takes less to make than the run before takes to
    // commit.
    static constexpr qsizetype kFirstRunBatches = 4;
    static constexpr qsizetype kRunGrowth = 4;

    void writeAll() { commitRuns(makeRunAsync(0, kFirstRunBatches), kFirstRunBatches); }

    qv::Future<std::shared_ptr<Run>> makeRunAsync(qsizetype from, qsizetype batches)
    {
        auto self = shared_from_this();
        return qv::runAsync([self, from, batches] { return self->makeRun(from, batches); });
    }

    // Commits the run `next` gives, making the following one meanwhile; the chain of each run
    // starts once the one before is wholly committed, so the batches stay in order.
    void commitRuns(const qv::Future<std::shared_ptr<Run>> &next, qsizetype runBatches)
    {
        auto self = shared_from_this();
        next.onComplete([self, runBatches](const std::shared_ptr<Run> *made, const qv::Error *error) {
            if (!made) {
                self->m_promise.reject(*error);
                return;
            }
            const std::shared_ptr<Run> run = *made;
            std::optional<qv::Future<std::shared_ptr<Run>>> following;
            if (!run->last)
                following = self->makeRunAsync(run->endChange, runBatches * kRunGrowth);
            self->m_db->commitInOrder(run->batches, [self, run](qsizetype committed) { self->committed(run, committed); })
                .then(
                    ReadSupport::uiContext(),
                    [self, following, runBatches](const qv::Unit &) {
                        if (following)
                            self->commitRuns(*following, runBatches * kRunGrowth);
                        else
                            self->m_promise.resolve({});
                    },
                    [self, run](const qv::Error &e) {
                        self->hearCommitted(*run);
                        self->m_promise.reject(e);
                    });
        });
    }

    // The batches of up to `batchCount` x kChangesPerCommit changes from `from`; the last run
    // also closes the rest in a final batch (empty when the changes fill the one before).
    std::shared_ptr<Run> makeRun(qsizetype from, qsizetype batchCount) const
    {
        auto run = std::make_shared<Run>();
        const qsizetype size = m_changes.size();
        const qsizetype end = std::min(size, from + batchCount * kChangesPerCommit);
        run->last = end == size;
        run->endChange = end;
        WriteBatch batch = m_db->batch();
        QList<FenceTagChange> sentences;
        const auto close = [&](qsizetype batchEnd) {
            run->batches.append(batch.operations());
            run->batchEnds.append(batchEnd);
            run->batchSentences.append(std::move(sentences));
            sentences.clear();
            batch = m_db->batch();
        };
        for (qsizetype i = from; i < end; ++i) {
            add(batch, sentences, m_changes.at(i));
            if ((i + 1) % kChangesPerCommit == 0)
                close(i + 1);
        }
        if (run->last)
            close(size);
        return run;
    }

    // Heard in order, on the store's thread, as it confirms the run's batches. The UI thread hears
    // of every kBatchesANotice-th batch and of the run's last one (a post a batch would cost the
    // store's thread more than a batch's writes), and takes in every batch confirmed by then; a
    // refused batch has the UI thread take in those confirmed before it (commitRuns). The notices
    // go ahead of the run's result, which the store gives after its last confirmation.
    static constexpr qsizetype kBatchesANotice = 8;

    void committed(const std::shared_ptr<Run> &run, qsizetype batches)
    {
        run->committed.store(batches);
        if (batches % kBatchesANotice != 0 && batches != run->batches.size())
            return;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(
            ReadSupport::uiContext(), [self, run] { self->hearCommitted(*run); }, Qt::QueuedConnection);
    }

    // On the UI thread: the sentences of the batches confirmed since the last notice start, and
    // the progress counts the changes of the last of them.
    void hearCommitted(Run &run)
    {
        const qsizetype batches = run.committed.load();
        if (batches <= run.reported)
            return;
        QList<FenceTagChange> sentences;
        for (; run.reported < batches; ++run.reported)
            sentences.append(std::move(run.batchSentences[run.reported]));
        startSentences(sentences);
        if (m_progress)
            m_progress(FenceProgress{FenceProgress::Phase::Writing, run.batchEnds.at(batches - 1), m_changes.size()});
    }

    std::shared_ptr<qv::cloud::DocumentDatabase> m_db;
    QString m_customerKey;
    qv::cloud::CollectionReference m_logs;
    qv::cloud::CollectionReference m_vectors;
    FenceTagUpdate m_changes;
    QStringList m_exitIds;
    QSet<QString> m_positionRecords;
    // Sentences waiting for their turn, and those under way (UI thread).
    QList<FenceTagChange> m_sentenceQueue;
    int m_sentencesRunning = 0;
    FenceProgressCallback m_progress;
    qv::VoidPromise m_promise;
};

// The fence document writers report like every batch writer, and also fail their result, so that
// the registry never tells a user a fence was saved or removed when it was not.
qv::VoidFuture commitAndReport(const WriteBatch &batch)
{
    qv::VoidPromise p;
    batch.commit().then(
        ReadSupport::uiContext(),
        [p](const qv::Unit &) {
            qv::consolePrint(QStringLiteral("Batch committed successfully"));
            p.resolve({});
        },
        [p](const qv::Error &e) {
            qv::consolePrint(QStringLiteral("Error during Firestore batch commit: ") + e.message);
            p.reject(e);
        });
    return p.future();
}

std::optional<QString> fenceDocumentPath(const QString &customerKey, const QString &fenceId, qv::Error *error)
{
    return customerDocumentPath(customerKey, DocumentCollections::boundedFence, fenceId, error);
}

std::optional<qint64> leadingType(const qv::Value &typeValue)
{
    if (typeValue.isInt())
        return typeValue.toInt();
    if (!typeValue.isString())
        return std::nullopt;
    bool ok = false;
    const qint64 type = typeValue.toString().section(QLatin1Char(';'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(type) : std::nullopt;
}

} // namespace

qv::RecordMap fenceTagWrite(const FenceTagChange &change, bool onPositionRecord)
{
    qv::RecordMap fields;
    if (change.kind == FenceTagChange::Kind::Exit && !onPositionRecord) {
        fields = change.record;
        fields.remove(QStringLiteral("ID"));
        // An exit record stored before, of the fence's former type, loses that pair.
        if (change.clearPair && *change.clearPair != change.pair) {
            fields.insert(fenceNameField(*change.clearPair), qv::Value::fieldDelete());
            fields.insert(fenceEventField(*change.clearPair), qv::Value::fieldDelete());
        }
        return fields;
    }
    // The cleared pair's fields are removed first, then the name and the event code set over them.
    if (change.clearPair) {
        fields.insert(fenceNameField(*change.clearPair), qv::Value::fieldDelete());
        fields.insert(fenceEventField(*change.clearPair), qv::Value::fieldDelete());
    }
    fields.insert(fenceNameField(change.pair), change.name);
    if (change.kind == FenceTagChange::Kind::Entry)
        fields.insert(fenceEventField(change.pair), fenceEntryCode(change.pair));
    else if (change.kind == FenceTagChange::Kind::Exit)
        fields.insert(fenceEventField(change.pair), fenceExitCode(change.pair));
    return fields;
}

qv::VoidFuture runFenceUpdate(const QString &customerKey, const FenceTagUpdate &changes, FenceProgressCallback progress)
{
    qv::Error error;
    const auto logPath = customerCollectionPath(customerKey, DocumentCollections::logData, &error);
    const auto vectorPath = customerCollectionPath(customerKey, DocumentCollections::embeddingVector, &error);
    if (!logPath || !vectorPath)
        return qv::VoidFuture::failed(error);
    auto db = CloudAccess::documentDatabase();
    if (!db)
        return qv::VoidFuture::failed(notReady());
    return std::make_shared<FenceUpdateRun>(db, customerKey, *logPath, *vectorPath, changes, std::move(progress))->start();
}

std::optional<QString> textForVector(const qv::RecordMap &record, qv::Error *error)
{
    const qv::Value &dt = record.value(QStringLiteral("DT"));
    if (!dt.isNumber() || std::trunc(dt.toDouble()) != dt.toDouble()) {
        *error = qv::Error::of(QStringLiteral("DT is not a whole number of seconds: %1").arg(dt.displayText()),
                               QStringLiteral("type-error"));
        return std::nullopt;
    }
    const qv::Value &city = record.value(QStringLiteral("city"));
    const QStringList cityParts = city.toString().split(QLatin1Char(';'));
    if (!city.isString() || cityParts.size() < 2) {
        *error = qv::Error::of(QStringLiteral("city has no \";\": %1").arg(city.displayText()),
                               QStringLiteral("type-error"));
        return std::nullopt;
    }

    const QDateTime local = qv::Clock::localFromMs(dt.toInt() * 1000);
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    const auto text = [&record](const char *key) { return record.value(QString::fromLatin1(key)).displayText(); };

    QString s = QStringLiteral("No dia ") + local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + QStringLiteral(" (") + ptBR.dayName(local.date().dayOfWeek(), QLocale::LongFormat) + QStringLiteral("), ");
    s += QStringLiteral("o equipamento ") + text("typeEqui") + QLatin1Char(' ') + text("brandEqui") + QLatin1Char(' ')
        + text("modelEqui") + QStringLiteral(" (ID: ") + text("fleetid") + QStringLiteral(") ");
    s += QStringLiteral("registrou atividade na cidade de ") + cityParts.at(0) + QStringLiteral(", ") + cityParts.at(1)
        + QStringLiteral(" , Brasil. ");
    if (!record.value(QStringLiteral("site")).isNull()) {
        const qv::Value &event = record.value(QStringLiteral("siteEvent"));
        const bool exit = event.isNumber() && event.toDouble() == FenceEventCode::siteExit;
        s += QStringLiteral(" Sua localização foi associada a ")
            + (exit ? QStringLiteral("saída do") : QStringLiteral("entrada no")) + QStringLiteral(" site ") + text("site")
            + QLatin1Char(' ');
    }
    if (!record.value(QStringLiteral("oper")).isNull()) {
        const qv::Value &event = record.value(QStringLiteral("operEvent"));
        const bool exit = event.isNumber() && event.toDouble() == FenceEventCode::operExit;
        s += QStringLiteral("e foi identificado que o equipamento ")
            + (exit ? QStringLiteral("saiu da") : QStringLiteral("entrou na")) + QStringLiteral(" operação ")
            + text("oper") + QLatin1Char(' ');
    }
    s += QStringLiteral(". O horímetro total do equipamento marcava ") + text("HM") + QStringLiteral(", ");
    const qv::Value &engine = record.value(QStringLiteral("engiEvent"));
    QString state;
    if (engine.isNull())
        state = QStringLiteral("estava trabalhando");
    else if (engine == qv::Value(EngineStateCode::off))
        state = QStringLiteral("foi desligado");
    else if (engine == qv::Value(EngineStateCode::on))
        state = QStringLiteral("foi ligado");
    else
        state = QStringLiteral("estava desligado");
    s += QStringLiteral("indicando que o equipamento ") + state + QStringLiteral(" neste momento.");
    return s;
}

qv::VoidFuture generateTextForVector(const QString &customerKey, const qv::RecordMap &record, const QString &logId)
{
    if (!CloudAccess::isTreeKey(customerKey))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    if (!CloudAccess::isTreeKey(logId))
        return qv::VoidFuture::failed(CloudAccess::invalidKeyError(QStringLiteral("log record id"), logId));
    qv::Error error;
    const std::optional<QString> sentence = textForVector(record, &error);
    if (!sentence)
        return qv::VoidFuture::failed(error);
    const QString path = QStringLiteral("customer/") + customerKey + QStringLiteral("/toTextVector/") + logId
        + QStringLiteral("/text");
    return runUpdates(qv::RecordMap{{path, *sentence}});
}

qv::VoidFuture runFirestoreUpdates(const QString &customerKey, const QString &fenceId, const qv::RecordMap &fenceEntry,
                                   const qv::RecordMap &boundBox, qint64 sinceTimeMs)
{
    qv::Error error;
    const auto path = fenceDocumentPath(customerKey, fenceId, &error);
    if (!path)
        return qv::VoidFuture::failed(error);

    qv::ValueList points;
    for (const qv::Value &point : fenceEntry.value(QStringLiteral("geoJSON")).toList()) {
        if (point.isGeoPoint()) {
            points.append(point);
            continue;
        }
        const qv::Value &lat = point[QStringLiteral("lat")];
        const qv::Value &lng = point[QStringLiteral("lng")];
        if (!lat.isNumber() || !lng.isNumber()) {
            return qv::VoidFuture::failed(
                qv::Error::of(QStringLiteral("Fence point is not a position: %1").arg(point.displayText()),
                              QStringLiteral("type-error")));
        }
        points.append(qv::GeoPoint{lat.toDouble(), lng.toDouble()});
    }
    BoundBoxLimits box;
    if (!readBoundBox(boundBox, &box))
        return qv::VoidFuture::failed(
            qv::Error::of(QStringLiteral("The fence has no bounding box."), QStringLiteral("invalid-argument")));
    const std::optional<qint64> type = leadingType(fenceEntry.value(QStringLiteral("Tipo da cerca")));
    if (!type) {
        return qv::VoidFuture::failed(
            qv::Error::of(QStringLiteral("Fence type has no leading number: %1")
                              .arg(fenceEntry.value(QStringLiteral("Tipo da cerca")).displayText()),
                          QStringLiteral("type-error")));
    }
    auto db = CloudAccess::documentDatabase();
    if (!db)
        return qv::VoidFuture::failed(notReady());

    const qv::RecordMap fields{
        {QStringLiteral("name"), fenceEntry.value(QStringLiteral("Nome da cerca"))},
        {QStringLiteral("b1"), box.minLng},
        {QStringLiteral("b2"), box.maxLng},
        {QStringLiteral("b3"), box.minLat},
        {QStringLiteral("b4"), box.maxLat},
        {QStringLiteral("timestamp"), qv::Clock::nowMs()},
        {QStringLiteral("active"), true},
        {QStringLiteral("type"), *type},
        {QStringLiteral("descr"), fenceEntry.value(QStringLiteral("Descrição breve"))},
        {QStringLiteral("geoJSON"), points},
        {QStringLiteral("sinceTime"), sinceTimeMs},
    };
    WriteBatch batch = db->batch();
    batch.set(db->doc(*path), fields);
    return commitAndReport(batch);
}

qv::VoidFuture settingFirestoreDeleteFence(const QString &customerKey, const QString &fenceId)
{
    qv::Error error;
    const auto path = fenceDocumentPath(customerKey, fenceId, &error);
    if (!path)
        return qv::VoidFuture::failed(error);
    auto db = CloudAccess::documentDatabase();
    if (!db)
        return qv::VoidFuture::failed(notReady());
    WriteBatch batch = db->batch();
    batch.remove(db->doc(*path));
    return commitAndReport(batch);
}
