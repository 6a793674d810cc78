/*
 * Turns a report element's configuration into a tree of Qt widgets for the page editor, with sizes
 * multiplied by a zoom factor. The kind of the element picks one builder method, and that method
 * fills a plain widget with captions, icons, options or a small painted view defined at the top.
 * The drag picture reuses the same drawing inside a tinted box. Resizing runs separately: three
 * strips lie over the element's box, and a press stores the pointer position and element size in
 * the builder. Later moves measure from that stored start and report a proposed size through a
 * callback, and the release reports the snap.
 */
#include "elements_builder.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kIconGrey = ViewStyle::grey500;

QFont captionFont(double zoom)
{
    return ElementConfig::textStyle(11.5 * zoom, 700);
}

QFont valueFont(double zoom)
{
    return ElementConfig::textStyle(10 * zoom, 400);
}

// Rounds to the nearest whole size but never returns less than 1, so an icon survives a tiny zoom.
// For example 70 * 0.25 = 17.5 gives 18, and 13 * 0.03 = 0.39 would round to 0 but gives 1.
int iconSize(double size)
{
    return std::max(1, int(std::lround(size)));
}

// Unlike ElidedLabel, this label asks its layout for the full width of its text and does not
// shorten it with an ellipsis.
QLabel *textLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Element names and sample values are the report author's own texts.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
    return label;
}

// Passing the owner to the constructor installs the layout on it, so the owner must not have a
// layout yet. Margins are zeroed because the style's defaults would eat into small element boxes.
QVBoxLayout *column(QWidget *owner, int spacing = 0)
{
    auto *col = new QVBoxLayout(owner);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    return col;
}

// The layout starts without an owner; the caller must add it to another layout, which then takes
// ownership of it.
QHBoxLayout *row(int spacing = 0)
{
    auto *r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

// A straight black line 1 thick across the middle of its box.
class LineView : public QWidget
{
public:
    LineView(Qt::Orientation orientation, QWidget *parent) : QWidget(parent), m_orientation(orientation)
    {
        setObjectName(orientation == Qt::Horizontal ? QStringLiteral("hLine") : QStringLiteral("vLine"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(Qt::black, 1));
        if (m_orientation == Qt::Horizontal) {
            const double y = height() / 2.0;
            // Ends 20 pixels short of each end of the box.
            p.drawLine(QPointF(20, y), QPointF(width() - 20, y));
        } else {
            const double x = width() / 2.0;
            // Runs the full height of the box, without the 20 pixel gaps of the horizontal line.
            p.drawLine(QPointF(x, 0), QPointF(x, height()));
        }
    }

private:
    Qt::Orientation m_orientation;
};

// A decoded picture drawn as large as its box allows, keeping its proportions.
class FittedImageView : public QWidget
{
public:
    FittedImageView(const QImage &image, QWidget *parent) : QWidget(parent), m_image(image)
    {
        setObjectName(QStringLiteral("elementImage"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 200 x 100 picture in a 100 x 100 box becomes 100 x 50 and is centred at (0, 25). A
        // picture smaller than the box is enlarged in the same way.
        QSizeF drawn = m_image.size();
        drawn.scale(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// The editor's picture of a table: header row of labels, two empty rows and, with subtotals, a
// spacer and the "SubTotal" cells under the numeric columns.
class EditorTableView : public QWidget
{
public:
    // Works out row height and total size once, since paintEvent draws at fixed offsets. Its
    // constants must agree with those used there: 95 per column, 6 before the subtotals, all but
    // the 6 scaled by zoom.
    EditorTableView(const EditorTableColumns &columns, double zoom, QWidget *parent)
        : QWidget(parent), m_columns(columns), m_zoom(zoom), m_font(ElementConfig::textStyle(8 * zoom, 700))
    {
        setObjectName(QStringLiteral("editorTable"));
        const QFontMetricsF fm(m_font);
        // The 8 * zoom is the 4 * zoom inset that paintEvent takes off above and below the text.
        m_rowHeight = fm.height() + 8 * zoom;
        // The extra 1 leaves room for the last border line. Three columns at zoom 1 need 95 * 3 +
        // 1 = 286 pixels.
        const double width = 95 * zoom * m_columns.labels.size() + 1;
        double height = 3 * m_rowHeight + 1;
        if (m_columns.subtotalRow)
            height += 6 + m_rowHeight;
        // Rounded up so that a fractional size does not cut off the right or bottom border. Being
        // fixed, the table is not stretched by its layout.
        setFixedSize(int(std::ceil(width)), int(std::ceil(height)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(Qt::black, 1));
        p.setFont(m_font);
        const double cell = 95 * m_zoom;
        const double inset = 4 * m_zoom;
        const qsizetype n = m_columns.labels.size();
        for (int r = 0; r < 3; ++r) {
            const double top = r * m_rowHeight;
            // The half pixel offset puts the middle of the 1 wide pen on a pixel centre, which
            // keeps the borders from falling between two pixels.
            p.drawRect(QRectF(0.5, top + 0.5, cell * n, m_rowHeight));
            for (qsizetype c = 0; c < n; ++c) {
                const QRectF box(c * cell, top, cell, m_rowHeight);
                p.drawLine(QPointF(box.right() + 0.5, box.top()), QPointF(box.right() + 0.5, box.bottom()));
                // Row 0 carries the labels; rows 1 and 2 stay empty. A label wider than its cell
                // less the insets ends in an ellipsis.
                if (r == 0) {
                    const QRectF text = box.adjusted(inset, inset, -inset, -inset);
                    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                               QFontMetricsF(m_font).elidedText(m_columns.labels.at(c), Qt::ElideRight, text.width()));
                }
            }
        }
        if (!m_columns.subtotalRow)
            return;
        // The gap of 6 does not scale with zoom and matches the height reserved in the
        // constructor.
        const double top = 3 * m_rowHeight + 6;
        for (qsizetype c = 0; c < n; ++c) {
            // Relies on numeric being as long as labels, which editorTableColumns ensures by
            // appending to both for each entry. With columns text, num, num at zoom 1, cells
            // appear at x = 95 and x = 190 and the first column stays blank.
            if (!m_columns.numeric.at(c))
                continue;
            const QRectF box(c * cell + 0.5, top + 0.5, cell, m_rowHeight);
            p.drawRect(box);
            p.drawText(box.adjusted(inset, inset, -inset, -inset), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("SubTotal"));
        }
    }

private:
    EditorTableColumns m_columns;
    double m_zoom;
    QFont m_font;
    double m_rowHeight = 0;
};

// One resize strip over an element's box.
class ResizeStrip : public QWidget
{
public:
    // The order matters: the constructor uses the value as an index into its array of object
    // names.
    enum class Edge { Right, Bottom, Corner };

    // The strip is a child of the box, which therefore deletes it. The builder is held as a plain
    // pointer and must outlive the strip, because the mouse handlers read and write its drag
    // fields.
    ResizeStrip(Edge edge, ElementsBuilder *builder, qsizetype index, QSizeF elementSize,
                ElementsBuilder::SizeCallback onSize, ElementsBuilder::SnapCallback onSnap, double zoom, QWidget *box)
        : QWidget(box), m_edge(edge), m_builder(builder), m_index(index), m_elementSize(elementSize),
          m_onSize(std::move(onSize)), m_onSnap(std::move(onSnap)), m_zoom(zoom)
    {
        static const char *names[] = {"resizeRight", "resizeBottom", "resizeCorner"};
        setObjectName(QString::fromLatin1(names[int(edge)]));
        setCursor(edge == Edge::Right ? Qt::SizeHorCursor : edge == Edge::Bottom ? Qt::SizeVerCursor : Qt::SizeFDiagCursor);
        // Watching the box lets the strip move along when the box is resized. The direct call to
        // place() covers the size the box already has, for which no resize event may come.
        box->installEventFilter(this);
        place();
    }

    // Leaves m_dragging and the builder's stored start untouched, so a drag in progress keeps
    // measuring from where it began. The new size serves as the start of the next drag.
    void follow(qsizetype index, const QSizeF &elementSize, double zoom)
    {
        m_index = index;
        m_elementSize = elementSize;
        m_zoom = zoom;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            place();
        // Returning false lets the box handle its own event as usual; the filter merely observes.
        return false;
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        m_dragging = true;
        // Global coordinates: the strip moves with the element while it grows.
        m_builder->initialPointerPosition = event->globalPosition();
        m_builder->initialSize = m_elementSize;
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return;
        // Screen travel is turned into unscaled element units: 30 pixels at zoom 1.5 widen the
        // element by 20. The zoom must not be zero.
        const QPointF travel = (event->globalPosition() - m_builder->initialPointerPosition) / m_zoom;
        // Starts from the size at the press, not from the latest size. Travel is also counted from
        // the press, so adding it to an already grown size would count it twice.
        QSizeF proposed = m_builder->initialSize;
        // The right strip and the corner pass this test; the next one admits the bottom strip and
        // the corner. No lower limit is applied here, so a long drag inwards can propose a
        // negative size to onSize.
        if (m_edge != Edge::Bottom)
            proposed.setWidth(proposed.width() + travel.x());
        if (m_edge != Edge::Right)
            proposed.setHeight(proposed.height() + travel.y());
        // The pointer turns null if the strip is destroyed during the callback, and the event is
        // then left as it is.
        QPointer<ResizeStrip> self = this;
        if (m_onSize)
            m_onSize(m_index, proposed);
        if (self)
            event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_dragging || event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        // Cleared before the callback so that no member is written after m_onSnap has run.
        m_dragging = false;
        if (m_onSnap)
            m_onSnap(m_index);
    }

private:
    // The three areas do not overlap. In a 200 x 100 box the right strip is 10 x 80 at (190, 10),
    // the bottom one 180 x 10 at (10, 90) and the corner 10 x 10 at (190, 90). In a box under 20
    // pixels the edge strips shrink to zero length rather than going negative.
    void place()
    {
        const QWidget *box = parentWidget();
        const int w = box->width();
        const int h = box->height();
        switch (m_edge) {
        case Edge::Right:
            setGeometry(w - 10, 10, 10, std::max(0, h - 20));
            break;
        case Edge::Bottom:
            setGeometry(10, h - 10, std::max(0, w - 20), 10);
            break;
        case Edge::Corner:
            setGeometry(w - 10, h - 10, 10, 10);
            break;
        }
        // Keeps the strip above its siblings in the box, which would otherwise receive the mouse
        // events.
        raise();
    }

    Edge m_edge;
    ElementsBuilder *m_builder;
    qsizetype m_index;
    // In element units, without zoom; it becomes the builder's initialSize at the next press.
    QSizeF m_elementSize;
    ElementsBuilder::SizeCallback m_onSize;
    ElementsBuilder::SnapCallback m_onSnap;
    double m_zoom;
    bool m_dragging = false;
};

} // namespace

// Reads each list key as fields separated by semicolons: the second is the label and the third
// marks a numeric column when it is exactly "num". So "a;Price;num" gives a numeric column
// "Price".
EditorTableColumns editorTableColumns(const ElementConfig &config)
{
    EditorTableColumns columns;
    if (!config.list)
        return columns;
    bool anyNumeric = false;
    for (const auto &entry : *config.list) {
        const QStringList parts = entry.key.split(QLatin1Char(';'));
        // value() returns an empty string for a missing field, so a key without semicolons yields
        // a blank label and a column that is not numeric.
        columns.labels << parts.value(1);
        const bool numeric = parts.value(2) == QLatin1String("num");
        columns.numeric << numeric;
        anyNumeric = anyNumeric || numeric;
    }
    // The setting alone is not enough: without a numeric column there would be no cell to draw in
    // that row.
    columns.subtotalRow = config.subT && anyNumeric;
    return columns;
}

ElidedLabel::ElidedLabel(const QString &text, const QFont &font, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    // Ignored lets the layout give the label whatever width is left, regardless of the text
    // length, while the height stays that of the font.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// QLabel would report the width of its whole text as the minimum, which would stop the layout from
// narrowing the label to where the ellipsis is needed.
QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // Shortened afresh at each paint, while text() keeps the full string, so the label shows more
    // again when it widens.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), int(alignment()), shown);
}

// The element's config must not be null, here and in the builders it calls. The caller has to
// place the returned widget; a kind that matches no test falls through to the caption and value
// drawing.
QWidget *ElementsBuilder::buildElementType(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    using namespace ElementKind;
    const QString &kind = element.config()->type;
    if (kind == table)
        return renderTableForEditing(element, zoom, parent);
    if (kind == hLineLay)
        return new LineView(Qt::Horizontal, parent);
    if (kind == vLineLay)
        return new LineView(Qt::Vertical, parent);
    if (kind == checkbox || kind == radio || kind == galeryMedia || kind == photoRegMedia || kind == globalFixedRadio
        || kind == globalFixedCheckbox)
        return buildListElement(element, zoom, parent);
    if (kind == imageLay)
        return buildImageElement(element, zoom, parent);
    if (kind == signatureMedia)
        return buildSignatureElement(element, zoom, parent);
    if (kind == titleLay || kind == subTLay || kind == intentLay)
        return buildLayoutTextElement(element, zoom, parent);
    return buildTextElement(element, zoom, parent);
}

QWidget *ElementsBuilder::buildTextElement(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    const ElementConfig &config = *element.config();
    // The value shown is a sample derived from the element's type and name, not a value stored in
    // the config.
    const QString sample = ElementConfig::nameChange(config.type, config.name);
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("textElement"));
    auto *col = column(view);
    if (config.horizontal) {
        auto *line = row();
        // The caption keeps its width while there is room; the value gives way first.
        auto *caption = new ElidedLabel(config.name + QStringLiteral(": "), captionFont(zoom), view);
        caption->setObjectName(QStringLiteral("elementCaption"));
        caption->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        auto *value = new ElidedLabel(sample, valueFont(zoom), view);
        value->setObjectName(QStringLiteral("elementValue"));
        line->addWidget(caption);
        line->addWidget(value, 1);
        // Equal stretches above and below keep the text vertically centred in the box.
        col->addStretch(1);
        col->addLayout(line);
        col->addStretch(1);
        return view;
    }
    auto *caption = new ElidedLabel(config.name + QStringLiteral(":"), captionFont(zoom), view);
    caption->setObjectName(QStringLiteral("elementCaption"));
    auto *value = new ElidedLabel(sample, valueFont(zoom), view);
    value->setObjectName(QStringLiteral("elementValue"));
    col->addStretch(1);
    col->addWidget(caption);
    col->addWidget(value);
    col->addStretch(1);
    return view;
}

QWidget *ElementsBuilder::buildLayoutTextElement(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    const ElementConfig &config = *element.config();
    QFont font;
    if (config.type == ElementKind::titleLay)
        font = ElementConfig::textStyle(25 * zoom, 700);
    else if (config.type == ElementKind::subTLay)
        font = ElementConfig::textStyle(20 * zoom, 400);
    else
        font = ElementConfig::textStyle(10 * zoom, 400);
    // The label is returned without a wrapper, so it takes the whole box and wraps within its
    // width.
    QLabel *label = textLabel(config.name, font, parent);
    label->setObjectName(QStringLiteral("elementCaption"));
    label->setWordWrap(true);
    label->setAlignment(config.centerAlign ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget *ElementsBuilder::buildSignatureElement(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    const ElementConfig &config = *element.config();
    QStringList lines;
    if (config.list) {
        for (const auto &entry : *config.list) {
            // Entries with these two keys show their stored value; the others show a sample
            // derived from the key. Without a list, the drawing is just caption and icon.
            const bool own = entry.key == QLatin1String("Data") || entry.key == QLatin1String("Nome");
            lines << entry.key + QStringLiteral(": ")
                         + (own ? entry.value.toString()
                                : ElementConfig::nameChange(ElementKind::signatureMedia, entry.key));
        }
    }
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("signatureElement"));
    auto *col = column(view);
    auto *caption = textLabel(config.name, captionFont(zoom), view);
    caption->setObjectName(QStringLiteral("elementCaption"));
    col->addWidget(caption);
    col->addSpacing(8);
    // Created before the branch because both arrangements use it: to the left of the lines when
    // horizontal, centred above them otherwise.
    auto *icon = new MaterialIconLabel(ElementSymbol::signature, iconSize(70 * zoom), kIconGrey, view);
    icon->setObjectName(QStringLiteral("signatureIcon"));
    if (config.horizontal) {
        auto *line = row(4);
        line->addStretch(1);
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        for (const QString &text : lines) {
            QLabel *l = textLabel(text, valueFont(zoom), view);
            l->setObjectName(QStringLiteral("signatureLine"));
            texts->addWidget(l);
        }
        line->addLayout(texts);
        line->addStretch(1);
        col->addLayout(line);
    } else {
        col->addWidget(icon, 0, Qt::AlignHCenter);
        col->addSpacing(8);
        for (const QString &text : lines) {
            QLabel *l = textLabel(text, valueFont(zoom), view);
            l->setObjectName(QStringLiteral("signatureLine"));
            col->addWidget(l, 0, Qt::AlignHCenter);
        }
    }
    col->addStretch(1);
    return view;
}

// Three cases: an empty value shows the plain image icon, a value that decodes shows the picture,
// and a missing or undecodable value shows the broken image icon.
QWidget *ElementsBuilder::buildImageElement(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    const std::optional<QString> &value = element.config()->value;
    auto iconView = [&](char32_t codePoint) {
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("imageElement"));
        auto *col = column(box);
        col->addWidget(new MaterialIconLabel(codePoint, iconSize(70 * zoom), kIconGrey, box), 0, Qt::AlignCenter);
        return box;
    };
    if (value && value->isEmpty())
        return iconView(ElementSymbol::image);
    if (value) {
        // Decoding is strict: one character outside the Base64 alphabet rejects the whole value. A
        // "data:" prefix, for instance, fails at its colon and leads to the broken image icon.
        const auto decoded =
            QByteArray::fromBase64Encoding(value->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QImage image;
        if (decoded && image.loadFromData(*decoded) && !image.isNull())
            return new FittedImageView(image, parent);
    }
    return iconView(ElementSymbol::brokenImage);
}

QWidget *ElementsBuilder::buildListElement(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    using namespace ElementKind;
    const ElementConfig &config = *element.config();
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("listElement"));
    auto *col = column(view);
    auto *caption = textLabel(config.name + QStringLiteral(":"), captionFont(zoom), view);
    caption->setObjectName(QStringLiteral("elementCaption"));
    col->addWidget(caption);
    if (config.type == galeryMedia) {
        auto *line = row();
        for (int i = 0; i < 3; ++i)
            line->addWidget(new MaterialIconLabel(ElementSymbol::photoLibrary, iconSize(70 * zoom), kIconGrey, view));
        line->addStretch(1);
        col->addLayout(line);
    } else if (config.type == photoRegMedia) {
        col->addWidget(new MaterialIconLabel(ElementSymbol::photoLibrary, iconSize(70 * zoom), kIconGrey, view), 0,
                       Qt::AlignHCenter);
        QLabel *legend = textLabel(QStringLiteral("Legenda de Registro Fotográfico"), valueFont(zoom), view);
        legend->setObjectName(QStringLiteral("photoLegend"));
        col->addWidget(legend, 0, Qt::AlignHCenter);
    } else {
        // The mark depends on the kind alone, so all options of a radio element look checked and
        // all options of a checkbox element look blank.
        const char32_t mark = (config.type == radio || config.type == globalFixedRadio) ? ElementSymbol::radioChecked
                                                                                        : ElementSymbol::checkBoxBlank;
        // Vertical entries keep the default text size whatever the zoom factor.
        const QFont entryFont = config.horizontal ? valueFont(zoom) : QApplication::font();
        // The cast gives both branches a common pointer type, without which the conditional would
        // not compile. The spacing is then zeroed for the vertical layout, which would otherwise
        // take the style's default.
        QBoxLayout *entries = config.horizontal ? static_cast<QBoxLayout *>(row()) : new QVBoxLayout;
        entries->setSpacing(0);
        if (config.list) {
            for (const auto &entry : *config.list) {
                auto *line = row();
                auto *markLabel = new MaterialIconLabel(mark, iconSize(13 * zoom), Qt::black, view);
                markLabel->setObjectName(QStringLiteral("optionMark"));
                line->addWidget(markLabel);
                QLabel *text = textLabel(entry.value.toString(), entryFont, view);
                text->setObjectName(QStringLiteral("optionText"));
                line->addWidget(text);
                // Horizontal entries are set apart by a fixed 10 pixels that zoom does not change.
                // In vertical ones the stretch takes the spare width and keeps mark and text at
                // the left.
                if (config.horizontal)
                    line->addSpacing(10);
                else
                    line->addStretch(1);
                entries->addLayout(line);
            }
        }
        if (config.horizontal)
            entries->addStretch(1);
        col->addLayout(entries);
    }
    col->addStretch(1);
    return view;
}

QWidget *ElementsBuilder::renderTableForEditing(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    const ElementConfig &config = *element.config();
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("tableElement"));
    auto *col = column(view);
    auto *caption = textLabel(config.name + QStringLiteral(":"), ElementConfig::textStyle(10 * zoom, 700), view);
    caption->setObjectName(QStringLiteral("elementCaption"));
    col->addWidget(caption);
    // The columns are computed from the config at this moment, so a later change to the config
    // shows up only after the element is built again.
    col->addWidget(new EditorTableView(editorTableColumns(config), zoom, view), 0, Qt::AlignLeft);
    col->addStretch(1);
    return view;
}

QWidget *ElementsBuilder::buildDraggableFeedback(const DraggableWidget &element, double zoom, QWidget *parent) const
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("dragFeedback"));
    // Rounded to whole pixels: an element of 100 x 40 at zoom 1.5 gives a box of 150 x 60.
    box->setFixedSize(int(std::lround(element.size().width() * zoom)), int(std::lround(element.size().height() * zoom)));
    // Without this a child widget does not paint its palette's window colour, and the tint would
    // be missing. The fill is painted behind the drawing, which is a child of the box.
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, QColor(0x21, 0x96, 0xF3, qRound(255 * 0.3)));
    box->setPalette(p);
    auto *col = column(box);
    col->addWidget(buildElementType(element, zoom, box));
    return box;
}

// Not const, because the strips write the start of a drag into this builder. They share that one
// pair of fields, which suffices while a single drag runs at a time. The strips belong to
// outerBox; the returned list is just for updateResizeHandle.
QList<QWidget *> ElementsBuilder::buildResizeHandle(qsizetype index, const DraggableWidget &element,
                                                    SizeCallback onSize, SnapCallback onSnap, double zoom,
                                                    QWidget *outerBox)
{
    QList<QWidget *> strips;
    for (ResizeStrip::Edge edge : {ResizeStrip::Edge::Right, ResizeStrip::Edge::Bottom, ResizeStrip::Edge::Corner})
        strips << new ResizeStrip(edge, this, index, element.size(), onSize, onSnap, zoom, outerBox);
    return strips;
}

void ElementsBuilder::updateResizeHandle(const QList<QWidget *> &strips, qsizetype index, const QSizeF &size,
                                         double zoom)
{
    for (QWidget *strip : strips) {
        // The cast is unchecked, so the list may hold nothing but null pointers and strips made by
        // buildResizeHandle. Pointers to strips already deleted must not remain in it.
        if (strip)
            static_cast<ResizeStrip *>(strip)->follow(index, size, zoom);
    }
}
