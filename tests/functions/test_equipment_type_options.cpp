/*
 * Checks how stored equipment types are filtered, sorted by name and turned into ids, names,
 * joined texts and component lists. Most tests hand records made by type() straight to
 * sortMapByName() or buildEquipmentTypeOptions(). The last one seeds a store, signs a user in and
 * lets settingAdmTypeEquiNormalize() read the types itself.
 */
#include "functions/settingFunctions/fun_setting_adm_equi.h"

#include "test_read_win_store.h"

using qv::RecordMap;
using qv::Value;

namespace {

// The active flag is a Value so that a test can pass text in place of a boolean. A null list
// leaves the field out of the record.
RecordMap type(const Value &active, const Value &name, const Value &list = Value())
{
    RecordMap r{{QStringLiteral("active"), active}, {QStringLiteral("name"), name}};
    if (!list.isNull())
        r.insert(QStringLiteral("list"), list);
    return r;
}

struct SortCase
{
    const char *title;
    RecordMap records;
    QStringList expectedKeys;
};

class SortByName : public ::testing::TestWithParam<SortCase>
{
};

TEST_P(SortByName, OrdersByLowerCasedNameByCharacterCode)
{
    EXPECT_EQ(sortMapByName(GetParam().records).keys(), GetParam().expectedKeys);
}

// Lower-cased, "Ávila" begins with á (code 225), which comes after z (122). The number 30 is
// compared as text, and "3" precedes "4". "Rolo" and "rolo" become equal, so k2 stays ahead of k1
// only if the sort is stable.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortByName,
    ::testing::Values(
        SortCase{"lowerCasedComparison",
                 RecordMap{{"e", type(true, "Escavadeira")}, {"b", type(true, "bulldozer")}, {"c", type(true, "carregadeira")}},
                 {"b", "c", "e"}},
        SortCase{"accentAfterZ", RecordMap{{"a", type(true, "Ávila")}, {"z", type(true, "Zeta")}}, {"z", "a"}},
        SortCase{"missingNameFirst", RecordMap{{"x", type(true, "Trator")}, {"y", RecordMap{{"active", true}}}}, {"y", "x"}},
        SortCase{"numberNameByItsText", RecordMap{{"n", type(true, 30)}, {"m", type(true, "4x4")}}, {"n", "m"}},
        SortCase{"equalNamesKeepReadOrder",
                 RecordMap{{"k2", type(true, "Rolo")}, {"k1", type(true, "rolo")}, {"k0", type(true, "Amarelo")}},
                 {"k0", "k2", "k1"}}),
    [](const auto &info) { return std::string(info.param.title); });

// Type e3 is left out because its flag is the text "true" and not a boolean. Lower-casing puts
// "caminhão" first; by raw codes, E (69) would precede c (99).
TEST(EquipmentTypeOptions, FourItemsOfTheActiveTypesInNameOrder)
{
    const RecordMap read{
        {"b1", type(true, "Retroescavadeira", "Motor;Caçamba;")},
        {"c7", type(true, "Escavadeira")},
        {"d0", type(false, "Antiga", "Motor;")},
        {"e3", type("true", "Texto ativo", "Motor;")},
        {"f2", type(true, "caminhão", "Motor;Baú;")},
    };
    const EquipmentTypeOptions options = buildEquipmentTypeOptions(read);
    EXPECT_EQ(options.ids, (QStringList{"f2", "c7", "b1"}));
    EXPECT_EQ(options.names, (QStringList{"caminhão", "Escavadeira", "Retroescavadeira"}));
    EXPECT_EQ(options.joined, (RecordMap{{"f2", "f2;caminhão"}, {"c7", "c7;Escavadeira"}, {"b1", "b1;Retroescavadeira"}}));
    // A type without a component list has the empty text.
    EXPECT_EQ(options.components, (RecordMap{{"f2", "Motor;Baú;"}, {"c7", ""}, {"b1", "Motor;Caçamba;"}}));
}

TEST(EquipmentTypeOptions, NoActiveTypeGivesFourEmptyItems)
{
    EXPECT_EQ(buildEquipmentTypeOptions({}), EquipmentTypeOptions());
    EXPECT_EQ(buildEquipmentTypeOptions(RecordMap{{"a", type(false, "Antiga")}}), EquipmentTypeOptions());
}

TEST(EquipmentTypeOptions, NormalizeReadsTheCustomersActiveTypes)
{
    auto &store = readtest::store();
    store.signIn(store.addAccount(QStringLiteral("uid-types"), readtest::account(QStringLiteral("c9"), 1, QStringLiteral("1"))));
    // The call below takes no customer, so the preference has to name c9, the customer whose types
    // are seeded.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("c9"));
    store.set(QStringLiteral("customer/c9/family"),
              RecordMap{{"t1", type(true, "Trator", "Motor;Cabine;")},
                        {"t2", type(false, "Guindaste", "Lança;")},
                        {"t3", type(true, "Compactador")}});
    const EquipmentTypeOptions options = qvtest::await(settingAdmTypeEquiNormalize());
    EXPECT_EQ(options.ids, (QStringList{"t3", "t1"}));
    EXPECT_EQ(options.components.value(QStringLiteral("t1")), Value("Motor;Cabine;"));
}

} // namespace
