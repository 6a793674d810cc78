/*
 * Drives the window system's save dialog as a user would, through real exports and through the
 * progress display alone. The export tests start a conversion, wait for a widget with a known
 * object name, act on it with mouse or keys and then await the future. The widget has to be
 * answered before the wait, since the export goes on only after the dialog gives a path or is
 * cancelled. The dialog in use is shared by the whole process: installing null brings back the
 * system's, and a test that installs another puts null back at its end.
 */
#include "functions/test_export_support.h"

#include "components/system_save_dialog.h"
#include "functions/utils_functions_export.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

// Windows, and the message dialogs that stand inside the main window.
template<class T>
T *visibleTopLevel(const QString &objectName)
{
    // Goes through all widgets and not just the top-level ones, because a message inside the main
    // window is a child widget. A widget of the right name but another type is passed over.
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->objectName() == objectName && w->isVisible())
            if (auto *typed = qobject_cast<T *>(w))
                return typed;
    }
    return nullptr;
}

// The predicate stores what it finds, so the last attempt is the result. It stays null when the
// time runs out, which is why callers assert on it before use.
template<class T>
T *waitForTopLevel(const QString &objectName)
{
    T *found = nullptr;
    qvtest::waitUntil([&] { return (found = visibleTopLevel<T>(objectName)) != nullptr; });
    return found;
}

// One row is enough: "3;Operacional" shows whether the label or the joined value was written, and
// the null cell stands for a column without text.
QList<DisplayRow> rows()
{
    DisplayRow r;
    r.insert("Módulo", "M-01");
    r.insert("Tipo", "3;Operacional");
    r.insert("CustomActionsButtons", qv::Value());
    return {r};
}

// The window system's dialogs for progress and failures, with the path answered at once.
class AnsweringSystemDialog : public SystemSaveFileDialog
{
public:
    explicit AnsweringSystemDialog(QString path) : m_path(std::move(path)) {}
    // Replaces only the question for a path. Progress and failure messages still come from the
    // base class, so a test sees the real ones without operating the file dialog.
    qv::Future<std::optional<QString>> askSavePath(const QString &, const QString &) override
    {
        return qv::Future<std::optional<QString>>::resolved(m_path);
    }

private:
    QString m_path;
};

} // namespace

TEST(SystemSaveDialog, IsTheDialogInUseUnlessAnotherIsInstalled)
{
    // Null stands for the default, so the system's dialog is what current returns next.
    SaveFileDialog::install(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SystemSaveFileDialog>(SaveFileDialog::current()), nullptr);

    auto fixed = std::make_shared<FixedSaveFileDialog>();
    SaveFileDialog::install(fixed);
    EXPECT_EQ(SaveFileDialog::current(), fixed);
    SaveFileDialog::install(nullptr);
}

TEST(SystemSaveDialog, EnteringAPathAndConfirmingWritesTheExportThere)
{
    EXPORT_REQUIRE_TOOL("unzip");
    SaveFileDialog::install(nullptr);
    QTemporaryDir dir;
    const QString target = dir.filePath("escolhido.xlsx");
    qvtest::ConsoleCapture console;

    // Returns while the dialog is still open. The future is kept and awaited only after the click
    // below.
    const qv::VoidFuture done = convertJsonToExcel(rows(), "Módulos", "Drovika - Módulos");

    auto *dialog = waitForTopLevel<QFileDialog>("saveFileDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Escolha o local para salvar o arquivo Excel");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // "fileNameEdit" and "buttonBox" are the object names inside Qt's own file dialog. A native
    // dialog of the platform would have no such children.
    auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Drovika - Módulos.xlsx");
    // Pasted rather than typed key by key, which would open the path completer's pop-up.
    name->selectAll();
    name->insert(target);
    auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QPushButton *save = nullptr;
    // Looks the button up by role, so the caption and its translation do not matter.
    for (QAbstractButton *b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
            save = qobject_cast<QPushButton *>(b);
    }
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);

    qvtest::await(done);
    EXPECT_TRUE(console.contains("Arquivo Excel salvo em: " + target)) << console.lines().join('\n').toStdString();
    const auto sheets = exporttest::readXlsx(target);
    ASSERT_EQ(sheets.size(), 2);
    // Rows and columns count from 0, so this is the first row under the headings in column "Tipo",
    // where "3;Operacional" must appear as its label.
    EXPECT_EQ(sheets.at(1).text(1, 1), "Operacional");
}

TEST(SystemSaveDialog, EscapeCancelsTheExport)
{
    SaveFileDialog::install(nullptr);
    qvtest::ConsoleCapture console;

    const qv::VoidFuture done = convertJsonToPdf(rows(), "Drovika - Módulos");

    auto *dialog = waitForTopLevel<QFileDialog>("saveFileDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Escolha o local para salvar o arquivo PDF");
    QTest::keyClick(dialog, Qt::Key_Escape);

    // Cancelling must complete the future as well; otherwise this wait would not end normally.
    qvtest::await(done);
    EXPECT_EQ(console.lines(), QStringList{"Salvar arquivo cancelado."});
}

TEST(SystemSaveDialog, ShowsProgressUntilTheWriteEndsAndCannotBeClosedBefore)
{
    SystemSaveFileDialog dialog;

    // A total of 0 means the amount is not known yet; a progress bar whose minimum and maximum are
    // both 0 shows a busy indicator.
    dialog.showProgress("Gerando planilha...", 0, 0);
    auto *progress = waitForTopLevel<QDialog>("saveProgressDialog");
    ASSERT_NE(progress, nullptr);
    auto *label = progress->findChild<QLabel *>("saveProgressLabel");
    auto *bar = progress->findChild<QProgressBar *>("saveProgressBar");
    ASSERT_TRUE(label && bar);
    EXPECT_EQ(label->text(), "Gerando planilha...");
    EXPECT_EQ(bar->maximum(), 0) << "busy until the first count arrives";

    dialog.showProgress("Gerando planilha...", 25000, 50000);
    // The bar works in percent and not in rows: 25000 of 50000 gives 50.
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 50);

    // Tries both ways a user has to dismiss a dialog, the Escape key and closing the window.
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    EXPECT_TRUE(progress->isVisible());

    // The pointer turns null if the dialog is deleted, so the wait below accepts a hidden dialog
    // as well as a destroyed one without touching freed memory.
    QPointer<QDialog> watched = progress;
    dialog.hideProgress();
    EXPECT_TRUE(qvtest::waitUntil([&] { return watched.isNull() || !watched->isVisible(); }));
}

TEST(SystemSaveDialog, AFailedWriteIsShownToTheUser)
{
    QTemporaryDir dir;
    // A folder that already has the target's name makes it impossible to write a file there.
    QDir(dir.path()).mkpath("ocupado.pdf");
    const QString target = dir.filePath("ocupado.pdf");
    SaveFileDialog::install(std::make_shared<AnsweringSystemDialog>(target));

    // The error also reaches the caller through the future, and its text is compared with the
    // message shown.
    const qv::Error error = qvtest::awaitError(convertJsonToPdf(rows(), "Drovika - Módulos"));

    auto *message = waitForTopLevel<QWidget>("saveErrorDialog");
    ASSERT_NE(message, nullptr);
    QStringList texts;
    // Joins the texts of all labels, so the check does not depend on which label holds which part.
    for (const QLabel *label : message->findChildren<QLabel *>())
        texts << label->text();
    const QString shown = texts.join('\n');
    EXPECT_TRUE(shown.contains("Não foi possível salvar o arquivo")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(error.message)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(target))) << shown.toStdString();

    QPushButton *back = nullptr;
    for (QPushButton *b : message->findChildren<QPushButton *>()) {
        if (b->text() == "Voltar")
            back = b;
    }
    ASSERT_NE(back, nullptr);
    QPointer<QWidget> watched = message;
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return watched.isNull() || !watched->isVisible(); }));
    SaveFileDialog::install(nullptr);
}
