/*
 * Checks page codes and the navigation menus looked up by them. The first tests turn doubles into
 * codes and back, then compare, order and print them. The menu tests build the solution, settings
 * and view menus in memory and ask the lookup functions for entries, filter tables, labels and
 * logo assets by solution key and page code. No window is opened and no test leaves state for
 * another, so they can run in any order.
 */
#include "screens/main_home_navigation.h"

#include <support/test_support.h>

namespace {

struct CodeCase
{
    double code;
    int entry;
    // Holds the first decimal digit and nothing after it: 100.13 gives 1, while 100.01 gives 0.
    int subEntry;
};

class PageCodeDigits : public ::testing::TestWithParam<CodeCase>
{
};

FilterPeriod somePeriod()
{
    return {1000, 2000};
}

} // namespace

TEST_P(PageCodeDigits, ReadTheEntryAndTheFirstDecimalExactly)
{
    const CodeCase c = GetParam();
    const PageCode code = PageCode::fromDouble(c.code);
    EXPECT_EQ(code.entryIndex(), c.entry);
    EXPECT_EQ(code.firstDecimal(), c.subEntry);
    // EXPECT_EQ on doubles allows no tolerance, so the round trip has to return the identical
    // binary value.
    EXPECT_EQ(code.toDouble(), c.code);
}

// Codes whose binary fractions fall just below the decimal (2.3, 0.3, 4.1 ...) must not lose a
// digit the way int((c - i) * 10) does.
INSTANTIATE_TEST_SUITE_P(Codes, PageCodeDigits,
                         ::testing::Values(CodeCase{0, 0, 0}, CodeCase{0.1, 0, 1}, CodeCase{0.3, 0, 3},
                                           CodeCase{2.3, 2, 3}, CodeCase{3.1, 3, 1}, CodeCase{4.1, 4, 1},
                                           CodeCase{1.1, 1, 1}, CodeCase{100.01, 100, 0}, CodeCase{100.13, 100, 1},
                                           CodeCase{1000.2, 1000, 2}, CodeCase{1001, 1001, 0}));

TEST(PageCodes, CompareExactlyAndPrintAsWritten)
{
    // In binary 0.1 + 0.2 is 0.30000000000000004, which differs from the literal 0.3. The two
    // codes are equal only if fromDouble drops that error.
    EXPECT_EQ(PageCode::fromDouble(0.1 + 0.2), 0.3_pc);
    // Both codes have entry 100, so entryIndex() alone can't tell them apart; their first decimals
    // are 1 and 0.
    EXPECT_NE(100.1_pc, 100.01_pc);
    EXPECT_LT(1000.2_pc, kReportEditorPageCode);
    EXPECT_EQ((100.01_pc).toString(), "100.01");
    EXPECT_EQ((100.1_pc).toString(), "100.1");
    EXPECT_EQ((1001_pc).toString(), "1001");
}

TEST(NavigationMenus, AddressPagesAndTheirOwnTables)
{
    const SolutionMenu menu = buildSolutionMenu(somePeriod());
    struct Row
    {
        PageCode code;
        const char *label;
        int filters;
    };
    for (const Row &row : {Row{0_pc, "Monitoramento", 6}, Row{0.1_pc, "Consolidado", 4}, Row{0.2_pc, "Linha do tempo", 2},
                           Row{0.3_pc, "Jornada Operacional", 4}, Row{1_pc, "Preventiva", 5},
                           Row{2_pc, "Equipamentos próximos", 2}, Row{3_pc, "Status do motor", 6},
                           Row{3.1_pc, "Cerca geográfica", 6}, Row{4_pc, "Gestão de horímetro", 3}}) {
        SCOPED_TRACE(row.label);
        const ScreenEntry *entry = addressedEntry(menu, 0, row.code);
        // A missing entry has to end the test here, because the lines below dereference the
        // pointer.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->label, row.label);
        EXPECT_EQ(entry->pageCode, row.code);
        EXPECT_EQ(entry->filter->size(), row.filters);
        EXPECT_EQ(ownFilterTable(menu, 0, row.code).get(), entry->filter.get()) << "the table itself, not a copy";
    }
    // Pages 3 and 3.1 both have six filters, so the size check above would pass even if they
    // shared one table. Comparing the addresses shows that they don't.
    EXPECT_NE(addressedFilterTable(menu, 0, 3_pc).get(), addressedFilterTable(menu, 0, 3.1_pc).get());

    // "Log Técnico": its codes read as its entry 1, and neither is a page with a table of its own.
    EXPECT_EQ(addressedEntry(menu, 1, 1_pc)->label, "Envio de relatórios");
    EXPECT_EQ(ownFilterTable(menu, 1, 0_pc), nullptr);
    EXPECT_EQ(ownFilterTable(menu, 1, 1_pc), nullptr);
    // A page without filters still has a table, an empty one; nullptr is the answer for a code
    // that has no table of its own.
    EXPECT_TRUE(ownFilterTable(menu, 1, 1.1_pc)->isEmpty());
    // Lookups that miss give nullptr: solution 0 has no entry 5, the menu has no solution 7, and
    // 100.1 is no page of solution 0.
    EXPECT_EQ(addressedEntry(menu, 0, 5_pc), nullptr);
    EXPECT_EQ(addressedEntry(menu, 7, 0_pc), nullptr);
    EXPECT_EQ(ownFilterTable(menu, 0, 100.1_pc), nullptr);
}

TEST(NavigationMenus, EveryMapIsKeyedWithoutGapsAndGroupsHoldNoFilters)
{
    const SolutionMenu menus[] = {buildSolutionMenu(somePeriod()), buildSettingsMenu()};
    for (const SolutionMenu &menu : menus) {
        for (const SolutionEntry &solution : menu) {
            // If a map of n entries contains every key from 0 to n - 1, it has no gap and no stray
            // key. The check comes before value(i), which would hide a missing key behind a
            // default entry.
            for (int i = 0; i < solution.screens.size(); ++i) {
                ASSERT_TRUE(solution.screens.contains(i));
                const ScreenEntry &entry = solution.screens.value(i);
                EXPECT_NE(entry.icon, 0u);
                if (entry.isGroup()) {
                    EXPECT_FALSE(entry.pageCode.has_value());
                    // A group's table is empty but not null, so callers may dereference filter
                    // without asking whether the entry is a group.
                    EXPECT_TRUE(entry.filter->isEmpty());
                    for (int j = 0; j < entry.groupScreen->size(); ++j)
                        EXPECT_TRUE(entry.groupScreen->contains(j));
                } else {
                    EXPECT_TRUE(entry.pageCode.has_value());
                }
            }
        }
    }
}

TEST(NavigationMenus, SettingsListsTheSolutionsOwnEntriesThenTheSharedOnes)
{
    const SolutionMenu solutions = buildSolutionMenu(somePeriod());
    const SolutionMenu settings = buildSettingsMenu();
    auto labels = [&](qint64 solution, bool settingsMode) {
        QStringList out;
        for (const ScreenEntry *e : listedEntries(solutions, settings, solution, settingsMode))
            out << e->label;
        return out;
    };
    // "Conta" and "Cadastros" close both settings lists; what stands before them depends on the
    // solution.
    EXPECT_EQ(labels(0, true), QStringList({"Gestão de módulos", "Parâmetros", "Manutenção", "Conta", "Cadastros"}));
    EXPECT_EQ(labels(1, true), QStringList({"Editor de relatório", "Conta", "Cadastros"}));
    EXPECT_EQ(labels(1, false), QStringList({"Início", "Envio de relatórios"}));
    // The path to the entry can be read off its code: key 100, screen 1, group member 1 give
    // 100.11.
    EXPECT_EQ(settings.value(100).screens.value(1).groupScreen->value(1).pageCode, 100.11_pc);
    EXPECT_EQ(solutionLogoAsset(solutions, 0, false), "assets/images/logo_drovikaiot_horizontal.svg");
    EXPECT_EQ(solutionLogoAsset(solutions, 1, true), "assets/images/logo_logtecnico_vertical.svg");
    EXPECT_EQ(buildViewMenu().value(0).name, "Visualização Completa");
}
