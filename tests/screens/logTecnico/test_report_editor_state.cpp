/*
 * Checks the data side of the report editor without drawing a page. The state keeps three element
 * lists, and its move, resize and snap operations act on the list chosen by the editing mode,
 * round to the grid and send one change signal. The role functions work across all three lists and
 * hand out two roles, 1 for the title and 2 for the subtitle, stored as showApp in each element's
 * settings. The settings object is shared by copies of an element, and many checks here rely on
 * that. The last part covers how settings are read, copied, sampled and measured.
 */
#include "screens/logTecnico/models/report_editor_roles.h"
#include "screens/logTecnico/models/report_editor_state.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qv::RecordMap;

namespace {

// Each call makes its own settings object, so a role given to one element cannot show up in
// another. The default size of 93 by 36 is off the grid on purpose of the snapping tests: it
// becomes 100 by 40.
DraggableWidget element(const QString &kind, QPointF position = {}, QSizeF size = {93, 36}, QSizeF minSize = {93, 36})
{
    auto config = std::make_shared<ElementConfig>();
    config->type = kind;
    config->name = kind;
    return DraggableWidget(position, size, [] {}, config, kind, 0xE262, minSize);
}

struct PointCase
{
    QPointF given;
    QPointF snapped;
};

class SnapPoint : public ::testing::TestWithParam<PointCase>
{};

// Points and sizes go through the same rounding, so one table of examples serves both functions.
TEST_P(SnapPoint, GoesToTheNearestMultipleOfTwentyWithHalvesAwayFromZero)
{
    ReportEditorState state;
    EXPECT_EQ(state.snapToGrid(GetParam().given), GetParam().snapped);
    const QSizeF asSize(GetParam().given.x(), GetParam().given.y());
    EXPECT_EQ(state.snapSizeToGrid(asSize), QSizeF(GetParam().snapped.x(), GetParam().snapped.y()));
}

// Worked through: 9.99 / 20 = 0.4995 gives 0 and 10 / 20 = 0.5 gives 20. 50 / 20 = 2.5 goes to 60,
// where rounding halves to even would give 40, and -30 / 20 = -1.5 goes to -40, where rounding
// halves up would give -20.
INSTANTIATE_TEST_SUITE_P(Examples, SnapPoint,
                         ::testing::Values(PointCase{{9.99, 10}, {0, 20}}, PointCase{{30, 50}, {40, 60}},
                                           PointCase{{-10, 0}, {-20, 0}}, PointCase{{-9.99, -30}, {0, -40}},
                                           PointCase{{29.99, 30.01}, {20, 40}}, PointCase{{200, 0}, {200, 0}}));

TEST(SnapPointEdge, AValueThatIsNotFiniteIsLeftAsItIs)
{
    ReportEditorState state;
    // The two coordinates are treated apart: the infinite x passes through, while 31 / 20 = 1.55
    // still rounds to 2 and gives 40.
    const QPointF snapped = state.snapToGrid({std::numeric_limits<double>::infinity(), 31});
    EXPECT_TRUE(std::isinf(snapped.x()));
    EXPECT_EQ(snapped.y(), 40);
}

struct ResizeCase
{
    QSizeF minSize;
    QSizeF given;
    QSizeF result;
};

class Resize : public ::testing::TestWithParam<ResizeCase>
{};

TEST_P(Resize, RaisesToTheMinimumThenSnaps)
{
    ReportEditorState state;
    // The element starts at its minimum size, on a grid position, so a change of position could
    // come from nothing but the resize.
    state.bodyElements().append(element(ElementKind::checkbox, {40, 40}, GetParam().minSize, GetParam().minSize));
    state.updateElementSize(0, GetParam().given);
    EXPECT_EQ(state.bodyElements().at(0).size(), GetParam().result);
    EXPECT_EQ(state.bodyElements().at(0).position(), QPointF(40, 40));
}

// The minimum is applied before the snap. 10 by 10 is raised to 93 by 36 and snaps to 100 by 40;
// -50 is raised to 10, which is half a step and so goes to 20; 149 is raised to 150 = 7.5 steps
// and goes to 160.
INSTANTIATE_TEST_SUITE_P(Examples, Resize,
                         ::testing::Values(
                             // 85 is raised from 70 and then snapped down to 80, below the minimum.
                             ResizeCase{{85, 60}, {70, 50}, {80, 60}}, ResizeCase{{93, 36}, {131, 47}, {140, 40}},
                             ResizeCase{{93, 36}, {10, 10}, {100, 40}}, ResizeCase{{300, 100}, {1000, 1}, {1000, 100}},
                             ResizeCase{{10, 150}, {-50, 149}, {20, 160}}));

TEST(ReportEditorState, StartsEmptyOnTheBodyWithAGridOfTwenty)
{
    ReportEditorState state;
    EXPECT_EQ(state.editingMode(), "body");
    EXPECT_EQ(state.gridSize(), 20.0);
    EXPECT_TRUE(state.headerElements().isEmpty());
    EXPECT_TRUE(state.bodyElements().isEmpty());
    EXPECT_TRUE(state.footerElements().isEmpty());
}

TEST(ReportEditorState, TheCurrentListFollowsTheEditingMode)
{
    ReportEditorState state;
    // Addresses are compared, not contents: all three lists are empty here and would be equal to
    // one another.
    const ElementList *header = &state.headerElements();
    const ElementList *body = &state.bodyElements();
    const ElementList *footer = &state.footerElements();
    // "header" and "footer" are the two modes with lists of their own. An unknown or empty mode
    // falls back to the body.
    const QList<std::pair<QString, const ElementList *>> cases = {
        {"header", header}, {"footer", footer}, {"body", body}, {"anything", body}, {"", body}};
    for (const auto &[mode, list] : cases) {
        state.updateEditingMode(mode);
        EXPECT_EQ(&state.currentElements(), list) << mode.toStdString();
    }
    EXPECT_EQ(&state.headerElements(), header) << "the list objects are never replaced";
}

TEST(ReportEditorState, AMoveInTheHeaderMovesTheHeaderElementOnly)
{
    ReportEditorState state;
    state.headerElements().append(element(ElementKind::titleLay));
    state.bodyElements().append(element(ElementKind::shortTextField));
    state.updateEditingMode("header");
    // Index 0 exists in both lists, so this shows that the index is resolved in the list of the
    // current mode. (33, 47) snaps to (40, 40).
    state.updateElementPosition(0, {33, 47});
    EXPECT_EQ(state.headerElements().at(0).position(), QPointF(40, 40));
    EXPECT_EQ(state.bodyElements().at(0).position(), QPointF(0, 0));
}

TEST(ReportEditorState, EachOperationNotifiesOnceAndKeepsTheSettingsObject)
{
    ReportEditorState state;
    state.bodyElements().append(element(ElementKind::shortTextField, {33, 47}, {93, 36}));
    // Kept to compare the pointer at the end: moving and resizing must leave the element tied to
    // the same settings object.
    const ElementConfigPtr config = state.bodyElements().at(0).config();
    QSignalSpy spy(&state, &ReportEditorState::changed);

    // Position and size both change in this call, yet the listeners hear of it once.
    state.snapElementToGrid(0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(state.bodyElements().at(0).position(), QPointF(40, 40));
    EXPECT_EQ(state.bodyElements().at(0).size(), QSizeF(100, 40));
    // 71 / 20 = 3.55 rounds to 4, so x becomes 80.
    state.updateElementPosition(0, {71, 0});
    EXPECT_EQ(spy.count(), 2);
    state.updateElementSize(0, {200, 36});
    EXPECT_EQ(spy.count(), 3);
    state.updateEditingMode("footer");
    EXPECT_EQ(spy.count(), 4);

    // Taken after the last operation, since a reference into the list from before might not show
    // the element as it is now.
    const DraggableWidget &now = state.bodyElements().at(0);
    EXPECT_EQ(now.position(), QPointF(80, 0));
    EXPECT_EQ(now.size(), QSizeF(200, 40));
    EXPECT_EQ(now.config(), config);
    EXPECT_EQ(now.label(), ElementKind::shortTextField);
    // The minimum keeps its 93 by 36. Snapping it as well would shift the limit for later resizes.
    EXPECT_EQ(now.minSize(), QSizeF(93, 36));
}

TEST(ReportEditorState, AnIndexOutsideTheCurrentListChangesNothing)
{
    ReportEditorState state;
    state.bodyElements().append(element(ElementKind::shortTextField, {33, 47}));
    QSignalSpy spy(&state, &ReportEditorState::changed);
    // The one signal counted below comes from this change of mode. The three calls after it use 0
    // in an empty list, a negative index and one past the end, and none of them notifies.
    state.updateEditingMode("header");
    state.updateElementPosition(0, {0, 0});
    state.updateElementSize(-1, {0, 0});
    state.snapElementToGrid(3);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(state.bodyElements().at(0).position(), QPointF(33, 47));
}

TEST(ReportEditorState, ViewsFindTheStateTheirAncestorHolds)
{
    QWidget root;
    auto *state = new ReportEditorState(&root);
    auto *middle = new QWidget(&root);
    auto *leaf = new QWidget(middle);
    // The search climbs through the plain widget in between, and the next line shows that it
    // begins with the given object itself. Without a match up to the top it gives null.
    EXPECT_EQ(ReportEditorState::find(leaf), state);
    EXPECT_EQ(ReportEditorState::find(state), state);
    QWidget stranger;
    EXPECT_EQ(ReportEditorState::find(&stranger), nullptr);
}

TEST(DraggableWidget, CopyWithAPositionKeepsEverythingElse)
{
    const DraggableWidget a = element(ElementKind::radio, {10, 10}, {96, 60}, {96, 60});
    const DraggableWidget b = a.copyWith(QPointF(5, 6));
    EXPECT_EQ(b.position(), QPointF(5, 6));
    EXPECT_EQ(b.size(), a.size());
    // Both pointers are the same, so a copy made for a new position still shares its settings: a
    // later change through either is seen by both.
    EXPECT_EQ(b.config(), a.config());
    EXPECT_EQ(b.icon(), a.icon());
    EXPECT_EQ(a.position(), QPointF(10, 10));
}

// --- roles

class Roles : public ::testing::Test
{
protected:
    // Puts an element in without giving it a role. The returned copy shares its settings with the
    // one in the list, so a test can watch role changes through it even after the list has
    // changed.
    DraggableWidget add(ElementList &list, const QString &kind)
    {
        list.append(element(kind));
        return list.last();
    }
    // The drop of the page editor: role first, then into the list.
    DraggableWidget drop(ElementList &list, const QString &kind)
    {
        DraggableWidget e = element(kind);
        // The role is settled while the new element is still outside the lists, so the search for
        // current holders does not meet it.
        ReportRoles::assignShowAppIfNeeded(state, *e.config());
        list.append(e);
        return e;
    }
    // GoogleTest builds a new fixture object for each test, so the lists start empty and both
    // roles are free.
    ReportEditorState state;
};

TEST_F(Roles, ThreeEligibleDropsGiveTitleSubtitleAndNothingAndACheckboxNeverARole)
{
    const DraggableWidget first = drop(state.bodyElements(), ElementKind::shortTextField);
    const DraggableWidget box = drop(state.bodyElements(), ElementKind::checkbox);
    // Dropped into the header to show that the two roles are counted over the whole document and
    // not by section. The third eligible drop finds both taken and stays at 0.
    const DraggableWidget second = drop(state.headerElements(), ElementKind::dateField);
    const DraggableWidget third = drop(state.bodyElements(), ElementKind::radio);
    EXPECT_EQ(first.config()->showApp, 1);
    EXPECT_EQ(box.config()->showApp, 0);
    EXPECT_EQ(second.config()->showApp, 2);
    EXPECT_EQ(third.config()->showApp, 0);
    // The holder is given as a pointer into the list itself, not as a copy.
    EXPECT_EQ(ReportRoles::holder(state, 1), &state.bodyElements().at(0));
}

TEST_F(Roles, EveryRoleKindAndNoOtherCanHoldARole)
{
    const QStringList all = {ElementKind::shortTextField, ElementKind::longTextField, ElementKind::numberField,
                             ElementKind::checkbox, ElementKind::radio, ElementKind::optionList, ElementKind::table,
                             ElementKind::galeryMedia, ElementKind::hourmeterField, ElementKind::dateField,
                             ElementKind::timeField, ElementKind::globalFixedList, ElementKind::globalDynamicList,
                             ElementKind::globalFixedRadio, ElementKind::globalFixedCheckbox, ElementKind::titleLay,
                             ElementKind::signatureMedia};
    QStringList holders;
    for (const QString &kind : all) {
        // With a new state the title is free for each kind, so a kind that ends without role 1 is
        // one that cannot hold it.
        ReportEditorState fresh;
        DraggableWidget e = element(kind);
        ReportRoles::assignShowAppIfNeeded(fresh, *e.config());
        if (e.config()->showApp == 1)
            holders << kind;
    }
    EXPECT_EQ(holders, (QStringList{"shortTextField", "numberField", "radio", "optionList", "dateField",
                                    "globalFixedList", "globalDynamicList", "globalFixedRadio"}));
}

TEST_F(Roles, ATitleWithoutSubtitleAroundBecomesTheSubtitle)
{
    DraggableWidget e = drop(state.bodyElements(), ElementKind::shortTextField);
    // The element now sits in the list and holds the title itself. A second assignment finds role
    // 1 taken and role 2 free, so it is given 2, and nobody is left with 1.
    ReportRoles::assignShowAppIfNeeded(state, *e.config());
    EXPECT_EQ(e.config()->showApp, 2);
    EXPECT_EQ(ReportRoles::holder(state, 1), nullptr);
}

TEST_F(Roles, TakingTheTitleGivesItToTheFirstEligibleInDocumentOrder)
{
    const DraggableWidget title = drop(state.bodyElements(), ElementKind::shortTextField);
    const DraggableWidget subtitle = drop(state.bodyElements(), ElementKind::numberField);
    // These two are eligible but have no role. The header one is added last and still wins below,
    // because the search goes by section, header first, and not by time of insertion.
    const DraggableWidget free = add(state.footerElements(), ElementKind::optionList);
    const DraggableWidget header = add(state.headerElements(), ElementKind::radio);
    // The old title leaves the list before the reset, so the search for a successor cannot pick it
    // again.
    state.bodyElements().removeFirst(); // the title is deleted
    ReportRoles::resetShowApp(state, 1);
    EXPECT_EQ(header.config()->showApp, 1);
    EXPECT_EQ(free.config()->showApp, 0);
    EXPECT_EQ(subtitle.config()->showApp, 2);

    state.headerElements().clear();
    state.footerElements().clear();
    // The number field is still in the body, but it holds the subtitle and is not moved up to the
    // title.
    ReportRoles::resetShowApp(state, 1);
    EXPECT_EQ(ReportRoles::holder(state, 1), nullptr) << "nobody left to take it";
    EXPECT_EQ(title.config()->showApp, 1) << "the deleted element is out of the lists";
}

TEST_F(Roles, MakingTheSubtitleTheTitleHandsTheSubtitleToTheFirstEligible)
{
    const DraggableWidget oldTitle = drop(state.bodyElements(), ElementKind::shortTextField);
    const DraggableWidget subtitle = drop(state.bodyElements(), ElementKind::numberField);
    const DraggableWidget header = add(state.headerElements(), ElementKind::dateField);
    // "Definir como Título" on the subtitle.
    ReportRoles::resetShowAppSubstitute(state, 1, 2);
    subtitle.config()->showApp = 1;
    EXPECT_EQ(header.config()->showApp, 2);
    EXPECT_EQ(oldTitle.config()->showApp, 0);
    EXPECT_EQ(subtitle.config()->showApp, 1);
}

// --- settings

TEST(ElementConfig, FromMapTakesDefaultsAndLeavesImgOut)
{
    // "img" is accepted without an error but has no field to land in. Keys that are absent take
    // defaults, and an absent list or value stays unset instead of becoming empty.
    const ElementConfigPtr c = ElementConfig::fromMap(
        RecordMap{{"type", "checkbox"}, {"img", true}, {"required", true}, {"list", RecordMap{{"a", "b"}}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, "checkbox");
    EXPECT_EQ(c->name, "");
    EXPECT_TRUE(c->required);
    EXPECT_FALSE(c->horizontal);
    EXPECT_EQ(c->showApp, 0);
    ASSERT_TRUE(c->list);
    EXPECT_EQ(c->list->value("a").toString(), "b");
    EXPECT_FALSE(c->value.has_value());
    const ElementConfigPtr empty = ElementConfig::fromMap(RecordMap{{"value", ""}});
    ASSERT_TRUE(empty);
    // An unset optional never equals a string, so this also proves that an empty text in the map
    // counts as a value that is present.
    EXPECT_EQ(empty->value, QString());
    EXPECT_FALSE(empty->list.has_value());
}

TEST(ElementConfig, FromMapRefusesValuesOfTheWrongKind)
{
    // No conversion is tried: a text for a flag, a list for a map, a number for a text and a text
    // for a number are each refused, with null and a message.
    for (const RecordMap &bad : {RecordMap{{"required", "sim"}}, RecordMap{{"list", qv::ValueList{"a"}}},
                                 RecordMap{{"name", 3}}, RecordMap{{"showApp", "1"}}}) {
        qv::Error error;
        EXPECT_EQ(ElementConfig::fromMap(bad, &error), nullptr);
        EXPECT_FALSE(error.message.isEmpty());
    }
}

TEST(ElementConfig, CopyWithKeepsTheKindAndCopiesTheList)
{
    auto source = std::make_shared<ElementConfig>();
    source->type = ElementKind::radio;
    source->list = RecordMap{{"Opção 1", "Opção 1"}};
    source->showApp = 1;
    // Fields that are set here replace the source's. The kind is not touched and carries over.
    ElementConfig::Changes renamed;
    renamed.name = QString("Novo");
    renamed.showApp = 0;
    const ElementConfigPtr copy = source->copyWith(renamed);
    EXPECT_EQ(copy->type, ElementKind::radio);
    EXPECT_EQ(copy->name, "Novo");
    EXPECT_EQ(copy->showApp, 0);
    // The list is copied by value, unlike the settings pointer shared between copies of an
    // element, so editing the copy leaves the source alone.
    copy->list->insert("Opção 1", "mudou");
    EXPECT_EQ(source->list->value("Opção 1").toString(), "Opção 1");

    ElementConfig plain;
    // An absent list stays absent in the copy. The difference matters to calculateSize(), which
    // treats no list and an empty list differently.
    EXPECT_FALSE(plain.copyWith()->list.has_value());
    ElementConfig::Changes listed;
    listed.list = RecordMap{{"k", "v"}};
    const ElementConfigPtr given = plain.copyWith(listed);
    ASSERT_TRUE(given->list);
    EXPECT_EQ(given->list->size(), 1);
}

struct SampleCase
{
    QString kind;
    QString caption;
    QString sample;
};

class Sample : public ::testing::TestWithParam<SampleCase>
{};

TEST_P(Sample, DependsOnKindAndCaptionOnly)
{
    EXPECT_EQ(ElementConfig::nameChange(GetParam().kind, GetParam().caption), GetParam().sample);
}

// The number field has one special caption, "Numérico", which gives "Valor Numérico" without the
// "de". Lists, dates and masked fields ignore the caption, and kinds without a sample give an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Sample,
    ::testing::Values(SampleCase{"numberField", "Numérico", "Valor Numérico"},
                      SampleCase{"numberField", "Litros", "Valor de Litros"},
                      SampleCase{"shortTextField", "Placa", "Valor de Placa"},
                      SampleCase{"signatureMedia", "Cargo", "Valor de Cargo"},
                      SampleCase{"optionList", "x", "Valor selecionado"},
                      SampleCase{"globalDynamicList", "x", "Valor selecionado"},
                      SampleCase{"dateField", "x", "01/01/2001"}, SampleCase{"timeField", "x", "00:00"},
                      SampleCase{"phoneField", "x", "(99) 99999-9999"}, SampleCase{"cpfField", "x", "123.456.789-00"},
                      SampleCase{"cepField", "x", "12345-678"}, SampleCase{"titleLay", "x", ""},
                      SampleCase{"checkbox", "x", ""}, SampleCase{"table", "x", ""}));

TEST(ElementConfig, TheMailSampleIsAnAddress)
{
    EXPECT_TRUE(ElementConfig::nameChange("mailField", "x").contains('@'));
}

// A negative count leaves the list unset, while 0 sets an empty one. The running index at the
// front keeps the keys distinct, as in "0;Coluna;text" and "1;Coluna;text".
ElementConfig configOf(const QString &kind, int entries, bool horizontal = false, const QString &name = "Tabela")
{
    ElementConfig c;
    c.type = kind;
    c.name = name;
    c.horizontal = horizontal;
    if (entries >= 0) {
        RecordMap list;
        for (int i = 0; i < entries; ++i)
            list.insert(QStringLiteral("%1;Coluna;text").arg(i), "text");
        c.list = list;
    }
    return c;
}

TEST(ElementConfig, CalculateSizeOfOptionsAndTables)
{
    EXPECT_EQ(configOf("radio", 3, true).calculateSize({2000, 60}, 1), QSizeF(2000, 40));
    // Stacked options take 40 each: three give 120. Twenty would need 800, but the height stops at
    // 400. With no list the given size comes back unchanged.
    EXPECT_EQ(configOf("checkbox", 3).calculateSize({85, 36}, 1), QSizeF(85, 120));
    EXPECT_EQ(configOf("checkbox", 20).calculateSize({85, 36}, 1), QSizeF(85, 400));
    EXPECT_EQ(configOf("checkbox", -1).calculateSize({85, 36}, 1), QSizeF(85, 36));
    // The width of a table stays between 200 and 800 whatever the size passed in: one column gives
    // 200 and nine give 800. A table with an empty list takes 200 by 400.
    EXPECT_EQ(configOf("table", 9).calculateSize({300, 100}, 1).width(), 800);
    EXPECT_EQ(configOf("table", 1).calculateSize({300, 100}, 1).width(), 200);
    EXPECT_EQ(configOf("table", 0).calculateSize({300, 100}, 1), QSizeF(200, 400));
    // The height depends on the font in use, so it is checked as a range and not as a number.
    const QSizeF t = configOf("table", 3).calculateSize({300, 100}, 1);
    EXPECT_GT(t.height(), 100);
    EXPECT_LT(t.height(), 140);
    const QSizeF horizontalRadio = configOf("radio", 3, true).calculateSize({10, 60}, 1);
    // Starting from a width of 10, the row of options grows to fit its texts but not beyond 600.
    // The width of 2000 above is kept, so that limit does not shrink a wider element.
    EXPECT_GT(horizontalRadio.width(), 150);
    EXPECT_LE(horizontalRadio.width(), 600);
    EXPECT_EQ(configOf("imageLay", -1).calculateSize({120, 120}, 2), QSizeF(120, 120));
}

TEST(ElementConfig, CalculateSizeOfTextKindsFollowsCaptionAndSample)
{
    ElementConfig c = configOf("shortTextField", -1, false, "Placa do veículo");
    const QSizeF vertical = c.calculateSize({100, 40}, 1);
    EXPECT_EQ(vertical.height(), 40);
    // A vertical field is as wide as the wider of its two lines: the caption at 11.5 bold or the
    // sample at 10 regular. The expected value is measured with the same function, so it holds for
    // whatever font is installed.
    EXPECT_NEAR(vertical.width(),
                std::max(ElementConfig::calculateTextWidth("Placa do veículo", ElementConfig::textStyle(11.5, 700)),
                         ElementConfig::calculateTextWidth("Valor de Placa do veículo", ElementConfig::textStyle(10, 400))),
                1e-9);
    c.horizontal = true;
    const QSizeF horizontal = c.calculateSize({100, 40}, 1);
    EXPECT_EQ(horizontal.height(), 20);
    EXPECT_GT(horizontal.width(), vertical.width());
    // Twice the zoom should double the width, but glyph widths do not scale exactly with the font
    // size, hence the margin of five percent.
    EXPECT_NEAR(c.calculateSize({200, 80}, 2).width(), 2 * horizontal.width(), 0.05 * horizontal.width());
}

TEST(ElementConfig, TextWidthGrowsWithSizeAndWeight)
{
    const double normal = ElementConfig::calculateTextWidth("Checagem 1", ElementConfig::textStyle(10, 400));
    EXPECT_GT(normal, 20);
    EXPECT_NEAR(ElementConfig::calculateTextWidth("Checagem 1", ElementConfig::textStyle(20, 400)), 2 * normal,
                0.05 * normal);
    EXPECT_GT(ElementConfig::calculateTextWidth("Checagem 1", ElementConfig::textStyle(10, 700)), normal);
    // Empty text measures exactly 0, with no padding added by the function.
    EXPECT_EQ(ElementConfig::calculateTextWidth("", ElementConfig::textStyle(10, 400)), 0);
}

} // namespace
