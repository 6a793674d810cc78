// The equipment's QR-code label and QR-code sheet, driven through their dialogs: what is saved is
// read back (zbarimg for the codes, pdfinfo for the pages).

#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_elements_ui_loading.h"
#include "components/custom_messages_ui.h"
#include "components/switch_button.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"
#include "screens/settingScreens/setting_admin_equip_qr.h"

#include <QPainter>
#include <QPushButton>

using exporttest::ScopedSaveDialog;
using viewtest::HostWindow;

namespace {

// ARGB32 makes pixel() return a real alpha whatever format the PNG was stored in. A file that
// cannot be read gives a null image of width 0, so the tests' width checks catch it.
QImage pngAt(const QString &path)
{
    QImage image(path);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Alpha is tested first, so a transparent pixel is no match even when its hidden colour is right.
// The 2 is the tolerance handed to nearColor.
bool sameColour(QRgb pixel, const QColor &colour)
{
    return qAlpha(pixel) == 255 && viewtest::nearColor(QColor::fromRgba(pixel), colour, 2);
}

// How many pixels of the picture are white (the caption's text on a framed label, the code's light
// modules and margin).
int whitePixelsBelow(const QImage &image, int top)
{
    // Grey above 200 also takes in softened edges of white text, while transparent pixels do not
    // count at all. A top at or below the image's last row gives 0.
    int count = 0;
    for (int y = top; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (qAlpha(image.pixel(x, y)) == 255 && qGray(image.pixel(x, y)) > 200) ? 1 : 0;
    return count;
}

// Hidden buttons with the same text are passed over, and nullptr means that no visible one
// matched.
QPushButton *buttonLabelled(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

void clickSave(CardDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("salvarButton")), Qt::LeftButton);
}

// Each test gets its own window and its own temporary directory, so an output file found there was
// written by that test.
class EquipmentQr : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test saves into a directory
    // that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    HostWindow m_host{1280, 800};
    // Deletes itself and the saved files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(EquipmentQr, LabelIsSavedAsA350PixelPngThatDecodesToTheKeyWithAndWithoutFrame)
{
    EXPORT_REQUIRE_TOOL("zbarimg");
    ScopedSaveDialog saveDialog(file(QStringLiteral("framed.png")));
    // The dialog is the same whatever the window's width.
    CardDialog *dialog = settingAdmEquiQRGenerator(m_host.context, false, QStringLiteral("escavadeira01"),
                                                   QStringLiteral("Escavadeira 01"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(viewtest::waitForDialog(), dialog);
    auto *label = dialog->findChild<EquipmentQrLabelView *>();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isFramed());

    // The file may appear after the click has returned, hence the wait before it is read.
    clickSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(file(QStringLiteral("framed.png"))); }));
    ASSERT_EQ(saveDialog->requests().size(), 1);
    EXPECT_EQ(saveDialog->requests().at(0).title, "Escolha o local para salvar o arquivo QR Code");
    // The suggested name is built from the identification "Escavadeira 01", whereas the code must
    // decode to the key "escavadeira01". Using two different strings shows up a mix-up of the
    // arguments.
    EXPECT_EQ(saveDialog->requests().at(0).suggestedName, "Etiqueta QR Code Escavadeira 01.png");
    const QImage framed = pngAt(file(QStringLiteral("framed.png")));
    EXPECT_EQ(framed.width(), 350);
    EXPECT_EQ(exporttest::decodeQrCodes(framed, QDir(m_dir.path())), QStringList{"escavadeira01"});
    // The leading :: is needed: inside the test body a bare EquipmentQr finds the fixture class,
    // which has no labelColour. The two pixels lie near the top and bottom left corners, so the
    // background must span the label's height.
    EXPECT_TRUE(sameColour(framed.pixel(2, 2), ::EquipmentQr::labelColour));
    EXPECT_TRUE(sameColour(framed.pixel(2, framed.height() - 3), ::EquipmentQr::labelColour));
    // The dialog stays open after saving.
    EXPECT_EQ(CardDialog::topmost(), dialog);

    // "Sem frame": the coloured background and the caption leave the label.
    auto *frameSwitch = dialog->findChild<CustomSwtichButton *>(QStringLiteral("frameSwitch"));
    ASSERT_NE(frameSwitch, nullptr);
    // Segment 1 is the choice without a frame. The label is checked right after the click with no
    // wait, so the switch has to act on it synchronously.
    QTest::mouseClick(frameSwitch, Qt::LeftButton, {}, frameSwitch->segmentRect(1).center().toPoint());
    EXPECT_FALSE(label->isFramed());
    // A second path keeps framed.png for the comparison and makes the next wait meaningful; with
    // the old path it would succeed at once on the file already there.
    saveDialog->setAnswer(file(QStringLiteral("plain.png")));
    clickSave(dialog);
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(file(QStringLiteral("plain.png"))); }));
    const QImage plain = pngAt(file(QStringLiteral("plain.png")));
    EXPECT_EQ(plain.width(), 350);
    EXPECT_LT(plain.height(), framed.height());
    EXPECT_EQ(qAlpha(plain.pixel(2, 2)), 0) << "transparent around the code";
    EXPECT_EQ(qAlpha(plain.pixel(2, plain.height() - 3)), 0);
    // Counting starts at row 325 in both pictures, which leaves the code's own light modules out
    // and measures only what is drawn beneath it.
    const int codeBottom = 5 + 20 + 300;
    EXPECT_EQ(whitePixelsBelow(plain, codeBottom), 0) << "no caption below the code";
    EXPECT_GT(whitePixelsBelow(framed, codeBottom), 50) << "the framed label's caption is white text";
    // Decoded on a dark surface, as the transparent label would be stuck on a machine.
    QImage onDark(plain.size() + QSize(40, 40), QImage::Format_RGB32);
    // RGB32 has no alpha, so the label's transparent parts show this grey. The canvas is 40 pixels
    // larger each way and the label is drawn at (20, 20), leaving a 20-pixel dark border on each
    // side.
    onDark.fill(Qt::darkGray);
    // The temporary painter ends with this statement, so the drawing is complete before the image
    // is decoded.
    QPainter(&onDark).drawImage(20, 20, plain);
    EXPECT_EQ(exporttest::decodeQrCodes(onDark, QDir(m_dir.path())), QStringList{"escavadeira01"});

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("voltarButton")), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
}

TEST_F(EquipmentQr, CancelledLabelSaveWritesNothing)
{
    // std::nullopt stands for a user who closes the save dialog without choosing a file.
    ScopedSaveDialog saveDialog(std::nullopt);
    qvtest::ConsoleCapture console;
    CardDialog *dialog = settingAdmEquiQRGenerator(m_host.context, true, QStringLiteral("tr01"), QStringLiteral("TR-01"));
    ASSERT_NE(dialog, nullptr);
    clickSave(dialog);
    // The console line marks the end of the save attempt. Checking the directory earlier would
    // find it empty merely because nothing had happened yet.
    ASSERT_TRUE(qvtest::waitUntil([&] { return console.lines().contains("Salvar arquivo cancelado."); }));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(EquipmentQr, NineteenEquipmentGiveTwoPagesInListOrder)
{
    EXPORT_REQUIRE_TOOL("pdfinfo");
    EXPORT_REQUIRE_TOOL("zbarimg");
    EXPORT_REQUIRE_TOOL("pdftoppm");
    ScopedSaveDialog saveDialog(file(QStringLiteral("sheet.pdf")));
    QStringList keys, names;
    // Nineteen is one more than the 18 cells of a page, so the last key must go to a second page.
    // The padding gives eq01 to eq19.
    for (int i = 1; i <= 19; ++i) {
        keys << QStringLiteral("eq%1").arg(i, 2, 10, QLatin1Char('0'));
        names << QStringLiteral("EQ-%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    // The future is awaited only after the button is pressed, because the export needs that answer
    // to go on; awaiting it here would block the test.
    const qv::VoidFuture done = settingAdmEquipQRCodeExport(m_host.context, keys, names);
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "qrCodeSheetDialog");
    EXPECT_TRUE(viewtest::visibleTexts(dialog).contains("Escolha se você quer exportar com frame ou não."));
    QTest::mouseClick(buttonLabelled(dialog, QStringLiteral("Com frame")), Qt::LeftButton);
    qvtest::await(done);

    ASSERT_EQ(saveDialog->requests().size(), 1);
    EXPECT_EQ(saveDialog->requests().at(0).title, "Exportar QR Code");
    EXPECT_EQ(saveDialog->requests().at(0).suggestedName, "Drovika - Lista de QR Code de Equipamentos.pdf");
    const QString pdf = file(QStringLiteral("sheet.pdf"));
    EXPECT_EQ(exporttest::pdfPageCount(pdf), 2);
    const QDir scratch(m_dir.path());
    // Each cell of the first page's grid (3 columns, 6 rows within the 2 cm margins) holds the next key.
    const QImage first = exporttest::renderPdfPage(pdf, 1, 150, scratch);
    // The margin in points becomes pixels at the 150 dpi of the rendering: 56.69 points are 2 cm,
    // and 56.69 * 150 / 72 is about 118 pixels.
    const double margin = 56.69 * 150.0 / 72.0;
    const double column = (first.width() - 2 * margin) / 3;
    const double row = (first.height() - 2 * margin) / 6;
    for (int cell = 0; cell < 18; ++cell) {
        // Cells run left to right, then down: cell 4 is column 1, row 1. Decoding each crop on its
        // own proves the position of a key, which decoding the whole page would not.
        const QRect area(int(margin + (cell % 3) * column), int(margin + (cell / 3) * row), int(column), int(row));
        EXPECT_EQ(exporttest::decodeQrCodes(first.copy(area), scratch), QStringList{keys.at(cell)}) << cell;
    }
    EXPECT_EQ(exporttest::decodeQrCodes(exporttest::renderPdfPage(pdf, 2, 150, scratch), scratch), QStringList{"eq19"});
    EXPECT_TRUE(exporttest::pdfText(pdf, 2).contains("EQ-19"));
    EXPECT_EQ(CardDialog::topmost(), nullptr) << "the loading notice closed";
}

TEST_F(EquipmentQr, AnEmptyListIsToldInsteadOfAnEmptySheet)
{
    ScopedSaveDialog saveDialog(file(QStringLiteral("sheet.pdf")));
    // No button has to be pressed here: with nothing to export the future finishes without asking
    // about the frame.
    qvtest::await(settingAdmEquipQRCodeExport(m_host.context, {}, {}));
    CardDialog *notice = viewtest::waitForDialog();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->objectName(), "qrCodeEmptyList");
    EXPECT_TRUE(viewtest::visibleTexts(notice).contains("Não há equipamentos na lista para exportar."));
    EXPECT_TRUE(saveDialog->requests().isEmpty());
}

TEST_F(EquipmentQr, AKeyTooLongForAnyCodeIsShownAndNothingIsSaved)
{
    ScopedSaveDialog saveDialog(file(QStringLiteral("sheet.pdf")));
    // The largest QR code holds 7089 digits and fewer letters, so 8000 characters fit in no
    // version. The valid "ok1" before it shows that one bad key stops the whole sheet.
    const QString tooLong(8000, QLatin1Char('x'));
    const qv::VoidFuture done = settingAdmEquipQRCodeExport(m_host.context, {QStringLiteral("ok1"), tooLong},
                                                            {QStringLiteral("OK-1"), QStringLiteral("X")});
    CardDialog *dialog = viewtest::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(buttonLabelled(dialog, QStringLiteral("Sem frame")), Qt::LeftButton);
    qvtest::await(done);
    CardDialog *failure = viewtest::waitForDialog();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->objectName(), "qrCodeFailure");
    EXPECT_TRUE(viewtest::visibleTexts(failure).contains("Failed to generate QR Code"));
    EXPECT_TRUE(saveDialog->requests().isEmpty());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("sheet.pdf"))));

    // The label dialog is not opened for such a key either: the reason is shown.
    delete failure;
    EXPECT_EQ(settingAdmEquiQRGenerator(m_host.context, true, tooLong, QStringLiteral("X")), nullptr);
    // The earlier notice was deleted first, so the dialog found here belongs to the label and not
    // to the sheet.
    CardDialog *labelFailure = viewtest::waitForDialog();
    ASSERT_NE(labelFailure, nullptr);
    EXPECT_EQ(labelFailure->objectName(), "qrCodeFailure");
}

TEST(EquipmentQrList, TakesTheListedKeysInListOrderWithTheirIdentifications)
{
    // The records are written in another order than the requested keys, and "b2" is not requested,
    // so the result must follow the key list and leave out the extra record.
    const qv::RecordMap records{{"b2", qv::RecordMap{{"control", "B-2"}}},
                                {"a1", qv::RecordMap{{"control", "A.1"}}},
                                {"c3", qv::RecordMap{{"control", "C 3"}}}};
    const EquipmentQrList list = equipmentQrList({"c3", "a1"}, records);
    EXPECT_EQ(list.keys, (QStringList{"c3", "a1"}));
    EXPECT_EQ(list.identifications, (QStringList{"C 3", "A.1"}));
}
