/*
 * Checks small widgets, mostly by placing them in a host window and reading back sizes, texts,
 * signals and painted pixels: session titles, the card grid, the page carousel and the equipment
 * icons. Slides and icon loads end later, through the event loop, so those tests wait for them to
 * settle before they read any state. The last test turns to the assets themselves and asks for a
 * valid drawing for each key of the equipment type list.
 */
#include "components/view_test_support.h"

#include "components/custom_elements_ui_cards.h"
#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_titles.h"

#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QFile>
#include <QRegularExpression>

#include <qv/json.h>
#include <QToolButton>

using viewtest::HostWindow;

namespace {

// The object names "page0", "page1" and so on let a test find a given page again inside the
// carousel.
QList<QWidget *> pages(int n)
{
    QList<QWidget *> out;
    for (int i = 0; i < n; ++i) {
        auto *l = new QLabel(QStringLiteral("Página %1").arg(i));
        l->setObjectName(QStringLiteral("page%1").arg(i));
        out << l;
    }
    return out;
}

// Passes on the outcome of the wait, so callers assert it before they read the index; a page still
// sliding would give an unsettled answer.
bool settles(CarrosselCard *c)
{
    return qvtest::waitUntil([c] { return !c->isAnimating(); });
}

// The number in the label keeps the keys distinct, so the map really holds n entries; n = 0 gives
// the empty map.
qv::RecordMap cards(int n)
{
    qv::RecordMap m;
    for (int i = 0; i < n; ++i)
        m.insert(QStringLiteral("Rótulo %1").arg(i), qv::Value(i));
    return m;
}

} // namespace

TEST(SessionTitles, ButtonSendsShowFormWithTheTitleAsContext)
{
    HostWindow host;
    for (bool description : {false, true}) {
        // Made anew for each title, so the count of one below belongs to this title's click alone.
        QList<TableActionMessage> got;
        auto record = [&](const TableActionMessage &m) { got << m; };
        SessionTitleWithButton *title =
            description ? new DescriptionSessionTitleWithButton("Novo setor", "Gerenciamento do cadastro de setores",
                                                                MaterialSymbol::add, record)
                        : new SessionTitleWithButton("Novo setor", "Lista de setores", MaterialSymbol::add, record);
        host.place(title);
        auto *label = title->findChild<QLabel *>("sessionTitle");
        // fromRgba reads alpha first: 0x61000000 is black at 97 of 255, about 38 percent, while
        // 0xFFE0E0E0 is an opaque light grey.
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  description ? QColor::fromRgba(0x61000000) : QColor::fromRgba(0xFFE0E0E0));
        EXPECT_EQ(label->font().pixelSize(), 20);
        QTest::mouseClick(title->button(), Qt::LeftButton);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].name, "showForm");
        EXPECT_EQ(got[0].context.data(), title);
        EXPECT_TRUE(got[0].row.isEmpty());
        EXPECT_EQ(got[0].position, 0);
    }
}

TEST(SessionTitles, PlainTitleAndActionRow)
{
    HostWindow host;
    auto *plain = host.place(new SessionTitle("Lista de cercas geográficas"));
    EXPECT_EQ(plain->findChild<QLabel *>("sessionTitle")->text(), "Lista de cercas geográficas");
    EXPECT_EQ(plain->layout()->contentsMargins(), QMargins(15, 10, 15, 10));
    auto *action = new QPushButton("Exportar");
    auto *withActions = host.place(new SessionTitleWithActionButtons({action}, "Eventos"));
    // The actions stand at the right end.
    EXPECT_EQ(action->mapTo(withActions, QPoint(action->width(), 0)).x(), withActions->width());
}

TEST(CardsPageView, HeightFollowsColumnsAndRows)
{
    struct Case
    {
        double width;
        int count;
        int height;
    };
    // The heights fit six columns with rows of 130 from a width of 820 up, and three columns with
    // rows of 160 below it. Seven cards thus take 2 rows (260) at 820 but 3 rows (480) at 819, and
    // no cards give height 0.
    for (const Case c : {Case{820, 7, 260}, Case{1280, 6, 130}, Case{819, 7, 480}, Case{400, 3, 160}, Case{1280, 0, 0}}) {
        CardsPageView view(c.width, cards(c.count));
        EXPECT_EQ(view.height(), c.height) << c.width << " " << c.count;
    }
}

TEST(CardsPageView, CellShowsTheDisplayHalfOfJoinedValues)
{
    // A value with ";" shows its second part, even when a third follows; one without it shows
    // whole, and a number shows as its text.
    const QList<std::pair<qv::Value, QString>> cases = {
        {qv::Value("1699999999000;14/11/2023"), "14/11/2023"},
        {qv::Value("a;meio;c"), "meio"},
        {qv::Value("inteiro"), "inteiro"},
        {qv::Value(42), "42"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(CardsPageView::cellText(value), text);

    HostWindow host;
    qv::RecordMap m{{"Último registro", qv::Value("1699999999000;14/11/2023")}, {"Horímetro", qv::Value(1234)}};
    auto *view = host.place(new CardsPageView(1280, m));
    QApplication::processEvents();
    QStringList labels, values;
    for (QWidget *card : view->findChildren<QWidget *>("infoCard")) {
        // Two cards still get the width of a sixth of the view, less 8 for spacing: cells don't
        // stretch to fill a row. The tolerance of 1 covers rounding to whole pixels.
        EXPECT_NEAR(card->width(), view->width() / 6 - 8, 1);
        labels << card->findChild<QWidget *>("cardLabel")->accessibleName();
        values << card->findChild<QWidget *>("cardValue")->accessibleName();
    }
    // The cards come in the order in which the map was written, not sorted by label.
    EXPECT_EQ(labels, (QStringList{"Último registro", "Horímetro"}));
    EXPECT_EQ(values, (QStringList{"14/11/2023", "1234"}));
}

// Card texts stay inside their card: a name wraps onto its second line instead of being cut, a text
// too long even for two lines ends in "…" and shows whole on hover, a heading keeps the start of
// each of its lines.
TEST(CardsPageView, TextsWrapOrEndInAnEllipsisWithTheWholeTextOnHover)
{
    const QString longName = QStringLiteral("Escavadeira hidraulica de esteiras com braço longo e martelo");
    HostWindow host(1280, 720);
    auto *view = host.place(new CardsPageView(1280, qv::RecordMap{{"Tipo de\nequip.", "Escavadeira hidraulica"},
                                                                  {"Modelo", longName},
                                                                  {"Identificação do equipamento na frota", "CB-01"}}));
    view->setFixedWidth(656 - 20); // a day's details dialog at 1280 x 720
    QApplication::processEvents();
    struct Shown
    {
        QStringList lines;
        QString tip;
    };
    // Keyed by the accessible name, which holds the whole text even when the drawn one is cut, so
    // the checks don't depend on the order of the cards.
    QMap<QString, Shown> values, labels;
    for (QWidget *card : view->findChildren<QWidget *>("infoCard")) {
        QWidget *label = card->findChild<QWidget *>("cardLabel");
        QWidget *value = card->findChild<QWidget *>("cardValue");
        values.insert(value->accessibleName(), {value->property("shownLines").toStringList(), value->toolTip()});
        labels.insert(label->accessibleName(), {label->property("shownLines").toStringList(), label->toolTip()});
    }
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values["Escavadeira hidraulica"].lines, (QStringList{"Escavadeira", "hidraulica"}));
    // A text that fits, here on two lines, gets no tooltip; the tooltip is there just to give back
    // what was cut.
    EXPECT_EQ(values["Escavadeira hidraulica"].tip, "");
    const Shown &cut = values[longName];
    ASSERT_EQ(cut.lines.size(), 2);
    EXPECT_TRUE(cut.lines.first().startsWith("Escavadeira"));
    EXPECT_TRUE(cut.lines.last().endsWith(QStringLiteral("…")));
    EXPECT_EQ(cut.tip, longName);
    // A heading breaks where its own newline stands. The long heading below has none, so it stays
    // on one line and is cut there.
    EXPECT_EQ(labels["Tipo de\nequip."].lines, (QStringList{"Tipo de", "equip."}));
    const Shown &heading = labels["Identificação do equipamento na frota"];
    ASSERT_EQ(heading.lines.size(), 1);
    EXPECT_TRUE(heading.lines.first().startsWith("Identifica"));
    EXPECT_TRUE(heading.lines.first().endsWith(QStringLiteral("…")));
    EXPECT_EQ(heading.tip, "Identificação do equipamento na frota");
}

TEST(CarrosselCard, ArrowsStopAtTheEnds)
{
    HostWindow host;
    QList<int> changes;
    auto *c = host.place(new CarrosselCard(true, pages(3)));
    QObject::connect(c, &CarrosselCard::pageChanged, c, [&](int i) { changes << i; });
    QApplication::processEvents();
    EXPECT_EQ(c->height(), 350);
    EXPECT_EQ(c->currentIndex(), 0);
    // Already on the first page, so the click must not even start a slide; that is why isAnimating
    // is read at once, without waiting.
    QTest::mouseClick(c->previousButton(), Qt::LeftButton);
    EXPECT_FALSE(c->isAnimating());
    EXPECT_EQ(c->currentIndex(), 0);

    QTest::mouseClick(c->nextButton(), Qt::LeftButton);
    // Each slide is left to finish before the next click, so that the click starts from a page at
    // rest.
    ASSERT_TRUE(settles(c));
    QTest::mouseClick(c->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(settles(c));
    EXPECT_EQ(c->currentIndex(), 2);
    QTest::mouseClick(c->nextButton(), Qt::LeftButton);
    EXPECT_FALSE(c->isAnimating());
    EXPECT_EQ(c->currentIndex(), 2);
    // Two entries for four clicks: the ones at either end moved nothing and so emitted no
    // pageChanged.
    EXPECT_EQ(changes, (QList<int>{1, 2}));
    // The page on view is at full size, its neighbours at 0.9 of it.
    EXPECT_NEAR(double(c->pageCard(1)->width()) / c->pageCard(2)->width(), 0.9, 0.01);
    EXPECT_GT(c->pageCard(2)->geometry().left(), 0);
}

TEST(CarrosselCard, NarrowHasNoArrowsAndSwipes)
{
    HostWindow host(600, 700);
    auto *c = host.place(new CarrosselCard(false, pages(2)));
    QApplication::processEvents();
    EXPECT_EQ(c->previousButton(), nullptr);
    EXPECT_EQ(c->nextButton(), nullptr);
    // Swipe left across the first page.
    QWidget *page = c->findChild<QWidget *>("page0");
    // Taken in the page's own coordinates. Six moves of 40 reach 240 pixels to the left, the same
    // point at which the button is released.
    const QPoint start = page->rect().center();
    QTest::mousePress(page, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(page, start - QPoint(i * 40, 0));
    QTest::mouseRelease(page, Qt::LeftButton, {}, start - QPoint(240, 0));
    ASSERT_TRUE(settles(c));
    EXPECT_EQ(c->currentIndex(), 1);
    // Past the last page it springs back.
    page = c->findChild<QWidget *>("page1");
    // The same drag of 240 pixels, now from the last of the two pages. The slide back is an
    // animation as well, so it has to settle before the index is read.
    QTest::mousePress(page, Qt::LeftButton, {}, page->rect().center());
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(page, page->rect().center() - QPoint(i * 40, 0));
    QTest::mouseRelease(page, Qt::LeftButton, {}, page->rect().center() - QPoint(240, 0));
    ASSERT_TRUE(settles(c));
    EXPECT_EQ(c->currentIndex(), 1);
}

TEST(CarrosselCard, OnePageHasNoEffectiveArrows)
{
    HostWindow host;
    auto *c = host.place(new CarrosselCard(true, pages(1)));
    // Index 0 is the first and the last page at once, so both arrows meet the rule for the ends.
    // The buttons do exist here, unlike in the narrow carousel.
    QTest::mouseClick(c->nextButton(), Qt::LeftButton);
    QTest::mouseClick(c->previousButton(), Qt::LeftButton);
    EXPECT_FALSE(c->isAnimating());
    EXPECT_EQ(c->currentIndex(), 0);
}

TEST(SvgIconLoader, DrawingFallbackAndKeptIcon)
{
    HostWindow host;
    const QColor tint = QColor::fromRgba(0xFF010B40);
    auto *icon = host.place(new SvgIconLoader("assets/images/equip_icon", "retroescavadeira", 40, tint));
    EXPECT_EQ(icon->sizeHint(), QSize(40, 40));
    ASSERT_TRUE(qvtest::waitUntil([&] { return icon->shown() != SvgIconLoader::Shown::Nothing; }));
    EXPECT_EQ(icon->shown(), SvgIconLoader::Shown::Svg);
    // Everything drawn is in the tint.
    // Drawn without the window's background, so that only the icon is opaque.
    QImage img(icon->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels that the icon doesn't touch must stay at alpha 0, or the count below would take them
    // for drawing.
    img.fill(Qt::transparent);
    icon->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Just fully opaque pixels are compared, since the smoothed edges are partly transparent. The
    // count keeps an empty picture from passing the loop unnoticed.
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).alpha() == 255) {
                ++inked;
                EXPECT_TRUE(viewtest::nearColor(img.pixelColor(x, y), tint, 2));
            }
    EXPECT_GT(inked, 40);

    // A type without a drawing keeps the icon already shown.
    QSignalSpy settled(icon, &SvgIconLoader::loadSettled);
    icon->reconfigure("assets/images/equip_icon", "nave_espacial", 40, tint);
    ASSERT_TRUE(settled.wait(3000));
    EXPECT_EQ(icon->shown(), SvgIconLoader::Shown::Svg);
    EXPECT_EQ(icon->shownSlug(), "retroescavadeira");

    // The same unknown type as above, but with no earlier icon to keep, ends in the fallback.
    auto *missing = host.place(new SvgIconLoader("assets/images/equip_icon", "nave_espacial", 40, tint));
    ASSERT_TRUE(qvtest::waitUntil([&] { return missing->shown() != SvgIconLoader::Shown::Nothing; }));
    EXPECT_EQ(missing->shown(), SvgIconLoader::Shown::Fallback);
}

TEST(SvgIconLoader, OnlyATypeChangeReadsAgain)
{
    HostWindow host;
    // The result of a load arrives through the event loop, so the spy sees it when made first.
    auto *icon = new SvgIconLoader("assets/images/equip_icon", "trator_agricola", 40, Qt::black);
    QSignalSpy settled(icon, &SvgIconLoader::loadSettled);
    host.place(icon);
    // wait() counts just the signals that come after it is called, so a load that settled earlier
    // is looked for in the spy's list first.
    ASSERT_TRUE(!settled.isEmpty() || settled.wait(3000));
    icon->reconfigure("assets/images/equip_icon", "trator_agricola", 40, Qt::red);
    // A new colour alone must not start a load. Proving that something doesn't happen costs the
    // full 200 ms on each run.
    EXPECT_FALSE(settled.wait(200));
    icon->reconfigure("assets/images/equip_icon", "escavadeira_hidraulica", 40, Qt::red);
    EXPECT_TRUE(settled.wait(3000));
    EXPECT_EQ(icon->shownSlug(), "escavadeira_hidraulica");
}

TEST(EquipmentIcons, EveryTypeOfTheSynonymListHasADrawing)
{
    QFile f(AppHost::assetPath("typeEquiData/typeEqui.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto types = qv::fromJson(f.readAll());
    ASSERT_TRUE(types && types->isMap());
    // An empty list would let the loop below pass without checking a single drawing.
    ASSERT_FALSE(types->toMap().isEmpty());
    static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9_\\-]"));
    for (const QString &key : types->toMap().keys()) {
        // Lower case first, then each character outside the set becomes one "_": "Rolo Liso" gives
        // "rolo_liso", and an accented letter is replaced too. Asset files have to be named by
        // this rule.
        const QString slug = key.toLower().replace(outside, QStringLiteral("_"));
        SvgImageView view(QStringLiteral("assets/images/equip_icon/") + slug + QStringLiteral(".svg"), QSize(40, 40));
        EXPECT_TRUE(view.isValid()) << slug.toStdString();
    }
}
