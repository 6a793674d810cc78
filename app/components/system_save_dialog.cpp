#include "components/system_save_dialog.h"

#include "components/custom_messages_ui.h"
#include "functions/app_host.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Material Symbols "error".
constexpr char32_t kErrorIcon = 0xE000;

QString &lastFolder()
{
    static QString folder;
    return folder;
}

// How far a write has come. It shows up only when the write takes a moment, and the user cannot
// close it: it goes away when the write ends.
class SaveProgressDialog : public QDialog
{
public:
    explicit SaveProgressDialog(QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("saveProgressDialog"));
        setWindowTitle(QStringLiteral("Salvando arquivo"));
        setWindowModality(Qt::WindowModal);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *layout = new QVBoxLayout(this);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("saveProgressLabel"));
        m_label->setTextFormat(Qt::PlainText);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("saveProgressBar"));
        m_bar->setMinimumWidth(320);
        layout->addWidget(m_label);
        layout->addWidget(m_bar);
        QTimer::singleShot(400, this, [this] {
            if (!m_finished)
                show();
        });
    }

    void setProgress(const QString &label, qint64 done, qint64 total)
    {
        m_label->setText(label);
        if (total > 0) {
            m_bar->setRange(0, 100);
            m_bar->setValue(int(qBound(qint64(0), done * 100 / total, qint64(100))));
        } else {
            m_bar->setRange(0, 0);
        }
    }

    void finish()
    {
        m_finished = true;
        hide();
        deleteLater();
    }

protected:
    void reject() override {}
    void closeEvent(QCloseEvent *event) override
    {
        if (!m_finished)
            event->ignore();
    }

private:
    QLabel *m_label;
    QProgressBar *m_bar;
    bool m_finished = false;
};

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
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QWidget *SystemSaveFileDialog::window() const
{
    // The application's window rather than the active one, which may be the file dialog that is
    // about to close and would take a child dialog with it.
    if (QWidget *root = AppHost::rootWidget())
        return root->window();
    QWidget *active = QApplication::activeWindow();
    return qobject_cast<QFileDialog *>(active) ? nullptr : active;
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
    if (!m_progress)
        m_progress = new SaveProgressDialog(window());
    static_cast<SaveProgressDialog *>(m_progress.data())->setProgress(label, done, total);
}

void SystemSaveFileDialog::hideProgress()
{
    if (!m_progress)
        return;
    static_cast<SaveProgressDialog *>(m_progress.data())->finish();
    m_progress = nullptr;
}

void SystemSaveFileDialog::showSaveError(const QString &path, const QString &reason)
{
    const QString text = QStringLiteral("O arquivo %1 não foi salvo.\n%2").arg(QDir::toNativeSeparators(path), reason);
    PlaceholderDialog::showNotice(window(), kErrorIcon, QStringLiteral("Não foi possível salvar o arquivo"), text)
        ->setObjectName(QStringLiteral("saveErrorDialog"));
}
