/*
 * Renders a widget into an in-memory image on the calling thread, encodes that image as PNG in a
 * background task and delivers the bytes through a promise. Trouble at either stage completes the
 * future with an empty optional instead of failing it.
 */
#include "components/widget_capture.h"

#include <qv/console.h>

#include <QBuffer>
#include <QImage>
#include <QWidget>

namespace {

qv::Future<std::optional<QByteArray>> captureFailed(const QString &reason)
{
    qv::consolePrint(QStringLiteral("Erro ao capturar widget: ") + reason);
    return qv::Future<std::optional<QByteArray>>::resolved(std::nullopt);
}

} // namespace

qv::Future<std::optional<QByteArray>> captureWidgetAsByteData(QWidget *view)
{
    if (!view)
        return captureFailed(QStringLiteral("no widget to capture"));
    if (view->width() <= 0 || view->height() <= 0)
        return captureFailed(QStringLiteral("widget %1 has no size").arg(view->objectName()));

    // Drawing has to happen on the UI thread; only the encoding moves off it.
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    // A new QImage has uninitialised pixels; without this fill, areas the widget leaves unpainted
    // would show garbage.
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);

    qv::Promise<std::optional<QByteArray>> done;
    // Capturing the image by value keeps its pixels alive for the task, which therefore never
    // touches the widget.
    qv::runAsync([image] {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            throw qv::Error::of(QStringLiteral("PNG encoding failed"));
        return png;
    }).then(
        nullptr,
        [done](const QByteArray &png) {
            // An encoding that reports success but yields no bytes also counts as no picture.
            done.resolve(png.isEmpty() ? std::nullopt : std::optional<QByteArray>(png));
        },
        [done](const qv::Error &error) {
            qv::consolePrint(QStringLiteral("Erro ao capturar widget: ") + error.message);
            done.resolve(std::nullopt);
        });
    return done.future();
}
