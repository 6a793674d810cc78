#pragma once

#include <qv/value.h>

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>

// A two-label switch: the selected label stands on a white segment, the other on the colour. Each
// click flips it and sends ["switchChange", new value]. Its width follows the labels' lengths.
class CustomSwtichButton : public QWidget
{
    Q_OBJECT
public:
    CustomSwtichButton(bool initialValue, const QStringList &labels,
                       std::function<void(const qv::ValueList &)> onSwitch, const QColor &color,
                       QWidget *parent = nullptr);

    bool value() const { return m_switchVal; }
    QStringList labels() const { return m_labels; }
    // The two segments' rectangles, label 1 then label 2.
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void flip();
    double segmentWidth(int index) const;

    QStringList m_labels;
    std::function<void(const qv::ValueList &)> m_onSwitch;
    QColor m_color;
    // Taken from the initial value once; later changes come only from clicks.
    bool m_switchVal;
};
