/*
 * Gives the live table page its hour-meter behaviour: the read of the active equipment, the
 * columns, the row buttons and the exports. The base page calls the overrides and passes each row
 * together with its record key, which the reading form and the history lookup use. The history
 * opens as a dialog of its own with one tile per reading. Removing a reading goes through a
 * confirmation dialog whose result text decides whether the tile disappears. Replies may arrive
 * after a window has closed, so widgets are held through QPointer across the waits.
 */
#include "main_gestHor.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_messages_ui.h"
#include "functions/database_read_default_maint.h"
#include "functions/database_read_win.h"
#include "functions/database_write_default_maint.h"
#include "functions/drovikaIoTFunctions/fun_main_gestHor.h"
#include "functions/user_preferences.h"
#include "functions/utils_functions_export.h"
#include "screens/drovikaIoT/main_maintPreventive_forms.h"
#include "screens/settingScreens/setting_admin_equip_qr.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

LiveTablePageConfig gestHorConfig()
{
    LiveTablePageConfig config;
    config.sectionTitle = QStringLiteral("Gerenciamento de horímetro");
    config.tableTitle = QStringLiteral("Lista de equipamentos");
    config.rowActions = RowActions::hourMeter;
    config.exportMenu = ExportMenus::withQrCode;
    config.formatter = normalizeGestHor;
    // The numbers are the shell's filter numbers, so the identification texts feed filter 0 and
    // the equipment type texts filter 1. The status filter has no number here because the page
    // applies it itself.
    config.choiceFilters = {{FilterName::Identification, 0}, {FilterName::EquipmentType, 1}};
    config.pageAppliedFilter = FilterName::HourMeterStatus;
    return config;
}

const QString kExportName = QStringLiteral("Drovika - Gestão de horímetro");

} // namespace

GestaoHorimetro::GestaoHorimetro(bool isWide, QString customerKey, FilterTablePtr filterTable,
                                 FilterUpdateCallback onFilterUpdate, QString searchQuery, QString accountName,
                                 QWidget *parent)
    : LiveTablePage(gestHorConfig(), gestHorColumns(), isWide, std::move(customerKey), std::move(filterTable),
                    std::move(onFilterUpdate), std::move(searchQuery), std::move(accountName), parent)
{
    setObjectName(QStringLiteral("GestaoHorimetro"));
}

// The read is given a fresh controller, and follow() receives the one the read returns, which
// connects its records to the base page's shaping.
void GestaoHorimetro::startRead()
{
    follow(DrovikaIoTReadWin().getOneStreamActiveFilterWin(QStringLiteral("customer/") + customerKey()
                                                               + QStringLiteral("/equipament"),
                                                           qv::StreamController<qv::RecordMap>()));
}

// The page starts with the columns made without a pair, so the list need not wait for this load;
// setColumns() swaps in the new ones once the pair is read.
void GestaoHorimetro::loadColumnData()
{
    QPointer<GestaoHorimetro> self = this;
    loadGestHoriFormat().then(this, [self](const qv::ValueList &pair) {
        if (self)
            self->setColumns(gestHorColumns(pair));
    });
}

// The key comes from the base page and not from the row, whose cells are formatted for display. A
// name other than the two below does nothing.
void GestaoHorimetro::rowAction(const QString &name, const DisplayRow &row, const QString &key, QWidget *context)
{
    if (name == QLatin1String("hourmeter")) {
        recordHourMeterReading(context, isWide(), row, key, customerKey(), accountName(),
                               QStringLiteral("Painel Gestão de Horímetro"));
    } else if (name == QLatin1String("history")) {
        // The layout flag and customer are taken now, so the reply needs nothing from the page
        // itself. The context widget may be closed while the read runs, hence the guarded pointer.
        QPointer<QWidget> where = context;
        const bool wide = isWide();
        const QString customer = customerKey();
        DrovikaIoTReadMaint().getHourmHistOfKey(key).then(
            this,
            [where, wide, row, customer](const qv::RecordMap &history) {
                // An equipment without readings opens no dialog.
                if (where && !history.isEmpty())
                    historyHourm(where, wide, row, customer, history);
            },
            [where](const qv::Error &error) {
                if (where)
                    PlaceholderDialog::showNotice(where, MaterialSymbol::warning,
                                                  QStringLiteral("Não foi possível ler o histórico."), error.message);
            });
    }
}

void GestaoHorimetro::menuAction(const QString &name, const QList<DisplayRow> &rows, QWidget *context)
{
    // The rows as shown carry no keys: the QR sheet takes the page's own rows in the table's order.
    if (name == QLatin1String("Exportar para Excel")) {
        (void)convertJsonToExcel(rows, QStringLiteral("Horímetro"), kExportName);
    } else if (name == QLatin1String("Exportar para PDF")) {
        (void)convertJsonToPdf(rows, kExportName);
    } else if (name == QLatin1String("Exportar QR Code")) {
        // The sheet of the listed equipment, in the order the table shows them, each under the key
        // of its record.
        QStringList keys;
        // Filled in step with keys: entry i of both lists must belong to the same equipment.
        QStringList identifications;
        if (const MyDataRegisterTable *source = table()->rowSource()) {
            for (qsizetype i = 0; i < source->rowCountTotal(); ++i) {
                // Maps a place in the table's order to an index in the page's own lists. If the
                // table shows row 2 first, rowPosition(0) is 2 and the sheet starts with
                // rowKeys().at(2). Positions outside the key list are skipped; the same index then
                // reads shownRows(), which relies on both lists having the same length.
                const qsizetype at = source->rowPosition(i);
                if (at < 0 || at >= rowKeys().size())
                    continue;
                keys << rowKeys().at(at);
                identifications << valueText(shownRows().at(at).value(FilterName::Identification));
            }
        }
        (void)settingAdmEquipQRCodeExport(context, keys, identifications);
    }
}

// The removal runs while the confirmation dialog is still open, and the dialog closes only when
// the store answers. The returned future therefore tells whether the reading was removed, not
// merely whether the user agreed.
qv::Future<QString> deleteRegHourm(QWidget *context, const QString &customerKey, const QString &documentId)
{
    auto *remove = PlaceholderDialog::raisedButton(QStringLiteral("Deletar"));
    auto *confirm = new PlaceholderDialog(context, PlaceholderDialog::icon(MaterialSymbol::deleteIcon),
                                          QStringLiteral("Remover registro"),
                                          QStringLiteral("Tem certeza que quer remover permanentemente este registro?"),
                                          {PlaceholderDialog::textButton(QStringLiteral("Voltar")), remove});
    confirm->setObjectName(QStringLiteral("removeReadingDialog"));
    QPointer<PlaceholderDialog> guard = confirm;
    QPointer<QWidget> where = context;
    QObject::connect(remove, &QPushButton::clicked, confirm, [=] {
        // Disabled on the first click, so a second one cannot send the same removal again while
        // the first is running.
        remove->setEnabled(false);
        // The handlers are bound to no object, so they also run after the dialog has closed; the
        // guarded pointer decides whether there is still a dialog to close.
        removeLogHourmHist(customerKey, documentId)
            .then(nullptr,
                  [guard](const qv::Unit &) {
                      if (guard)
                          guard->closeWith(QStringLiteral("deleted"));
                  },
                  [guard, where](const qv::Error &error) {
                      if (guard)
                          guard->closeWith(QStringLiteral("Cancel"));
                      showWriteFailure(where, error);
                  });
    });
    // Only "deleted" passes through. A refusal closes the dialog with "Cancel", which becomes the
    // empty text here, as does the result of going back.
    return confirm->openForText().map(
        [](const QString &result) { return result == QLatin1String("deleted") ? result : QString(); });
}

void historyHourm(QWidget *context, bool isWide, const DisplayRow &row, const QString &customerKey,
                  const qv::RecordMap &history)
{
    auto *title = new QLabel(valueText(row.value(FilterName::Identification)));
    title->setObjectName(QStringLiteral("historyIdentification"));
    // Plain text keeps an identification that contains angle brackets from being rendered as
    // markup; the tile labels below do the same.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = ViewStyle::font(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    const RegisterDialogFrame frame =
        makeRegisterDialogFrame(context, QStringLiteral("hourmHistoryDialog"), isWide, {title});
    CardDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    QWidget *body = dialog->body();

    // Document ids are the equipment key and the saving time in ms: ascending is oldest first.
    QStringList ids = history.keys();
    // Text order equals time order because the ids share the equipment key and present-day
    // millisecond times all have 13 digits. With differing lengths it would fail: "1000" sorts
    // before "999".
    std::sort(ids.begin(), ids.end());
    QPointer<CardDialog> guard = dialog;
    for (const QString &id : ids) {
        const qv::RecordMap entry = history.value(id).toMap();
        auto *tile = new QWidget(body);
        tile->setObjectName(QStringLiteral("hourmHistoryEntry"));
        tile->setProperty("documentId", id);
        auto *line = new QHBoxLayout(tile);
        line->setContentsMargins(5, 6, 5, 6);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *entryTitle = new QLabel(hourmHistoryTitle(entry), tile);
        entryTitle->setObjectName(QStringLiteral("entryTitle"));
        entryTitle->setTextFormat(Qt::PlainText);
        entryTitle->setFont(ViewStyle::font(15));
        auto *subtitle = new QLabel(hourmHistorySubtitle(entry), tile);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setFont(ViewStyle::font(13));
        subtitle->setStyleSheet(QStringLiteral("color: #757575;"));
        texts->addWidget(entryTitle);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("deleteReading"));
        remove->setIcon(materialIcon(MaterialSymbol::deleteIcon, 22, QColor::fromRgba(0xFF757575)));
        remove->setIconSize(QSize(22, 22));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        line->addWidget(remove);
        column->addWidget(tile);
        QPointer<QWidget> tileGuard = tile;
        // The id and customer key are captured by value, since the loop variable is gone by the
        // time of the click. The dialog and the tile are guarded separately because either may
        // vanish while the confirmation is open.
        QObject::connect(remove, &QToolButton::clicked, tile, [guard, tileGuard, customerKey, id] {
            if (!guard)
                return;
            deleteRegHourm(guard, customerKey, id).then(nullptr, [guard, tileGuard](const QString &result) {
                // Removed entries leave the dialog's list at once; the equipment's current reading
                // stays as it is.
                if (result != QLatin1String("deleted") || !tileGuard)
                    return;
                // Hidden first because deleteLater() acts only once control is back in the event
                // loop. Layouts leave out hidden widgets, so relayout() already measures the list
                // without this tile.
                tileGuard->hide();
                tileGuard->deleteLater();
                if (guard)
                    guard->relayout();
            });
        });
    }
    // Takes up the spare height, so a short history stays at the top instead of spreading its
    // tiles.
    column->addStretch(1);
    dialog->openModal();
}
