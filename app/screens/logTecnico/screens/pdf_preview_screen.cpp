/*
 * Shows a finished PDF held in memory and lets the user page through it and print it. The
 * constructor loads the bytes into a document, and onDocumentStatus attaches that document to the
 * viewer once it has pages, or shows the notice instead. Page moves go one way: the buttons and
 * the page field ask the viewer's navigator to jump, and the navigator's signal then updates the
 * current page, the field and the buttons. openPdfPreview puts the screen on the app's page stack
 * and takes it off when closed() is emitted.
 */
#include "pdf_preview_screen.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "functions/app_host.h"
#include "main.h"

#include <qv/console.h>

#include <QBuffer>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char32_t kBackIcon = 0xE5E0;
constexpr char32_t kPreviousIcon = 0xE045;
constexpr char32_t kNextIcon = 0xE044;
constexpr char32_t kPrintIcon = 0xE8AD;

QFont barFont()
{
    QFont font(AppTheme::textFamily());
    font.setPointSizeF(18);
    return font;
}

// The floating print button keeps to the lower right corner of the screen.
class CornerButton : public QObject
{
public:
    // The button is the parent, so the filter is deleted together with the button it moves.
    CornerButton(QWidget *button, QWidget *host) : QObject(button), m_button(button)
    {
        host->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            // The new size comes from the event. In an 800 x 600 host the 56 x 56 button goes to
            // (728, 528), 16 pixels from both edges; raise() then puts it above the viewer.
            const QSize size = static_cast<QResizeEvent *>(event)->size();
            m_button->move(size.width() - m_button->width() - 16, size.height() - m_button->height() - 16);
            m_button->raise();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_button;
};

} // namespace

PDFPreviewScreen::PDFPreviewScreen(const QByteArray &pdfBytes, QWidget *parent)
    : QWidget(parent), m_bytes(pdfBytes)
{
    setObjectName(QStringLiteral("pdfPreview"));
    setAutoFillBackground(true);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    auto *back = new QPushButton(materialIcon(kBackIcon, 15, AppTheme::primary), QStringLiteral("Voltar"), bar);
    back->setObjectName(QStringLiteral("back"));
    back->setFlat(true);
    back->setFixedWidth(100);
    connect(back, &QPushButton::clicked, this, [this] { emit closed(QStringLiteral("Cancel")); });
    barRow->addWidget(back);
    barRow->addStretch(1);

    m_previous = new QToolButton(bar);
    m_previous->setObjectName(QStringLiteral("previousPage"));
    m_previous->setIcon(materialIcon(kPreviousIcon, 24, AppTheme::onSurface));
    m_previous->setAutoRaise(true);
    connect(m_previous, &QToolButton::clicked, this, &PDFPreviewScreen::_previousPage);
    barRow->addWidget(m_previous);
    auto *title = new QLabel(QStringLiteral("Pré-visualização Página "), bar);
    title->setFont(barFont());
    barRow->addWidget(title);
    m_pageInput = new QLineEdit(QStringLiteral("1"), bar);
    m_pageInput->setObjectName(QStringLiteral("pageInput"));
    m_pageInput->setFont(barFont());
    m_pageInput->setAlignment(Qt::AlignCenter);
    m_pageInput->setFixedSize(50, 35);
    m_pageInput->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_pageInput, &QLineEdit::returnPressed, this, [this] { _goToPage(m_pageInput->text()); });
    barRow->addWidget(m_pageInput);
    m_countLabel = new QLabel(bar);
    m_countLabel->setObjectName(QStringLiteral("pageCount"));
    m_countLabel->setFont(barFont());
    barRow->addWidget(m_countLabel);
    m_next = new QToolButton(bar);
    m_next->setObjectName(QStringLiteral("nextPage"));
    m_next->setIcon(materialIcon(kNextIcon, 24, AppTheme::onSurface));
    m_next->setAutoRaise(true);
    connect(m_next, &QToolButton::clicked, this, &PDFPreviewScreen::_nextPage);
    barRow->addWidget(m_next);
    barRow->addStretch(1);
    barRow->addSpacing(100); // balances "Voltar" so the title row stays centred
    col->addWidget(bar);

    m_document = new QPdfDocument(this);

    m_view = new QPdfView(this);
    m_view->setObjectName(QStringLiteral("pdfView"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
    // The navigator counts pages from 0, this screen from 1.
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            [this](int page) { onPageChanged(page + 1); });
    col->addWidget(m_view, 1);
    // Nothing to page through: say so instead of showing an empty viewer.
    m_notice = new QLabel(QStringLiteral("O relatório não tem páginas para exibir: adicione elementos ao corpo."), this);
    m_notice->setObjectName(QStringLiteral("emptyNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    col->addWidget(m_notice, 1);

    auto *printButton = new QToolButton(this);
    printButton->setObjectName(QStringLiteral("print"));
    printButton->setIcon(materialIcon(kPrintIcon, 24, Qt::white));
    printButton->setIconSize(QSize(24, 24));
    printButton->setFixedSize(56, 56);
    printButton->setStyleSheet(QStringLiteral("QToolButton { background: #333333; border-radius: 16px; }"
                                              "QToolButton:disabled { background: #9E9E9E; }"));
    m_printButton = printButton;
    connect(printButton, &QToolButton::clicked, this, &PDFPreviewScreen::print);
    new CornerButton(printButton, this);

    connect(m_document, &QPdfDocument::statusChanged, this, &PDFPreviewScreen::onDocumentStatus);
    connect(m_document, &QPdfDocument::pageCountChanged, this, &PDFPreviewScreen::onDocumentStatus);
    // As a child of the document, the buffer outlives this constructor and stays there for the
    // document to read from.
    auto *buffer = new QBuffer(m_document);
    buffer->setData(m_bytes);
    buffer->open(QIODevice::ReadOnly);
    m_document->load(buffer);
    // Sets the first state of viewer, notice, print button and page bar without relying on load()
    // to emit a signal.
    onDocumentStatus();
}

PDFPreviewScreen::~PDFPreviewScreen()
{
    // Closing the document on destruction reports a status change to a half-destroyed screen.
    m_document->disconnect(this);
    // Viewer and document are both children of this screen and are deleted after this body, so the
    // viewer lets go of the document first.
    m_view->setDocument(nullptr);
}

void PDFPreviewScreen::onDocumentStatus()
{
    const bool ready = m_document->status() == QPdfDocument::Status::Ready;
    const bool hasPages = ready && m_document->pageCount() > 0;
    // This method may run several times for one load. Attaching only while the viewer has some
    // other document, or none, keeps a later call from sending the user back to page 1.
    if (hasPages && m_view->document() != m_document) {
        m_view->setDocument(m_document);
        m_currentPage = 1;
        m_pageInput->setText(QStringLiteral("1"));
    }
    // A document without pages leaves the count at its initial 1, which keeps the upper limit in
    // _goToPage at 1 or more and both arrows disabled.
    if (hasPages)
        m_pageCount = m_document->pageCount();
    m_view->setVisible(hasPages);
    m_notice->setVisible(!hasPages);
    m_printButton->setEnabled(hasPages);
    refreshBar();
}

// Page 3 is index 2 for the navigator. Only the viewer is moved here; m_currentPage follows when
// the navigator reports the change. Before a document is attached the call does nothing.
void PDFPreviewScreen::jumpTo(int page)
{
    if (m_view->document())
        m_view->pageNavigator()->jump(page - 1, QPointF(), m_view->pageNavigator()->currentZoom());
}

void PDFPreviewScreen::onPageChanged(int page)
{
    m_currentPage = page;
    m_pageInput->setText(QString::number(page));
    refreshBar();
}

void PDFPreviewScreen::refreshBar()
{
    m_countLabel->setText(QStringLiteral("/ %1").arg(m_pageCount));
    m_previous->setEnabled(m_currentPage >= 2);
    m_next->setEnabled(m_currentPage < m_pageCount);
}

void PDFPreviewScreen::_previousPage()
{
    // The check serves callers other than the button, which refreshBar disables on the first page.
    if (m_currentPage > 1)
        jumpTo(m_currentPage - 1);
}

void PDFPreviewScreen::_nextPage()
{
    if (m_currentPage < m_pageCount)
        jumpTo(m_currentPage + 1);
}

void PDFPreviewScreen::_goToPage(const QString &text)
{
    bool ok = false;
    // toInt clears ok for empty text, letters or a number too large for an int. In a document of 5
    // pages, "abc", "0" and "-3" lead to page 1 and "99" leads to page 5.
    int page = text.trimmed().toInt(&ok);
    if (!ok || page <= 0)
        page = 1;
    page = std::min(page, m_pageCount);
    jumpTo(page);
}

void PDFPreviewScreen::print()
{
    auto *printing = AppHost::plugin<qv::PrintingPlugin>(qv::PluginNames::Printing);
    if (!printing) {
        qv::consolePrint(QStringLiteral("Impressão indisponível: o serviço de impressão não está registrado."));
        return;
    }
    // The printer gets the very document shown here, whatever page format its dialog asks for;
    // how printing ends is not told on this screen (the host writes a failure to the console).
    const QByteArray bytes = m_bytes;
    // The callback holds its own copy of the bytes, so it can still answer if this screen is gone
    // when the printer asks.
    printing->layoutPdf([bytes](const QSizeF &) { return bytes; }, QStringLiteral("Pré-visualização"));
}

PDFPreviewScreen *openPdfPreview(const QByteArray &pdfBytes)
{
    MyApp *app = MyApp::instance();
    // With no app instance there is no page stack, so callers must expect null.
    if (!app)
        return nullptr;
    auto *screen = new PDFPreviewScreen(pdfBytes);
    QObject::connect(screen, &PDFPreviewScreen::closed, app, [app, screen] {
        // popPage takes no page to remove, so it is called only while this screen is on top;
        // otherwise it could take away another page.
        if (app->topPage() == screen)
            app->popPage();
    });
    app->pushPage(screen);
    return screen;
}
