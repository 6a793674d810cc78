/*
 * Manages a customer's geographic fences on a map above the registry table. One stream of active
 * fences feeds both: showFences keeps the records by key in m_fences, redraws the map from them,
 * and the same records go on to the table. New fences come from corners drawn on the map, edits
 * and deletions from the table rows. Changes that affect marked log records run through
 * runRetagging, which shows progress and offers a retry after a failure. Callbacks check a
 * QPointer to the page, since it may close while they wait.
 */
#include "setting_admin_fence.h"

#include "components/custom_elements_ui_style.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_map.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_default.h"
#include "functions/database_write_win.h"
#include "functions/document_records.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"
#include "functions/utils_functions_geo.h"
#include "setting_admin_page.h"

#include <qv/clock.h>

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// These labels are also keys: the table rows and the form results are read by them. A column or
// form field with a different text would make the lookups below come back empty.
const QString kType = QStringLiteral("Tipo da cerca");
const QString kName = QStringLiteral("Nome da cerca");
const QString kDescription = QStringLiteral("Descrição breve");
const QString kStart = QStringLiteral("Data de início");
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
// The start a fence stored without one is shown with (and removed from).
const QString kDefaultStart = QStringLiteral("01/01/2024");

qv::RecordMap column(const QString &label)
{
    return qv::RecordMap{{QStringLiteral("label"), label}, {QStringLiteral("tooltip"), QString()}};
}

// Cuts the number off a stored type: "1;Operação" becomes "Operação". Text without a semicolon is
// returned whole, so a value that is already short passes through unchanged.
QString afterSemicolon(const QString &text)
{
    const qsizetype i = text.indexOf(QLatin1Char(';'));
    return i < 0 ? text : text.mid(i + 1);
}

// The drawn corners as the polygon of a new fence: {"lat", "lng", "key"} in drawing order, "key"
// being the corner's position.
qv::ValueList drawnPolygon(const qv::ValueList &points)
{
    qv::ValueList polygon;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const qv::GeoPoint p = points.at(i).toGeoPoint();
        polygon.append(qv::RecordMap{{QStringLiteral("lat"), p.latitude},
                                     {QStringLiteral("lng"), p.longitude},
                                     {QStringLiteral("key"), QString::number(i)}});
    }
    return polygon;
}

// A fence's stored start as the form shows it.
QString startText(const qv::RecordMap &fence)
{
    const qv::Value &since = fence.value(QStringLiteral("sinceTime"));
    // The stored milliseconds are turned into a local calendar date. A fence without a numeric
    // start gets the default text, and since openEntryForm compares against this same text,
    // leaving it untouched does not count as a change.
    return since.isNumber() ? qv::Clock::localFromMs(since.toInt()).toString(kDateFormat) : kDefaultStart;
}

// Gathers the corners of all given fences into one flat list, from which redrawMap sets the map's
// camera points. A corner may be a geo point or a map with numeric "lat" and "lng"; anything else
// is skipped, so one malformed corner does not spoil the view.
QList<qv::GeoPoint> cornersOf(const qv::ValueList &fences)
{
    QList<qv::GeoPoint> corners;
    for (const qv::Value &fence : fences) {
        for (const qv::Value &v : fence[QStringLiteral("geoJSON")].toList()) {
            if (v.isGeoPoint())
                corners.append(v.toGeoPoint());
            else if (v[QStringLiteral("lat")].isNumber() && v[QStringLiteral("lng")].isNumber())
                corners.append(qv::GeoPoint{v[QStringLiteral("lat")].toDouble(), v[QStringLiteral("lng")].toDouble()});
        }
    }
    return corners;
}

} // namespace

void showInvalidFenceDate(QWidget *context)
{
    auto *dialog = new PlaceholderDialog(context, PlaceholderDialog::icon(MaterialSymbol::warning),
                                         QStringLiteral("Data incorreta"),
                                         QStringLiteral("A data de início da cerca não é válida."),
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar"))});
    dialog->setObjectName(QStringLiteral("invalidFenceDate"));
    (void)dialog->openForText();
}

FenceProgressNotice::FenceProgressNotice(QWidget *context)
    : LoadingNotice(context, QStringLiteral("Por favor, aguarde! Este processo pode levar vários minutos..."))
{
    setObjectName(QStringLiteral("fenceProgressNotice"));
    setIntrinsicWidthBounds(340, 460);
    // Relies on the base notice having already laid out its body in a QVBoxLayout; the bar and the
    // text are added below what is there.
    auto *column = qobject_cast<QVBoxLayout *>(body()->layout());
    m_bar = new QProgressBar(body());
    // An empty range makes QProgressBar show a busy animation instead of a percentage, which suits
    // the time before the first report.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    column->addWidget(m_bar);
    m_progress = new QLabel(QStringLiteral("Lendo os registros da área da cerca..."), body());
    m_progress->setObjectName(QStringLiteral("fenceProgressText"));
    m_progress->setFont(ViewStyle::font(13));
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153);"));
    column->addWidget(m_progress);
}

FenceProgressNotice *FenceProgressNotice::open(QWidget *context)
{
    auto *notice = new FenceProgressNotice(context);
    (void)notice->openModal();
    return notice;
}

// Switches the bar between its two modes by phase. Numbers are grouped the Brazilian way whatever
// the system language, so 12500 reads "12.500".
void FenceProgressNotice::report(const FenceProgress &progress)
{
    const QLocale numbers(QLocale::Portuguese, QLocale::Brazil);
    if (progress.phase == FenceProgress::Phase::Reading) {
        // How many records the area holds is known only once they are all read.
        m_bar->setRange(0, 0);
        m_progress->setText(QStringLiteral("Registros lidos: %1").arg(numbers.toString(progress.done)));
        return;
    }
    // A range of 0 to 0 would bring the busy animation back, so the maximum is at least 1. With a
    // total of 0 the bar stands at 1 of 1, which is full, while the text still says "0 de 0"; with
    // 100 of 250 it stands at 40 percent.
    m_bar->setRange(0, int(std::max<qint64>(progress.total, 1)));
    m_bar->setValue(int(progress.total == 0 ? 1 : progress.done));
    m_progress->setText(QStringLiteral("Marcações gravadas: %1 de %2")
                            .arg(numbers.toString(progress.done), numbers.toString(progress.total)));
}

QString FenceProgressNotice::progressText() const
{
    return m_progress->text();
}

// The map is created once and afterwards only rebuilt with a changed configuration. Its events
// come back through onMapEvent, and drafting is switched off on a read-only page so that no fence
// can be drawn there.
SettingFence::SettingFence(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent,
                           TileProvider *tiles)
    : RegistryPage(pageSpec(), isWide, customerKey, searchQuery, parent)
{
    setObjectName(QStringLiteral("SettingFence"));
    CustomMapFenceConfig config;
    config.onMapEvent = [this](const MapEventMessage &message) { return onMapEvent(message); };
    config.drafting = !isReadOnly();
    m_map = new CustomMapFence(config, this, tiles);
    insertAboveBody(m_map);
    insertAboveBody(new SimpleHorizontalDivider(this));
}

RegistryPageSpec SettingFence::pageSpec()
{
    RegistryPageSpec spec;
    spec.sectionTitle = QStringLiteral("Gerenciamento do cadastro de cercas geográficas");
    spec.tableTitle = QStringLiteral("Lista de cercas geográficas");
    spec.sheetName = QStringLiteral("Cercas");
    spec.exportTitle = QStringLiteral("Drovika - Cadastro de cercas geográficas");
    spec.nameColumn = kName;
    // The three lists run in parallel, one position per action: the first is switched off and has
    // no name, the other two are edit and delete.
    spec.rowActions = RowActionSpec{{false, true, true},
                                    {MaterialSymbol::dateRange, MaterialSymbol::edit, MaterialSymbol::deleteIcon},
                                    {QString(), QStringLiteral("edit"), QStringLiteral("delete")}};
    // The two types are listed here for the table and again in the form's select field below. A
    // new type has to be added in both places, with the same number and name.
    qv::RecordMap type = column(kType);
    type.insert(QStringLiteral("value"),
                qv::RecordMap{{QStringLiteral("0"), QStringLiteral("0;Site")}, {QStringLiteral("1"), QStringLiteral("1;Operação")}});
    spec.columns = ColumnSpecTable{{QStringLiteral("name"), column(kName)},
                                   {QStringLiteral("type"), type},
                                   {QStringLiteral("descr"), column(kDescription)},
                                   {QStringLiteral("key"), column(QStringLiteral("key"))}};
    // The order of these fields is relied on elsewhere: openEntryForm fills its controllers by
    // position with type, name, description and start.
    spec.form = RegisterFormSpec{
        {0, FormFieldSpec{kType, QStringLiteral("type"), QStringLiteral("String"), QStringLiteral("CustomSelectList"),
                          std::nullopt, {}, QStringList{QStringLiteral("Site"), QStringLiteral("Operação")},
                          qv::ValueList{0, 1}}},
        {1, FormFieldSpec{kName, QStringLiteral("name"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::Text, {}, {}, {}}},
        {2, FormFieldSpec{kDescription, QStringLiteral("descr"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::Multiline, {}, {}, {}}},
        {3, FormFieldSpec{kStart, QStringLiteral("start"), QStringLiteral("String"), QStringLiteral("CustomForm"),
                          KeyboardType::DateTime, MaskInput(QStringLiteral("##/##/####")), {}, {}}},
    };
    // The type is kept as "<number>;<name>"; the list shows the name.
    spec.shownRow = [](DisplayRow row) {
        if (row.contains(kType))
            row.insert(kType, afterSemicolon(row.value(kType).toString()));
        return row;
    };
    return spec;
}

void SettingFence::startRead()
{
    // When no collection path can be made for the customer, the error is shown in place of the
    // list and no stream is opened.
    qv::Error error;
    const auto path = customerCollectionPath(customerKey(), DocumentCollections::boundedFence, &error);
    if (!path) {
        showReadError(error);
        return;
    }
    QPointer<SettingFence> self = this;
    readRecordStream(DrovikaIoTRead().getOneStreamActiveFilterStorage(*path, qv::StreamController<qv::RecordMap>()),
                     [self](const qv::RecordMap &fences) {
                         // The list is built and returned even when the page is already gone; only
                         // the map update needs the page.
                         QList<qv::RecordMap> records = convertMapToList(qv::RecordMap(fences));
                         if (self)
                             self->showFences(records);
                         return records;
                     });
}

void SettingFence::showFences(const QList<qv::RecordMap> &records)
{
    // The map is emptied first, so a fence missing from the newest records also disappears from
    // the drawing and can no longer be edited or deleted. Should two records carry the same key,
    // the later one wins.
    m_fences = {};
    for (const qv::RecordMap &r : records)
        m_fences.insert(r.value(QStringLiteral("key")).toString(), r);
    redrawMap();
}

void SettingFence::redrawMap()
{
    // Starts from the map's current configuration, so the event callback and the drafting flag set
    // in the constructor survive. Only the fences and the camera points are replaced.
    CustomMapFenceConfig config = m_map->config();
    config.fences = normalizeGeoJSON(m_fences, m_fenceViewMode);
    config.cameraPoints = cornersOf(config.fences);
    m_map->rebuild(config);
}

// Position 0 of the message holds the command, position 1 the view mode and position 2 the drawn
// corners. Whatever is not a save command is treated as a change of view mode, which redraws the
// fences already held without reading them again. For a save, the returned future tells the map
// what becomes of the drawing: resolved lets it go, rejected keeps it.
qv::VoidFuture SettingFence::onMapEvent(const MapEventMessage &message)
{
    if (message.value(0).toString() == MapCommand::SaveFence)
        return saveDrawnFence(message.value(2).toList());
    m_fenceViewMode = int(message.value(1).toInt());
    redrawMap();
    return qv::VoidFuture::resolved({});
}

// Asks for the details of the drawn corners, then stores them as a new fence. The returned future
// stays open while the form is shown and, after that, through the whole run and its retries.
qv::VoidFuture SettingFence::saveDrawnFence(const qv::ValueList &points)
{
    const TextControllerList controllers = makeTextControllers(int(spec().form.size()));
    // The type select starts on its first option, "0;Site".
    const QList<QWidget *> fields = buildRegisterFormWidget(spec().form, controllers);
    qv::VoidPromise done;
    QPointer<SettingFence> self = this;
    const QString customer = customerKey();
    showRegisterForm(this, fields, FormKey(), isWide(), QString(), controllers, spec().form)
        .then(this, [self, done, points, customer](const qv::RecordMap &result) {
            // Closed without saving: the draft is let go.
            if (!self || result.isEmpty()) {
                done.resolve({});
                return;
            }
            // Zero is the mark of an invalid date here, so it is checked before a key is drawn or
            // anything is written.
            const qint64 start = validateAndConvertDate(result.value(kStart).toString());
            if (start == 0) {
                showInvalidFenceDate(self);
                // The drawing stays on the map for another try.
                done.reject(qv::Error::of(QStringLiteral("A data de início da cerca não é válida.")));
                return;
            }
            qv::RecordMap entry = result;
            entry.insert(QStringLiteral("geoJSON"), drawnPolygon(points));
            // The new fence's key is drawn once: "Tentar novamente" after a failure saves this same
            // fence again, never a second one.
            entry.insert(QStringLiteral("dataID"),
                         generatePushKeyWin(QStringLiteral("customer/") + customer + QStringLiteral("/fence")));
            // The entry is captured by value with its key already in it, which is what lets a
            // repeated run write to the same place. The nullopt stands where an edit passes the
            // stored fence: there is no earlier state.
            self->runRetagging([customer, entry, start](FenceProgressCallback progress) {
                    return settingAdmFenceRetagAndSave(customer, entry, start, std::nullopt, std::move(progress));
                })
                .then(nullptr, [done](const qv::Unit &) { done.resolve({}); },
                      [done](const qv::Error &e) { done.reject(e); });
        });
    return done.future();
}

void SettingFence::openEntryForm(const DisplayRow *row, const QString &dataID)
{
    // Without a row there is nothing to edit, since new fences are made only by drawing. The key
    // must also still be among the latest records, because the polygon and the start are taken
    // from there.
    if (!row || !m_fences.contains(dataID))
        return;
    const qv::RecordMap stored = m_fences.value(dataID).toMap();
    const QString oldType = row->value(kType).toString();
    const QString oldName = row->value(kName).toString();
    const QString oldDescription = row->value(kDescription).toString();
    // The start is read from the stored record because the table has no column for it.
    const QString oldStart = startText(stored);
    const TextControllerList controllers = makeTextControllers(QStringList{oldType, oldName, oldDescription, oldStart});
    const QList<QWidget *> fields = buildRegisterFormWidget(spec().form, controllers);
    QPointer<SettingFence> self = this;
    const QString customer = customerKey();
    showRegisterForm(this, fields, FormKey(), isWide(), dataID, controllers, spec().form)
        .then(this, [self, customer, dataID, stored, oldType, oldName, oldDescription, oldStart](const qv::RecordMap &result) {
            if (!self || result.isEmpty())
                return;
            const QString newStart = result.value(kStart).toString();
            const qint64 start = validateAndConvertDate(newStart);
            if (start == 0) {
                showInvalidFenceDate(self);
                return;
            }
            // Type, name and start decide whether the log records have to be marked again; the
            // description does not. For example, changing only the start from 01/01/2024 to
            // 01/02/2024 starts a run, while a new description alone is just stored.
            const bool retags = result.value(kType).toString() != oldType || result.value(kName).toString() != oldName
                                || newStart != oldStart;
            // Nothing was changed at all, so nothing is written.
            if (!retags && result.value(kDescription).toString() == oldDescription)
                return;
            qv::RecordMap entry = result;
            // The form does not hold the corners, so they are carried over from the stored fence.
            // The key is kept as well, so the edit replaces this fence and adds no other.
            entry.insert(QStringLiteral("geoJSON"), stored.value(QStringLiteral("geoJSON")));
            entry.insert(QStringLiteral("dataID"), dataID);
            // A change of the description alone is stored without going through the log: nothing
            // to follow, and a failure is one of saving.
            if (!retags) {
                reportWriteFailure(self, settingAdmFenceRetagAndSave(customer, entry, start, stored));
                return;
            }
            (void)self->runRetagging([customer, entry, start, stored](FenceProgressCallback progress) {
                return settingAdmFenceRetagAndSave(customer, entry, start, stored, std::move(progress));
            });
        });
}

qv::VoidFuture SettingFence::saveEntry(const qv::RecordMap &formResult)
{
    // Fences are saved from the map and from their own edit; the frame's form is never opened here.
    Q_UNUSED(formResult);
    return qv::VoidFuture::resolved({});
}

qv::VoidFuture SettingFence::deleteEntry(const QString &rowKey)
{
    // A fence that has left the latest records in the meantime is not deleted again.
    if (!m_fences.contains(rowKey))
        return qv::VoidFuture::resolved({});
    const qv::RecordMap stored = m_fences.value(rowKey).toMap();
    const QString customer = customerKey();
    // The run reports its own failure, with the offer to run it again.
    (void)runRetagging([customer, rowKey, stored](FenceProgressCallback progress) {
        return settingAdmFenceDelete(customer, rowKey, stored, std::move(progress));
    });
    // This resolves while the run may still be going on, so it does not mean that the fence is
    // gone. The row disappears once the stream delivers records without it.
    return qv::VoidFuture::resolved({});
}

DeleteConfirmation SettingFence::deleteConfirmation(const QString &name) const
{
    return {QStringLiteral("Remover cerca geográfica."),
            QStringLiteral("Após remover a cerca ") + name + QStringLiteral(",\nele ficará indisponível em todas aplicações.")};
}

// Gives the caller one future for all attempts together. The operation is placed in a shared
// pointer so that each retry can call the very same function with the values it captured.
qv::VoidFuture SettingFence::runRetagging(std::function<qv::VoidFuture(FenceProgressCallback)> run)
{
    qv::VoidPromise done;
    retryRetagging(std::make_shared<std::function<qv::VoidFuture(FenceProgressCallback)>>(std::move(run)), done);
    return done.future();
}

// Carries out one attempt: it opens a progress notice, calls the operation with a callback that
// reports into that notice, and closes the notice before anything else is shown. Success resolves
// the promise. After a failure the promise stays open while the user decides, so a retry that
// succeeds still counts as a success for the caller.
void SettingFence::retryRetagging(std::shared_ptr<std::function<qv::VoidFuture(FenceProgressCallback)>> run,
                                  qv::VoidPromise done)
{
    QPointer<FenceProgressNotice> notice = FenceProgressNotice::open(this);
    QPointer<SettingFence> self = this;
    (*run)([notice](const FenceProgress &progress) {
        if (notice)
            notice->report(progress);
    }).then(
        this,
        [notice, done](const qv::Unit &) {
            if (notice)
                notice->finish();
            done.resolve({});
        },
        [self, notice, run, done](const qv::Error &error) {
            if (notice)
                notice->finish();
            if (!self) {
                done.reject(error);
                return;
            }
            // Refused before anything was written: running it again changes nothing.
            if (error.reason == kFenceOverlapReason) {
                showWriteFailure(self, error);
                done.reject(error);
                return;
            }
            // A locked customer is told as a missing permission in plain words; other errors get
            // the general text for failed writes.
            const QString reason = isCustomerLockedError(error.message)
                                       ? QStringLiteral("Seu usuário não tem permissão para alterar cercas.")
                                       : writeFailureText(error);
            QPushButton *retry = PlaceholderDialog::raisedButton(QStringLiteral("Tentar novamente"));
            auto *dialog = new PlaceholderDialog(
                self, PlaceholderDialog::icon(MaterialSymbol::warning), QStringLiteral("Não foi possível concluir."),
                QStringLiteral("A marcação dos registros da cerca parou com o erro:\n") + reason
                    + QStringLiteral("\nOs registros já marcados ficam como estão; tente novamente para concluir."),
                {PlaceholderDialog::textButton(QStringLiteral("Voltar")), retry});
            dialog->setObjectName(QStringLiteral("fenceRetagFailure"));
            QPointer<PlaceholderDialog> shown = dialog;
            // The dialog is closed before the next attempt opens its own notice. That attempt
            // receives the same operation and the same promise, so the chain can go on for as many
            // failures as the user accepts.
            QObject::connect(retry, &QPushButton::clicked, self, [self, shown, run, done] {
                if (shown)
                    shown->closeWith(QStringLiteral("retry"));
                self->retryRetagging(run, done);
            });
            dialog->openForText().then(self, [done, error](const QString &choice) {
                // The promise is rejected only when the user gives up. After "retry" it must stay
                // unsettled here, because it now belongs to the new attempt.
                if (choice != QLatin1String("retry"))
                    done.reject(error);
            });
        });
}
