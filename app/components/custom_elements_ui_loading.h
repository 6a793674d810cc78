#pragma once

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
