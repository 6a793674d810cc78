/*
 * Shows the QR code of one piece of equipment in a label dialog, and exports the codes of a whole
 * list as one PDF. The label is a widget that paints a prepared picture at its exact size, so
 * capturing the widget gives the picture to save. Both paths end in saveWidgetAsImage with
 * finished bytes. Their asynchronous steps hold widgets through QPointer, because a page or dialog
 * may be gone before a step answers.
 */
#include "setting_admin_equip_qr.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_loading.h"
#include "components/custom_messages_ui.h"
#include "components/switch_button.h"
#include "components/widget_capture.h"
#include "functions/app_host.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"
#include "functions/utils_functions_images.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Evaluated anew before each notice of the export: once the original widget is destroyed the
// QPointer is null and the application's root widget takes its place.
QWidget *usableContext(const QPointer<QWidget> &context)
{
    return context ? context.data() : AppHost::rootWidget();
}

void showQrFailure(QWidget *context, const QString &reason)
{
    if (!context)
        return;
    PlaceholderDialog::showNotice(context, MaterialSymbol::warning, QStringLiteral("Não foi possível gerar o QR Code."),
                                  reason)
        ->setObjectName(QStringLiteral("qrCodeFailure"));
}

} // namespace

// m_framed starts as the opposite of the wanted state, so the setFramed call in the body counts as
// a change and draws the first picture. A qv::Error thrown while drawing leaves the constructor
// and is caught in settingAdmEquiQRGenerator.
EquipmentQrLabelView::EquipmentQrLabelView(const QString &equiID, const QString &identification, bool framed,
                                           QWidget *parent)
    : QWidget(parent), m_equiID(equiID), m_identification(identification), m_framed(!framed)
{
    setObjectName(QStringLiteral("qrCodeLabel"));
    // The capture draws the view's background too: without a frame the label stays transparent
    // around its code, whatever the card under it.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Window, Qt::transparent);
    setPalette(transparent);
    setFramed(framed);
}

void EquipmentQrLabelView::setFramed(bool framed)
{
    if (framed == m_framed && !m_image.isNull())
        return;
    m_framed = framed;
    m_image = equipmentQrLabelImage(m_equiID, m_identification, framed);
    // The widget is exactly as large as the picture, so paintEvent can draw at the origin without
    // scaling and a capture gets no margin.
    setFixedSize(m_image.size());
    update();
}

void EquipmentQrLabelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_image);
}

CardDialog *settingAdmEquiQRGenerator(QWidget *context, bool isWide, const QString &equiID,
                                      const QString &identification)
{
    // Built before the dialog and without a parent: when the label cannot be made, only the notice
    // appears and no half-built dialog is left behind.
    EquipmentQrLabelView *label = nullptr;
    try {
        label = new EquipmentQrLabelView(equiID, identification, true);
    } catch (const qv::Error &error) {
        showQrFailure(context ? context : AppHost::rootWidget(), error.message);
        return nullptr;
    }

    QPointer<EquipmentQrLabelView> shown = label;
    // The switch must exist before the frame that receives it, yet its callback needs the dialog
    // made by that frame. This shared pointer bridges the gap: it is empty while the switch is
    // built and filled as soon as the frame returns.
    auto card = std::make_shared<QPointer<CardDialog>>();
    // The switch hands its new value on every flip; the label follows and the card takes its size.
    auto *frameSwitch = new CustomSwtichButton(
        true, {QStringLiteral("Com frame"), QStringLiteral("Sem frame")},
        [shown, card](const qv::ValueList &message) {
            if (!shown || message.size() < 2)
                return;
            shown->setFramed(message.at(1).toBool());
            if (*card)
                (*card)->relayout();
        },
        EquipmentQr::labelColour);
    frameSwitch->setObjectName(QStringLiteral("frameSwitch"));
    const RegisterDialogFrame frame =
        makeRegisterDialogFrame(context, QStringLiteral("qrCodeLabelDialog"), isWide, {frameSwitch});
    CardDialog *dialog = frame.dialog;
    *card = dialog;

    auto *holder = new QWidget(dialog->body());
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(5, 5, 5, 5);
    row->addStretch(1);
    // From here the holder owns the label, which had no parent until now. The stretches on both
    // sides keep it centred when its width changes.
    label->setParent(holder);
    row->addWidget(label);
    row->addStretch(1);
    frame.column->addWidget(holder);
    frame.column->addWidget(makeFormDivider(dialog->body()));

    addRegisterDialogSave(frame, [shown, identification](const qv::ValueList &) {
        if (!shown)
            return;
        // The file name is settled before the capture, which answers later. The label is captured
        // with whichever frame state it shows at that moment.
        const QString name = equipmentQrLabelFileName(identification);
        captureWidgetAsByteData(shown).then(nullptr, [name](const std::optional<QByteArray> &png) {
            (void)saveWidgetAsImage(png, EquipmentQr::labelSaveTitle, name);
        });
    });
    (void)dialog->openModal();
    return dialog;
}

qv::VoidFuture settingAdmEquipQRCodeExport(QWidget *context, const QStringList &equiIDs,
                                           const QStringList &identifications)
{
    // The choice and the PDF arrive after this function has returned, so the widget is only
    // remembered weakly.
    QPointer<QWidget> origin = context;
    QWidget *where = usableContext(origin);
    if (equiIDs.isEmpty()) {
        if (where) {
            PlaceholderDialog::showNotice(where, MaterialSymbol::qrCode, EquipmentQr::sheetTitle,
                                          QStringLiteral("Não há equipamentos na lista para exportar."))
                ->setObjectName(QStringLiteral("qrCodeEmptyList"));
        }
        return qv::VoidFuture::resolved({});
    }
    if (!where)
        return qv::VoidFuture::resolved({});

    QPushButton *framed = PlaceholderDialog::raisedButton(QStringLiteral("Com frame"));
    QPushButton *plain = PlaceholderDialog::textButton(QStringLiteral("Sem frame"), QStringLiteral("Sem frame"));
    auto *dialog = new PlaceholderDialog(where, PlaceholderDialog::icon(MaterialSymbol::qrCode), EquipmentQr::sheetTitle,
                                         QStringLiteral("Escolha se você quer exportar com frame ou não."),
                                         {plain, framed});
    dialog->setObjectName(QStringLiteral("qrCodeSheetDialog"));
    // This answer must stay equal to the text compared in the handler below; otherwise the choice
    // would be taken for a dialog closed without one.
    QObject::connect(framed, &QPushButton::clicked, dialog, [dialog] { dialog->closeWith(QStringLiteral("Com frame")); });

    // The callbacks share this promise through their copies. Each of their outcomes resolves it,
    // failures included, so the caller learns that the export ended but not whether a file was
    // written.
    qv::VoidPromise done;
    dialog->openForText().then(nullptr, [origin, equiIDs, identifications, done](const QString &choice) {
        if (choice != QLatin1String("Com frame") && choice != QLatin1String("Sem frame")) {
            done.resolve({});
            return;
        }
        QPointer<LoadingNotice> notice = LoadingNotice::open(usableContext(origin));
        generateQRCodesPdf(equiIDs, identifications, choice == QLatin1String("Com frame"))
            .then(
                nullptr,
                [notice, done](const QByteArray &pdf) {
                    // The loading notice goes first, so that it does not cover the save dialog
                    // that opens next.
                    if (notice)
                        notice->finish();
                    saveWidgetAsImage(pdf, EquipmentQr::sheetTitle, EquipmentQr::sheetFileName)
                        .then(nullptr, [done](const qv::Unit &) { done.resolve({}); },
                              // A failed write is shown by the save dialog itself.
                              [done](const qv::Error &) { done.resolve({}); });
                },
                [notice, origin, done](const qv::Error &error) {
                    if (notice)
                        notice->finish();
                    showQrFailure(usableContext(origin), error.message);
                    done.resolve({});
                });
    });
    return done.future();
}
