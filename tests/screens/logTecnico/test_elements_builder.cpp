/*
 * Builds form elements through ElementsBuilder and reads back what they show: caption and sample
 * texts, icon code points, font sizes, geometry and rendered pixels. Most tests make a
 * DraggableWidget with element(), lay it out offscreen with drawn(), then find the labels inside
 * by object name with texts() or by type with icons(). Tables are also checked one step earlier,
 * through the column description editorTableColumns() derives from a config. The drag image and
 * the resize strips are built straight from a builder, and the strips are then driven with
 * synthetic mouse events.
 */
#include "screens/logTecnico/components/elements_builder.h"

#include "components/custom_elements_ui_icons.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using qv::RecordMap;

namespace {

// Places the element at the origin and passes the same size in both size arguments. The adjust
// callback runs before the widget receives the shared config, so a test can set list, value or
// flags first; whatever it leaves alone keeps the ElementConfig default, which some tests rely on.
DraggableWidget element(const QString &kind, const QString &name, QSizeF size,
                        std::function<void(ElementConfig &)> adjust = {})
{
    auto config = std::make_shared<ElementConfig>();
    config->type = kind;
    config->name = name;
    if (adjust)
        adjust(*config);
    return DraggableWidget({0, 0}, size, [] {}, config, name, 0xE262, size);
}

// The drawing laid out in its box of size × zoom, as the page editor gives it.
std::unique_ptr<QWidget> drawn(const DraggableWidget &e, double zoom)
{
    // The builder is destroyed on return while the view lives on, so a view must not need its
    // builder after it has been built.
    ElementsBuilder builder;
    std::unique_ptr<QWidget> view(builder.buildElementType(e, zoom));
    // Fixing the size overrides the layout's own size hints, so the content has to fit the box.
    // Each side is rounded separately: 85 × 120 at zoom 2 becomes 170 × 240.
    view->setFixedSize(int(std::lround(e.size().width() * zoom)), int(std::lround(e.size().height() * zoom)));
    // With this attribute show() still polishes and lays out the widgets but puts no window on the
    // screen. It has to be set before show(), and the processEvents() call then delivers the
    // posted layout events, so sizes and fonts are final when a test reads them.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
    return view;
}

// Searches the descendants but not the view itself, so an element whose root widget is the label
// is reached with a cast instead. A name that matches nothing gives an empty list, which makes the
// comparison fail instead of dereferencing null.
QStringList texts(const QWidget *view, const QString &objectName)
{
    QStringList out;
    for (const QLabel *l : view->findChildren<QLabel *>(objectName))
        out << l->text();
    return out;
}

QList<char32_t> icons(const QWidget *view)
{
    QList<char32_t> out;
    for (const MaterialIconLabel *l : view->findChildren<MaterialIconLabel *>())
        out << l->codePoint();
    return out;
}

double pixelSizeOf(const QFont &font)
{
    // pointSizeF() is -1 for a font whose size was set in pixels, and then pixelSize() holds it.
    // Otherwise points turn into pixels at 96 per inch, where one pixel is 0.75 point: 17.25 pt /
    // 0.75 = 23 px.
    return font.pointSizeF() > 0 ? font.pointSizeF() / 0.75 : font.pixelSize();
}

TEST(ElementsBuilder, TextFieldsShowCaptionAndSample)
{
    // Stacked captions end in a colon alone, while the horizontal form below adds a space because
    // the value follows on the same line.
    auto vertical = drawn(element("numberField", "Numérico", {71, 36}), 1);
    EXPECT_EQ(vertical->objectName(), "textElement");
    EXPECT_EQ(texts(vertical.get(), "elementCaption"), QStringList{"Numérico:"});
    EXPECT_EQ(texts(vertical.get(), "elementValue"), QStringList{"Valor Numérico"});

    auto horizontal = drawn(element("dateField", "Data", {120, 20}, [](ElementConfig &c) { c.horizontal = true; }), 2);
    EXPECT_EQ(texts(horizontal.get(), "elementCaption"), QStringList{"Data: "});
    EXPECT_EQ(texts(horizontal.get(), "elementValue"), QStringList{"01/01/2001"});
    const QLabel *caption = horizontal->findChild<QLabel *>("elementCaption");
    // Sizes follow the zoom: at zoom 2 the caption's 23 px stand for 11.5 and the value's 20 px
    // for 10.
    EXPECT_NEAR(pixelSizeOf(caption->font()), 23, 0.01);
    EXPECT_TRUE(caption->font().bold());
    EXPECT_NEAR(pixelSizeOf(horizontal->findChild<QLabel *>("elementValue")->font()), 20, 0.01);
    EXPECT_EQ(drawn(element("globalFixedList", "Usuário", {93, 36}), 1)->objectName(), "textElement");
}

TEST(ElementsBuilder, AVerticalCheckboxKeepsItsEntriesAtTheDefaultSize)
{
    auto view = drawn(element("checkbox", "Checagem", {85, 120},
                              [](ElementConfig &c) {
                                  // The entries show the map's values, not its keys, and keep the
                                  // order of insertion.
                                  c.list = RecordMap{{"Check 1", "Checagem 1"}, {"Check 2", "Checagem 2"}};
                              }),
                      2);
    EXPECT_EQ(texts(view.get(), "elementCaption"), QStringList{"Checagem:"});
    // The caption grows with the zoom (11.5 × 2 = 23) although the entries below do not.
    EXPECT_NEAR(pixelSizeOf(view->findChild<QLabel *>("elementCaption")->font()), 23, 0.01);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(texts(view.get(), "optionText"), (QStringList{"Checagem 1", "Checagem 2"}));
    // Compares the whole font, so family and weight must match the application's as well as the
    // size. The check above has already established that there are two such labels.
    for (const QLabel *text : view->findChildren<QLabel *>("optionText"))
        EXPECT_EQ(text->font(), QApplication::font());
    for (const MaterialIconLabel *mark : view->findChildren<MaterialIconLabel *>("optionMark"))
        EXPECT_EQ(mark->codePoint(), ElementSymbol::checkBoxBlank);
}

TEST(ElementsBuilder, HorizontalRadioEntriesFollowTheZoom)
{
    auto view = drawn(element("globalFixedRadio", "Turno", {200, 40},
                              [](ElementConfig &c) {
                                  c.horizontal = true;
                                  c.list = RecordMap{{"Valor 1", "Manhã"}, {"Valor 2", "Tarde"}};
                              }),
                      1.5);
    EXPECT_EQ(texts(view.get(), "optionText"), (QStringList{"Manhã", "Tarde"}));
    // Unlike the vertical checkbox, horizontal entries scale: 10 × 1.5 = 15 px.
    EXPECT_NEAR(pixelSizeOf(view->findChild<QLabel *>("optionText")->font()), 15, 0.01);
    for (const MaterialIconLabel *mark : view->findChildren<MaterialIconLabel *>("optionMark"))
        EXPECT_EQ(mark->codePoint(), ElementSymbol::radioChecked);
}

TEST(ElementsBuilder, MediaKindsShowTheirIcons)
{
    auto gallery = drawn(element("galeryMedia", "Galeria de Fotos", {220, 90}), 1);
    // Round brackets select the count-and-value constructor, giving three copies of the symbol.
    // Braces would make a list of two items, the number 3 and the symbol.
    EXPECT_EQ(icons(gallery.get()), (QList<char32_t>(3, ElementSymbol::photoLibrary)));
    auto photo = drawn(element("photoRegMedia", "Registro Fotográfico", {190, 110}), 1);
    EXPECT_EQ(icons(photo.get()), QList<char32_t>{ElementSymbol::photoLibrary});
    EXPECT_EQ(texts(photo.get(), "photoLegend"), QStringList{"Legenda de Registro Fotográfico"});
}

TEST(ElementsBuilder, SignatureLinesUseTheirValuesOrASample)
{
    // The three lines cover both outcomes: Data and Nome print the value from the list, whereas
    // Cargo's "x" does not appear and the sample "Valor de Cargo", made from the key, stands in
    // its place. The lines also keep insertion order, since sorting would put Cargo first.
    auto view = drawn(element("signatureMedia", "Assinatura", {190, 140},
                              [](ElementConfig &c) {
                                  c.list = RecordMap{{"Data", "01/01/2001"}, {"Nome", "Nome"}, {"Cargo", "x"}};
                              }),
                      1);
    EXPECT_EQ(texts(view.get(), "signatureLine"), (QStringList{"Data: 01/01/2001", "Nome: Nome", "Cargo: Valor de Cargo"}));
    EXPECT_EQ(icons(view.get()), QList<char32_t>{ElementSymbol::signature});
    EXPECT_EQ(view->findChild<MaterialIconLabel *>()->width(), 70);
}

TEST(ElementsBuilder, ImagesDecodeOrShowAPlaceholderOrABrokenImage)
{
    // A value set to a null string gives the placeholder, while one left at its default gives the
    // broken image, just like text that does not decode. The two must therefore stay
    // distinguishable in the config.
    auto empty = drawn(element("imageLay", "", {120, 120}, [](ElementConfig &c) { c.value = QString(); }), 1);
    EXPECT_EQ(icons(empty.get()), QList<char32_t>{ElementSymbol::image});
    auto broken = drawn(element("imageLay", "", {120, 120}, [](ElementConfig &c) { c.value = "não é base64!"; }), 1);
    EXPECT_EQ(icons(broken.get()), QList<char32_t>{ElementSymbol::brokenImage});
    auto absent = drawn(element("imageLay", "", {120, 120}), 1);
    EXPECT_EQ(icons(absent.get()), QList<char32_t>{ElementSymbol::brokenImage});

    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    // The buffer writes straight into png. The lambda below may capture png by reference because
    // element() runs it at once, while the array is still alive.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto picture = drawn(element("imageLay", "", {120, 120},
                                 [&](ElementConfig &c) { c.value = QString::fromLatin1(png.toBase64()); }),
                         1);
    EXPECT_EQ(picture->objectName(), "elementImage");
    // The 40 × 20 picture scales by 3 to 120 × 60 and is centred in the 120 × 120 box, so it
    // covers y from 30 up to 90. The pixel at y 60 is inside it and the one at y 5 is in the empty
    // band above.
    const QImage shown = picture->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(60, 60)), QColor(Qt::red)) << "fitted across the width, centred";
    EXPECT_NE(QColor(shown.pixel(60, 5)), QColor(Qt::red)) << "proportions kept";
}

TEST(ElementsBuilder, LayoutTextsAlignByCenterAlign)
{
    auto title = drawn(element("titleLay", "Relatório", {200, 30}), 2);
    // Here the root widget is the label itself, so a search among its children would not find it.
    const QLabel *label = qobject_cast<QLabel *>(title.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // At zoom 2 the title's 25 becomes 50 px. The subtitle below differs in weight: it is not
    // bold.
    EXPECT_NEAR(pixelSizeOf(label->font()), 50, 0.01);
    EXPECT_TRUE(label->font().bold());
    auto centred = drawn(element("subTLay", "Seção", {200, 30}, [](ElementConfig &c) { c.centerAlign = true; }), 1);
    EXPECT_EQ(qobject_cast<QLabel *>(centred.get())->alignment(), Qt::AlignCenter);
    EXPECT_FALSE(centred->font().bold());
}

RecordMap columns(const QStringList &codes)
{
    RecordMap list;
    // Each key packs index, label and type code between semicolons, with the label counted from 1:
    // for {"text", "num"} the keys are "0;Coluna 1;text" and "1;Coluna 2;num".
    for (int i = 0; i < codes.size(); ++i)
        list.insert(QStringLiteral("%1;Coluna %2;%3").arg(i).arg(i + 1).arg(codes.at(i)), codes.at(i));
    return list;
}

TEST(ElementsBuilder, TableSubtotalsNeedANumericColumn)
{
    // The subtotal row needs both conditions, so each is withdrawn in turn: first subT is on
    // without a "num" column, then both hold, then the number column stays and subT is off.
    ElementConfig config;
    config.type = "table";
    config.subT = true;
    config.list = columns({"text", "date"});
    EXPECT_FALSE(editorTableColumns(config).subtotalRow);
    config.list = columns({"text", "num", "list"});
    const EditorTableColumns withNumber = editorTableColumns(config);
    EXPECT_TRUE(withNumber.subtotalRow);
    EXPECT_EQ(withNumber.labels, (QStringList{"Coluna 1", "Coluna 2", "Coluna 3"}));
    // The flags run parallel to the labels, one per column, and of the codes tried here only "num"
    // counts as numeric.
    EXPECT_EQ(withNumber.numeric, (QList<bool>{false, true, false}));
    config.subT = false;
    EXPECT_FALSE(editorTableColumns(config).subtotalRow);

    auto plain = drawn(element("table", "Tabela", {300, 100}, [](ElementConfig &c) { c.list = columns({"text", "num"}); }), 1);
    auto totals = drawn(element("table", "Tabela", {300, 100},
                                [](ElementConfig &c) {
                                    c.list = columns({"text", "num"});
                                    c.subT = true;
                                }),
                        1);
    const QWidget *plainTable = plain->findChild<QWidget *>("editorTable");
    const QWidget *totalTable = totals->findChild<QWidget *>("editorTable");
    ASSERT_TRUE(plainTable && totalTable);
    // Two columns of 95 make 190, and the expected width has one pixel more.
    EXPECT_EQ(plainTable->width(), 191) << "two columns of 95";
    // Same columns, same box and same zoom, so the extra height can only come from the subtotal
    // row.
    EXPECT_GT(totalTable->height(), plainTable->height() + 6);
    EXPECT_EQ(texts(plain.get(), "elementCaption"), QStringList{"Tabela:"});
}

TEST(ElementsBuilder, TheDragImageIsTheElementAtTheZoomOnTranslucentBlue)
{
    ElementsBuilder builder;
    std::unique_ptr<QWidget> feedback(builder.buildDraggableFeedback(element("shortTextField", "Placa", {93, 36}), 1.5));
    // 93 × 1.5 = 139.5 rounds to 140, and 36 × 1.5 = 54.
    EXPECT_EQ(feedback->size(), QSize(140, 54));
    EXPECT_EQ(feedback->palette().color(QPalette::Window).alpha(), qRound(255 * 0.3));
    EXPECT_EQ(texts(feedback.get(), "elementCaption"), QStringList{"Placa:"});
}

TEST(ElementsBuilder, ResizeStripsProposeSizesAndSnapAtTheEnd)
{
    QWidget box;
    // The box is 8 larger each way than the 100 × 40 element, and the strips are laid out against
    // the box, not the element.
    box.resize(108, 48);
    box.setAttribute(Qt::WA_DontShowOnScreen);
    ElementsBuilder builder;
    QList<std::pair<qsizetype, QSizeF>> proposed;
    QList<qsizetype> snapped;
    const QList<QWidget *> strips = builder.buildResizeHandle(
        3, element("shortTextField", "Placa", {100, 40}),
        [&](qsizetype i, const QSizeF &s) { proposed.append({i, s}); }, [&](qsizetype i) { snapped << i; }, 1,
        &box);
    box.show();
    ASSERT_EQ(strips.size(), 3);
    // Strips are 10 thick and stay clear of the corners. The right one starts at 108 - 10 = 98 and
    // is 48 - 2 × 10 = 28 high; the bottom one is 108 - 2 × 10 = 88 wide; the third fills the
    // lower right corner.
    EXPECT_EQ(strips.at(0)->geometry(), QRect(98, 10, 10, 28));
    EXPECT_EQ(strips.at(1)->geometry(), QRect(10, 38, 88, 10));
    EXPECT_EQ(strips.at(2)->geometry(), QRect(98, 38, 10, 10));
    EXPECT_EQ(strips.at(0)->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(strips.at(1)->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(strips.at(2)->cursor().shape(), Qt::SizeFDiagCursor);

    for (int s = 0; s < 3; ++s) {
        proposed.clear();
        QTest::mousePress(strips.at(s), Qt::LeftButton, {}, QPoint(5, 5));
        // The move is built by hand so that it carries the held left button in its button state
        // and no button as its cause, as a move during a drag does. From (5, 5) to (35, 25) the
        // pointer travels 30 across and 20 down.
        QMouseEvent move(QEvent::MouseMove, QPointF(35, 25), strips.at(s)->mapToGlobal(QPointF(35, 25)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strips.at(s), &move);
        QTest::mouseRelease(strips.at(s), Qt::LeftButton, {}, QPoint(35, 25));
        // Exactly one proposal means that neither the press nor the release proposes a size of its
        // own.
        ASSERT_EQ(proposed.size(), 1) << s;
        EXPECT_EQ(proposed.at(0).first, 3);
        // The right strip changes only the width (100 + 30), the bottom one only the height (40 +
        // 20), and the corner both.
        const QSizeF expected = s == 0 ? QSizeF(130, 40) : s == 1 ? QSizeF(100, 60) : QSizeF(130, 60);
        EXPECT_EQ(proposed.at(0).second, expected) << s;
    }
    // One snap per release, each carrying the element index 3 given to buildResizeHandle, not the
    // number of the strip.
    EXPECT_EQ(snapped, (QList<qsizetype>{3, 3, 3}));
    EXPECT_EQ(builder.initialSize, QSizeF(100, 40));

    box.resize(200, 100);
    EXPECT_EQ(strips.at(2)->geometry(), QRect(190, 90, 10, 10)) << "the strips follow the box";
}

TEST(ElementsBuilder, LinesDrawAcrossTheBox)
{
    auto h = drawn(element("hLineLay", "", {150, 10}), 1);
    const QImage hImage = h->grab().toImage();
    // The line runs from x 20 to 130 in a box 150 wide, so x 75 lies on it and x 10 does not. The
    // vertical line has no such inset at the top: it is already black at y 2.
    EXPECT_EQ(QColor(hImage.pixel(75, 5)), QColor(Qt::black));
    EXPECT_NE(QColor(hImage.pixel(10, 5)), QColor(Qt::black)) << "ends 20 short of each end";
    auto v = drawn(element("vLineLay", "", {10, 150}), 1);
    const QImage vImage = v->grab().toImage();
    EXPECT_EQ(QColor(vImage.pixel(5, 2)), QColor(Qt::black));
}

} // namespace
