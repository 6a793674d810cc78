// Pictures every element kind of the report editor at zoom 1 and 2 (one PNG per zoom), the palette
// tiles and the table column dialog, into the folder given on the command line.

#include "components/app_theme.h"
#include "functions/app_host.h"
#include "screens/logTecnico/components/column_table_manager.h"
#include "screens/logTecnico/components/elements_builder.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>
#include <QThread>

#include <cmath>

namespace {

// Output folder of all pictures. main sets it before elements and columnDialog build their paths
// from it.
QString g_out;

// Handles events for at least the given time, in passes of up to 10 ms; the 2 ms sleep keeps the
// loop from spinning at full load. With 0 it returns without handling anything.
void pump(int ms = 200)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// The element's box as the page editor frames it: a dotted border 4 × zoom around size × zoom.
class Frame : public QWidget
{
public:
    // The fixed size is the scaled element plus the inset on both sides. A 93 x 36 element at zoom
    // 2 gets an inset of 8 and an inner box of 186 x 72, so the frame is 202 x 88. The builder is
    // used only during construction and no reference to it is kept.
    Frame(const DraggableWidget &e, double zoom, const ElementsBuilder &builder)
    {
        const int inset = int(std::lround(4 * zoom));
        const QSize inner(int(std::lround(e.size().width() * zoom)), int(std::lround(e.size().height() * zoom)));
        setFixedSize(inner + QSize(2 * inset, 2 * inset));
        QWidget *drawing = builder.buildElementType(e, zoom, this);
        drawing->setGeometry(QRect(QPoint(inset, inset), inner));
        // Without auto fill a plain child widget does not paint its palette's window colour, and
        // the grey of the surrounding window would show through.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // fromRgba keeps the alpha byte, here 110 of 255 or about 43 %; building a QColor straight
        // from the number would drop it.
        QPen pen(QColor::fromRgba(0x6E000000), 1);
        // Dash lengths are in units of the pen width, so with a 1 px pen this gives 4 px of line
        // and 2 px of gap.
        pen.setDashPattern({4, 2});
        p.setPen(pen);
        // The half pixel offset centres the 1 px line on the pixels, and the -1 keeps the right
        // and bottom edges inside the widget: at a width of 101 the line runs from 0.5 to 100.5.
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
};

// Builds the list in three steps: the toolbox's tools in group order, then four global kinds, then
// variants derived from earlier entries. The variants refer to entries by index, so the order of
// the first two steps must hold.
QList<DraggableWidget> everyKind()
{
    QList<DraggableWidget> out;
    for (const auto &[number, group] : ToolboxData::toolBox().groups()) {
        Q_UNUSED(number);
        for (const ToolRecord &tool : group.tools)
            out << DraggableWidget({0, 0}, tool.size, [] {}, ElementConfig::fromMap(tool.config), tool.label, tool.icon,
                                   tool.minSize);
    }
    const qv::RecordMap items{{"Valor 1", "Manhã"}, {"Valor 2", "Tarde"}, {"Valor 3", "Noite"}};
    for (const QString &kind : {QStringLiteral("globalFixedList"), QStringLiteral("globalDynamicList"),
                                QStringLiteral("globalFixedRadio"), QStringLiteral("globalFixedCheckbox")}) {
        const ToolRecord tool = ToolboxData::createTool(0xE8B8, QStringLiteral("Turnos"), {93, 36}, kind, items);
        QSizeF size = tool.size;
        // The tool is created at 93 x 36 for all four kinds, but radio and check-box kinds are
        // drawn at 93 x 90, which leaves height for the three options. The chosen size also serves
        // as the minimum size.
        if (kind.contains("Radio") || kind.contains("Checkbox"))
            size = {93, 90};
        out << DraggableWidget({0, 0}, size, [] {}, ElementConfig::fromMap(tool.config), kind, tool.icon, size);
    }
    // Variants: horizontal caption and value, horizontal options, subtotals, a decoded picture.
    auto variant = [&](int from, const QString &label, QSizeF size, std::function<void(ElementConfig &)> change) {
        // This reference points into the list that is about to grow. It is read in full while the
        // new element is constructed, before the append can move the storage, and must not be used
        // after that.
        const DraggableWidget &base = out.at(from);
        // The change is made on a copy of the configuration, so that the plain entry and its
        // variant can be shown side by side.
        ElementConfigPtr c = base.config()->copyWith();
        change(*c);
        out << DraggableWidget({0, 0}, size, [] {}, c, label, base.icon(), size);
    };
    // The first argument is a position in the list built above and has to exist there. A tool
    // added to or removed from the toolbox ahead of it shifts these numbers.
    variant(0, "Texto Curto horizontal", {160, 20}, [](ElementConfig &c) { c.horizontal = true; });
    variant(4, "Botão de Opção horizontal", {240, 40}, [](ElementConfig &c) { c.horizontal = true; });
    variant(6, "Tabela com subtotal", {300, 140}, [](ElementConfig &c) {
        c.subT = true;
        c.list->insert("3;Quantidade;num", "num");
    });
    variant(16, "Assinatura horizontal", {260, 120}, [](ElementConfig &c) {
        c.horizontal = true;
        c.list->insert("Cargo", "x");
    });
    variant(19, "Parágrafo centralizado", {140, 30}, [](ElementConfig &c) { c.centerAlign = true; });
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor(0x1D, 0x43, 0xFE));
    QPainter ip(&image);
    ip.fillRect(QRect(20, 20, 60, 50), QColor(0x50, 0xEE, 0xC3));
    // Painting must end before the image is encoded.
    ip.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The value carries the PNG bytes as base64 text. Capturing png by reference is fine because
    // variant runs the change before it returns.
    variant(20, "Imagem com foto", {120, 120}, [&](ElementConfig &c) { c.value = QString::fromLatin1(png.toBase64()); });
    // The character @ is not in the base64 alphabet, so no picture can come out of this value, and
    // the element is drawn as it looks with unusable data.
    variant(20, "Imagem inválida", {120, 120}, [](ElementConfig &c) { c.value = QStringLiteral("@@@"); });
    return out;
}

void elements(double zoom, const QString &name)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    window.setPalette(p);
    auto *grid = new QGridLayout(&window);
    grid->setSpacing(12);
    ElementsBuilder builder;
    const QList<DraggableWidget> all = everyKind();
    // Fewer columns at the larger zoom keep the picture's width in bounds. Entry 7 goes to row 1,
    // column 1 with six columns and to row 1, column 3 with four.
    const int columns = zoom > 1.5 ? 4 : 6;
    for (int i = 0; i < all.size(); ++i) {
        auto *cell = new QWidget(&window);
        auto *col = new QVBoxLayout(cell);
        col->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(all.at(i).label() + QStringLiteral("  (") + all.at(i).config()->type + ")", cell);
        label->setStyleSheet("color: #555; font-size: 11px;");
        col->addWidget(label);
        // The frame is created without a parent; adding it to the layout hands it to the cell,
        // which deletes it.
        col->addWidget(new Frame(all.at(i), zoom, builder));
        col->addStretch(1);
        grid->addWidget(cell, i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
    }
    // Set before show, so that the window goes through showing and layout without appearing on the
    // screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    window.adjustSize();
    pump();
    window.grab().save(QDir(g_out).filePath(name));
}

void columnDialog()
{
    QWidget window;
    window.resize(1280, 720);
    window.setAutoFillBackground(true);
    // The root is registered before the dialog is opened and cleared at the end of the function,
    // because the window is a local and the host must not keep a pointer to it.
    AppHost::setRootWidget(&window);
    window.show();
    // Position 6 of group 0 has to be the table tool, since the column manager works on its
    // configuration.
    const ToolRecord &tool = ToolboxData::toolBox().group(0)->tools[6];
    ColumnTableManager manager(DraggableWidget({0, 0}, tool.size, [] {}, ElementConfig::fromMap(tool.config),
                                               tool.label, tool.icon, tool.minSize));
    // The call returns with the dialog still open, which the code below relies on. The callback is
    // empty, so nothing is done with an edited column.
    manager.showEditColumnModal(&window, QStringLiteral("Condição"), QStringLiteral("list"),
                                QStringList{QStringLiteral("Boa"), QStringLiteral("Regular"), QStringLiteral("Ruim")},
                                [](const QString &, const QString &, const std::optional<QStringList> &) {});
    pump(1500);
    QImage img = window.grab().toImage();
    QPainter painter(&img);
    // Darkens the window's picture with black at 70 of 255, about 27 %, before the dialog is drawn
    // on top at full brightness.
    painter.fillRect(img.rect(), QColor(0, 0, 0, 70));
    QWidget *dialog = manager.openDialog();
    // The difference of the two positions places the dialog within the picture: a dialog at (440,
    // 160) over a window at (40, 40) is drawn at (400, 120).
    painter.drawImage(dialog->geometry().topLeft() - window.geometry().topLeft(), dialog->grab().toImage());
    painter.end();
    img.save(QDir(g_out).filePath(QStringLiteral("report_column_dialog.png")));
    AppHost::setRootWidget(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/gallery");
    // Creates missing parent folders too; saving a picture does not create folders.
    QDir().mkpath(g_out);
    AppTheme::install();
    elements(1, QStringLiteral("report_elements_zoom1.png"));
    elements(2, QStringLiteral("report_elements_zoom2.png"));
    columnDialog();
    QTextStream(stdout) << g_out << '\n';
    return 0;
}
