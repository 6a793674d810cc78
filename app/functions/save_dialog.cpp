/*
 * Picks the dialog in use, asks it for a path and replaces the target file in a background task,
 * with progress queued back to the application's thread. One mutex guards the registry: the
 * installed dialog, the factory and the system dialog made from it on first use.
 * saveFileThroughDialog ties these together, running writeFileReplacing through runAsync and
 * settling its promise after the progress is hidden.
 */
#include "functions/save_dialog.h"

#include <qv/console.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <atomic>

namespace {

// A static inside a function is built on first use, so registration during another file's static
// initialisation still finds it ready. The three accessors below rely on the same rule.
QMutex &registryMutex()
{
    static QMutex m;
    return m;
}

std::shared_ptr<SaveFileDialog> &installedDialog()
{
    static std::shared_ptr<SaveFileDialog> d;
    return d;
}

std::function<std::shared_ptr<SaveFileDialog>()> &systemFactory()
{
    static std::function<std::shared_ptr<SaveFileDialog>()> f;
    return f;
}

std::shared_ptr<SaveFileDialog> &systemDialog()
{
    static std::shared_ptr<SaveFileDialog> d;
    return d;
}

// Without a window system (a command-line tool) there is nobody to ask: every request fails.
class UnavailableSaveFileDialog : public SaveFileDialog
{
public:
    qv::Future<std::optional<QString>> askSavePath(const QString &, const QString &) override
    {
        return qv::Future<std::optional<QString>>::failed(
            qv::Error::of(QStringLiteral("Nenhuma janela disponível para escolher onde salvar o arquivo.")));
    }
    void showProgress(const QString &, qint64, qint64) override {}
    void hideProgress() override {}
    void showSaveError(const QString &, const QString &) override {}
};

// Forwards progress to the UI thread only when the shown percentage changes, so a writer may report
// every row of a large table.
SaveProgress throttledProgress(const std::shared_ptr<SaveFileDialog> &dialog, const QString &label)
{
    // -1 is no percentage, so the first report passes. The value is shared because copies of the
    // returned function must compare against the same last percentage.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    return [dialog, label, lastPercent](qint64 done, qint64 total) {
        const int percent = total > 0 ? int(qBound(qint64(0), done * 100 / total, qint64(100))) : 0;
        // Exchange stores and compares in one step, so two threads reporting the same new
        // percentage forward it once. A writer counting from 0 to 1000 causes 101 calls.
        if (lastPercent->exchange(percent) == percent)
            return;
        QObject *app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued, so the writer does not wait for the UI; the lambda's own reference keeps the
        // dialog alive until it runs.
        QMetaObject::invokeMethod(
            app, [dialog, label, done, total] { dialog->showProgress(label, done, total); }, Qt::QueuedConnection);
    };
}

} // namespace

SaveFileDialog::~SaveFileDialog() = default;

std::shared_ptr<SaveFileDialog> SaveFileDialog::current()
{
    QMutexLocker lock(&registryMutex());
    if (installedDialog())
        return installedDialog();
    // The factory runs with the mutex held, and the mutex is not recursive, so a factory must not
    // call current, install or setSystemFactory.
    if (!systemDialog())
        systemDialog() = systemFactory() ? systemFactory()() : std::make_shared<UnavailableSaveFileDialog>();
    return systemDialog();
}

void SaveFileDialog::install(std::shared_ptr<SaveFileDialog> dialog)
{
    QMutexLocker lock(&registryMutex());
    installedDialog() = std::move(dialog);
}

void SaveFileDialog::setSystemFactory(std::function<std::shared_ptr<SaveFileDialog>()> factory)
{
    QMutexLocker lock(&registryMutex());
    systemFactory() = std::move(factory);
    // Drops the dialog already made, including the unavailable one, so the next current() uses the
    // new factory. Callers still holding the old dialog keep it alive.
    systemDialog().reset();
}

FixedSaveFileDialog::FixedSaveFileDialog(std::optional<QString> path) : m_answer(std::move(path)) {}

qv::Future<std::optional<QString>> FixedSaveFileDialog::askSavePath(const QString &title, const QString &suggestedName)
{
    m_requests.append({title, suggestedName});
    return qv::Future<std::optional<QString>>::resolved(m_answer);
}

void FixedSaveFileDialog::showProgress(const QString &, qint64 done, qint64 total)
{
    m_progressVisible = true;
    m_progress.append({done, total});
}

void FixedSaveFileDialog::hideProgress()
{
    m_progressVisible = false;
}

void FixedSaveFileDialog::showSaveError(const QString &path, const QString &reason)
{
    m_errors.append(reason);
}

QString safeSuggestedFileName(const QString &name)
{
    // Separators are replaced before leading dots are removed, so "../x" becomes ".._x" and then
    // "_x". A name made only of dots comes out empty.
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        const bool refused = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?'
                             || c == u'"' || c == u'<' || c == u'>' || c == u'|';
        safe.append(refused ? QChar(u'_') : c);
    }
    // Leading dots would make a hidden file or climb out of the folder ("..").
    while (safe.startsWith(u'.'))
        safe.remove(0, 1);
    return safe.trimmed();
}

void writeFileReplacing(const QString &path, const SaveWriter &writer, const SaveProgress &progress)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw qv::Error::of(QStringLiteral("%1 é uma pasta.").arg(QDir::toNativeSeparators(path)));
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw qv::Error::of(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder)));

    // QSaveFile writes beside the target and renames only on commit: the old file survives a failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw qv::Error::of(QStringLiteral("Não foi possível criar o arquivo: %1").arg(file.errorString()));
    try {
        // An empty progress function would throw when called, so writers get one that does nothing
        // and need not test it.
        writer(file, progress ? progress : SaveProgress([](qint64, qint64) {}));
    } catch (...) {
        // Whatever type the writer throws, the pending file is discarded and the same exception
        // travels on.
        file.cancelWriting();
        throw;
    }
    // commit also fails when an earlier write did, so a full disk is noticed here even if the
    // writer ignored it.
    if (!file.commit())
        throw qv::Error::of(QStringLiteral("Não foi possível gravar o arquivo: %1").arg(file.errorString()));
}

qv::VoidFuture saveFileThroughDialog(const SaveRequest &request)
{
    qv::VoidPromise done;
    // The handlers keep this one dialog, so an install during the write cannot send progress or
    // errors to a different one. If the question itself fails, the future rejects without
    // showSaveError, as there is no path to name.
    auto dialog = SaveFileDialog::current();
    dialog->askSavePath(request.dialogTitle, safeSuggestedFileName(request.suggestedName))
        .then(
            nullptr,
            [done, dialog, request](const std::optional<QString> &chosen) {
                // An empty path is treated as a cancel, which resolves the future, so callers
                // cannot tell it from a finished save.
                if (!chosen || chosen->isEmpty()) {
                    qv::consolePrint(QStringLiteral("Salvar arquivo cancelado."));
                    done.resolve({});
                    return;
                }
                const QString path = *chosen;
                dialog->showProgress(request.progressLabel, 0, 0);
                const SaveProgress progress = throttledProgress(dialog, request.progressLabel);
                // The task owns copies of the path, writer and progress function, since it
                // outlives this handler.
                qv::runAsync([path, writer = request.writer, progress] {
                    writeFileReplacing(path, writer, progress);
                    return qv::Unit{};
                }).then(
                    nullptr,
                    [done, dialog, path, message = request.savedMessage](const qv::Unit &) {
                        dialog->hideProgress();
                        qv::consolePrint(message + path);
                        done.resolve({});
                    },
                    [done, dialog, path](const qv::Error &error) {
                        dialog->hideProgress();
                        dialog->showSaveError(path, error.message);
                        done.reject(error);
                    });
            },
            [done](const qv::Error &error) { done.reject(error); });
    return done.future();
}
