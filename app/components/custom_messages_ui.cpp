/*
 * Builds the panels that stand in for a page's content, swaps them in and out of the page's
 * stacked widget, and provides a message dialog and a percentage ring. A failed read goes through
 * makeErrorPanel, which picks the panel from the error, and replaceStackError then puts it in the
 * stack. The stack helpers share the caller's errorPanel pointer, which must be null or point to
 * the live panel they put there. The dialog lays out its buttons on construction and again when a
 * resize changes whether they fit side by side.
 */
#include "custom_messages_ui.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/failure_reasons.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Image above a text (and a detail under it, when given), centred in the space the page gives, 50
// free above and below.
void buildMessagePanel(QWidget *panel, const QString &imagePath, QSize imageSize, const QString &text,
                       bool centreText, const QString &detail = {})
{
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 50, 0, 50);
    outer->setSpacing(0);
    // This stretch and the equal one at the end of the function share the spare height, which
    // centres the block vertically.
    outer->addStretch(1);
    auto *image = new SvgImageView(imagePath, imageSize, std::nullopt, panel);
    image->setObjectName(QStringLiteral("panelImage"));
    outer->addWidget(image, 0, Qt::AlignHCenter);
    outer->addSpacing(50);
    auto *label = new WrappingLabel(text, panel);
    label->setObjectName(QStringLiteral("panelText"));
    label->setWordWrap(true);
    label->setFont(ViewStyle::font(14));
    label->setAlignment(centreText ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    // Stretches rather than an alignment keep the text block centred and still let it wrap.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(label);
    row->addStretch(1);
    outer->addLayout(row);
    // Without a detail neither the label nor its gap is created, so a lookup of panelDetail finds
    // nothing.
    if (!detail.isEmpty()) {
        outer->addSpacing(16);
        auto *reason = new WrappingLabel(detail, panel);
        reason->setObjectName(QStringLiteral("panelDetail"));
        reason->setWordWrap(true);
        // A QLabel left on its default format guesses whether a text is markup; plain text shows
        // the reason exactly as it came.
        reason->setTextFormat(Qt::PlainText);
        reason->setFont(ViewStyle::font(12));
        // Lets the user select the reason with the mouse and copy it.
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        reason->setAlignment(label->alignment());
        QPalette palette = reason->palette();
        palette.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
        reason->setPalette(palette);
        auto *detailRow = new QHBoxLayout;
        detailRow->addStretch(1);
        detailRow->addWidget(reason);
        detailRow->addStretch(1);
        outer->addLayout(detailRow);
    }
    outer->addStretch(1);
}

} // namespace

CustomerLocked::CustomerLocked(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CustomerLocked"));
    buildMessagePanel(this, QStringLiteral("assets/images/access_denided.svg"), QSize(100, 100),
                      QStringLiteral("Houve um problema com seu acesso, contate seu administrador."), true);
}

// Passing an explicit QString selects the constructor with a reason; an empty reason adds no
// detail line.
DatabaseError::DatabaseError(QWidget *parent) : DatabaseError(QString(), parent)
{
}

DatabaseError::DatabaseError(const QString &reason, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DatabaseError"));
    buildMessagePanel(this, QStringLiteral("assets/images/access_denided.svg"), QSize(100, 100),
                      QStringLiteral("Não foi possível obter acesso à base de dados. Tente mais tarde ou contate seu "
                                     "administrador."),
                      true, reason);
}

// A const at namespace scope has internal linkage by default. The extern declaration in the header
// is what lets other sources link to this text.
const QString kServerUnreachableText = QStringLiteral("Sem conexão com o servidor de dados. Tentando reconectar…");

ServerUnreachable::ServerUnreachable(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ServerUnreachable"));
    buildMessagePanel(this, QStringLiteral("assets/images/access_denided.svg"), QSize(100, 100), kServerUnreachableText,
                      true);
}

NoData::NoData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NoData"));
    buildMessagePanel(this, QStringLiteral("assets/images/no_data.svg"), QSize(),
                      QStringLiteral("Ainda não há dados para serem exibidos."), false);
}

bool isCustomerLockedError(const QString &errorText)
{
    // The search is case-sensitive and finds the sentence anywhere in the text, so words added
    // before or after it do no harm, while a rephrased message falls through to DatabaseError.
    return errorText.contains(qv::cloud::kPermissionDeniedMessage);
}

// The error text only decides the type of panel. It is not passed on to DatabaseError, so the user
// sees the general sentence without the detail.
QWidget *makeErrorPanel(const QString &errorText, QWidget *parent)
{
    if (isCustomerLockedError(errorText))
        return new CustomerLocked(parent);
    return new DatabaseError(parent);
}

bool isServerUnreachableError(const qv::Error &error)
{
    // Both fields must match: an "unavailable" error with another reason gets the panel chosen by
    // its message.
    return error.code == QLatin1String("unavailable") && error.reason == qv::cloud::reasons::kUnreachable;
}

QWidget *makeErrorPanel(const qv::Error &error, QWidget *parent)
{
    // The structured fields are tested first because the text overload cannot recognise an
    // unreachable server.
    if (isServerUnreachableError(error))
        return new ServerUnreachable(parent);
    return makeErrorPanel(error.message, parent);
}

// The content must already be a page of the stack, since setCurrentWidget does not add it. With no
// earlier panel this only switches pages.
void showStackContent(QStackedWidget *body, QWidget *content, QWidget *&errorPanel)
{
    if (errorPanel) {
        // removeWidget takes the page out of the stack without deleting it, so the delete is
        // needed as well. Clearing the caller's pointer afterwards keeps the next call from
        // touching a deleted panel.
        body->removeWidget(errorPanel);
        delete errorPanel;
        errorPanel = nullptr;
    }
    body->setCurrentWidget(content);
}

namespace {

// Takes a panel that is already built and may have no parent: addWidget makes the stack its
// parent. The old panel goes first, so the stack holds at most one error panel at a time, and
// setCurrentWidget then overrides whichever page the stack fell back to after the removal.
void replaceStackError(QStackedWidget *body, QWidget *&errorPanel, QWidget *panel)
{
    if (errorPanel) {
        body->removeWidget(errorPanel);
        delete errorPanel;
    }
    errorPanel = panel;
    body->addWidget(errorPanel);
    body->setCurrentWidget(errorPanel);
}

} // namespace

void showStackError(QStackedWidget *body, QWidget *&errorPanel, const QString &errorText)
{
    replaceStackError(body, errorPanel, makeErrorPanel(errorText));
}

// Only this overload can lead to ServerUnreachable, so a caller that has the whole error should
// pass it rather than its message.
void showStackError(QStackedWidget *body, QWidget *&errorPanel, const qv::Error &error)
{
    replaceStackError(body, errorPanel, makeErrorPanel(error));
}

QString stackStateName(const QStackedWidget *body, const QWidget *loading, const QWidget *error)
{
    const QWidget *current = body->currentWidget();
    if (current == loading)
        return QStringLiteral("loading");
    // The test on current matters for an empty stack with no error panel: two null pointers would
    // compare equal and give "error".
    if (current && current == error)
        return QStringLiteral("error");
    return QStringLiteral("table");
}

PlaceholderDialog::PlaceholderDialog(QWidget *context, QWidget *icon, const QString &title, const QString &text,
                                     const QList<QWidget *> &actions, bool barrierDismissible)
    : CardDialog(context, barrierDismissible), m_actions(actions)
{
    setObjectName(QStringLiteral("PlaceholderDialog"));
    setCornerRadius(10);
    setWidthRule(WidthRule::Intrinsic);
    // Wide enough for the longest line of the title and the text, within the dialog's bounds.
    int longest = 0;
    // The fonts measured here must stay the same as those set on the two labels below, or the
    // width no longer fits the text.
    const QFontMetrics titleMetrics(ViewStyle::font(20, QFont::Medium));
    for (const QString &line : title.split(QLatin1Char('\n')))
        longest = std::max(longest, titleMetrics.horizontalAdvance(line));
    const QFontMetrics textMetrics(ViewStyle::font(16));
    for (const QString &line : text.split(QLatin1Char('\n')))
        longest = std::max(longest, textMetrics.horizontalAdvance(line));
    // The 56 covers the column's side margins of 24 each and leaves 8 over. A longest line of 300
    // gives 356, one of 100 is raised to 280, and one of 600 is held at 560, where the labels
    // wrap.
    setIntrinsicWidthBounds(std::clamp(longest + 56, 280, 560), 560);

    auto *col = new QVBoxLayout(body());
    col->setContentsMargins(24, 24, 24, 16);
    col->setSpacing(0);
    // The icon may be null, and then its gap is left out too. Otherwise the body becomes its
    // parent and deletes it with the dialog.
    if (icon) {
        icon->setParent(body());
        col->addWidget(icon, 0, Qt::AlignHCenter);
        col->addSpacing(16);
    }
    auto *titleLabel = new QLabel(title, body());
    titleLabel->setObjectName(QStringLiteral("placeholderTitle"));
    // Titles and texts carry names users typed: shown as typed, never read as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(ViewStyle::font(20, QFont::Medium));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));
    col->addWidget(titleLabel);
    col->addSpacing(16);
    auto *textLabel = new QLabel(text, body());
    textLabel->setObjectName(QStringLiteral("placeholderText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setFont(ViewStyle::font(16));
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    textLabel->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153);"));
    col->addWidget(textLabel);
    col->addSpacing(24);

    // The buttons get a widget of their own so that arrangeActions can replace their layout
    // without touching the column above.
    m_actionRow = new QWidget(body());
    m_actionRow->setObjectName(QStringLiteral("placeholderActions"));
    col->addWidget(m_actionRow);
    // The row owns the buttons, not the layout that places them, so they survive each change of
    // layout.
    for (QWidget *a : m_actions)
        a->setParent(m_actionRow);
    arrangeActions();
}

// The future from openForText is dropped, so nothing here learns how the notice was closed. The
// returned pointer gives access to the open dialog.
PlaceholderDialog *PlaceholderDialog::showNotice(QWidget *context, char32_t icon, const QString &title,
                                                 const QString &text)
{
    auto *dialog = new PlaceholderDialog(context, PlaceholderDialog::icon(icon), title, text,
                                         {PlaceholderDialog::textButton(QStringLiteral("Voltar"))});
    dialog->openForText();
    return dialog;
}

// Chooses between a row and a column for the buttons and records the choice in m_stacked, which
// fitActions compares against later.
void PlaceholderDialog::arrangeActions()
{
    // A widget accepts a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive.
    delete m_actionRow->layout();
    int needed = 0;
    for (QWidget *a : m_actions)
        needed += a->sizeHint().width();
    // The max keeps an empty list from giving a negative gap. Three buttons of 100 need 300 + 16 =
    // 316.
    needed += 8 * std::max<qsizetype>(0, m_actions.size() - 1);
    const int available = std::max(0, body()->width() - 48);
    // In a body 360 wide, 312 is available, so those three buttons are stacked. A single button is
    // never stacked, and a width of 0, before the body has a size, counts as fitting.
    m_stacked = m_actions.size() > 1 && body()->width() > 0 && needed > available;
    if (m_stacked) {
        // Buttons that do not fit side by side go one under another, 8 apart, at the end.
        auto *col = new QVBoxLayout(m_actionRow);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        for (QWidget *a : m_actions)
            col->addWidget(a, 0, Qt::AlignRight);
    } else {
        auto *row = new QHBoxLayout(m_actionRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // Free space only between the buttons: the first at the left edge, the last at the right.
        for (int i = 0; i < m_actions.size(); ++i) {
            row->addWidget(m_actions[i]);
            // A lone button also gets a stretch after it, which holds it at the left edge.
            if (i + 1 < m_actions.size() || m_actions.size() == 1)
                row->addStretch(1);
        }
    }
}

bool PlaceholderDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The row's room is the body's width, known once the body itself has been resized.
    if (watched == body() && event->type() == QEvent::Resize)
        fitActions();
    // The resize is passed on as well, so the base class still sees every event.
    return CardDialog::eventFilter(watched, event);
}

// Rebuilds the layout only when the answer flips, so an ordinary resize costs just the sum. The
// calculation must stay in step with the one in arrangeActions: with 316 needed, a body of 363
// stacks the buttons and one of 364 puts them side by side.
void PlaceholderDialog::fitActions()
{
    int needed = 0;
    for (QWidget *a : m_actions)
        needed += a->sizeHint().width();
    needed += 8 * std::max<qsizetype>(0, m_actions.size() - 1);
    const bool stack = m_actions.size() > 1 && body()->width() > 0 && needed > body()->width() - 48;
    if (stack != m_stacked)
        arrangeActions();
}

QWidget *PlaceholderDialog::icon(char32_t codePoint)
{
    // Made without a parent; the dialog's constructor adopts it.
    auto *label = new MaterialIconLabel(codePoint, 80, ViewStyle::brandBlue);
    label->setObjectName(QStringLiteral("placeholderIcon"));
    return label;
}

QPushButton *PlaceholderDialog::textButton(const QString &label, const QVariant &result)
{
    auto *b = new QPushButton(label);
    // In a QDialog, an auto-default button can be pressed by Enter while the focus is elsewhere.
    b->setAutoDefault(false);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ViewStyle::font(14, QFont::Medium));
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; background: transparent; }"
                                    "QPushButton:hover { background: rgba(29,67,254,20); border-radius: 4px; }")
                         .arg(AppTheme::primary.name()));
    // The dialog is looked up from the button at the click, so the button can be created before
    // its dialog exists. The result is captured by value and outlives the caller's argument.
    QObject::connect(b, &QPushButton::clicked, b, [b, result] { closeEnclosingDialog(b, result); });
    return b;
}

// Unlike textButton, it connects nothing to the click, so pressing it leaves the dialog open until
// the caller's own handler closes it.
QPushButton *PlaceholderDialog::raisedButton(const QString &label)
{
    auto *b = new QPushButton(label);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ViewStyle::font(13, QFont::Medium));
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 5px;"
                                    " padding: 8px 16px; }"
                                    "QPushButton:hover { background: #1a2560; }")
                         .arg(ViewStyle::darkBlue.name()));
    return b;
}

qv::Future<QString> PlaceholderDialog::openForText()
{
    // An invalid QVariant turns into an empty string. A result of a type that has no text form
    // also arrives empty and cannot be told apart from a dismissal.
    return openModal().map([](const QVariant &v) { return v.toString(); });
}

CircularProgressIndicatorCustom::CircularProgressIndicatorCustom(double value, double strokeWidth,
                                                                 const QColor &backgroundColor,
                                                                 const QColor &valueColor, const QFont &textFont,
                                                                 const QColor &textColor, QWidget *parent)
    : QWidget(parent), m_value(value), m_strokeWidth(strokeWidth), m_backgroundColor(backgroundColor),
      m_valueColor(valueColor)
{
    // The fixed size matches sizeHint and the 120 by 120 that paintEvent draws; the three must
    // change together.
    setFixedSize(120, 120);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // The text is set once, from the value given here. The label is a child widget, so it is
    // painted after the ring and stays on top of it.
    m_text = new QLabel(percentText(), this);
    m_text->setObjectName(QStringLiteral("percentText"));
    m_text->setFont(textFont);
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, textColor);
    m_text->setPalette(pal);
    m_text->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_text, 0, 0, Qt::AlignCenter);
}

QString CircularProgressIndicatorCustom::percentText() const
{
    // Truncation means 100% appears only once the value reaches 1: 0.999 shows 99%, and 1.25 shows
    // 125%.
    return QString::number(qint64(std::trunc(m_value * 100))) + QLatin1Char('%');
}

void CircularProgressIndicatorCustom::paintRing(QPainter &painter, QSizeF size, double value, double strokeWidth,
                                                const QColor &backgroundColor, const QColor &valueColor)
{
    // Paired with the restore at the end, so a caller's painter gets its pen, brush and hints
    // back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2, size.height() / 2);
    // A pen is centred on its path, so half the stroke falls outside the radius. With a width of
    // 120 and a stroke of 10 the radius is 55 and the outer edge lies at 60, just inside the
    // surface. Only the width counts, so the surface should be square.
    const double radius = (size.width() - strokeWidth) / 2;
    QPen pen(backgroundColor, strokeWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
    const QRectF square(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // QPainter angles are sixteenths of a degree, counter-clockwise from three o'clock: start at the
    // top and sweep clockwise.
    const int span = int(std::lround(-value * 360.0 * 16.0));
    // A full turn is 5760 units: 0.25 gives -1440, a quarter turn clockwise from the top. A value
    // that rounds to 0 draws no arc and leaves the background ring bare.
    if (span != 0) {
        pen.setColor(valueColor);
        painter.setPen(pen);
        painter.drawArc(square, 90 * 16, span);
    }
    painter.restore();
}

void CircularProgressIndicatorCustom::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintRing(p, QSizeF(120, 120), m_value, m_strokeWidth, m_backgroundColor, m_valueColor);
}
