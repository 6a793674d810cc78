/*
 * Tests how a widget becomes PNG bytes and how such bytes reach a file chosen in a save dialog.
 * captureWidgetAsByteData gives an optional byte array, which saveWidgetAsImage takes as it is, so
 * a capture that gave nothing can be passed straight on. Both calls are asynchronous and are
 * waited for with await, or with awaitError where a failure is expected. ScopedSaveDialog supplies
 * the dialog's answer and records requests and errors, while ConsoleCapture collects the printed
 * lines, so each must exist before the call it observes.
 */
#include "functions/test_export_support.h"

#include "components/widget_capture.h"
#include "functions/utils_functions_images.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using exporttest::ScopedSaveDialog;

namespace {

// A red label card with a line of text, like the equipment's QR label view.
std::unique_ptr<QWidget> makeLabelView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName("etiqueta");
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(200, 20, 20));
    view->setPalette(palette);
    auto *layout = new QVBoxLayout(view.get());
    layout->addWidget(new QLabel("TR-01"));
    view->resize(120, 40);
    return view;
}

QImage pngImage(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

} // namespace

TEST(CaptureWidget, GivesAPngOfTheViewAtOnePixelPerLogicalPixel)
{
    auto view = makeLabelView();
    view->show();

    const auto png = qvtest::await(captureWidgetAsByteData(view.get()));

    ASSERT_TRUE(png.has_value());
    const QImage image = pngImage(*png);
    EXPECT_EQ(image.size(), QSize(120, 40));
    // A point this near the corner lies in the layout's margin, clear of the label, so it shows
    // the plain background.
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(200, 20, 20));
    // The label's text is drawn too: some pixels are far from the background colour.
    int text = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The background's red is 200, so a red value below 120 can only come from the darker text
        // drawn over it.
        for (int x = 0; x < image.width(); ++x)
            text += qRed(image.pixel(x, y)) < 120 ? 1 : 0;
    }
    EXPECT_GT(text, 10);
}

TEST(CaptureWidget, NoViewOrAnEmptyOneGivesNothingAndAConsoleLine)
{
    qvtest::ConsoleCapture console;
    QPointer<QWidget> gone;
    {
        auto view = makeLabelView();
        // The view dies at the end of this block and the QPointer then turns null, which gives the
        // capture a widget that no longer exists.
        gone = view.get();
    }
    auto empty = makeLabelView();
    empty->resize(0, 0);

    EXPECT_FALSE(qvtest::await(captureWidgetAsByteData(gone)).has_value());
    EXPECT_FALSE(qvtest::await(captureWidgetAsByteData(empty.get())).has_value());

    ASSERT_EQ(console.lines().size(), 2);
    for (const QString &line : console.lines())
        EXPECT_TRUE(line.startsWith("Erro ao capturar widget: ")) << line.toStdString();
}

TEST(SaveWidgetAsImage, WritesTheCapturedBytesToTheChosenFileReplacingAnOldOne)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("etiquetas/Etiqueta QR Code TR-01.png");
    QDir().mkpath(QFileInfo(target).absolutePath());
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content makes the final byte comparison prove replacement: appended data would
        // leave these six bytes in front of the PNG.
        old.write("antiga");
    }
    auto view = makeLabelView();
    const auto png = qvtest::await(captureWidgetAsByteData(view.get()));
    ASSERT_TRUE(png.has_value());
    // Created after the capture, so the list holds just the line printed by the save.
    qvtest::ConsoleCapture console;
    ScopedSaveDialog dialog(target);

    // The slash in the name would read as a folder separator, so the dialog must be offered TR_01
    // instead. The file still goes to the path the dialog returns, whatever name was suggested.
    qvtest::await(saveWidgetAsImage(png, "Escolha o local para salvar o arquivo QR Code", "Etiqueta QR Code TR/01.png"));

    ASSERT_EQ(dialog->requests().size(), 1);
    EXPECT_EQ(dialog->requests().first().title, "Escolha o local para salvar o arquivo QR Code");
    EXPECT_EQ(dialog->requests().first().suggestedName, "Etiqueta QR Code TR_01.png");
    EXPECT_EQ(console.lines(), QStringList{"Arquivo salvo em: " + target});
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), *png);
}

TEST(SaveWidgetAsImage, NothingToSaveOpensNoDialogAndCancelWritesNothing)
{
    QTemporaryDir dir;
    qvtest::ConsoleCapture console;
    {
        ScopedSaveDialog dialog(dir.filePath("x.png"));
        qvtest::await(saveWidgetAsImage(std::nullopt, "Exportar QR Code", "x.png"));
        EXPECT_TRUE(dialog->requests().isEmpty());
        EXPECT_TRUE(console.lines().isEmpty());
    }
    {
        // An empty answer stands for a cancelled dialog: it is asked once, and nothing is written.
        ScopedSaveDialog dialog(std::nullopt);
        qvtest::await(saveWidgetAsImage(QByteArray("%PDF-1.4"), "Exportar QR Code",
                                        "Drovika - Lista de QR Code de Equipamentos.pdf"));
        EXPECT_EQ(dialog->requests().size(), 1);
        EXPECT_EQ(console.lines(), QStringList{"Salvar arquivo cancelado."});
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(SaveWidgetAsImage, AFailedWriteFailsTheCompletionAndIsShown)
{
    QTemporaryDir dir;
    // A folder already bearing the target's name makes opening it as a file for writing fail.
    QDir(dir.path()).mkpath("pasta.png");
    ScopedSaveDialog dialog(dir.filePath("pasta.png"));

    const qv::Error error = qvtest::awaitError(saveWidgetAsImage(QByteArray("png"), "t", "pasta.png"));

    EXPECT_FALSE(error.message.isEmpty());
    EXPECT_EQ(dialog->errors(), QStringList{error.message});
}
