/*
 * Drives the report page editor inside a real ReportEditor with simulated drags, clicks and mouse
 * moves, then compares the element list in the state object with the boxes drawn on the page. A
 * test prepares the customer's info, calls open(), places palette tools with drop(), and goes on
 * through the menu, section and strip helpers. Positions are pixels at the current zoom, while
 * sizes and section heights are unscaled page points. The role of an element is its showApp
 * number: 1 for title, 2 for subtitle, 0 for none. Helpers wait for idle after acting, so that
 * redrawing is done before anything is read.
 */
#include "screens/logTecnico/components/drag_and_drop_editor.h"

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_icons.h"
#include "components/snack_bar.h"
#include "functions/test_read_win_store.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/logTecnico/screens/report_editor.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QWidgetAction>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kCustomer = QStringLiteral("cli-editor");

ToolRecord tool(int group, int number)
{
    return ToolboxData::toolBox().group(group)->tools[number];
}

// These are places in the palette's first group, so the order has to match the palette.
enum Tool { ShortText, LongText, Number, Check, Radio, OptionList, Table };

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Static, so the account is added once however many tests run; the sign-in and the
        // preferences are renewed for each.
        static const QString email = readtest::store().addAccount(
            QStringLiteral("uid-editor"), readtest::account(kCustomer, 0, QStringLiteral("0")));
        readtest::store().signIn(email);
        UserPreferences::instance().clear();
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        setInfo(RecordMap{{"name", "Cliente"}});
    }

    void TearDown() override
    {
        // The state and the view are created with root as their parent, so this one delete takes
        // them along. It is also harmless when a test never called open().
        delete root;
        root = nullptr;
    }

    // Replaces the customer's whole info node. A test has to call it before open() for the editor
    // to load with that info.
    static void setInfo(const Value &info) { readtest::store().set(QStringLiteral("customer/") + kCustomer + "/info", info); }

    // Builds the editor at a given size and returns once loading is over. The default size gives
    // portrait a zoom of exactly 1.3, on which many pixel values below depend.
    DragAndDropEditor *open(int width = 1006, int height = 721)
    {
        root = new QWidget;
        model = new ReportEditorState(root);
        view = new ReportEditor(model, root);
        root->resize(width, height);
        // There is no layout on root, so the view's size must be set by hand here and again after
        // a resize.
        view->setGeometry(0, 0, width, height);
        root->show();
        EXPECT_TRUE(qvtest::waitUntil([&] { return !editor()->isLoading(); }));
        qvtest::waitIdle();
        return editor();
    }

    DragAndDropEditor *editor() const { return view->pageEditor(); }
    QWidget *area() const { return editor()->editArea(); }

    // A palette tool dropped with the drag image's corner at `corner`, held at `hotSpot`.
    bool drop(const ToolRecord &t, QPointF corner, QPoint hotSpot = {})
    {
        auto *data = new ToolDragData(ElementConfig::fromMap(t.config), t.label, t.icon, t.size, t.minSize);
        data->hotSpot = hotSpot;
        // The pointer sits at the hot spot within the drag image, so the event position is the
        // wanted corner plus that offset.
        const QPointF at = corner + QPointF(hotSpot);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &enter);
        // As in a real drag, a drop follows only an accepted entry. Drag events do not own their
        // data, so it is deleted here on both ways out.
        if (!enter.isAccepted()) {
            delete data;
            return false;
        }
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &dropped);
        qvtest::waitIdle();
        delete data;
        return true;
    }

    // Returns the boxes sorted by element index, so that boxes().at(i) belongs to element i.
    // Pointers from an earlier call may be stale after a redraw, so tests usually fetch them anew.
    QList<QWidget *> boxes() const
    {
        QList<QWidget *> out;
        for (QWidget *w : area()->findChildren<QWidget *>("elementBox", Qt::FindDirectChildrenOnly)) {
            // Boxes that are hidden, for instance while waiting for deletion, must not be counted.
            if (!w->isHidden())
                out << w;
        }
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) {
            return a->property("elementIndex").toLongLong() < b->property("elementIndex").toLongLong();
        });
        return out;
    }

    // Opens the menu of one element and returns it; the pointer may be null, which is why some
    // tests check it first.
    QMenu *rightClick(int index)
    {
        QWidget *box = boxes().at(index);
        QTest::mouseClick(box, Qt::RightButton, {}, QPoint(6, 6));
        qvtest::waitIdle();
        return editor()->contextMenu();
    }

    static ElementMenuEntry *entry(QMenu *menu, const QString &title)
    {
        for (auto *e : menu->findChildren<ElementMenuEntry *>()) {
            if (e->title() == title)
                return e;
        }
        return nullptr;
    }

    // Separators appear as "-", so that tests can check the grouping and count on fixed places in
    // the list.
    static QStringList titles(QMenu *menu)
    {
        QStringList out;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                out << "-";
            else if (auto *w = qobject_cast<QWidgetAction *>(a))
                out << static_cast<ElementMenuEntry *>(w->defaultWidget())->title();
        }
        return out;
    }

    // The menu is used up by the click, so each further choice needs a new rightClick.
    void choose(QMenu *menu, const QString &title)
    {
        ElementMenuEntry *e = entry(menu, title);
        ASSERT_NE(e, nullptr) << title.toStdString();
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(20, 20));
        qvtest::waitIdle();
    }

    // Drags the strip under the page by `dy` screen pixels. At zoom 1.3 a drag of 130 changes the
    // section height by 100.
    void dragStrip(double dy)
    {
        QWidget *strip = area()->findChild<QWidget *>("sectionHeightStrip");
        const QPoint start(5, 5);
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        // A move event names no button of its own but reports the left one as held; the release
        // below is the reverse.
        QMouseEvent move(QEvent::MouseMove, QPointF(start) + QPointF(0, dy), strip->mapToGlobal(QPointF(start) + QPointF(0, dy)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(start) + QPointF(0, dy),
                            strip->mapToGlobal(QPointF(start) + QPointF(0, dy)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(strip, &release);
        qvtest::waitIdle();
    }

    void section(const QString &name)
    {
        QTest::mouseClick(editor()->findChild<QPushButton *>("segment_" + name), Qt::LeftButton);
        qvtest::waitIdle();
    }

    // All three stay null until open() has run.
    QWidget *root = nullptr;
    ReportEditorState *model = nullptr;
    ReportEditor *view = nullptr;
};

// One example: the space available, the page's orientation and the zoom expected for it.
struct Zoom
{
    double w, h;
    bool portrait;
    double factor;
};

class ZoomRule : public ::testing::TestWithParam<Zoom>
{
};

// The examples fit a base of 1.3 for portrait or 1.13 for landscape, times the smaller of w / 1006
// and h / 721. So 800 x 721 gives 1.3 * 800 / 1006 = 1.0338, and half the height gives 0.65. The
// tolerance allows for expected values rounded to four places.
TEST_P(ZoomRule, FollowsTheSpaceAndTheOrientation)
{
    const Zoom z = GetParam();
    EXPECT_NEAR(DragAndDropEditor::scaleFactorFor(QSizeF(z.w, z.h), z.portrait), z.factor, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Examples, ZoomRule,
                         ::testing::Values(Zoom{1006, 721, true, 1.3}, Zoom{800, 721, true, 1.0338},
                                           Zoom{800, 721, false, 0.8986}, Zoom{1006, 360.5, true, 0.65}));

struct Bar
{
    int width;
    DragAndDropEditor::ToolbarMode mode;
    const char *orientationText;
};

// EditorTest is already a gtest fixture, so only the parameter interface is added rather than a
// second Test base.
class ToolbarSwitch : public EditorTest, public ::testing::WithParamInterface<Bar>
{
};

TEST_P(ToolbarSwitch, LabelsIconsOrAMenuByTheWidth)
{
    const Bar b = GetParam();
    open(b.width, 721);
    EXPECT_EQ(editor()->toolbarMode(), b.mode);
    auto *orientation = editor()->findChild<QPushButton *>("orientationButton");
    auto *menuButton = editor()->findChild<QToolButton *>("toolbarMenu");
    // In menu mode the buttons do not exist at all, and their actions appear as menu entries
    // instead; in the other two modes there is no menu button.
    if (b.mode == DragAndDropEditor::ToolbarMode::Menu) {
        EXPECT_EQ(orientation, nullptr);
        ASSERT_NE(menuButton, nullptr);
        QStringList entries;
        for (QAction *a : menuButton->menu()->actions())
            entries << a->text();
        EXPECT_EQ(entries, QStringList({"Retrato", "Pré-visualizar", "Salvar"}));
    } else {
        EXPECT_EQ(menuButton, nullptr);
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(orientation->text(), QString::fromUtf8(b.orientationText));
        EXPECT_EQ(editor()->findChild<QPushButton *>("previewButton")->text().isEmpty(),
                  b.mode == DragAndDropEditor::ToolbarMode::Icons);
    }
}

// Each limit is tested from both sides: labels from 730 up, icons from 470 to 729, the menu below
// 470.
INSTANTIATE_TEST_SUITE_P(SwitchPoints, ToolbarSwitch,
                         ::testing::Values(Bar{1006, DragAndDropEditor::ToolbarMode::Labelled, "Retrato"},
                                           Bar{730, DragAndDropEditor::ToolbarMode::Labelled, "Retrato"},
                                           Bar{729, DragAndDropEditor::ToolbarMode::Icons, ""},
                                           Bar{470, DragAndDropEditor::ToolbarMode::Icons, ""},
                                           Bar{469, DragAndDropEditor::ToolbarMode::Menu, ""}));

TEST_F(EditorTest, APageOfA4AtTheZoomOfTheSpace)
{
    open(1006, 721);
    EXPECT_NEAR(editor()->scaleFactor(), 1.3, 1e-9);
    // The page is 453 wide and the body starts 417 high; both are multiplied by 1.3 and rounded to
    // whole pixels.
    EXPECT_EQ(area()->size(), QSize(589, 542)) << "588.9 x 542.1 pixels";
    EXPECT_EQ(editor()->currentSection(), "body");
    EXPECT_EQ(model->editingMode(), "body");
}

class DropPoint : public EditorTest, public ::testing::WithParamInterface<QPoint>
{
};

// The grid step is 20, so 33 goes up to 40 and 47 down to 40. The result must be the same for each
// hot spot, which holds only if the editor takes the offset off the pointer position. The minimum
// size is kept as given, without snapping.
TEST_P(DropPoint, TheDragImagesCornerSnapsToTheGridAndTheSizeToo)
{
    open();
    ASSERT_TRUE(drop(tool(0, ShortText), QPointF(33, 47), GetParam()));
    ASSERT_EQ(model->bodyElements().size(), 1);
    const DraggableWidget &e = model->bodyElements().first();
    EXPECT_EQ(e.position(), QPointF(40, 40));
    EXPECT_EQ(e.size(), QSizeF(100, 40)) << "93 x 36 snapped";
    EXPECT_EQ(e.minSize(), QSizeF(93, 36));
    EXPECT_EQ(e.label(), "Texto Curto");
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes().first()->pos(), QPoint(40, 40));
}

INSTANTIATE_TEST_SUITE_P(HotSpots, DropPoint, ::testing::Values(QPoint(0, 0), QPoint(12, 9), QPoint(60, 30)));

TEST_F(EditorTest, OnlyPaletteToolsAreTakenAndEachDropGetsItsOwnSettings)
{
    open();
    // Plain text with a tool's label must be refused: what counts is the type of the drag data,
    // not its content.
    QMimeData text;
    text.setText("Texto Curto");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    const ToolRecord t = tool(0, Check);
    // Both drags carry the same settings object. The editor must copy it for each drop, or editing
    // one element would change the other and the palette's own.
    auto shared = ElementConfig::fromMap(t.config);
    for (int i = 0; i < 2; ++i) {
        ToolDragData data(shared, t.label, t.icon, t.size, t.minSize);
        // A drop goes to the widget that took the drag's entry.
        QDragEnterEvent entered(QPoint(20 + 200 * i, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &entered);
        QDropEvent dropped(QPointF(20 + 200 * i, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &dropped);
    }
    ASSERT_EQ(model->bodyElements().size(), 2);
    EXPECT_NE(model->bodyElements().at(0).config(), shared);
    EXPECT_NE(model->bodyElements().at(0).config(), model->bodyElements().at(1).config());
}

// Roles go out in the order of dropping. The short text takes the title, the check-box is passed
// over, the number takes the subtitle, and nothing is left for the radio.
TEST_F(EditorTest, DroppedEligibleElementsTakeTitleThenSubtitle)
{
    open();
    drop(tool(0, ShortText), {20, 20});
    drop(tool(0, Check), {20, 80});
    drop(tool(0, Number), {20, 160});
    drop(tool(0, Radio), {20, 220});
    QList<int> roles;
    for (const DraggableWidget &e : model->bodyElements())
        roles << e.config()->showApp;
    EXPECT_EQ(roles, QList<int>({1, 0, 2, 0})) << "a check-box never holds a role";
}

TEST_F(EditorTest, TheMenuNamesTheRolesAndMovesTheTitle)
{
    open();
    drop(tool(0, ShortText), {20, 20});
    drop(tool(0, Number), {20, 100});
    drop(tool(0, OptionList), {20, 180});
    model->bodyElements()[1].config()->name = "Horas";
    // The title further down; an eligible element without a role comes first.
    model->bodyElements()[0].config()->showApp = 0;
    // The roles by element are now 0, 2, 1: none, subtitle, title.
    model->bodyElements()[2].config()->showApp = 1;
    QMenu *menu = rightClick(1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), QStringList({"Definir como Título", "Definir como Subtítulo", "-", "Editar", "Excluir",
                                         "Duplicar"}));
    // The second line names the present holder by its configured name, so the renamed number shows
    // as "Horas".
    EXPECT_EQ(entry(menu, "Definir como Título")->secondLine(), "Atual: Lista de opções");
    EXPECT_EQ(entry(menu, "Definir como Subtítulo")->secondLine(), "Atual: Horas");
    EXPECT_TRUE(entry(menu, "Definir como Subtítulo")->isTicked());
    EXPECT_FALSE(entry(menu, "Definir como Título")->isTicked());
    // The subtitle becomes the title; the subtitle goes to the first eligible element without a role.
    choose(menu, "Definir como Título");
    EXPECT_FALSE(editor()->contextMenu());
    // A reference to the live list, so the checks after the next menu choice see the new state.
    const ElementList &body = model->bodyElements();
    EXPECT_EQ(body.at(1).config()->showApp, 1);
    EXPECT_EQ(body.at(0).config()->showApp, 2) << "the first eligible element, not the old title";
    EXPECT_EQ(body.at(2).config()->showApp, 0) << "the old title holds nothing";

    // Setting the title on the title changes nothing.
    choose(rightClick(1), "Definir como Título");
    EXPECT_EQ(body.at(1).config()->showApp, 1);
    EXPECT_EQ(body.at(0).config()->showApp, 2);
}

// Tool 5 of group 3 is a line. With no other element on the page nobody holds the title, hence
// "Nenhum", and the double click must open no dialog.
TEST_F(EditorTest, LinesHaveNoEditEntryNoRoleAndIgnoreADoubleClick)
{
    open();
    drop(tool(3, 5), {40, 40});
    QMenu *menu = rightClick(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(titles(menu).contains("Editar"));
    EXPECT_FALSE(entry(menu, "Definir como Título")->isEnabled());
    EXPECT_EQ(entry(menu, "Definir como Título")->secondLine(), "Atual: Nenhum");
    menu->close();
    qvtest::waitIdle();
    QTest::mouseDClick(boxes().first(), Qt::LeftButton, {}, QPoint(8, 8));
    qvtest::waitIdle();
    EXPECT_EQ(CardDialog::topmost(), nullptr);
}

TEST_F(EditorTest, DeletingTheTitleHandsItOnAndDuplicatesStandAHundredToTheRight)
{
    open();
    drop(tool(0, ShortText), {20, 20});
    drop(tool(0, Number), {400, 100});
    drop(tool(0, Radio), {20, 300});
    choose(rightClick(1), "Duplicar");
    // Held by reference, so the size and the roles below follow each change of the list.
    ElementList &body = model->bodyElements();
    ASSERT_EQ(body.size(), 4);
    // The copy is appended at the end, 100 to the right of its source, and starts without a role
    // although its source is the subtitle.
    EXPECT_EQ(body.at(3).position(), body.at(1).position() + QPointF(100, 0));
    EXPECT_EQ(body.at(3).config()->showApp, 0);
    // Writes to the copy's settings only to prove that the source does not share them.
    body[3].config()->list = RecordMap{{"a", "b"}};
    EXPECT_FALSE(body.at(1).config()->list.has_value()) << "the copy has its own settings";

    // The list shrinks to number, radio and copy. The radio is the first of these that can hold a
    // role and has none, so it becomes the title while the number remains the subtitle.
    choose(rightClick(0), "Excluir");
    ASSERT_EQ(body.size(), 3);
    // The subtitle stays; the title goes to the first eligible element without a role (the radio).
    EXPECT_EQ(body.at(0).config()->showApp, 2);
    EXPECT_EQ(body.at(1).config()->showApp, 1);
    EXPECT_EQ(boxes().size(), 3);
}

struct KindSwitch
{
    int entries;
    bool enabled;
};

class GlobalKinds : public EditorTest, public ::testing::WithParamInterface<KindSwitch>
{
};

// The limit is exclusive: with a limit of 10, a list of 9 entries may still change its kind and
// one of 10 may not.
TEST_P(GlobalKinds, SwitchOnlyBelowTheCustomersLimit)
{
    setInfo(RecordMap{{"globalListLimit", 10}});
    open();
    EXPECT_EQ(editor()->globalListLimit(), 10);
    RecordMap items;
    for (int i = 1; i <= GetParam().entries; ++i)
        items.insert(QStringLiteral("Valor %1").arg(i), QStringLiteral("item %1").arg(i));
    ToolRecord t = ToolboxData::createTool(0xE8B8, "Frentes", {93, 36}, ElementKind::globalDynamicList, items);
    drop(t, {20, 20});
    QMenu *menu = rightClick(0);
    // The first six titles are the two roles, a separator and the three edit actions, so the kinds
    // start after them.
    EXPECT_EQ(titles(menu).mid(6), QStringList({"-", "Lista de opções", "Botão de Opção", "Checagem"}));
    for (const char *kind : {"Lista de opções", "Botão de Opção", "Checagem"})
        EXPECT_EQ(entry(menu, kind)->isEnabled(), GetParam().enabled) << kind;
    EXPECT_TRUE(entry(menu, "Lista de opções")->isTicked()) << "a dynamic list counts as an option list";
}

INSTANTIATE_TEST_SUITE_P(Limit, GlobalKinds, ::testing::Values(KindSwitch{9, true}, KindSwitch{10, false}));

// Follows one field from list to check-box to radio and back, while the short text keeps the title
// throughout.
TEST_F(EditorTest, SwitchingKindsMovesTheRoles)
{
    open();
    drop(tool(0, ShortText), {20, 20});
    ToolRecord t = ToolboxData::createTool(0xF0D3, "Usuário", {93, 36}, ElementKind::globalFixedList,
                                           RecordMap{{"Usuário 1", "Ana"}});
    drop(t, {20, 100});
    const ElementList &body = model->bodyElements();
    ASSERT_EQ(body.at(1).config()->showApp, 2);
    choose(rightClick(1), "Checagem");
    EXPECT_EQ(body.at(1).config()->type, ElementKind::globalFixedCheckbox);
    EXPECT_EQ(body.at(1).config()->showApp, 0) << "a check-box field holds no role";
    // Changing to a radio hands out no role even though the subtitle is free; only the change back
    // to a list takes it again.
    choose(rightClick(1), "Botão de Opção");
    EXPECT_EQ(body.at(1).config()->type, ElementKind::globalFixedRadio);
    EXPECT_EQ(body.at(1).config()->showApp, 0);
    choose(rightClick(1), "Lista de opções");
    EXPECT_EQ(body.at(1).config()->type, ElementKind::globalFixedList);
    EXPECT_EQ(body.at(1).config()->showApp, 2) << "the free subtitle";
}

TEST_F(EditorTest, SectionHeightsStayWithinTheirBands)
{
    open();
    EXPECT_DOUBLE_EQ(editor()->editAreaHeight(), 417) << "before any section change";
    section("header");
    section("body");
    // The height of the edit area and that of the body are separate values: returning to the body
    // sets the area to 466 but leaves the body at 417.
    EXPECT_DOUBLE_EQ(editor()->editAreaHeight(), 466);
    EXPECT_DOUBLE_EQ(editor()->bodyHeight(), 417);

    section("header");
    // Drags far past both ends to show the portrait limits of the header; 58.25 is one twelfth of
    // the page height of 699.
    dragStrip(-1000);
    EXPECT_DOUBLE_EQ(editor()->headerHeight(), 58.25);
    dragStrip(1000);
    EXPECT_DOUBLE_EQ(editor()->headerHeight(), 151.45);
    // The arrow tells which way the strip can go: up at the upper limit, down again once 13
    // pixels, or 10 points, have been taken off.
    auto *hint = area()->findChild<MaterialIconLabel *>("sectionHeightHint");
    EXPECT_EQ(hint->codePoint(), EditorSymbol::expandLess);
    dragStrip(-13);
    EXPECT_EQ(hint->codePoint(), EditorSymbol::expandMore);

    section("body");
    // The drag counts from the body's 417, not from the 466 on view: 130 / 1.3 = 100, so both
    // heights become 517.
    dragStrip(130);
    EXPECT_NEAR(editor()->bodyHeight(), 417 + 100, 1e-9) << "no upper limit";
    EXPECT_NEAR(editor()->editAreaHeight(), 517, 1e-9);
}

TEST_F(EditorTest, LandscapeBandsAndTheStoredHeaderHeight)
{
    open();
    // One click turns the page, which makes it 699 wide and 453 high and lowers the zoom to 1.13.
    QTest::mouseClick(editor()->findChild<QPushButton *>("orientationButton"), Qt::LeftButton);
    qvtest::waitIdle();
    EXPECT_FALSE(editor()->isPortrait());
    EXPECT_EQ(editor()->findChild<QPushButton *>("orientationButton")->text(), "Paisagem");
    EXPECT_NEAR(editor()->scaleFactor(), 1.13, 1e-9);
    section("header");
    // The area on view is 98.15, the same share of 453 as the upper limit of 151.45 is of 699,
    // while the stored height remains 141 until the strip is dragged.
    EXPECT_DOUBLE_EQ(editor()->editAreaHeight(), 98.15);
    EXPECT_DOUBLE_EQ(editor()->headerHeight(), 141) << "the preview gets the stored height";
    dragStrip(-1000);
    // Again one twelfth of the page height: 453 / 12 = 37.75.
    EXPECT_DOUBLE_EQ(editor()->headerHeight(), 37.75);
    EXPECT_EQ(area()->width(), qRound(699 * 1.13));
}

// Half the width halves the zoom from 1.3 to 0.65. Stored positions are pixels, so they must be
// rescaled with it, 40 * 0.65 / 1.3 = 20, or elements would slide across the page.
TEST_F(EditorTest, PositionsKeepTheirPlaceOnThePageWhenTheZoomChanges)
{
    open();
    drop(tool(0, ShortText), {33, 47});
    ASSERT_EQ(model->bodyElements().first().position(), QPointF(40, 40));
    root->resize(503, 721);
    view->setGeometry(0, 0, 503, 721);
    qvtest::waitIdle();
    EXPECT_NEAR(editor()->scaleFactor(), 0.65, 1e-9);
    EXPECT_EQ(model->bodyElements().first().position(), QPointF(20, 20));
    EXPECT_EQ(boxes().first()->pos(), QPoint(20, 20));
}

struct LimitCase
{
    // Serves as the test's name suffix through the generator below, so it has to be unique and a
    // valid identifier.
    const char *name;
    RecordMap info;
    int limit;
};

class LimitRead : public EditorTest, public ::testing::WithParamInterface<LimitCase>
{
};

// A missing entry or one that is text falls back to 10; only the whole number 4 replaces it.
TEST_P(LimitRead, TenUnlessTheCustomerSetsAWholeNumber)
{
    setInfo(GetParam().info);
    open();
    EXPECT_EQ(editor()->globalListLimit(), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Info, LimitRead,
                         ::testing::Values(LimitCase{"missing", RecordMap{{"name", "x"}}, 10},
                                           LimitCase{"set", RecordMap{{"globalListLimit", 4}}, 4},
                                           LimitCase{"text", RecordMap{{"globalListLimit", "muitos"}}, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EditorTest, ARefusedLimitReadGivesTen)
{
    // Must be set before open(): the preference now names a customer other than the signed-in
    // account's, so the read is refused. Loading still has to end, with the default limit and a
    // usable page.
    UserPreferences::instance().setString(QStringLiteral("bid"), QStringLiteral("outro-cliente"));
    open();
    EXPECT_EQ(editor()->globalListLimit(), 10);
    EXPECT_NE(area(), nullptr);
}

// Saving must not claim more than it does, so the notice is checked both for the words it needs
// and for those it must not have. The element stays where it was.
TEST_F(EditorTest, SalvarSaysTheLayoutLastsOnlyUntilTheConsoleCloses)
{
    open();
    drop(tool(0, ShortText), {33, 47});
    const QPointF before = model->bodyElements().first().position();
    QTest::mouseClick(editor()->findChild<QPushButton *>("saveButton"), Qt::LeftButton);
    qvtest::waitIdle();
    auto *notice = root->findChild<SnackBar *>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains("somente até o console ser fechado")) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains("salvo com sucesso"));
    ASSERT_EQ(model->bodyElements().size(), 1);
    EXPECT_EQ(model->bodyElements().first().position(), before);
}

TEST_F(EditorTest, MovingAnElementSnapsWhereTheDragImageEnds)
{
    open();
    drop(tool(0, ShortText), {33, 47});
    QWidget *box = boxes().first();
    const QPoint grab(10, 10);
    QTest::mousePress(box, Qt::LeftButton, {}, grab);
    // Sends an event at an offset counted from the grab point, not from the previous event. Moves
    // report the left button as held, the release reports it as the one let go.
    auto move = [&](QPoint to, QEvent::Type type) {
        const QPointF local = QPointF(grab + to);
        QMouseEvent e(type, local, box->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(box, &e);
        qvtest::waitIdle();
    };
    // This first step is well beyond Qt's default drag distance, so it starts the move; the
    // feedback image then follows the pointer while the box stays put.
    move({30, 0}, QEvent::MouseMove);
    EXPECT_TRUE(box->property("away").toBool()) << "its place stays empty during the drag";
    EXPECT_TRUE(box->isVisible()) << "and the box keeps the pointer";
    ASSERT_NE(root->findChild<QWidget *>("moveFeedback"), nullptr);
    move({131, 72}, QEvent::MouseMove);
    move({131, 72}, QEvent::MouseButtonRelease);
    qvtest::waitIdle();
    // 40 + 131 = 171 -> 180; 40 + 72 = 112 -> 120.
    EXPECT_EQ(model->bodyElements().first().position(), QPointF(180, 120));
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes().first()->pos(), QPoint(180, 120));
}

// Pulls the strip out, back below the minimum and out again, checking the snapped width in points
// at the end of each stage.
TEST_F(EditorTest, TheRightStripResizesInStepsOfTwentyAboveTheMinimum)
{
    open();
    drop(tool(0, Check), {20, 20});
    QWidget *box = boxes().first();
    QWidget *strip = box->findChild<QWidget *>("resizeRight");
    ASSERT_NE(strip, nullptr);
    const QPoint start(5, 5);
    QTest::mousePress(strip, Qt::LeftButton, {}, start);
    // Taken once at the press, because the strip itself travels as the box grows; every later
    // position is this origin plus the total distance.
    const QPointF origin = strip->mapToGlobal(QPointF(start));
    const double zoom = editor()->scaleFactor();
    // Distances are multiplied by the zoom, since the mouse moves in pixels and the width is kept
    // in points.
    for (double dx : {30 * zoom, 50 * zoom, -100 * zoom}) {
        const QPointF g = origin + QPointF(dx, 0);
        QMouseEvent e(QEvent::MouseMove, strip->mapFromGlobal(g), g, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &e);
        qvtest::waitIdle();
        // The strip being dragged belongs to this box, so replacing the box in mid-drag would
        // delete the widget that receives the events.
        ASSERT_EQ(boxes().first(), box) << "the box is redrawn in place during the drag";
    }
    // 80 (85 -> 80) + 30 / 50 / -100 points from the start: 110 -> 120, 130 -> 140, -20 -> 85 -> 80.
    EXPECT_EQ(model->bodyElements().first().size(), QSizeF(80, 60));
    // From the minimum back out to +50: the width is again 80 + 50 = 130, snapped to 140. Had the
    // drag continued from the last width or the last event, the result would differ.
    const QPointF g = origin + QPointF(50 * zoom, 0);
    QMouseEvent e(QEvent::MouseMove, strip->mapFromGlobal(g), g, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &e);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, strip->mapFromGlobal(g.toPoint()));
    qvtest::waitIdle();
    EXPECT_EQ(model->bodyElements().first().size(), QSizeF(140, 60));
}

TEST_F(EditorTest, ApplyingTheSettingsDialogFitsTheSizeToTheNewSettings)
{
    open();
    drop(tool(3, 0), {20, 20});
    drop(tool(0, ShortText), {20, 100});
    ElementList &body = model->bodyElements();
    // Only the size is replaced; the empty first argument leaves the position alone.
    body[0] = body[0].copyWith(std::nullopt, QSizeF(80, 40));
    body[1].config()->horizontal = true;
    // The list was changed directly, without the editor, so the boxes have to be redrawn before
    // one of them is clicked.
    editor()->rebuild();
    // Opens an element's settings with a double click and saves them unchanged, returning once the
    // dialog has gone. Boxes are looked up on each call because saving redraws them.
    auto saveDialogOf = [&](int index) {
        QTest::mouseDClick(boxes().at(index), Qt::LeftButton, {}, QPoint(8, 8));
        qvtest::waitIdle();
        CardDialog *dialog = CardDialog::topmost();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return;
        EXPECT_TRUE(qvtest::waitUntil([&] { return dialog->findChild<QLineEdit *>("nameField"); }));
        dialog->findChild<FooterModalRegisterForm *>()->saveButton()->click();
        EXPECT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    };
    saveDialogOf(0);
    EXPECT_EQ(body.at(0).size(), QSizeF(80, 40)) << "a title keeps its size";
    // Holding the old settings keeps them alive, so the new object cannot get the same address and
    // the comparison stays meaningful.
    const ElementConfigPtr before = body.at(1).config();
    saveDialogOf(1);
    EXPECT_DOUBLE_EQ(body.at(1).size().height(), 20);
    EXPECT_NE(body.at(1).config(), before) << "the element gets a new settings object";
    EXPECT_EQ(body.at(1).config()->showApp, 1) << "the role is carried over";
    // The height is fitted from its present value on each save: with the horizontal setting it
    // goes from 40 to 20 on the first and to 10 on this one.
    saveDialogOf(1);
    EXPECT_DOUBLE_EQ(body.at(1).size().height(), 10);
}

} // namespace
