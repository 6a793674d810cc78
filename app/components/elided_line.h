#pragma once

#include <QLabel>

// One line of plain text that gives up its end ("…") rather than push its row past the edge of
// what holds it. Its text stays whole; only the drawing is cut short.
class ElidedLine : public QLabel
{
    Q_OBJECT
    // What is drawn: the whole text, or its start followed by "…".
    Q_PROPERTY(QString shownText READ shownText)

public:
    explicit ElidedLine(const QString &text, QWidget *parent = nullptr);

    QString shownText() const;
    // Room for "…" alone: the row decides how much of the text fits.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool fits() const;
};
