/*
 * Provides two waiting views, a panel and a modal card, each with an animated ring above a centred
 * text. The ring keeps no animation state beyond its start time: every paint derives the arc from
 * the elapsed milliseconds, and a timer that runs only between show and hide requests the
 * repaints. The modal card is opened with open() and closed by the caller through finish().
 */
#include "custom_elements_ui_loading.h"

#include "components/custom_elements_ui_style.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

LoadFutureData::LoadFutureData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LoadFutureData"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 50, 0, 50);
    outer->setSpacing(0);
    // This stretch and the equal one at the end centre the content vertically.
    outer->addStretch(1);
    auto *ring = new ActivityRing(ViewStyle::mint, this);
    ring->setObjectName(QStringLiteral("loadingRing"));
    outer->addWidget(ring, 0, Qt::AlignHCenter);
    outer->addSpacing(40);
    auto *label = new WrappingLabel(QStringLiteral("Carregando. Isto pode levar algum tempo."), this);
    label->setObjectName(QStringLiteral("loadingText"));
    label->setFont(ViewStyle::font(14));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(label);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

ActivityRing::ActivityRing(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(36, 36);
}

void ActivityRing::paintEvent(QPaintEvent *)
{
    // One turn every 1.4 s while the arc grows and shrinks between 20 and 270 degrees.
    const double t = double(QDateTime::currentMSecsSinceEpoch() - m_startMs);
    // Wraps to one turn: 700 ms gives 180 degrees, and 1400 ms gives 0 again.
    const double rotation = std::fmod(t / 1400.0 * 360.0, 360.0);
    // The cosine swings the length smoothly: 20 degrees at 0 ms, 270 at 700 ms and 20 again at
    // 1400 ms.
    const double sweep = 20.0 + 250.0 * (0.5 - 0.5 * std::cos(t / 1400.0 * 2.0 * M_PI));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = 4.0;
    // The pen is centred on its path, so insetting by half the stroke keeps the ring's outer edge
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setPen(QPen(m_color, stroke, Qt::SolidLine, Qt::FlatCap));
    // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock. Starting at 90
    // and subtracting makes the ring turn clockwise from the top: at 350 ms the start is 0 and the
    // span is -145 * 16 = -2320.
    p.drawArc(r, int(std::lround((90.0 - rotation) * 16)), int(std::lround(-sweep * 16)));
}

void ActivityRing::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        update();
}

void ActivityRing::showEvent(QShowEvent *)
{
    // Zero means no timer is running; the check prevents a second one from being started.
    if (!m_timer) {
        m_startMs = QDateTime::currentMSecsSinceEpoch();
        m_timer = startTimer(16);
    }
}

void ActivityRing::hideEvent(QHideEvent *)
{
    // No redraws for a panel that is not on screen.
    if (m_timer) {
        killTimer(m_timer);
        // Clearing the id lets the next show start a new timer, and with it a fresh turn.
        m_timer = 0;
    }
}

LoadingNotice::LoadingNotice(QWidget *context, const QString &text) : CardDialog(context, false)
{
    setObjectName(QStringLiteral("loadingNotice"));
    setIntrinsicWidthBounds(280, 420);
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    auto *ring = new ActivityRing(ViewStyle::mint, body());
    column->addWidget(ring, 0, Qt::AlignHCenter);
    auto *label = new WrappingLabel(text, body());
    label->setObjectName(QStringLiteral("loadingText"));
    label->setFont(ViewStyle::font(14));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
}

LoadingNotice *LoadingNotice::open(QWidget *context)
{
    auto *notice = new LoadingNotice(context);
    (void)notice->openModal();
    // The caller needs this pointer to call finish() when the work ends.
    return notice;
}

void LoadingNotice::finish()
{
    closeWith(QStringLiteral("done"));
}

// Accepting the event stops Qt from passing the key on to the parent widget, and the base class
// handler is not called.
void LoadingNotice::keyPressEvent(QKeyEvent *event)
{
    // The notice ends with the work it stands for, not at the user's wish.
    event->accept();
}
