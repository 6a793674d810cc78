#include "report_editor.h"

#include "main.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/main_home.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The printable area of a portrait A4 page, in points, and the sections' starting heights.
constexpr double kPageWidth = 453;
constexpr double kBandHeight = 141;
constexpr double kBodyHeight = 417;

// An element's box: its drawing in exactly size × zoom, inside a dotted border 4 × zoom away.
class ElementBox : public QWidget
{
public:
    ElementBox(const DraggableWidget &element, double zoom, const ElementsBuilder &builder, QWidget *parent)
        : QWidget(parent), m_role(element.config()->showApp), m_zoom(zoom)
    {
        setObjectName(QStringLiteral("elementBox"));
        const int inset = int(std::lround(4 * zoom));
        const QSize inner(int(std::lround(element.size().width() * zoom)),
                          int(std::lround(element.size().height() * zoom)));
        setFixedSize(inner + QSize(2 * inset, 2 * inset));
        QWidget *drawing = builder.buildElementType(element, zoom, this);
        drawing->setGeometry(QRect(QPoint(inset, inset), inner));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QPen pen(m_role ? QColor::fromRgba(0xFF00CFDD) : QColor::fromRgba(0x6E000000), 1);
        // Dashes in pixels: 4 on 2 off without a role, 8/4 for the title, 8/10 for the subtitle.
        pen.setDashPattern(m_role == 1 ? QList<qreal>{8, 4} : m_role == 2 ? QList<qreal>{8, 10} : QList<qreal>{4, 2});
        p.setPen(pen);
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }

private:
    int m_role;
    double m_zoom;
};

} // namespace

ReportEditor::ReportEditor(ReportEditorState *state, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReportEditor"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 16, 16, 16);
    if (state)
        attach(state);
}

double ReportEditor::scaleFactorFor(const QSizeF &available)
{
    return std::min(available.height() / 721.0, available.width() / 1006.0) * 1.3;
}

void ReportEditor::attach(ReportEditorState *state)
{
    if (m_state == state || !state)
        return;
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    connect(state, &ReportEditorState::changed, this, &ReportEditor::rebuild);
    rebuild();
}

void ReportEditor::showEvent(QShowEvent *event)
{
    if (!m_state)
        attach(ReportEditorState::find(this));
    QWidget::showEvent(event);
}

void ReportEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_state && std::abs(scaleFactorFor(size()) - m_scaleFactor) > 1e-9)
        rebuild();
}

void ReportEditor::rebuild()
{
    ++m_buildCount;
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_scaleFactor = scaleFactorFor(size());
    const QString section = m_state ? m_state->editingMode() : QStringLiteral("body");
    const bool band = section == QLatin1String("header") || section == QLatin1String("footer");
    const double zoom = m_scaleFactor;

    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("editArea"));
    page->setProperty("section", section);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, Qt::white);
    page->setPalette(p);
    page->setFixedSize(int(std::lround(kPageWidth * zoom)),
                       int(std::lround((band ? kBandHeight : kBodyHeight) * zoom)));
    auto *shadow = new QGraphicsDropShadowEffect(page);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 70));
    page->setGraphicsEffect(shadow);
    if (m_state) {
        // Positions are edit-area pixels already; only sizes take the zoom factor.
        for (const DraggableWidget &element : m_state->currentElements()) {
            auto *box = new ElementBox(element, zoom, m_builder, page);
            box->move(element.position().toPoint());
        }
    }
    m_layout->addWidget(page, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_page = page;
}

ReportEditorPage::ReportEditorPage(double windowHeight, ReportEditorState *state, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReportEditorPage"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_editor = new ReportEditor(state, this);
    m_row->addWidget(m_editor, 1);
    renewPalette(windowHeight);
}

void ReportEditorPage::renewPalette(double windowHeight)
{
    if (m_palette) {
        m_row->removeWidget(m_palette);
        m_palette->hide();
        m_palette->deleteLater();
    }
    m_palette = new ToolboxToolBar(windowHeight, this);
    m_row->insertWidget(0, m_palette);
}

void registerReportEditorPage()
{
    HomePageFactory factory;
    factory.create = [](const HomePageArgs &args) -> QWidget * {
        MyApp *app = MyApp::instance();
        return new ReportEditorPage(args.windowHeight.value_or(0), app ? app->reportEditorState() : nullptr);
    };
    factory.update = [](QWidget *page, const HomePageArgs &args) {
        if (auto *editorPage = qobject_cast<ReportEditorPage *>(page))
            editorPage->renewPalette(args.windowHeight.value_or(0));
    };
    HomePages::registerPage(kReportEditorPageCode, std::move(factory));
}
