/*
 * Checks that Qt's own save and print dialogs show Portuguese captions once installQtTranslations
 * has run. The save dialog is opened through SystemSaveFileDialog and then looked up among the
 * application's top-level widgets, while the print dialog is built directly over a QPrinter. The
 * texts of each dialog are gathered into one list, which must hold none of the English captions
 * and all of the Portuguese ones. The translations have to be installed before either dialog is
 * opened.
 */
#include "components/system_save_dialog.h"
#include "main.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>

#include <gtest/gtest.h>

namespace {

// Every text the dialog shows in its labels and buttons, with the mnemonic marks dropped.
QStringList shownTexts(const QWidget *dialog)
{
    // findChildren searches recursively, so labels and buttons inside nested group boxes and
    // button boxes are found too.
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text().remove(QLatin1Char('&'));
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        texts << button->text().remove(QLatin1Char('&'));
    // Picture labels and icon-only buttons have no text; dropping them keeps the failure messages
    // down to real captions.
    texts.removeAll(QString());
    return texts;
}

QFileDialog *openSaveDialog()
{
    (void)SystemSaveFileDialog().askSavePath(QStringLiteral("Salvar relatório"), QStringLiteral("relatorio.xlsx"));
    // Stays null if no visible file dialog turns up, which the test catches with ASSERT_NE before
    // using the pointer.
    QFileDialog *found = nullptr;
    qvtest::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// Set QV_DIALOG_PICTURES to a directory to keep pictures of the dialogs for a look.
void keepPicture(QWidget *dialog, const char *name)
{
    const QString dir = qEnvironmentVariable("QV_DIALOG_PICTURES");
    if (!dir.isEmpty())
        dialog->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

} // namespace

// Qt's own dialogs, as the console shows them once it has started.
TEST(QtDialogLanguage, TheSaveAndPrintDialogsSpeakPortuguese)
{
    installQtTranslations();

    QFileDialog *save = openSaveDialog();
    ASSERT_NE(save, nullptr);
    const QStringList saveTexts = shownTexts(save);
    // contains() compares whole entries, case included, so "Save" is not found inside a longer
    // caption.
    for (const char *english : {"Look in:", "File name:", "Save", "Cancel", "Files of type:"})
        EXPECT_FALSE(saveTexts.contains(QLatin1String(english))) << english << " in " << saveTexts.join(u'|').toStdString();
    for (const char *portuguese : {"Procurar em:", "Nome do arquivo:", "Arquivos do tipo:", "Salvar", "Cancelar"})
        EXPECT_TRUE(saveTexts.contains(QString::fromUtf8(portuguese))) << portuguese << " not in " << saveTexts.join(u'|').toStdString();
    keepPicture(save, "save_dialog");
    save->reject();
    qvtest::waitIdle();

    QPrinter printer;
    QPrintDialog print(&printer);
    // open() returns at once where exec() would block, so the test can go on to read the texts.
    print.open();
    qvtest::waitIdle();
    const QStringList printTexts = shownTexts(&print);
    for (const char *english : {"Print", "Cancel", "Copies:", "Pages from"})
        EXPECT_FALSE(printTexts.contains(QLatin1String(english))) << english << " in " << printTexts.join(u'|').toStdString();
    for (const char *portuguese : {"Imprimir", "Cancelar"})
        EXPECT_TRUE(printTexts.contains(QString::fromUtf8(portuguese))) << portuguese << " not in " << printTexts.join(u'|').toStdString();
    keepPicture(&print, "print_dialog");
    print.reject();
}
