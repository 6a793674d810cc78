#pragma once

#include "functions/save_dialog.h"

#include <QDialog>
#include <QPointer>

class QWidget;

// The window system's save dialog, the progress of a long write as a progress dialog and a write
// failure as a message dialog, all over the application's window. It is the SaveFileDialog in use
// unless another one is installed.
class SystemSaveFileDialog : public SaveFileDialog
{
public:
    SystemSaveFileDialog();
    ~SystemSaveFileDialog() override;

    qv::Future<std::optional<QString>> askSavePath(const QString &title, const QString &suggestedName) override;
    void showProgress(const QString &label, qint64 done, qint64 total) override;
    void hideProgress() override;
    void showSaveError(const QString &path, const QString &reason) override;

    // The folder the dialog opens in when the user has not picked one yet in this run.
    static QString startFolder();

private:
    QWidget *window() const;

    QPointer<QDialog> m_progress;
};
