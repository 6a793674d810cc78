#pragma once

#include "screens/logTecnico/models/draggable_widget.h"

#include <qv/async.h>

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QSizeF>

class QPainter;

// Where the parts of a printed report page stand, in points.
struct PdfPageGeometry
{
    QSizeF pageSize;
    double leftMargin = 0;
    double rightMargin = 0;
    double topMargin = 0;
    double bottomMargin = 0;
    // 0 when the section has no elements: it is then left out of the page.
    double headerSection = 0;
    double footerSection = 0;
    double bodyHeight = 0;
};

// The fonts a report print uses, loaded again for every document.
struct PdfFonts
{
    QFont symbol;
    QFont regular;
    QFont bold;
};

// Turns the report layout into the PDF of the empty form as it will be printed. Keeps no state.
class PDFGeneratorService
{
public:
    // The PDF bytes; fails with the error met (a font that cannot be loaded, an element of a list
    // kind without entries, an option entry that is not text). The caller's lists are not changed.
    static qv::Future<QByteArray> generatePdfPreview(const ElementList &headerElements, const ElementList &bodyElements,
                                                     const ElementList &footerElements, double pageWidth,
                                                     double pageHeight, double headerHeight, double footerHeight,
                                                     double scaleFactor);

    static PdfPageGeometry pageGeometry(bool hasHeader, bool hasFooter, double pageWidth, double pageHeight,
                                        double headerHeight, double footerHeight);

    // The body's pages, each holding copies placed relative to that page's body section (positions
    // stay in zoomed units, as the editor stores them).
    static QList<ElementList> _paginateBodyElements(const ElementList &bodyElements, double bodyHeight,
                                                    double scaleFactor);

    // Draws a section's elements into the box starting at the painter's origin, clipped to `box`.
    static void _buildPdfSection(QPainter &painter, const ElementList &elements, const PdfFonts &fonts,
                                 double scaleFactor, const QSizeF &box);
    // Draws one element with its top-left corner at the painter's origin. Throws qv::Error.
    static void _buildElementContent(QPainter &painter, const DraggableWidget &element, const PdfFonts &fonts);
};
