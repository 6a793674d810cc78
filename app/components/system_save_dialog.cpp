#include "components/system_save_dialog.h"

#include "components/custom_messages_ui.h"
#include "functions/app_host.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Material Symbols "error".
constexpr char32_t kErrorIcon = 0xE000;

QString &lastFolder()
{
    static QString folder;
    return folder;
}

// Makes the window system's dialog the default as soon as the application library is loaded.
const bool kRegistered = [] {
    SaveFileDialog::setSystemFactory([] { return std::make_shared<SystemSaveFileDialog>(); });
    return true;
}();

} // namespace

SystemSaveFileDialog::SystemSaveFileDialog() = default;

SystemSaveFileDialog::~SystemSaveFileDialog()
{
    if (m_progress)
        m_progress->deleteLater();
}

QString SystemSaveFileDialog::startFolder()
{
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir())
        return lastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QWidget *SystemSaveFileDialog::window() const
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    QWidget *root = AppHost::rootWidget();
    return root ? root->window() : nullptr;
}

qv::Future<std::optional<QString>> SystemSaveFileDialog::askSavePath(const QString &title, const QString &suggestedName)
{
    qv::Promise<std::optional<QString>> answer;
    auto *dialog = new QFileDialog(window(), title);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(startFolder());
    dialog->selectFile(suggestedName);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty()) {
            answer.resolve(std::nullopt);
            return;
        }
        lastFolder() = QFileInfo(files.first()).absolutePath();
        answer.resolve(files.first());
    });
    // Closed by anything else (the application quitting) counts as a cancel.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer.resolve(std::nullopt); });
    // Window-modal and non-blocking: the rest of the UI keeps running while the user chooses.
    dialog->open();
    return answer.future();
}

void SystemSaveFileDialog::showProgress(const QString &label, qint64 done, qint64 total)
{
    if (!m_progress) {
        m_progress = new QProgressDialog(label, QString(), 0, 0, window());
        m_progress->setObjectName(QStringLiteral("saveProgressDialog"));
        m_progress->setWindowTitle(QStringLiteral("Salvando arquivo"));
        m_progress->setWindowModality(Qt::WindowModal);
        m_progress->setCancelButton(nullptr);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        // Quick writes finish before anything shows.
        m_progress->setMinimumDuration(400);
    }
    m_progress->setLabelText(label);
    if (total > 0) {
        m_progress->setRange(0, 100);
        m_progress->setValue(int(qBound(qint64(0), done * 100 / total, qint64(100))));
    } else {
        m_progress->setRange(0, 0);
    }
}

void SystemSaveFileDialog::hideProgress()
{
    if (!m_progress)
        return;
    m_progress->close();
    m_progress->deleteLater();
    m_progress = nullptr;
}

void SystemSaveFileDialog::showSaveError(const QString &path, const QString &reason)
{
    const QString text = QStringLiteral("O arquivo %1 não foi salvo.\n%2").arg(QDir::toNativeSeparators(path), reason);
    auto *dialog = new PlaceholderDialog(window(), PlaceholderDialog::icon(kErrorIcon),
                                         QStringLiteral("Não foi possível salvar o arquivo"), text,
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar"))});
    dialog->setObjectName(QStringLiteral("saveErrorDialog"));
    dialog->openForText();
}
