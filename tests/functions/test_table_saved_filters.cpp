/*
 * Checks how a table's saved filter values come back as a list of update messages. Each test opens
 * a fresh preference store in its own temporary directory, optionally writes values, then loads
 * the filters for a table under a page prefix such as "0;1". Preference keys join that prefix, the
 * filter's position and a field name with semicolons, and the writes and the loader must agree on
 * that form. The messages follow filter order, and only the last one lacks the trailing false.
 */
#include "functions/user_preferences.h"
#include "functions/utils_functions_table.h"

#include <support/test_support.h>

#include <QTemporaryDir>

using qv::Value;
using qv::ValueList;

namespace {

// Every type except the list counts as required here, including unknown ones such as "divider".
FilterSpec spec(const QString &name, const QString &type)
{
    FilterSpec f;
    f.name = name;
    f.type = type;
    f.required = type != FilterKind::List;
    return f;
}

class SavedFilters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // usable directory.
        ASSERT_TRUE(m_dir.isValid());
        UserPreferences::openAt(m_dir.filePath("prefs.json")).clear();
    }
    // Runs before the fixture's members are destroyed, so the store is flushed while the temporary
    // directory still exists.
    void TearDown() override { UserPreferences::instance().flush(); }

    QTemporaryDir m_dir;
};

// The daily-operation table: a period and three list filters.
FilterTable dailyOperation()
{
    FilterTable t;
    t.insert(0, spec("Data do registro", FilterKind::DateInterval));
    t.insert(1, spec("Identificação\n(N. Frota, série, TAG...)", FilterKind::List));
    t.insert(2, spec("Tipo de\nequip.", FilterKind::List));
    t.insert(3, spec("Cerca: Site", FilterKind::List));
    return t;
}

} // namespace

TEST_F(SavedFilters, NothingSavedGivesTheDefaultsAndOnlyTheLastMessageReRenders)
{
    // Four filters yield five messages, since the period needs both a start and a finish. Unsaved
    // times fall back to 0 and unsaved lists to "[]".
    const QList<FilterUpdateMessage> messages = qvtest::await(loadFilterList(dailyOperation(), "0;1"));
    const QList<FilterUpdateMessage> expected{
        {"loadIntFilter", "0;1;0;start", 0, false},
        {"loadIntFilter", "0;1;0;finish", 0, false},
        {"loadStringFilter", "0;1;1;list", "[]", false},
        {"loadStringFilter", "0;1;2;list", "[]", false},
        {"loadStringFilter", "0;1;3;list", "[]"},
    };
    EXPECT_EQ(messages, expected);
}

TEST_F(SavedFilters, EverySavedValueComesBackInFilterOrder)
{
    auto &prefs = UserPreferences::instance();
    prefs.setInt("0;1;0;start", 1741575600000);
    prefs.setInt("0;1;0;finish", 1741661940000);
    prefs.setString("0;1;2;list", "[\"Trator\",\"Rolo\"]");
    // Another page's keys are not read.
    prefs.setString("0;2;1;list", "[\"x\"]");

    const QList<FilterUpdateMessage> messages = qvtest::await(loadFilterList(dailyOperation(), "0;1"));
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages.at(0), (FilterUpdateMessage{"loadIntFilter", "0;1;0;start", 1741575600000LL, false}));
    EXPECT_EQ(messages.at(1), (FilterUpdateMessage{"loadIntFilter", "0;1;0;finish", 1741661940000LL, false}));
    EXPECT_EQ(messages.at(3), (FilterUpdateMessage{"loadStringFilter", "0;1;2;list", "[\"Trator\",\"Rolo\"]", false}));
    // Three parts instead of four: the closing message carries no false flag.
    EXPECT_EQ(messages.last().size(), 3);
}

TEST_F(SavedFilters, OptionFilterAndLastDateFilter)
{
    FilterTable timeline;
    timeline.insert(0, spec("Data do registro", FilterKind::DateInterval));
    timeline.insert(1, spec("Identificação\n(N. Frota, série, TAG...)", FilterKind::Option));
    // An option is stored as plain text, not as a JSON list, and comes back through its own
    // message name.
    UserPreferences::instance().setString("0;2;1;option", "ESC-01");
    EXPECT_EQ(qvtest::await(loadFilterList(timeline, "0;2")).last(),
              (FilterUpdateMessage{"loadOnlyStringFilter", "0;2;1;option", "ESC-01"}));

    // A table whose last such filter is a date filter ends with its finish.
    FilterTable once;
    once.insert(0, spec("Data do registro", FilterKind::DateIntervalOnce));
    EXPECT_EQ(qvtest::await(loadFilterList(once, "0;0")).last(),
              (FilterUpdateMessage{"loadIntFilter", "0;0;0;finish", 0}));
}

TEST_F(SavedFilters, TableWithoutRestorableFiltersGivesNothing)
{
    EXPECT_TRUE(qvtest::await(loadFilterList(FilterTable{}, "0;0")).isEmpty());
    FilterTable odd;
    // Being marked as required does not help: a type the loader has no field for produces no
    // message.
    odd.insert(0, spec("divider", "divider"));
    EXPECT_TRUE(qvtest::await(loadFilterList(odd, "0;0")).isEmpty());
}

TEST_F(SavedFilters, AValueOfTheWrongKindFailsTheLoad)
{
    // Text stored where a number is expected. The error must name the key, so the bad entry can be
    // traced.
    UserPreferences::instance().setString("0;1;0;start", "ontem");
    const qv::Error e = qvtest::awaitError(loadFilterList(dailyOperation(), "0;1"));
    EXPECT_TRUE(e.message.contains("0;1;0;start")) << e.message.toStdString();
}
