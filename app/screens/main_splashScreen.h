#pragma once

#include <QWidget>

class QTimer;
class QVariantAnimation;
class SvgImageView;

// The start screen: the product logo grows for two seconds; three seconds after the start the
// screen routes to the sign-in screen (nobody signed in) or, after storing the user's context, to
// the home shell.
class AnimatedSplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AnimatedSplashScreen(QWidget *parent = nullptr);

    // The logo's side as currently drawn (0 at the first frame, 130 from two seconds on).
    int logoSide() const;
    // Routing after the timer; public so that tests can drive it without waiting.
    void navigationPage();

    static constexpr int kAnimationMs = 2000;
    static constexpr int kRoutingDelayMs = 3000;
    static constexpr int kLogoSide = 130;

private:
    void startTime();
    void applyCurve(double value);
    void routeFailed(const QString &message);
    bool isOnView() const;

    QVariantAnimation *m_animation = nullptr;
    QTimer *m_timer = nullptr;
    SvgImageView *m_logo = nullptr;
    bool m_routing = false;
};
