#pragma once

#include <qv/value.h>

#include <QList>
#include <QPointer>
#include <QWidget>

class QToolButton;
class QVariantAnimation;

// Pages through views (chart cards) one at a time: each page takes 0.85 of the width, the page on
// view at full size and its neighbours at 0.9. Wide layouts add arrow buttons; narrow ones change
// pages by swiping only.
class CarrosselCard : public QWidget
{
    Q_OBJECT
public:
    CarrosselCard(bool isWide, const QList<QWidget *> &pages, double height = 350, QWidget *parent = nullptr);

    int currentIndex() const { return m_currentIndex; }
    int pageCount() const { return int(m_pages.size()); }
    // The card holding page i.
    QWidget *pageCard(int index) const { return m_cards.value(index); }
    QToolButton *previousButton() const { return m_prev; }
    QToolButton *nextButton() const { return m_next; }
    bool isAnimating() const;

    void goToPreviousPage();
    void goToNextPage();

signals:
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double slotWidth() const;
    void setOffset(double offset);
    void animateTo(int index);
    void layoutPages();
    void beginDrag(QPointF globalPos);

    bool m_isWide;
    QList<QWidget *> m_pages;
    QList<QWidget *> m_cards;
    QWidget *m_viewport = nullptr;
    QToolButton *m_prev = nullptr;
    QToolButton *m_next = nullptr;
    QVariantAnimation *m_animation = nullptr;
    // Scroll position in pages: 0 shows the first page centred.
    double m_offset = 0;
    int m_currentIndex = 0;
    // Dragging by mouse or touch pad.
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressGlobal;
    double m_pressOffset = 0;
};

// A grid of small information cards: label over value, 6 columns from a window width of 820 up
// (rows 130 high), else 3 (rows 160 high).
class CardsPageView : public QWidget
{
    Q_OBJECT
public:
    CardsPageView(double width, const qv::RecordMap &cards, QWidget *parent = nullptr);

    int columns() const { return m_columns; }
    int rowHeight() const { return m_rowHeight; }
    // The text a cell shows for a value: the display half of a joined "sort;display" value.
    static QString cellText(const qv::Value &value);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeCells();
    int m_columns;
    int m_rowHeight;
    bool m_wide;
    QList<QWidget *> m_cells;
};
