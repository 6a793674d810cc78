#pragma once

#include <qv/async.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// The one way the application asks where to save a file, shows how far a long write has come and
// tells the user that a write failed. The window-system implementation lives in
// components/system_save_dialog; tests install a FixedSaveFileDialog.
class SaveFileDialog
{
public:
    virtual ~SaveFileDialog();

    // Completes with the path the user chose, or with nothing when the user cancelled.
    virtual qv::Future<std::optional<QString>> askSavePath(const QString &title, const QString &suggestedName) = 0;

    // Progress of the write that follows a chosen path: done out of total steps. Called on the UI
    // thread, possibly many times, and always closed by hideProgress.
    virtual void showProgress(const QString &label, qint64 done, qint64 total) = 0;
    virtual void hideProgress() = 0;

    // The file at path could not be written; reason is already readable by the user.
    virtual void showSaveError(const QString &path, const QString &reason) = 0;

    // The dialog in use: the one installed, else the window system's.
    static std::shared_ptr<SaveFileDialog> current();
    // Puts a dialog in place of the window system's; null goes back to it.
    static void install(std::shared_ptr<SaveFileDialog> dialog);
    // How the window system's dialog is made; registered by the components layer.
    static void setSystemFactory(std::function<std::shared_ptr<SaveFileDialog>()> factory);
};

// A dialog that answers with a given path (or a cancel) without asking anyone, and keeps what it was
// asked and shown.
class FixedSaveFileDialog : public SaveFileDialog
{
public:
    struct Request
    {
        QString title;
        QString suggestedName;
    };

    // Answers every request with path; an empty optional answers with a cancel.
    explicit FixedSaveFileDialog(std::optional<QString> path = std::nullopt);

    void setAnswer(std::optional<QString> path) { m_answer = std::move(path); }

    qv::Future<std::optional<QString>> askSavePath(const QString &title, const QString &suggestedName) override;
    void showProgress(const QString &label, qint64 done, qint64 total) override;
    void hideProgress() override;
    void showSaveError(const QString &path, const QString &reason) override;

    const QList<Request> &requests() const { return m_requests; }
    // Every (done, total) pair shown, in order.
    const QList<std::pair<qint64, qint64>> &progress() const { return m_progress; }
    bool progressVisible() const { return m_progressVisible; }
    const QStringList &errors() const { return m_errors; }

private:
    std::optional<QString> m_answer;
    QList<Request> m_requests;
    QList<std::pair<qint64, qint64>> m_progress;
    bool m_progressVisible = false;
    QStringList m_errors;
};

// Reports progress from a writer: done out of total. May be called from any thread and as often as
// wanted; it forwards only visible changes.
using SaveProgress = std::function<void(qint64 done, qint64 total)>;

// Writes the whole file into out; runs off the UI thread. Signals failure by throwing qv::Error with
// a message the user can read.
using SaveWriter = std::function<void(QIODevice &out, const SaveProgress &progress)>;

struct SaveRequest
{
    QString dialogTitle;
    QString suggestedName;
    // Printed before the path once the file is written ("Arquivo salvo em: ").
    QString savedMessage;
    // Shown beside the progress of a long write.
    QString progressLabel;
    SaveWriter writer;
};

// Asks for the target through the current dialog, then writes it off the UI thread: missing folders
// are created and a file already there is replaced only once the new one is complete, so a failed
// write leaves the old file as it was. A cancel prints "Salvar arquivo cancelado." and completes
// normally; a failed write is shown to the user and fails the completion.
qv::VoidFuture saveFileThroughDialog(const SaveRequest &request);

// The suggested name made safe to hand to the dialog: no folder separators or characters the file
// systems refuse, so that names built from records cannot point the dialog somewhere else.
QString safeSuggestedFileName(const QString &name);

// Writes bytes to path as saveFileThroughDialog does (folders made, replaced atomically); throws
// qv::Error with a readable message on failure. Callable from any thread.
void writeFileReplacing(const QString &path, const SaveWriter &writer, const SaveProgress &progress = {});
