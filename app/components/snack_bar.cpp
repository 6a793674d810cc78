/*
 * Builds a notice strip as a child of the anchor's top-level window and keeps it along the bottom
 * edge. The static show replaces notices already there, then starts the timer that deletes the new
 * one. An event filter on the window calls place again on each resize.
 */
#include "snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

SnackBar::SnackBar(QWidget *host, const QString &text, const QColor &background) : QWidget(host)
{
    setObjectName(QStringLiteral("SnackBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#SnackBar { background: %1; border-radius: 4px; }").arg(background.name()));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("SnackBarText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    host->installEventFilter(this);
    place();
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, const QColor &background, int durationMs)
{
    QWidget *host = anchor ? anchor->window() : nullptr;
    if (!host)
        return nullptr;
    // One notice at a time: a new one takes the place of the one on view.
    for (SnackBar *old : host->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *bar = new SnackBar(host, text, background);
    // Qualified because the static show hides the inherited one.
    bar->QWidget::show();
    bar->raise();
    // With the bar as context, the timer is dropped if a newer notice deletes the bar first.
    QTimer::singleShot(durationMs, bar, &QObject::deleteLater);
    return bar;
}

QString SnackBar::text() const
{
    return m_label->text();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // False lets the window still handle its own resize.
    return false;
}

void SnackBar::place()
{
    QWidget *host = parentWidget();
    const int width = host->width();
    adjustSize();
    // At least 48 high: in a window 600 high, such a bar starts at y 552.
    const int h = qMax(sizeHint().height(), 48);
    setGeometry(0, host->height() - h, width, h);
}
