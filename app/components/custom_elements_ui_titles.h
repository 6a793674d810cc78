#pragma once

#include "components/register_table.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// Section titles: a text in light grey at size 20, with an inset of 15 at the sides and 10 above
// and below.
class SessionTitle : public QWidget
{
    Q_OBJECT
public:
    explicit SessionTitle(const QString &title, QWidget *parent = nullptr);
};

// A title with the caller's action views at the right end.
class SessionTitleWithActionButtons : public QWidget
{
    Q_OBJECT
public:
    SessionTitleWithActionButtons(const QList<QWidget *> &actions, const QString &title, QWidget *parent = nullptr);
};

// A title with a dark button at its right; pressing it sends ["showForm", this view, {}, 0], which
// the registry pages answer by opening their register form.
class SessionTitleWithButton : public QWidget
{
    Q_OBJECT
public:
    SessionTitleWithButton(const QString &buttonLabel, const QString &title, char32_t buttonIcon,
                           TableActionCallback onTitleAction, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }

protected:
    // The description form shares the layout with another text colour.
    SessionTitleWithButton(const QString &buttonLabel, const QString &text, char32_t buttonIcon,
                           TableActionCallback onTitleAction, const QColor &textColor, QWidget *parent);

private:
    QPushButton *m_button = nullptr;
};

// As SessionTitleWithButton, with a description (black at 38 %) in place of the title.
class DescriptionSessionTitleWithButton : public SessionTitleWithButton
{
    Q_OBJECT
public:
    DescriptionSessionTitleWithButton(const QString &buttonLabel, const QString &description, char32_t buttonIcon,
                                      TableActionCallback onTitleAction, QWidget *parent = nullptr);
};

// A light grey line with an inset of 15 at the sides and 10 above.
class SimpleHorizontalDivider : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleHorizontalDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A light grey block that fills the box its parent gives it, inset 6 at the sides and 10 above and
// below.
class SimpleVerticalDivider : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleVerticalDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
