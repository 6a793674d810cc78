/*
 * Drives a real ToolboxToolBar against the test store and checks what it shows, how its groups
 * open and close, and what a tool hands over when dragged. Tests get their bar from open(), which
 * waits out the asynchronous load, and then look up tiles and tool items through the widget tree.
 * After a click they wait first for the expansion flags and then for the event loop to go idle,
 * because the widgets are read only once both have settled.
 */
#include "screens/logTecnico/components/toolbox_toolbar.h"

#include "components/controlled_expansion_tile.h"
#include "functions/test_read_win_store.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kCustomer = QStringLiteral("cli-palette");

class Palette : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto &s = readtest::store();
        s_email = s.addAccount(QStringLiteral("uid-palette"), readtest::account(kCustomer, 0, QStringLiteral("0")));
    }

    // Emptying the customer node first removes lists stored by another test. Only a fence is
    // seeded, so the other global tools must appear without any data behind them.
    void SetUp() override
    {
        readtest::store().signIn(s_email);
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        readtest::store().set(QStringLiteral("customer/") + kCustomer, Value());
        readtest::store().set(QStringLiteral("customer/") + kCustomer + QStringLiteral("/fence"),
                              RecordMap{{"c1", RecordMap{{"name", "Pátio"}, {"active", true}}}});
    }

    // Returns a bar that has finished loading. The loading state is checked right after show(),
    // before waitUntil gives the load a chance to end. EXPECT is used throughout because ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<ToolboxToolBar> open()
    {
        auto bar = std::make_unique<ToolboxToolBar>(700);
        bar->resize(200, 700);
        bar->show();
        EXPECT_TRUE(bar->isLoading());
        EXPECT_NE(bar->findChild<QWidget *>("toolboxLoading"), nullptr);
        EXPECT_TRUE(qvtest::waitUntil([&] { return !bar->isLoading(); }));
        qvtest::waitIdle();
        return bar;
    }

    static QStringList tileTitles(const QWidget *bar)
    {
        QStringList out;
        for (const auto *tile : bar->findChildren<ControlledExpansionTile *>())
            out << tile->findChild<QLabel *>("tileTitle")->text();
        return out;
    }

    // Matches the exact title and gives null when no tile has it; callers use the result directly,
    // so they must pass a title that is shown.
    static ControlledExpansionTile *tile(const QWidget *bar, const QString &title)
    {
        for (auto *t : bar->findChildren<ControlledExpansionTile *>()) {
            if (t->findChild<QLabel *>("tileTitle")->text() == title)
                return t;
        }
        return nullptr;
    }

    // Lists the tools of the open group only, as closed groups have no items in the widget tree.
    static QStringList toolLabels(const QWidget *bar)
    {
        QStringList out;
        for (const auto *item : bar->findChildren<DraggableToolItem *>())
            out << item->findChild<QLabel *>("toolLabel")->text();
        return out;
    }

    static QString s_email;
};

QString Palette::s_email;

TEST_F(Palette, ShowsTheFourGroupsWithTheFirstOpen)
{
    auto bar = open();
    EXPECT_EQ(bar->width(), 200);
    // Tiles follow the group numbers, so "Campos Globais" (2) stands before "Layout" (3) although
    // the catalogue adds it last. The flags below use the same order.
    EXPECT_EQ(tileTitles(bar.get()), (QStringList{"Preenchimento livre", "Pré-definido", "Campos Globais", "Layout"}));
    EXPECT_EQ(bar->expansionFlags(), (QList<bool>{true, false, false, false}));
    EXPECT_EQ(toolLabels(bar.get()), (QStringList{"Texto Curto", "Texto Longo", "Numérico", "Checagem",
                                                  "Botão de Opção", "Lista de opções", "Tabela", "Galeria de Fotos"}));
}

TEST_F(Palette, OneGroupOpenAtATime)
{
    auto bar = open();
    QTest::mouseClick(tile(bar.get(), "Layout")->header(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->expansionFlags() == QList<bool>{false, false, false, true}; }));
    // findChildren also returns hidden widgets, so the exact label list below holds only once the
    // items of the closed group are gone.
    qvtest::waitIdle();
    EXPECT_TRUE(tile(bar.get(), "Layout")->isExpanded());
    EXPECT_FALSE(tile(bar.get(), "Preenchimento livre")->isExpanded());
    EXPECT_EQ(toolLabels(bar.get()), (QStringList{"Título", "Subtítulo", "Parágrafo", "Imagem", "Linha Horizontal",
                                                  "Linha Vertical"}));
    // A second click on the open group closes it and opens no other, which leaves all four flags
    // false.
    QTest::mouseClick(tile(bar.get(), "Layout")->header(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->expansionFlags() == QList<bool>(4, false); }));
    qvtest::waitIdle();
    EXPECT_TRUE(toolLabels(bar.get()).isEmpty());
}

TEST_F(Palette, TheGlobalFieldsReadTheFenceNode)
{
    auto bar = open();
    QTest::mouseClick(tile(bar.get(), "Campos Globais")->header(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->expansionFlags() == QList<bool>{false, false, true, false}; }));
    qvtest::waitIdle();
    EXPECT_EQ(toolLabels(bar.get()), (QStringList{"Usuário", "Setor do Usuário", "Equipamento", "Tipo de Equipamento",
                                                  "Cerca Geográfica"}));
    // Index 4 is the fifth label checked above; it fits only while this group is the open one.
    const DraggableToolItem *fences = bar->findChildren<DraggableToolItem *>().at(4);
    ASSERT_TRUE(fences->config()->list);
    // The item key is the tool's label plus its number, so the single seeded fence is "Cerca
    // Geográfica 1".
    EXPECT_EQ(fences->config()->list->value("Cerca Geográfica 1").toString(), "Pátio");
}

TEST_F(Palette, ATileCarriesItsToolAndDragImage)
{
    auto bar = open();
    // The first group is open after loading, so index 3 is its fourth tool, "Checagem".
    const DraggableToolItem *checks = bar->findChildren<DraggableToolItem *>().at(3);
    // The test owns the returned drag data and must free it, hence the unique_ptr.
    std::unique_ptr<ToolDragData> data(checks->dragData());
    EXPECT_EQ(data->label, "Checagem");
    EXPECT_EQ(data->icon, char32_t(0xE834));
    EXPECT_EQ(data->size, QSizeF(85, 60));
    EXPECT_EQ(data->minSize, QSizeF(85, 60));
    EXPECT_EQ(data->config->type, "checkbox");
    EXPECT_EQ(data->config, checks->config()) << "shared until the groups are drawn again";
    EXPECT_TRUE(data->hasFormat(ToolDragData::mimeType));
    // The drag image is one and a half times the tool's size: 85 by 60 becomes 128 by 90, with
    // 127.5 rounded up.
    EXPECT_EQ(checks->dragImage().size(), QSize(qRound(85 * 1.5), qRound(60 * 1.5)));
}

TEST_F(Palette, EveryPaletteLoadsAgain)
{
    auto first = open();
    // Written while the first bar is still alive. That bar keeps the five tools it loaded, and the
    // second reads the store afresh and gets "Turnos" as a sixth.
    readtest::store().set(QStringLiteral("customer/") + kCustomer + QStringLiteral("/globalList"),
                          RecordMap{{"g", RecordMap{{"active", true}, {"name", "Turnos"}, {"list", "A;B;"}}}});
    auto second = open();
    EXPECT_EQ(first->catalogue().group(2)->tools.size(), 5);
    EXPECT_EQ(second->catalogue().group(2)->tools.size(), 6);
    EXPECT_EQ(second->expansionFlags(), (QList<bool>{true, false, false, false}));
}

} // namespace
