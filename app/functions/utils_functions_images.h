#pragma once

#include <qv/async.h>

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// QR-code pictures and sheets of equipment labels, and saving any picture or document through the
// save dialog. The capture of a view on screen lives in components/widget_capture.

// A 200 x 200 PNG, opaque white, holding the QR code of text (byte mode, error correction L, the
// smallest version that holds it) with a quiet zone of at least 4 modules around it. Fails with "Failed to generate QR Code" when
// the text does not fit in any version.
qv::Future<QByteArray> generateQrCode(const QString &text);

// A4 portrait pages of QR-code labels, 3 per row and 6 rows per page, in list order; the last page is
// filled up with empty boxes. labels[i] is printed under the code of codes[i] (a missing label prints
// nothing). framed gives black cells with white label text, otherwise white cells with grey text.
// Fails with "Failed to generate QR Code" when any code cannot be encoded. An empty list gives a
// single blank page.
qv::Future<QByteArray> generateQRCodesPdf(const QStringList &codes, const QStringList &labels, bool framed);

// Writes bytes to a file chosen in the save dialog (title, suggested name). Nothing happens without
// bytes: no dialog, no message.
qv::VoidFuture saveWidgetAsImage(const std::optional<QByteArray> &bytes, const QString &dialogTitle,
                                 const QString &suggestedName);

// The modules of a QR code, row by row; dark ones are non-zero.
struct QrModules
{
    int width = 0;
    QByteArray dark;
};

// The blocking forms of the two generators and their steps, for any thread; they throw qv::Error.
QrModules encodeQrCode(const QString &text);
// The dark modules in `colour` (black unless a label asks for its own).
QImage paintQrCode(const QrModules &modules, int size = 200, const QColor &colour = Qt::black);
QImage qrCodeImage(const QString &text, int size = 200);
QByteArray qrCodePng(const QString &text);
QByteArray qrCodesPdf(const QStringList &codes, const QStringList &labels, bool framed);

// A caption broken into lines of at most `width` (in the device's units, pixels without one): at
// line breaks, at word boundaries, inside a word too long for a line; at least one line. With
// maxLines it breaks between words only, into at most maxLines lines: the first line that a word
// overflows, or the last one, holds the rest of the caption elided at its end.
QStringList wrapLabelLines(const QString &text, const QFont &font, double width, QPaintDevice *device = nullptr,
                           int maxLines = 0);

// Codes per sheet row and rows per A4 page.
inline constexpr int kQrCodesPerRow = 3;
int qrRowsPerPage();
