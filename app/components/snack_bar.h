#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// A transient notice at the bottom of the window, over its content; it goes away by itself.
class SnackBar : public QWidget
{
    Q_OBJECT
public:
    // Shows text over the window that holds anchor, for durationMs milliseconds.
    static SnackBar *show(QWidget *anchor, const QString &text, const QColor &background, int durationMs = 4000);

    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *host, const QString &text, const QColor &background);
    void place();

    QLabel *m_label;
};
