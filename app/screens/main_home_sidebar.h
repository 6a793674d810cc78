#pragma once

#include "screens/main_home_navigation.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QPointer>
#include <QWidget>

class MainHomeState;
class QPushButton;
class QVBoxLayout;

// The navigation panel: solution selector, entry list and the gear and collapse buttons. The same
// panel is the permanent side bar of wide windows and the drawer of narrow ones; `placement` keeps
// the open groups of the two apart.
class HomeSideBar : public QFrame
{
    Q_OBJECT
public:
    HomeSideBar(MainHomeState *state, bool isWide, const QString &placement, QWidget *parent = nullptr);

    static constexpr int kExpandedWidth = 300;
    static constexpr int kCollapsedWidth = 100;
    static constexpr int kHeaderHeight = 100;

private:
    QWidget *buildHeader();
    QWidget *buildEntryList(bool isWide);
    QWidget *buildBottomRow();
    QPushButton *entryRow(const ScreenEntry &entry, bool settingsEntry, bool subEntry);
    QWidget *groupRow(const ScreenEntry &entry, bool settingsEntry, const QString &groupKey);

    MainHomeState *m_state;
    QString m_placement;
    bool m_collapsed;
};

// The app bar of narrow windows: menu button, the solution's name and the shell's top options over
// a blue gradient.
class HomeAppBar : public QWidget
{
    Q_OBJECT
public:
    HomeAppBar(MainHomeState *state, double width, QWidget *parent = nullptr);

    static constexpr int kHeight = 56;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The drawer of narrow windows: the panel over the shell's left edge above a dimmed shell; a click
// on the dimmed part closes it.
class HomeDrawer : public QWidget
{
    Q_OBJECT
public:
    explicit HomeDrawer(QWidget *shell);

    void setPanel(QWidget *panel);
    QWidget *panel() const { return m_panel; }
    void open();
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fitToShell();
    QPointer<QWidget> m_panel;
};

// Colours of the shell (ARGB).
namespace ShellColors {
inline const QColor Blue = QColor::fromRgba(0xFF1D43FE);
inline const QColor DarkGrey = QColor::fromRgba(0xFF333333);
inline const QColor Light = QColor::fromRgba(0xFFF7F7F7);
inline const QColor Chevron = QColor::fromRgba(0xFFDADADA);
inline const QColor Divider = QColor::fromRgba(0xFFD7D7D7);
inline const QColor ClosedIcon = QColor::fromRgba(0xFF757575);
inline const QColor GradientTop = QColor::fromRgba(0xFF001DB8);
inline const QColor GradientBottom = QColor::fromRgba(0xFF0056B8);
} // namespace ShellColors

// Pop-up menus of the shell: rounded corners and items 48 high.
inline QString shellMenuStyle()
{
    return QStringLiteral("QMenu { background: white; border: 1px solid #E0E0E0; border-radius: 10px; padding: 6px 0; }"
                          " QMenu::item { min-height: 48px; padding: 0 24px; color: #333333; }"
                          " QMenu::item:selected { background: #EEF1FF; }"
                          " QMenu::separator { height: 1px; background: #E0E0E0; margin: 4px 0; }");
}
