#pragma once

#include "functions/filter_messages.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class MainHomeState;
class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;
class QToolButton;
class QMenu;

// One applied filter of the current page: its name, the day steps of a required period, the value
// and the remove control. A click outside the controls opens the filter's dialog.
class FilterChipButton : public QFrame
{
    Q_OBJECT
public:
    FilterChipButton(const FilterChipInfo &chip, QWidget *parent = nullptr);

    int filterNumber() const { return m_filterNumber; }

signals:
    void clicked();
    void dayStepRequested(DayStep step);
    void removeRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_filterNumber;
    bool m_pressed = false;
};

// The filter bar above the body: the search field (kept across re-renders so typing is never
// interrupted), the filter menu button and the applied-filter panel.
class HomeFilterBar : public QWidget
{
    Q_OBJECT
public:
    HomeFilterBar(MainHomeState *state, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    // Shows the current page's filters and chips again.
    void refresh();

private:
    void buildMenu(QMenu *menu);

    MainHomeState *m_state;
    QLineEdit *m_search = nullptr;
    QAction *m_clearAction = nullptr;
    QHBoxLayout *m_searchRow = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QToolButton> m_menuButton;
    QPointer<QWidget> m_panel;
};
