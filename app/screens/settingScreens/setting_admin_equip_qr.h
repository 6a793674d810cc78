#pragma once

#include <qv/async.h>

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

class CardDialog;

// The equipment's QR-code label as the label dialog shows and saves it: exactly the label picture,
// so that what is captured is what the user sees.
class EquipmentQrLabelView : public QWidget
{
    Q_OBJECT
public:
    EquipmentQrLabelView(const QString &equiID, const QString &identification, bool framed,
                         QWidget *parent = nullptr);

    bool isFramed() const { return m_framed; }
    void setFramed(bool framed);
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_equiID;
    QString m_identification;
    bool m_framed;
    QImage m_image;
};

// Opens the label dialog of one equipment: the switch "Com frame" / "Sem frame" (framed at first),
// the label, and "Salvar", which saves the label as a PNG through the save dialog and leaves the
// dialog open; "Voltar" closes it. Returns the open dialog, or null when the key cannot be held in
// a QR code (the reason is then shown instead).
CardDialog *settingAdmEquiQRGenerator(QWidget *context, bool isWide, const QString &equiID,
                                      const QString &identification);

// The A4 sheet of the QR codes of the listed equipment (keys and identifications in parallel, in
// the order to print). Asks "Com frame" or "Sem frame", builds the PDF off the UI thread behind a
// loading notice and offers it to the save dialog. An empty list shows a message instead; a failed
// build is shown and nothing is saved. Returns at once; the future completes when the user is
// done (saved, cancelled or told of a failure).
qv::VoidFuture settingAdmEquipQRCodeExport(QWidget *context, const QStringList &equiIDs,
                                           const QStringList &identifications);
