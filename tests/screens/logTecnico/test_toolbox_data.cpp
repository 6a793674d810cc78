/*
 * Checks how the toolbox catalogue is built, from plain helper functions up to the asynchronous
 * load. The NumberedItems, GlobalListTools and ToolBox tests call static functions of ToolboxData
 * on values made in the test and touch no store. The Catalogue fixture signs an account in to the
 * shared test store, writes registries under one customer and awaits getToolBox(), so its tests
 * see the fixed groups joined by the group built from those registries. Store and preferences
 * outlive a single test, so SetUp has to reset them before a test seeds its own nodes.
 */
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/element_config.h"

#include "functions/test_read_win_store.h"

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// One id for the account, the "bid" preference and the seeded paths, so that all three point at
// the same customer.
const QString kCustomer = QStringLiteral("cli-toolbox");

// Keeps the map's own order, so comparing the result checks the order of the items as well as
// their names.
QStringList keysOf(const RecordMap &map)
{
    return map.keys();
}

// Blank values stay in the result as "", which lets a test tell an empty item from a dropped one.
QStringList textsOf(const RecordMap &map)
{
    QStringList texts;
    for (const auto &entry : map)
        texts << entry.value.toString();
    return texts;
}

// A tool carries its numbered items inside its config, as a nested record under "list".
RecordMap listOf(const ToolRecord &tool)
{
    return tool.config.value("list").toMap();
}

TEST(NumberedItems, ARecordWithoutControlOrNameUsesNoNumber)
{
    // u2 has neither field and u4 is no record, so both are passed over without using a number. u3
    // has both fields and its control wins over its name, which makes "C-3" the second item.
    const RecordMap users{{"u1", RecordMap{{"name", "Ana"}}},
                          {"u2", RecordMap{{"email", "x@y"}}},
                          {"u3", RecordMap{{"control", "C-3"}, {"name", "Caio"}}},
                          {"u4", "not a record"}};
    const auto items = ToolboxData::numberedItems("Usuário", users);
    // Has to be an ASSERT: the next lines dereference the result, which may hold nothing.
    ASSERT_TRUE(items);
    EXPECT_EQ(keysOf(*items), (QStringList{"Usuário 1", "Usuário 2"}));
    EXPECT_EQ(textsOf(*items), (QStringList{"Ana", "C-3"}));
}

TEST(NumberedItems, SectorNumbersFollowTheArrayPositions)
{
    // In a list the number comes from the position, not from a running count. The empty entry at
    // index 1 yields no item but leaves a gap, so index 2 becomes "Setor do Usuário 3".
    const ValueList sectors{RecordMap{{"name", "Oficina"}}, Value(), RecordMap{{"name", " Campo "}}};
    const auto items = ToolboxData::numberedItems("Setor do Usuário", sectors);
    ASSERT_TRUE(items);
    EXPECT_EQ(keysOf(*items), (QStringList{"Setor do Usuário 1", "Setor do Usuário 3"}));
    EXPECT_EQ(textsOf(*items), (QStringList{"Oficina", " Campo "})) << "items are not trimmed";
}

TEST(NumberedItems, AControlThatIsNotATextFailsTheRead)
{
    QString error;
    // A control of the wrong type fails the whole read and fills the error text, whereas a missing
    // control only drops its own record.
    EXPECT_FALSE(ToolboxData::numberedItems("Equipamento", RecordMap{{"e1", RecordMap{{"control", 12}}}}, &error));
    EXPECT_FALSE(error.isEmpty());
    // A value that is neither record nor list counts as a successful read with no items, not as a
    // failure.
    EXPECT_TRUE(ToolboxData::numberedItems("Equipamento", Value("plain"))->isEmpty());
}

TEST(GlobalListTools, NumberedFromFiveSkippingInactiveAndListless)
{
    // Only "a" and "d" are both active and supplied with a list. The others use up no number, so
    // "a" gets 5 and "d" gets 6.
    const RecordMap lists{
        {"a", RecordMap{{"active", true}, {"name", "Turnos"}, {"list", "Manhã; ;Noite"}}},
        {"b", RecordMap{{"active", false}, {"name", "Antiga"}, {"list", "x;"}}},
        {"c", RecordMap{{"active", true}, {"name", "Sem lista"}}},
        {"d", RecordMap{{"active", true}, {"list", "Sim;;Não;"}}},
    };
    const QMap<int, ToolRecord> tools = ToolboxData::globalListTools(lists);
    EXPECT_EQ(tools.keys(), (QList<int>{5, 6}));
    EXPECT_EQ(tools[5].label, "Turnos");
    // The middle part of "Manhã; ;Noite" is a single space: it is trimmed to "" yet keeps its
    // place as "Valor 2". The last part counts even without a closing semicolon.
    EXPECT_EQ(keysOf(listOf(tools[5])), (QStringList{"Valor 1", "Valor 2", "Valor 3"}));
    EXPECT_EQ(textsOf(listOf(tools[5])), (QStringList{"Manhã", "", "Noite"}));
    // The default name goes into both the label and the config when the record has none.
    EXPECT_EQ(tools[6].label, "Lista Sem Nome");
    EXPECT_EQ(tools[6].config.value("name").toString(), "Lista Sem Nome");
    // Nothing at all stands between the two semicolons of "Sim;;Não;" or after the last one, so
    // those parts are dropped, unlike the lone space above.
    EXPECT_EQ(textsOf(listOf(tools[6])), (QStringList{"Sim", "Não"}));
    EXPECT_EQ(tools[6].config.value("type").toString(), "globalDynamicList");
    EXPECT_EQ(tools[6].icon, ToolSymbol::globalList);
    EXPECT_EQ(tools[6].size, QSizeF(93, 36));
}

TEST(ToolBox, TheFixedGroupsHoldTheirToolsWithDefaultSettings)
{
    const ToolCatalogue &box = ToolboxData::toolBox();
    QList<int> numbers;
    for (const auto &g : box.groups())
        numbers << g.first;
    // Number 2 is left free here; getToolBox() fills it with the group built from the store.
    EXPECT_EQ(numbers, (QList<int>{0, 1, 3}));
    EXPECT_EQ(box.group(0)->name, "Preenchimento livre");
    EXPECT_EQ(box.group(1)->name, "Pré-definido");
    EXPECT_EQ(box.group(3)->name, "Layout");
    EXPECT_EQ(box.group(0)->tools.size(), 8);
    EXPECT_EQ(box.group(1)->tools.size(), 9);
    EXPECT_EQ(box.group(3)->tools.size(), 6);

    const ToolRecord &table = box.group(0)->tools[6];
    EXPECT_EQ(table.label, "Tabela");
    EXPECT_EQ(table.size, QSizeF(300, 100));
    EXPECT_EQ(table.minSize, table.size);
    // A column key packs three parts: "1;Coluna 2;date" is position 1, heading "Coluna 2" and type
    // date.
    EXPECT_EQ(keysOf(listOf(table)), (QStringList{"0;Coluna 1;text", "1;Coluna 2;date", "2;Coluna 3;list"}));
    // Parsing the default map proves that ElementConfig accepts it. The config name differs from
    // the palette label "Tabela".
    const ElementConfigPtr config = ElementConfig::fromMap(table.config);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "Tabela de Dados");
    EXPECT_EQ(config->type, "table");
    EXPECT_FALSE(config->value.has_value());

    const ToolRecord &image = box.group(3)->tools[3];
    EXPECT_EQ(image.config.value("name").toString(), "");
    // The image starts with an empty text as its value, while the table above has no value at all.
    EXPECT_EQ(image.config.value("value"), Value(""));
    EXPECT_EQ(box.group(1)->tools[8].config.value("type").toString(), "signatureMedia");
    EXPECT_EQ(box.group(1)->tools[2].size, QSizeF(36, 36));
    EXPECT_EQ(box.group(0)->tools[3].config.value("img"), Value(false));
}

// Fixture for tests that load the catalogue from the store. The account is created once for the
// suite, while the customer's data is written anew before each test.
class Catalogue : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto &s = readtest::store();
        s_email = s.addAccount(QStringLiteral("uid-toolbox"), readtest::account(kCustomer, 0, QStringLiteral("0")));
    }

    void SetUp() override
    {
        // The customer node is emptied before the seeds are written. Otherwise a globalList left
        // by an earlier test would add tools to the tests that expect only the fixed five.
        readtest::store().signIn(s_email);
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        readtest::store().set(QStringLiteral("customer/") + kCustomer, Value());
        seed("user", RecordMap{{"u1", RecordMap{{"name", "Ana"}}}, {"u2", RecordMap{{"name", "Bruno"}}}});
        // The hole at index 1 and the inactive third entry are there to show that sectors keep
        // their positions.
        seed("mailgroup", ValueList{RecordMap{{"name", "Oficina"}, {"active", true}}, Value(),
                                    RecordMap{{"name", "Campo"}, {"active", false}}});
        seed("equipament", RecordMap{{"zeta", RecordMap{{"control", "ZT-9"}, {"active", true}}},
                                     {"Alfa", RecordMap{{"control", "AL-1"}, {"active", true}}},
                                     {"beta", RecordMap{{"control", "BT-2"}, {"active", false}}}});
        seed("family", RecordMap{{"f1", RecordMap{{"name", "Escavadeira"}, {"active", true}}}});
        seed("fence", RecordMap{{"c1", RecordMap{{"name", "Pátio"}, {"active", true}}},
                                {"c2", RecordMap{{"name", "Antiga"}, {"active", false}}}});
    }

    // Writes below the customer node, so it must run after SetUp has emptied that node.
    void seed(const QString &rest, const Value &value)
    {
        readtest::store().set(QStringLiteral("customer/") + kCustomer + QStringLiteral("/") + rest, value);
    }

    // Static because googletest makes a new fixture object per test, while the account is added
    // only once.
    static QString s_email;
};

QString Catalogue::s_email;

TEST_F(Catalogue, GlobalFieldsComeLastBuiltFromTheRegistries)
{
    seed("globalList", RecordMap{{"g1", RecordMap{{"active", true}, {"name", "Turnos"}, {"list", "Manhã;Tarde;"}}}});
    const ToolCatalogue catalogue = qvtest::await(ToolboxData().getToolBox());
    QList<int> numbers;
    for (const auto &g : catalogue.groups())
        numbers << g.first;
    // Groups come in the order they were added, not by number, so group 2 stands after group 3.
    EXPECT_EQ(numbers, (QList<int>{0, 1, 3, 2}));
    const ToolGroup *global = catalogue.group(2);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->name, "Campos Globais");
    EXPECT_EQ(global->tools.keys(), (QList<int>{0, 1, 2, 3, 4, 5}));
    QStringList labels;
    for (const ToolRecord &tool : global->tools)
        labels << tool.label;
    EXPECT_EQ(labels, (QStringList{"Usuário", "Setor do Usuário", "Equipamento", "Tipo de Equipamento",
                                   "Cerca Geográfica", "Turnos"}));
    EXPECT_EQ(textsOf(listOf(global->tools[0])), (QStringList{"Ana", "Bruno"}));
    // The inactive sector "Campo" is still listed, while inactive equipment and fences are left
    // out below.
    EXPECT_EQ(keysOf(listOf(global->tools[1])), (QStringList{"Setor do Usuário 1", "Setor do Usuário 3"}));
    EXPECT_EQ(textsOf(listOf(global->tools[2])), (QStringList{"AL-1", "ZT-9"})) << "active, in key order ignoring case";
    EXPECT_EQ(textsOf(listOf(global->tools[3])), (QStringList{"Escavadeira"}));
    EXPECT_EQ(textsOf(listOf(global->tools[4])), (QStringList{"Pátio"}));
    // The five fixed tools and the customer's own lists differ in type: this one is
    // "globalFixedList", the latter "globalDynamicList".
    EXPECT_EQ(global->tools[4].config.value("type").toString(), "globalFixedList");
    EXPECT_EQ(global->tools[4].icon, char32_t(0xF1DB));
    EXPECT_EQ(textsOf(listOf(global->tools[5])), (QStringList{"Manhã", "Tarde"}));
}

TEST_F(Catalogue, WithoutGlobalListsTheGroupHoldsTheFiveFixedTools)
{
    const ToolCatalogue catalogue = qvtest::await(ToolboxData().getToolBox());
    ASSERT_NE(catalogue.group(2), nullptr);
    EXPECT_EQ(catalogue.group(2)->tools.keys(), (QList<int>{0, 1, 2, 3, 4}));
}

TEST_F(Catalogue, AFailedReadLeavesItsToolWithAnEmptyList)
{
    // Replaces the whole equipment node from SetUp with one record whose numeric control makes the
    // read fail.
    seed("equipament", RecordMap{{"e1", RecordMap{{"control", 12}, {"active", true}}}});
    // Has to exist before the load starts, or the error line would not be captured.
    qvtest::ConsoleCapture console;
    const ToolCatalogue catalogue = qvtest::await(ToolboxData().getToolBox());
    const ToolRecord &equipment = catalogue.group(2)->tools[2];
    EXPECT_EQ(equipment.label, "Equipamento");
    EXPECT_TRUE(listOf(equipment).isEmpty());
    EXPECT_EQ(equipment.size, QSizeF(93, 36));
    bool printed = false;
    // Only the prefix is compared, since the error detail follows it and other lines may be
    // printed too.
    for (const QString &line : console.lines())
        printed = printed || line.startsWith("Erro em createToolWithDynamicList: ");
    EXPECT_TRUE(printed) << console.lines().join('\n').toStdString();
    // One failed registry leaves the others filled.
    EXPECT_EQ(textsOf(listOf(catalogue.group(2)->tools[0])), (QStringList{"Ana", "Bruno"}));
}

TEST_F(Catalogue, AFailedGlobalListReadGivesNoListTools)
{
    // A plain text where records are expected makes the read of the lists fail; the five fixed
    // tools remain.
    seed("globalList", "broken");
    qvtest::ConsoleCapture console;
    const ToolCatalogue catalogue = qvtest::await(ToolboxData().getToolBox());
    EXPECT_EQ(catalogue.group(2)->tools.size(), 5);
    bool printed = false;
    for (const QString &line : console.lines())
        printed = printed || line.startsWith("Erro ao criar ferramentas de listas globais: ");
    EXPECT_TRUE(printed);
}

} // namespace
