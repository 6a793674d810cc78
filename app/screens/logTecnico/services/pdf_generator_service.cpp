/*
 * Prints the edited layout as a PDF, drawing text, symbols and lines straight onto the page.
 * generatePdfPreview loads the fonts, works out the page geometry and splits the body elements
 * into pages, then draws header, body part and footer on each. _buildPdfSection clips and moves
 * the painter for each element, and _buildElementContent picks by kind the function that draws it
 * from (0, 0). Positions are stored multiplied by the scale factor and are divided by it here;
 * sizes are used as they are. A qv::Error thrown on the way turns the result into a failed future.
 */
#include "pdf_generator_service.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "screens/logTecnico/components/elements_builder.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>

namespace {

// Keeps the painter's state balanced when an element's drawing throws.
class SavedState
{
public:
    // The painter is held by reference and must outlive this object. Clip, translation, font and
    // pen set after the save are undone together.
    explicit SavedState(QPainter &painter) : m_painter(painter) { m_painter.save(); }
    ~SavedState() { m_painter.restore(); }
    SavedState(const SavedState &) = delete;
    SavedState &operator=(const SavedState &) = delete;

private:
    QPainter &m_painter;
};

const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kBlack(0x00, 0x00, 0x00);
constexpr double kMargin = 70.87;
constexpr double kSectionMargin = 28.35;
constexpr double kGlyphSize = 70;

QFont sized(QFont font, double points)
{
    font.setPointSizeF(points);
    return font;
}

QFont captionStyle(const PdfFonts &fonts)
{
    return sized(fonts.bold, 11.5);
}

QFont valueStyle(const PdfFonts &fonts)
{
    return sized(fonts.regular, 10);
}

// Draws one line of text with its top-left at `topLeft`; returns its size.
QSizeF drawLine(QPainter &p, const QString &text, const QFont &font, const QPointF &topLeft,
                const QColor &color = kBlack)
{
    // Measured for the painter's device, not the screen, so widths agree with what is printed at
    // the writer's resolution.
    const QFontMetricsF fm(font, p.device());
    p.setFont(font);
    p.setPen(color);
    // drawText takes the baseline, so the ascent is added to the top edge.
    p.drawText(QPointF(topLeft.x(), topLeft.y() + fm.ascent()), text);
    return QSizeF(fm.horizontalAdvance(text), fm.height());
}

QSizeF lineSize(const QPainter &p, const QString &text, const QFont &font)
{
    // Must use the same metrics as drawLine, since callers centre text by this size before drawing
    // it.
    const QFontMetricsF fm(font, p.device());
    return QSizeF(fm.horizontalAdvance(text), fm.height());
}

QString glyph(char32_t codePoint)
{
    return materialGlyph(codePoint);
}

// The caption line ("name:"); returns its height.
double drawCaption(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts, double x = 0)
{
    return drawLine(p, element.config()->name + QLatin1Char(':'), captionStyle(fonts), QPointF(x, 0)).height();
}

const qv::RecordMap &requireList(const DraggableWidget &element)
{
    // An element without a list ends the whole document: the error travels up to
    // generatePdfPreview. The returned reference points into the element's settings.
    if (!element.config()->list)
        throw qv::Error::of(QStringLiteral("O elemento \"%1\" não tem lista.").arg(element.config()->name));
    return *element.config()->list;
}

void _buildTextField(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const ElementConfig &c = *element.config();
    const QString caption = c.name + QLatin1Char(':');
    const QString value = ElementConfig::nameChange(c.type, c.name);
    if (c.horizontal) {
        const QSizeF cs = lineSize(p, caption, captionStyle(fonts));
        const QSizeF vs = lineSize(p, value, valueStyle(fonts));
        // Caption and value are centred as one line: with a width of 200, a caption of 60 and a
        // value of 80, x is 30 and the value starts at 90.
        const double x = (element.size().width() - cs.width() - vs.width()) / 2;
        const double h = std::max(cs.height(), vs.height());
        drawLine(p, caption, captionStyle(fonts), QPointF(x, (h - cs.height()) / 2));
        drawLine(p, value, valueStyle(fonts), QPointF(x + cs.width(), (h - vs.height()) / 2));
        return;
    }
    const double h = drawCaption(p, element, fonts);
    drawLine(p, value, valueStyle(fonts), QPointF(0, h + 2));
}

// One option: the 13 x 13 glyph box, 2 points, then the value with 2 points above it. Returns its size.
QSizeF drawOption(QPainter &p, char32_t mark, const QString &text, const PdfFonts &fonts, const QPointF &at)
{
    p.setFont(sized(fonts.symbol, 13));
    p.setPen(kBlack);
    p.drawText(QRectF(at, QSizeF(13, 13)), Qt::AlignCenter, glyph(mark));
    const QSizeF ts = drawLine(p, text, valueStyle(fonts), QPointF(at.x() + 15, at.y() + 2));
    // The 15 is the 13-point box plus the 2-point gap. For a text 40 wide and 12 high the result
    // is 55 x 14, so the lists place the next option 19 lower or 65 further right.
    return QSizeF(15 + ts.width(), std::max(13.0, ts.height() + 2));
}

QList<QString> optionTexts(const DraggableWidget &element)
{
    QList<QString> texts;
    for (const auto &entry : requireList(element)) {
        if (!entry.value.isString())
            throw qv::Error::of(
                QStringLiteral("Uma opção do elemento \"%1\" não é um texto.").arg(element.config()->name));
        texts << entry.value.toString();
    }
    return texts;
}

void _buildVerticalList(QPainter &p, const QList<QString> &texts, char32_t mark, const PdfFonts &fonts, double top)
{
    double y = top;
    for (const QString &text : texts)
        y += drawOption(p, mark, text, fonts, QPointF(0, y)).height() + 5;
}

void _buildHorizontalList(QPainter &p, const QList<QString> &texts, char32_t mark, const PdfFonts &fonts, double top)
{
    double x = 0;
    for (const QString &text : texts)
        x += drawOption(p, mark, text, fonts, QPointF(x, top)).width() + 10;
}

void _buildListField(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const ElementConfig &c = *element.config();
    // Read before the caption is drawn, so a missing list or an option that is no text throws
    // before this element has painted anything.
    const QList<QString> texts = optionTexts(element);
    const char32_t mark = (c.type == ElementKind::radio || c.type == ElementKind::globalFixedRadio)
                              ? ElementSymbol::radioChecked
                              : ElementSymbol::checkBoxBlank;
    const double top = drawCaption(p, element, fonts);
    if (c.horizontal)
        _buildHorizontalList(p, texts, mark, fonts, top);
    else
        _buildVerticalList(p, texts, mark, fonts, top);
}

QSizeF drawSymbol(QPainter &p, char32_t codePoint, const PdfFonts &fonts, const QPointF &at)
{
    return drawLine(p, glyph(codePoint), sized(fonts.symbol, kGlyphSize), at, kGrey);
}

QSizeF symbolSize(const QPainter &p, char32_t codePoint, const PdfFonts &fonts)
{
    return lineSize(p, glyph(codePoint), sized(fonts.symbol, kGlyphSize));
}

void _buildSignatureField(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const ElementConfig &c = *element.config();
    QStringList lines;
    if (c.list) {
        for (const auto &entry : *c.list) {
            // Entries keyed Data and Nome print their own value; for other keys nameChange
            // supplies the text.
            const bool own = entry.key == QLatin1String("Data") || entry.key == QLatin1String("Nome");
            lines << entry.key + QStringLiteral(": ")
                         + (own ? entry.value.toString() : ElementConfig::nameChange(ElementKind::signatureMedia, entry.key));
        }
    }
    const double width = element.size().width();
    const QFont vs = valueStyle(fonts);
    const double top = drawCaption(p, element, fonts) + 2;
    const QSizeF gs = symbolSize(p, ElementSymbol::signature, fonts);
    // The lines are measured before anything of them is drawn, because centring needs the width of
    // the longest and the height of all together.
    double linesWidth = 0;
    double linesHeight = 0;
    for (const QString &line : lines) {
        const QSizeF s = lineSize(p, line, vs);
        linesWidth = std::max(linesWidth, s.width());
        linesHeight += s.height();
    }
    if (c.horizontal) {
        const double rowWidth = gs.width() + (lines.isEmpty() ? 0 : 4 + linesWidth);
        const double x = (width - rowWidth) / 2;
        const double rowHeight = std::max(gs.height(), linesHeight);
        drawSymbol(p, ElementSymbol::signature, fonts, QPointF(x, top + (rowHeight - gs.height()) / 2));
        double y = top + (rowHeight - linesHeight) / 2;
        for (const QString &line : lines)
            y += drawLine(p, line, vs, QPointF(x + gs.width() + 4, y)).height();
        return;
    }
    drawSymbol(p, ElementSymbol::signature, fonts, QPointF((width - gs.width()) / 2, top));
    double y = top + gs.height() + 8;
    // Each line is centred by its own width here, while in the horizontal form the lines share a
    // left edge.
    for (const QString &line : lines)
        y += drawLine(p, line, vs, QPointF((width - lineSize(p, line, vs).width()) / 2, y)).height();
}

void _buildPhotoRegMedia(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const double top = drawCaption(p, element, fonts);
    const QString legend = QStringLiteral("Legenda de Registro Fotográfico");
    const QSizeF gs = symbolSize(p, ElementSymbol::photoLibrary, fonts);
    const QSizeF ls = lineSize(p, legend, valueStyle(fonts));
    // Symbol and legend are centred on each other, not on the element: with a symbol 70 wide and a
    // legend 150 wide, the symbol moves 40 to the right.
    const double pairWidth = std::max(gs.width(), ls.width());
    drawSymbol(p, ElementSymbol::photoLibrary, fonts, QPointF((pairWidth - gs.width()) / 2, top));
    drawLine(p, legend, valueStyle(fonts), QPointF((pairWidth - ls.width()) / 2, top + gs.height() + 3));
}

void _buildGalleryMedia(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const double top = drawCaption(p, element, fonts);
    double x = 0;
    for (int i = 0; i < 3; ++i)
        x += drawSymbol(p, ElementSymbol::photoLibrary, fonts, QPointF(x, top)).width() + 10;
}

void _buildTableField(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    // Called for its check alone: a table without a list throws before anything is drawn.
    requireList(element);
    const EditorTableColumns columns = editorTableColumns(*element.config());
    constexpr double kColumn = 95;
    const QFont heading = sized(fonts.bold, 10);
    const double headingRow = QFontMetricsF(heading, p.device()).height() + 8;
    const double gridWidth = kColumn * columns.labels.size();
    const QString caption = element.config()->name + QLatin1Char(':');
    const QSizeF cs = lineSize(p, caption, captionStyle(fonts));
    // Caption and grid are centred on the wider of the two. Three columns make 285: a caption of
    // 120 starts at 82.5 over a grid at 0, and one of 385 starts at 0 over a grid at 50.
    const double span = std::max(gridWidth, cs.width());
    drawLine(p, caption, captionStyle(fonts), QPointF((span - cs.width()) / 2, 0));
    const double left = (span - gridWidth) / 2;
    double y = cs.height() + 5;
    const QPen border(kBlack, 1);
    // Draws one row of cells at y and moves y below it, so calls must follow the order of the
    // rows. textOf gives a column's text, and bordered decides whether its cell gets a frame. The
    // 4-point inset at top and bottom uses up the 8 points added to headingRow.
    auto textRow = [&](auto textOf, auto bordered) {
        for (qsizetype i = 0; i < columns.labels.size(); ++i) {
            const QRectF cell(left + i * kColumn, y, kColumn, headingRow);
            if (bordered(i)) {
                p.setPen(border);
                p.setBrush(Qt::NoBrush);
                p.drawRect(cell);
            }
            p.setFont(heading);
            p.setPen(kBlack);
            p.drawText(cell.adjusted(4, 4, -4, -4), Qt::AlignCenter, textOf(i));
        }
        y += headingRow;
    };
    textRow([&](qsizetype i) { return columns.labels.at(i); }, [](qsizetype) { return true; });
    for (int r = 0; r < 2; ++r) {
        p.setPen(border);
        p.setBrush(Qt::NoBrush);
        for (qsizetype i = 0; i < columns.labels.size(); ++i)
            p.drawRect(QRectF(left + i * kColumn, y, kColumn, 20));
        y += 20;
    }
    // The subtotal row stands 4 points below the grid. Columns that are not numeric stay blank but
    // keep their width, so each cell lines up with its column; numeric needs an entry for each
    // label.
    if (columns.subtotalRow) {
        y += 4;
        textRow([&](qsizetype i) { return columns.numeric.at(i) ? QStringLiteral("SubTotal") : QString(); },
                [&](qsizetype i) { return columns.numeric.at(i); });
    }
}

void _buildImageField(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const QString value = element.config()->value.value_or(QString());
    if (value.isEmpty()) {
        drawSymbol(p, ElementSymbol::photoLibrary, fonts, QPointF(0, 0));
        return;
    }
    const QRectF box(0, 0, 100, 100);
    // With this option a stray character makes decoding fail, where the default would skip it. Bad
    // Base64 and bytes that do not load as an image both end in the message below instead of an
    // exception, so the rest of the document still prints.
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QImage image;
    if (!decoded || !image.loadFromData(*decoded)) {
        p.setFont(sized(fonts.regular, 10));
        p.setPen(kGrey);
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Erro ao carregar imagem"));
        return;
    }
    // Scaled to fit the box and centred: a 400 x 200 image becomes 100 x 50, with 25 points free
    // above and below.
    const QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF((100 - fitted.width()) / 2, (100 - fitted.height()) / 2), fitted), image);
}

void _buildLayoutTextElement(QPainter &p, const DraggableWidget &element, const PdfFonts &fonts)
{
    const ElementConfig &c = *element.config();
    QFont font = c.type == ElementKind::titleLay  ? sized(fonts.bold, 25)
                 : c.type == ElementKind::subTLay ? sized(fonts.regular, 20)
                                                  : sized(fonts.regular, 10);
    p.setFont(font);
    p.setPen(kBlack);
    const Qt::Alignment align = (c.centerAlign ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
    // The height is just large enough not to limit the wrapped text; what runs past the section is
    // cut by the clip set in _buildPdfSection.
    p.drawText(QRectF(0, 0, element.size().width(), 1e6), align | Qt::TextWordWrap, c.name);
}

void _buildHorizontalLine(QPainter &p, const DraggableWidget &element)
{
    // The thickness is fixed at half a point; only the length follows the element.
    p.fillRect(QRectF(0, 0, element.size().width(), 0.5), kBlack);
}

void _buildVerticalLine(QPainter &p, const DraggableWidget &element)
{
    p.fillRect(QRectF(0, 0, 0.5, element.size().height()), kBlack);
}

PdfFonts loadFonts()
{
    // Read from the assets at every call, symbol font first; the form's widths are measured in
    // these fonts, so a missing one ends the document rather than printing in another.
    PdfFonts fonts;
    fonts.symbol = QFont(AppTheme::assetFontFamily(AppTheme::printSymbolFont));
    // Keeps Qt from taking a symbol this font lacks out of another font.
    fonts.symbol.setStyleStrategy(QFont::NoFontMerging);
    fonts.regular = QFont(AppTheme::assetFontFamily(AppTheme::regularTextFont));
    fonts.regular.setWeight(QFont::Normal);
    fonts.bold = QFont(AppTheme::assetFontFamily(AppTheme::boldTextFont));
    fonts.bold.setWeight(QFont::Bold);
    return fonts;
}

} // namespace

PdfPageGeometry PDFGeneratorService::pageGeometry(bool hasHeader, bool hasFooter, double pageWidth, double pageHeight,
                                                  double headerHeight, double footerHeight)
{
    PdfPageGeometry g;
    g.pageSize = QSizeF(pageWidth + 142, pageHeight + 142);
    g.leftMargin = g.rightMargin = kMargin;
    g.topMargin = hasHeader ? kSectionMargin : kMargin;
    g.bottomMargin = hasFooter ? kSectionMargin : kMargin;
    g.headerSection = hasHeader ? headerHeight : 0;
    g.footerSection = hasFooter ? footerHeight : 0;
    // An absent section takes no height and leaves the wide margin on its side. With a page height
    // of 700, a header of 80 and no footer, the page is 842 high and the body gets 842 - 80 -
    // 28.35 - 70.87 = 662.78.
    g.bodyHeight = g.pageSize.height() - g.headerSection - g.footerSection - g.topMargin - g.bottomMargin;
    return g;
}

// Walks the elements from top to bottom, with offset as the body height used up by the pages
// already closed. With a body of 700 and a scale of 1, an element at 680 that is 40 high would end
// at 720, so it opens the next page at 0; one at 760 after it lands at 60. An element ending
// exactly at 700 stays. An empty body gives an empty list of pages.
QList<ElementList> PDFGeneratorService::_paginateBodyElements(const ElementList &bodyElements, double bodyHeight,
                                                              double scaleFactor)
{
    ElementList sorted = bodyElements;
    // Stable, so elements at the same height keep their list order and with it the order in which
    // they are painted over one another.
    std::stable_sort(sorted.begin(), sorted.end(), [](const DraggableWidget &a, const DraggableWidget &b) {
        return a.position().y() < b.position().y();
    });
    QList<ElementList> pages;
    ElementList current;
    double offset = 0;
    for (const DraggableWidget &element : sorted) {
        const double h = element.size().height();
        double top = 0;
        // Taller than the body means it fits on no page: it goes to the top of a new one, where
        // the section's clip cuts off the excess.
        if (h > bodyHeight) {
            pages << current;
            current.clear();
            offset += bodyHeight;
        } else {
            top = element.position().y() / scaleFactor - offset;
            if (top + h > bodyHeight) {
                pages << current;
                current.clear();
                offset += bodyHeight;
                top = 0;
            }
        }
        // Scaled again because _buildPdfSection divides positions by the scale factor; x was never
        // unscaled and is passed on as it is.
        current << element.copyWith(QPointF(element.position().x(), top * scaleFactor));
    }
    if (!current.isEmpty())
        pages << current;
    return pages;
}

void PDFGeneratorService::_buildPdfSection(QPainter &painter, const ElementList &elements, const PdfFonts &fonts,
                                           double scaleFactor, const QSizeF &box)
{
    for (const DraggableWidget &element : elements) {
        const SavedState saved(painter);
        // The box is in section coordinates, so the clip has to be set before the painter moves to
        // the element.
        painter.setClipRect(QRectF(QPointF(0, 0), box), Qt::IntersectClip);
        painter.translate(element.position() / scaleFactor);
        _buildElementContent(painter, element, fonts);
    }
}

void PDFGeneratorService::_buildElementContent(QPainter &painter, const DraggableWidget &element, const PdfFonts &fonts)
{
    // A kind that matches none of the branches is drawn as a text field.
    const QString &kind = element.config()->type;
    using namespace ElementKind;
    if (kind == imageLay)
        _buildImageField(painter, element, fonts);
    else if (kind == table)
        _buildTableField(painter, element, fonts);
    else if (kind == galeryMedia)
        _buildGalleryMedia(painter, element, fonts);
    else if (kind == photoRegMedia)
        _buildPhotoRegMedia(painter, element, fonts);
    else if (kind == checkbox || kind == radio || kind == globalFixedRadio || kind == globalFixedCheckbox)
        _buildListField(painter, element, fonts);
    else if (kind == signatureMedia)
        _buildSignatureField(painter, element, fonts);
    else if (kind == titleLay || kind == subTLay || kind == intentLay)
        _buildLayoutTextElement(painter, element, fonts);
    else if (kind == hLineLay)
        _buildHorizontalLine(painter, element);
    else if (kind == vLineLay)
        _buildVerticalLine(painter, element);
    else
        _buildTextField(painter, element, fonts);
}

qv::Future<QByteArray> PDFGeneratorService::generatePdfPreview(const ElementList &headerElements,
                                                               const ElementList &bodyElements,
                                                               const ElementList &footerElements, double pageWidth,
                                                               double pageHeight, double headerHeight,
                                                               double footerHeight, double scaleFactor)
{
    // The work is done before the call returns, so the future is already settled. Exceptions other
    // than qv::Error are not turned into a failed future. The scale factor must not be 0, as
    // positions are divided by it.
    try {
        const PdfFonts fonts = loadFonts();
        // Element records are immutable and share only their settings, which nothing here changes.
        const ElementList header = headerElements;
        const ElementList footer = footerElements;
        const PdfPageGeometry g = pageGeometry(!header.isEmpty(), !footer.isEmpty(), pageWidth, pageHeight,
                                               headerHeight, footerHeight);
        const QList<ElementList> pages = _paginateBodyElements(bodyElements, g.bodyHeight, scaleFactor);

        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        {
            // Writer and painter live in a scope of their own, so both are finished before the
            // bytes are handed out. The painter is declared after the writer and is therefore
            // destroyed first, also when a drawing function throws.
            QPdfWriter writer(&buffer);
            // At 72 dots per inch one painter unit is one point, so geometry and font sizes need
            // no conversion.
            writer.setResolution(72);
            // The layout has no margins of its own; the translation in section() below keeps the
            // content clear of the edges.
            writer.setPageLayout(QPageLayout(QPageSize(g.pageSize, QPageSize::Point, {}, QPageSize::ExactMatch), QPageLayout::Portrait,
                                             QMarginsF(0, 0, 0, 0), QPageLayout::Point));
            writer.setCreator(QStringLiteral("Quorvane Valdomar"));
            QPainter painter;
            const double contentWidth = g.pageSize.width() - g.leftMargin - g.rightMargin;
            for (qsizetype i = 0; i < pages.size(); ++i) {
                // begin() already opens the first page, so newPage() is called from the second
                // page on.
                if (i == 0) {
                    if (!painter.begin(&writer))
                        throw qv::Error::of(QStringLiteral("Não foi possível criar o PDF."));
                } else {
                    writer.newPage();
                }
                double y = g.topMargin;
                auto section = [&](const ElementList &elements, double height) {
                    {
                        const SavedState saved(painter);
                        painter.translate(g.leftMargin, y);
                        _buildPdfSection(painter, elements, fonts, scaleFactor, QSizeF(contentWidth, height));
                    }
                    // Advances by the full section height whatever was drawn, so the footer keeps
                    // the same place on each page, ending at the bottom margin.
                    y += height;
                };
                if (!header.isEmpty())
                    section(header, g.headerSection);
                section(pages.at(i), g.bodyHeight);
                if (!footer.isEmpty())
                    section(footer, g.footerSection);
            }
            // Pages come from the body alone: without body elements begin() was not called, and
            // header and footer are not printed either.
            if (painter.isActive())
                painter.end();
        }
        return qv::Future<QByteArray>::resolved(bytes);
    } catch (const qv::Error &error) {
        return qv::Future<QByteArray>::failed(error);
    }
}
