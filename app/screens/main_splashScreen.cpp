/*
 * Grows the logo while a single-shot timer runs, then chooses the next screen from the signed-in
 * user. The constructor starts the animation and the timer side by side, and neither waits for the
 * other. When the timer fires, navigationPage() chains the user lookup, the storing of preferences
 * and the opening of the home shell; a failure in one of these steps ends in routeFailed(). The
 * window can move to another screen between two steps, so isOnView() is asked again before each
 * screen change.
 */
#include "main_splashScreen.h"

#include "auth_login.h"
#include "main.h"
#include "screens/main_home_entry.h"

#include "components/custom_elements_ui_icons.h"
#include "functions/auth_windows.h"
#include "functions/user_preferences.h"

#include <qv/console.h>

#include <QEasingCurve>
#include <QTimer>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Decelerating curve of the logo: cubic-bezier(0, 0, 0.58, 1).
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The start point (0, 0) is implied: the arguments are the two control points and the end,
    // which has to be (1, 1) for an easing curve.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

AnimatedSplashScreen::AnimatedSplashScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AnimatedSplashScreen"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    // Two layers stacked: the centred logo column and the bottom-aligned mark.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *centre = new QVBoxLayout;
    centre->addStretch();
    m_logo = new SvgImageView(QStringLiteral("images/logo_quorvane_valdomar_vertical.svg"), QSize(0, 0));
    m_logo->setObjectName(QStringLiteral("splashLogo"));
    centre->addWidget(m_logo, 0, Qt::AlignHCenter);
    // The gap lies between the logo and the lower stretch, so the logo stands about 25 pixels
    // above the middle.
    centre->addSpacing(50);
    centre->addStretch();
    layout->addLayout(centre, 0, 0);

    auto *bottom = new QVBoxLayout;
    bottom->addStretch();
    auto *mark = new SvgImageView(QStringLiteral("images/developed_by.svg"), QSize(), QColor::fromRgba(0xFF1D43FE));
    mark->setObjectName(QStringLiteral("splashDevelopedBy"));
    const QSize natural = mark->sizeHint();
    // Scales the mark to a height of 35 and keeps its proportions: a natural size of 200 x 50
    // gives 200 * 35 / 50 = 140 wide. Multiplying first keeps the integer division exact enough,
    // and the fallback avoids dividing by zero when there is no natural height.
    mark->setDrawSize(natural.height() > 0 ? QSize(natural.width() * 35 / natural.height(), 35) : QSize(240, 35));
    bottom->addWidget(mark, 0, Qt::AlignHCenter);
    bottom->addSpacing(50);
    layout->addLayout(bottom, 0, 0);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kAnimationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { applyCurve(v.toDouble()); });
    applyCurve(0.0);
    m_animation->start();
    startTime();
}

int AnimatedSplashScreen::logoSide() const
{
    return m_logo->sizeHint().width();
}

void AnimatedSplashScreen::applyCurve(double value)
{
    // A value of 0.5 gives a side of 65. The fixed size follows the drawn size, so the layout
    // keeps the logo centred while it grows.
    const int side = qRound(kLogoSide * value);
    m_logo->setDrawSize(QSize(side, side));
    m_logo->setFixedSize(side, side);
}

void AnimatedSplashScreen::startTime()
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AnimatedSplashScreen::navigationPage);
    m_timer->start(kRoutingDelayMs);
}

// Once another screen has taken its place (the window routed elsewhere before the delay ran out), the
// start screen routes nothing: it only waits for its deferred deletion, which a nested event loop can
// hold back past the routing delay.
bool AnimatedSplashScreen::isOnView() const
{
    MyApp *app = MyApp::instance();
    return app && app->currentScreen() == this;
}

void AnimatedSplashScreen::navigationPage()
{
    // The flag is not reset, so a timer that fires after a direct call starts no second chain.
    if (m_routing || !isOnView())
        return;
    m_routing = true;
    currentUserWin().then(
        this,
        [this](const std::optional<qv::cloud::AuthUser> &user) {
            if (!isOnView())
                return;
            if (!user) {
                if (MyApp *app = MyApp::instance())
                    app->replaceScreen(new AuthLogin);
                return;
            }
            savePref().then(
                this, [this](const qv::Unit &) {
                    if (!isOnView())
                        return;
                    openHomeShell(this, [this](const QString &error) { routeFailed(error); });
                },
                [this](const qv::Error &error) { routeFailed(error.message); });
        },
        [this](const qv::Error &error) { routeFailed(error.message); });
}

void AnimatedSplashScreen::routeFailed(const QString &message)
{
    qv::consolePrint(QStringLiteral("Erro ao iniciar a sessão: %1").arg(message));
    // The start screen never stays on view after a failed start: the sign-in screen says why.
    if (!isOnView())
        return;
    if (MyApp *app = MyApp::instance()) {
        auto *login = new AuthLogin;
        login->errorMessage(message);
        app->replaceScreen(login);
    }
}
