#pragma once

#include <QByteArray>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPdfDocument;
class QPdfView;
class QToolButton;

// The printed report's preview: the document's pages in a viewer, page moves and a page counter in
// the top bar, and printing through the system print dialog.
class PDFPreviewScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PDFPreviewScreen(const QByteArray &pdfBytes, QWidget *parent = nullptr);
    ~PDFPreviewScreen() override;

    QByteArray pdfBytes() const { return m_bytes; }
    // As last reported by the viewer, counted from 1.
    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }

    // Jumps to the page typed in the page field (clamped to the document).
    void _goToPage(const QString &text);
    void _nextPage();
    void _previousPage();

signals:
    // "Cancel" when "Voltar" closes the screen.
    void closed(const QString &result);

private:
    void jumpTo(int page);
    void onPageChanged(int page);
    // The viewer shows the document once it is loaded with pages; the notice otherwise.
    void onDocumentStatus();
    void refreshBar();
    void print();

    QByteArray m_bytes;
    int m_currentPage = 1;
    int m_pageCount = 1;
    QPdfDocument *m_document = nullptr;
    QPdfView *m_view = nullptr;
    QLineEdit *m_pageInput = nullptr;
    QLabel *m_countLabel = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_printButton = nullptr;
    QLabel *m_notice = nullptr;
};

// Pushes a preview of `pdfBytes` over the home shell on the root view; "Voltar" pops it.
PDFPreviewScreen *openPdfPreview(const QByteArray &pdfBytes);
