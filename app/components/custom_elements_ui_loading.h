#pragma once

#include "components/custom_elements_ui_dialogs.h"

#include <QWidget>

// The loading panel a page shows while the first result of a read is awaited.
class LoadFutureData : public QWidget
{
    Q_OBJECT
public:
    explicit LoadFutureData(QWidget *parent = nullptr);
};

// An indeterminate circular activity indicator: an arc that turns while it is visible.
class ActivityRing : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityRing(const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 36); }
    bool isSpinning() const { return m_timer != 0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    int m_timer = 0;
    qint64 m_startMs = 0;
};

// A modal notice over the window while a short run of reads or work is under way: the activity
// ring and "Carregando. Isto pode levar algum tempo." (or the opener's text). Neither a click
// outside nor Escape closes it; the code that opened it calls finish() once the work is over,
// whatever its outcome.
class LoadingNotice : public CardDialog
{
    Q_OBJECT
public:
    // Opens the notice at once over context's window.
    static LoadingNotice *open(QWidget *context);
    void finish();

protected:
    explicit LoadingNotice(QWidget *context, const QString &text = QStringLiteral("Carregando. Isto pode levar algum tempo."));
    void keyPressEvent(QKeyEvent *event) override;
};
