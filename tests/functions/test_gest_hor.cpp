/*
 * Exercises the hour-meter and preventive-maintenance logic without a user interface: records go
 * in, and table cells, history texts, form results, parts lists and execution records come out.
 * Date-dependent tests run on a fixture that fixes the local zone and the current time, so a
 * reading's age and its calendar day are the same on any machine. The maintenance tests share one
 * set of items with intervals of 250, 500 and 1000 hours. That set is used directly for the parts
 * list and is grouped by interval first for the step choice.
 */
#include "functions/drovikaIoTFunctions/fun_main_gestHor.h"
#include "functions/drovikaIoTFunctions/fun_main_maintPreventive.h"

#include "support/test_support.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// The line break is part of the column key, so a lookup with a space in its place finds nothing.
// The parts list shows the same heading with a space.
const QString kIdent = QStringLiteral("Identificação\n(N. Frota, série, TAG...)");

// Tests whose result depends on the calendar or on the current time derive from this fixture. The
// others use a plain test, so they must not rely on the fixed clock.
class Local : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both settings are needed: the zone decides which day a timestamp falls on, and the fixed
        // time decides how old a reading is.
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        // 2025-03-10 12:00 local.
        qv::Clock::setFixedNow(QDateTime(QDate(2025, 3, 10), QTime(12, 0), QTimeZone("America/Sao_Paulo"))
                                   .toMSecsSinceEpoch());
    }
    // The clock is shared by the whole process. GoogleTest runs this after a failed fatal
    // assertion too, so a failing test does not leak its time into the next one.
    void TearDown() override { qv::Clock::reset(); }

    static qint64 localMidnight(int y, int m, int d)
    {
        return QDateTime(QDate(y, m, d), QTime(0, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch();
    }
};

// The new-reading rule: a reading becomes the current one only when the row has none or it is
// higher, compared as numbers.
struct RuleCase
{
    const char *title;
    double reading;
    // The current reading arrives as the text of a table cell, and an empty text means the row has
    // no reading yet.
    const char *currentCell;
    bool becomesCurrent;
};

// Local already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class NewReading : public Local, public ::testing::WithParamInterface<RuleCase>
{
};

TEST_P(NewReading, BecomesCurrentOnlyWhenHigher)
{
    const RuleCase &c = GetParam();
    const qint64 day = localMidnight(2025, 3, 10);
    const RecordMap entry = hourMeterEntry({day, c.reading}, QString::fromUtf8(c.currentCell), QStringLiteral("Sem ID"),
                                           QStringLiteral("-Nabc123"));
    // The last* fields record the reading that was entered, whether or not it becomes the current
    // one.
    EXPECT_EQ(entry.value("lastDate"), Value(day));
    EXPECT_EQ(entry.value("lastHourm"), Value(c.reading));
    EXPECT_EQ(entry.value("equiControl"), Value("Sem ID"));
    // The record key travels as it is; it is never derived again from the shown identification.
    EXPECT_EQ(entry.value("equiID"), Value("-Nabc123"));
    if (c.becomesCurrent) {
        EXPECT_EQ(entry.value("currHourm"), Value(c.reading));
        EXPECT_EQ(entry.value("currDate"), Value(day));
    } else {
        // A reading that is not higher leaves zeros in the current fields, not the old value. For
        // 1400 against "1500" the entry has lastHourm 1400 and currHourm 0.0, so code that uses an
        // entry must not take that zero for a real reading.
        EXPECT_EQ(entry.value("currHourm"), Value(0.0));
        EXPECT_EQ(entry.value("currDate"), Value(qint64(0)));
    }
}

// As text, "1600" sorts before "900", so a textual comparison would refuse the fourth case and
// accept the fifth. 1500 against "1500.0" is equal as a number and therefore not higher.
INSTANTIATE_TEST_SUITE_P(Cases, NewReading,
                         ::testing::Values(RuleCase{"lowerGoesToHistoryOnly", 1400, "1500", false},
                                           RuleCase{"higherBecomesCurrent", 1600, "1500", true},
                                           RuleCase{"equalGoesToHistoryOnly", 1500, "1500.0", false},
                                           RuleCase{"numericNotTextual", 1600, "900", true},
                                           RuleCase{"numericNotTextualLower", 900, "1600", false},
                                           RuleCase{"firstReading", 12.5, "", true},
                                           RuleCase{"decimalCell", 1500.5, "1500.0", true}),
                         [](const auto &info) { return std::string(info.param.title); });

// Date cells of the hour-meter page: 13 digits are local milliseconds, anything else seconds shown
// in UTC with the time.
TEST_F(Local, ReadingDateFormats)
{
    // One hour past local midnight, so this value has 13 digits and takes the milliseconds path.
    const qint64 ms = localMidnight(2025, 3, 8) + 3600 * 1000;
    const RecordMap msRecord{{"control", "PA-01"}, {"hourmLast", 1500.0}, {"hourmDate", ms}, {"key", "pa01"}};
    const DisplayRow msRow = normalizeGestHor(msRecord, gestHorColumns());
    // A date cell holds the raw number, a semicolon and then the shown text. Here the text is the
    // local day without a time.
    EXPECT_EQ(msRow.value("Data do\nhorím."), Value(QString::number(ms) + ";08/03/25"));
    // The number's type shows in the text: the double 1500.0 keeps its decimal, while the integer
    // 800 below is written without one.
    EXPECT_EQ(msRow.value("Horím.\natual"), Value("1500.0"));
    EXPECT_EQ(msRow.value("Status do\nHorímetro"), Value("Atualizado"));
    EXPECT_EQ(msRow.value("key"), Value("pa01"));
    EXPECT_EQ(msRow.value(kIdent), Value("PA-01"));

    // 1741399200 s = 2025-03-08 02:00 UTC (the evening of the 7th in São Paulo).
    const RecordMap sRecord{{"control", "PA-02"}, {"hourmLast", 800}, {"hourmDate", qint64(1741399200)}};
    const DisplayRow sRow = normalizeGestHor(sRecord, gestHorColumns());
    // The shown day is the 8th because this path formats in UTC. In local time the same instant
    // would read 07/03/25 23:00.
    EXPECT_EQ(sRow.value("Data do\nhorím."), Value("1741399200;08/03/25 02:00"));
    EXPECT_EQ(sRow.value("Horím.\natual"), Value("800"));

    // Without a reading all three cells are empty, the status included, so such a row belongs to
    // none of the named statuses.
    const DisplayRow none = normalizeGestHor(RecordMap{{"control", "PA-03"}}, gestHorColumns());
    EXPECT_EQ(none.value("Horím.\natual"), Value(""));
    EXPECT_EQ(none.value("Data do\nhorím."), Value(""));
    EXPECT_EQ(none.value("Status do\nHorímetro"), Value(""));
}

TEST_F(Local, StatusFollowsTheSavedPair)
{
    // The reading is five and a half days old at the fixed time, and the status is worked out from
    // the date alone, as no hour value is given.
    const RecordMap record{{"control", "PA-01"}, {"hourmDate", localMidnight(2025, 3, 5)}};
    EXPECT_EQ(normalizeGestHor(record, gestHorColumns()).value("Status do\nHorímetro"), Value("Desatualizado"));
    // The pair reaches the row through the column table. The first number limits "Atualizado" and
    // the second "Desatualizado": 5.5 days is within 6, so the row is up to date, while with 1 and
    // 2 it is beyond both and becomes "Crítico".
    EXPECT_EQ(normalizeGestHor(record, gestHorColumns(ValueList{6, 10})).value("Status do\nHorímetro"),
              Value("Atualizado"));
    EXPECT_EQ(normalizeGestHor(record, gestHorColumns(ValueList{1, 2})).value("Status do\nHorímetro"),
              Value("Crítico"));
}

TEST(PageAppliedFilter, ChosenStatusesKeepTheirRowsOnly)
{
    const QList<DisplayRow> rows{{{"Status do\nHorímetro", "Atualizado"}},
                                 {{"Status do\nHorímetro", "Crítico"}},
                                 {{"Status do\nHorímetro", "Desatualizado"}},
                                 {{"Status do\nHorímetro", ""}}};
    FilterTable filters;
    FilterSpec status;
    status.name = "Status do\nHorímetro";
    status.type = FilterKind::List;
    status.bypass = true;
    filters.insert(0, status);
    // With no choice stored yet nothing is filtered out, and the row with the empty status stays
    // as well.
    EXPECT_EQ(filterRowsByChoice(rows, filters, status.name).size(), 4);
    // Once a choice is stored, a row needs one of the listed statuses, so the row with the empty
    // status goes too.
    filters[0].filtered = RecordMap{{"list", ValueList{"Crítico", "Desatualizado"}}};
    const QList<DisplayRow> kept = filterRowsByChoice(rows, filters, status.name);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).value("Status do\nHorímetro"), Value("Crítico"));
    EXPECT_EQ(kept.at(1).value("Status do\nHorímetro"), Value("Desatualizado"));
    // The generic filter leaves a bypass filter to the page.
    EXPECT_EQ(filterData(rows, filters).size(), 4);
}

TEST_F(Local, HistoryTexts)
{
    const RecordMap entry{{"lastDate", localMidnight(2025, 3, 9)}, {"lastHourm", 1234.0}, {"from", "Painel de preventiva"},
                          {"usr", "Ana"}};
    // Hour-meter titles show a two-digit year, while the maintenance subtitle below shows four
    // digits. Both keep one decimal, so 1234.0 does not shrink to 1234.
    EXPECT_EQ(hourmHistoryTitle(entry), "09/03/25 - 1234.0 h");
    EXPECT_EQ(hourmHistorySubtitle(entry), "Painel de preventiva por Ana");
    const RecordMap executed{{"lastDate", localMidnight(2025, 3, 9)}, {"lastHourm", 1234.5}, {"lastIndex", 750}};
    EXPECT_EQ(maintenanceHistoryTitle(executed), "Preventiva de 750 horas");
    EXPECT_EQ(maintenanceHistorySubtitle(executed), "09/03/2025 - 1234.5 horas");
}

// The forms' date and reading checks: date first, one message at a time.
struct FormCase
{
    const char *title;
    const char *date;
    const char *reading;
    bool accepted;
    const char *message;
    // The hour-meter reading form; otherwise the maintenance execution form.
    bool readingForm = false;
};

class FormFields : public Local, public ::testing::WithParamInterface<FormCase>
{
};

// The message is compared for accepted input as well, where it must stay empty. The chosen field
// set supplies the label quoted in the message, so the same mistake names a different field on
// each form.
TEST_P(FormFields, AcceptOnlyARealDayAndANumber)
{
    const FormCase &c = GetParam();
    QString message;
    const auto parsed = parseDatedReading(QString::fromUtf8(c.date), QString::fromUtf8(c.reading),
                                          c.readingForm ? kHourmLogFields : kPrevRegFields, &message);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    EXPECT_EQ(message, QString::fromUtf8(c.message));
}

// "dateBeforeReading" has two bad fields and expects only the date's message. "1.234,5" has to be
// refused outright, since reading just its start would turn it into 1.234. "nan" needs a check of
// its own because Qt's number conversion accepts it, while "1.5e3" is an ordinary number and
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFields,
    ::testing::Values(FormCase{"plain", "10/03/2025", "1234.5", true, ""},
                      FormCase{"leapDay", "29/02/2024", "1234", true, ""},
                      FormCase{"noSuchDay", "31/02/2025", "1234.5", false,
                               "O campo \"Data da execução\" não é um preenchimento válido."},
                      FormCase{"dateBeforeReading", "31/02/2025", "abc", false,
                               "O campo \"Data da execução\" não é um preenchimento válido."},
                      FormCase{"shortYear", "10/03/25", "1", false,
                               "O campo \"Data da execução\" não é um preenchimento válido."},
                      FormCase{"commaDecimal", "10/03/2025", "1234,5", false,
                               "O campo \"Horímetro da execução\" não é um preenchimento válido."},
                      FormCase{"groupedDecimal", "10/03/2025", "1.234,5", false,
                               "O campo \"Horímetro da execução\" não é um preenchimento válido."},
                      FormCase{"notANumber", "10/03/2025", "nan", false,
                               "O campo \"Horímetro da execução\" não é um preenchimento válido."},
                      FormCase{"exponent", "10/03/2025", "1.5e3", true, ""},
                      FormCase{"readingFormDate", "31/02/2025", "1234.5", false,
                               "O campo \"Data do horímetro\" não é um preenchimento válido.", true},
                      FormCase{"readingFormReading", "10/03/2025", "1234,5", false,
                               "O campo \"Horímetro\" não é um preenchimento válido.", true},
                      FormCase{"readingFormPlain", "10/03/2025", "1234.5", true, "", true}),
    [](const auto &info) { return std::string(info.param.title); });

TEST_F(Local, ReadingDateIsLocalMidnight)
{
    QString message;
    const auto parsed = parseDatedReading("10/03/2025", "1234.5", kHourmLogFields, &message);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->dateMs, localMidnight(2025, 3, 10));
    EXPECT_DOUBLE_EQ(parsed->hours, 1234.5);
}

// The quantity defaults to a null value, which differs from an empty text. ItemLine tests both.
// The equipment is the same for each item, so the interval alone decides what is due.
RecordMap item(const char *descr, const char *comp, qint64 interval, const char *pn = "", Value qtd = Value())
{
    return RecordMap{{"descr", descr}, {"compStr", comp}, {"interv", interval}, {"pn", pn}, {"qtd", qtd},
                     {"equiID", "pa01"}};
}

// Items created 500 h first, then 250 h, then 1000 h: the plan is built from the ascending
// intervals all the same.
RecordMap itemsOfThreeIntervals()
{
    return RecordMap{{"d1", item("Filtro de ar", "Motor", 500, "FA-1", 1)},
                     {"d2", item("Óleo do motor", "Motor", 250, "OL-15", 12)},
                     {"d3", item("Correia", "Motor", 1000, "CR-9")},
                     {"d4", item("Arruela", "Motor", 250)}};
}

// Holds just the cells used to build a parts list. The step is passed as its displayed text, such
// as "750 horas", and the number has to be read out of it.
DisplayRow dashboardRow(const char *next)
{
    return DisplayRow{{kIdent, "PA-01"}, {"Tipo de\nequip.", "Pá carregadeira"}, {"Próxima\npreventiva", next}};
}

struct PartsCase
{
    const char *title;
    const char *next;
    QStringList descriptions;
};

class PartsList : public ::testing::TestWithParam<PartsCase>
{
};

// A step includes the items whose interval divides it. 750 is 3 × 250 but no multiple of 500, so
// only the 250 h items are due. 1500 is 3 × 500 and takes the 250 h and 500 h items. 1000 is
// divisible by all three intervals and takes everything. Descriptions are expected in alphabetical
// order, not in the order the items were stored.
TEST_P(PartsList, HoldsTheItemsOfTheStepsInterval)
{
    const PartsCase &c = GetParam();
    QString message;
    const QList<RecordMap> rows = preventivePartsList(dashboardRow(c.next), itemsOfThreeIntervals(), &message);
    EXPECT_TRUE(message.isEmpty());
    QStringList descriptions;
    for (const RecordMap &row : rows) {
        descriptions << row.value("Descrição do item").toString();
        // The keys are compared as an ordered list, so this fixes the column order as well as the
        // names.
        EXPECT_EQ(row.keys(), (QStringList{"Identificação (N. Frota, série, TAG...)", "Tipo de equip.",
                                           "Próxima preventiva", "Descrição do item", "Componente", "Número de peça",
                                           "Quantidade"}));
        EXPECT_EQ(row.value("Identificação (N. Frota, série, TAG...)"), Value("PA-01"));
        EXPECT_EQ(row.value("Próxima preventiva"), Value(QString::fromUtf8(c.next)));
    }
    EXPECT_EQ(descriptions, c.descriptions);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartsList,
                         ::testing::Values(PartsCase{"step750IsThe250Group", "750 horas", {"Arruela", "Óleo do motor"}},
                                           PartsCase{"step1000IsEveryItem",
                                                     "1000 horas",
                                                     {"Arruela", "Correia", "Filtro de ar", "Óleo do motor"}},
                                           PartsCase{"step1500IsThe500Group",
                                                     "1500 horas",
                                                     {"Arruela", "Filtro de ar", "Óleo do motor"}}),
                         [](const auto &info) { return std::string(info.param.title); });

TEST(PartsList, StepOutsideTheRecomputedPlanSaysSo)
{
    QString message;
    // 300 is not a multiple of 250, the smallest interval, so no step of the plan matches it.
    EXPECT_TRUE(preventivePartsList(dashboardRow("300 horas"), itemsOfThreeIntervals(), &message).isEmpty());
    EXPECT_TRUE(message.contains("300 horas")) << message.toStdString();
    EXPECT_TRUE(message.contains("não faz parte do plano")) << message.toStdString();

    // Cleared before each call, so a text left by the previous call cannot satisfy the next check.
    message.clear();
    EXPECT_TRUE(preventivePartsList(dashboardRow("750 horas"), RecordMap{}, &message).isEmpty());
    EXPECT_TRUE(message.contains("não tem itens de manutenção")) << message.toStdString();

    message.clear();
    // A row without a next step also has to explain its empty list, though the wording is left
    // open here.
    EXPECT_TRUE(preventivePartsList(dashboardRow(""), itemsOfThreeIntervals(), &message).isEmpty());
    EXPECT_FALSE(message.isEmpty());
}

TEST(ItemLine, PartNumberAndQuantity)
{
    // The leading space belongs to the result, and the quantity comes before the part number. A
    // null or empty quantity drops out together with its dash, and with no number and no quantity
    // the whole text is empty, with no bare brackets.
    EXPECT_EQ(itemPartText(item("a", "b", 250, "OL-15", 12)), " (12 - OL-15)");
    EXPECT_EQ(itemPartText(item("a", "b", 250, "OL-15")), " (OL-15)");
    EXPECT_EQ(itemPartText(item("a", "b", 250, "OL-15", "")), " (OL-15)");
    EXPECT_EQ(itemPartText(item("a", "b", 250)), "");
}

TEST(CardData, SevenCardsInRowOrder)
{
    const ColumnSpecTable columns = maintPreventiveColumns();
    DisplayRow row;
    // Fills a cell for each column the page defines, so the card keys are checked against the real
    // labels. The content is irrelevant because only keys are compared.
    for (const auto &column : columns)
        row.insert(column.value.toMap().value("label").toString(), "x");
    // The actions cell is part of a row but must not turn into a card.
    row.insert(kActionsCellKey, ValueList{0, 1, 2});
    EXPECT_EQ(formatCardDataMaint(row).keys(),
              (QStringList{"Última\npreventiva", "Horím.\nda última", "Data da\núltima", "Próxima\npreventiva",
                           "Horím. da\npróxima", "Data limite\nda próxima", "Status do\nHorímetro"}));
}

// The execution form's step choice.
IntervalItemGroups groupsOfThree()
{
    return formatDataMaintPreventive(itemsOfThreeIntervals());
}

TEST(StepChoice, NextPreventiveNarrowsTheOptions)
{
    // Given a next step, the choice starts directed: only that step is offered and it is already
    // chosen.
    PreventiveStepChoice choice(groupsOfThree(), "750 horas");
    EXPECT_TRUE(choice.hasSwitch());
    EXPECT_EQ(choice.offeredLabels(), QStringList{"Preventiva de 750 h"});
    EXPECT_EQ(choice.offeredIds(), QStringList{"750"});
    EXPECT_EQ(choice.chosenStep(), 750);
    ASSERT_EQ(choice.shownItems().size(), 2);
    EXPECT_EQ(choice.shownItems().at(0).value("descr"), Value("Arruela"));

    // Turning the direction off offers the whole plan and moves the choice to its first step, 250,
    // instead of keeping 750.
    choice.setDirected(false);
    EXPECT_EQ(choice.offeredIds().size(), 120);
    EXPECT_EQ(choice.chosenStep(), 250);
    // An option is passed as its id, a semicolon and its label, and the id part gives the step.
    choice.choose("1000;Preventiva de 1000 h");
    EXPECT_EQ(choice.chosenStep(), 1000);
    EXPECT_EQ(choice.shownItems().size(), 4);
    // Turning the direction back on discards the manual choice of 1000 and returns to 750.
    choice.setDirected(true);
    EXPECT_EQ(choice.offeredIds(), QStringList{"750"});
    EXPECT_EQ(choice.chosenStep(), 750);
}

TEST(StepChoice, WithoutNextPreventiveEveryStepAndNoSwitch)
{
    // With no next step there is nothing to direct to, so the switch is absent and the first step
    // of the plan is chosen.
    const PreventiveStepChoice choice(groupsOfThree(), "");
    EXPECT_FALSE(choice.hasSwitch());
    EXPECT_EQ(choice.offeredIds().size(), 120);
    EXPECT_EQ(choice.offeredLabels().first(), "Preventiva de 250 h");
    EXPECT_EQ(choice.chosenStep(), 250);
}

TEST(StepChoice, WithoutItemsThereIsNoPlanAndNoExecution)
{
    // A next step alone does not make a plan: with no items there is no interval to build steps
    // from, so 750 is not offered either.
    const PreventiveStepChoice choice(IntervalItemGroups{}, "750 horas");
    EXPECT_TRUE(choice.offeredIds().isEmpty());
    EXPECT_FALSE(choice.planError().isEmpty());
    qv::Error error;
    // The failure shows in two ways, an empty record and a filled error, so a caller must not save
    // the result without checking.
    EXPECT_TRUE(choice.execution({1, 100.0}, &error).isEmpty());
    EXPECT_FALSE(error.message.isEmpty());
}

TEST_F(Local, StepChoiceExecutionOfTheChosenStep)
{
    const PreventiveStepChoice choice(groupsOfThree(), "750 horas");
    // Step 750 belongs to the 250 h interval, so the next step is 750 + 250 = 1000. The next
    // reading is counted from the actual one, 1234.5 + 250 = 1484.5, and not from the nominal
    // step. The record also carries the two items due at this step.
    const RecordMap execution = choice.execution({localMidnight(2025, 3, 10), 1234.5});
    EXPECT_EQ(execution.value("lastIndex"), Value(qint64(750)));
    EXPECT_EQ(execution.value("lastInterv"), Value(qint64(250)));
    EXPECT_EQ(execution.value("nextIndex"), Value(qint64(1000)));
    EXPECT_EQ(execution.value("nextHourm"), Value(1484.5));
    EXPECT_EQ(execution.value("lastData").toList().size(), 2);
}

} // namespace
