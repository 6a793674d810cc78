#pragma once

#include "components/custom_elements_ui_dialogs.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

// The panels a page shows in place of its content. Each page makes its own instance.

// The cloud refused access to the customer's data.
class CustomerLocked : public QWidget
{
    Q_OBJECT
public:
    explicit CustomerLocked(QWidget *parent = nullptr);
};

// Any other failed read. Given a reason (a failed start, where no page can show its own panel), the
// reason stands under the panel's text.
class DatabaseError : public QWidget
{
    Q_OBJECT
public:
    explicit DatabaseError(QWidget *parent = nullptr);
    explicit DatabaseError(const QString &reason, QWidget *parent = nullptr);
};

// The store's server cannot be reached; the store is connecting again by itself, and the page shows
// its data again once it has.
class ServerUnreachable : public QWidget
{
    Q_OBJECT
public:
    explicit ServerUnreachable(QWidget *parent = nullptr);
};

// What the user reads when the store's server cannot be reached (a read's panel, a failed save).
extern const QString kServerUnreachableText;

// Nothing to show.
class NoData : public QWidget
{
    Q_OBJECT
public:
    explicit NoData(QWidget *parent = nullptr);
};

// Whether a read's error text means the customer's access was refused: it holds the whole sentence
// the cloud gives for a permission refusal.
bool isCustomerLockedError(const QString &errorText);
// The panel for a failed read: CustomerLocked for a permission refusal, DatabaseError otherwise.
QWidget *makeErrorPanel(const QString &errorText, QWidget *parent = nullptr);
// The same, and ServerUnreachable when the store's server cannot be reached.
QWidget *makeErrorPanel(const qv::Error &error, QWidget *parent = nullptr);
// Whether the failure says the store's server cannot be reached.
bool isServerUnreachableError(const qv::Error &error);
// A page body that holds its content and, after a failed read, that read's error panel (kept in
// `errorPanel`, deleted at once when replaced or dropped).
// Shows the content, dropping the panel of an earlier failure.
void showStackContent(QStackedWidget *body, QWidget *content, QWidget *&errorPanel);
// Shows the panel for `errorText` in place of the previous one.
void showStackError(QStackedWidget *body, QWidget *&errorPanel, const QString &errorText);
void showStackError(QStackedWidget *body, QWidget *&errorPanel, const qv::Error &error);
// What a list page's body shows, as tests and pictures name it: "loading", "error" or "table".
QString stackStateName(const QStackedWidget *body, const QWidget *loading, const QWidget *error);

// The message and confirmation dialog: an icon, a centred title and text, and the caller's buttons
// spread over the action row (a single button stands at the left; pass an empty QWidget first to
// put it at the right). The dialog's result is whatever the pressed button closes it with.
class PlaceholderDialog : public CardDialog
{
    Q_OBJECT
public:
    PlaceholderDialog(QWidget *context, QWidget *icon, const QString &title, const QString &text,
                      const QList<QWidget *> &actions, bool barrierDismissible = false);

    // The usual pieces: the icon of 80 in the brand blue; a text button that closes the dialog with
    // `result`; the raised action button (0xFF010B40, corner radius 5, white label of 13), which the
    // caller connects to its operation.
    static QWidget *icon(char32_t codePoint);
    static QPushButton *textButton(const QString &label, const QVariant &result = QStringLiteral("Cancel"));
    static QPushButton *raisedButton(const QString &label);

    // A message with the icon in the brand blue and the one button "Voltar", opened at once; the
    // caller does not wait for it.
    static PlaceholderDialog *showNotice(QWidget *context, char32_t icon, const QString &title, const QString &text);

    // Opens it and completes with the result text ("Cancel" for "Voltar" and Escape, empty when it was
    // dismissed by a click outside).
    qv::Future<QString> openForText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrangeActions();
    void fitActions();
    QList<QWidget *> m_actions;
    QWidget *m_actionRow = nullptr;
    bool m_stacked = false;
};

// A ring showing a fraction as an arc over a full background ring, with the percentage in its
// centre (the fraction times 100, truncated: 0.756 shows 75%). Values above 1 are not clamped.
class CircularProgressIndicatorCustom : public QWidget
{
    Q_OBJECT
public:
    CircularProgressIndicatorCustom(double value, double strokeWidth, const QColor &backgroundColor,
                                    const QColor &valueColor, const QFont &textFont, const QColor &textColor,
                                    QWidget *parent = nullptr);

    double value() const { return m_value; }
    QString percentText() const;
    QSize sizeHint() const override { return QSize(120, 120); }

    // The ring as the indicator draws it on a surface of the given size.
    static void paintRing(QPainter &painter, QSizeF size, double value, double strokeWidth,
                          const QColor &backgroundColor, const QColor &valueColor);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value;
    double m_strokeWidth;
    QColor m_backgroundColor;
    QColor m_valueColor;
    QLabel *m_text;
};
