/*
 * Checks how the fullscreen map camera chooses its next move and what it hands back to be stored.
 * A camera is built from a saved list, then each cameraStep call takes whether a module is
 * selected and answers with a move, depending on the mode and on earlier calls. Saving has two
 * halves: currentPosition or toggleMode supplies the value to store, and positionStored tells the
 * camera that it has been stored.
 */
#include "functions/fullscreen_camera.h"

#include <support/test_support.h>

#include <gtest/gtest.h>

using Move = FullscreenCamera::Move;
using qv::Value;
using qv::ValueList;

namespace {

// The position used when no fixed camera was saved: latitude, longitude, zoom and the dynamic
// flag.
const CameraPosition kBuiltIn{-14.235, -51.9253, 4.5, true};

} // namespace

struct SavedCase
{
    const char *name;
    ValueList saved;
    bool fixed;
};

class SavedCameras : public ::testing::TestWithParam<SavedCase>
{
};

TEST_P(SavedCameras, OnlyAWellFormedFixedCameraIsTaken)
{
    const SavedCase c = GetParam();
    const FullscreenCamera camera(c.saved);
    EXPECT_EQ(camera.dynamicMode(), !c.fixed);
    // A list that is not taken is dropped as a whole, leaving the built-in position and dynamic
    // mode, never a mix of both.
    EXPECT_EQ(camera.savedPosition(), (c.fixed ? CameraPosition{-22.9, -47.06, 11.0, false} : kBuiltIn));
}

// To be taken, a list needs exactly three numbers followed by a false flag. Text in place of a
// number or flag is not converted, and a true flag discards the position even when the list is
// well formed.
INSTANTIATE_TEST_SUITE_P(
    Values, SavedCameras,
    ::testing::Values(SavedCase{"Fixed", {-22.9, -47.06, 11.0, false}, true},
                      SavedCase{"DynamicIgnoresPosition", {-22.9, -47.06, 11.0, true}, false},
                      SavedCase{"Empty", {}, false}, SavedCase{"ThreeItems", {-22.9, -47.06, 11.0}, false},
                      SavedCase{"FlagAsText", {-22.9, -47.06, 11.0, "false"}, false},
                      SavedCase{"LatitudeAsText", {"-22.9", -47.06, 11.0, false}, false},
                      SavedCase{"FiveItems", {-22.9, -47.06, 11.0, false, 1}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FullscreenCameraSteps, DynamicStartsAtTheSavedPositionThenFollowsTheData)
{
    FullscreenCamera camera({-22.9, -47.06, 11.0, true});
    EXPECT_EQ(camera.cameraStep(false), Move::ToSaved);
    EXPECT_EQ(camera.savedPosition(), kBuiltIn);
    // The move to the saved position is due only once; after it, dynamic mode recentres on each
    // step.
    EXPECT_EQ(camera.cameraStep(false), Move::Recentre);
    EXPECT_EQ(camera.cameraStep(false), Move::Recentre);
}

TEST(FullscreenCameraSteps, FixedMovesOnlyOnSelectionAndItsEnd)
{
    FullscreenCamera camera({-22.9, -47.06, 11.0, false});
    EXPECT_EQ(camera.cameraStep(false), Move::ToSaved);
    EXPECT_EQ(camera.cameraStep(false), Move::None);
    // A module is selected: recentre on its day once.
    EXPECT_EQ(camera.cameraStep(true), Move::Recentre);
    // Fixed mode reacts to the change of selection, not to the selection itself, so repeating the
    // same argument gives no further move.
    EXPECT_EQ(camera.cameraStep(true), Move::None);
    // The selection ends: back to the saved position once.
    EXPECT_EQ(camera.cameraStep(false), Move::ToSaved);
    EXPECT_EQ(camera.cameraStep(false), Move::None);
}

TEST(FullscreenCameraSteps, DynamicSelectionEndGoesToSavedThenRecentres)
{
    FullscreenCamera camera;
    EXPECT_EQ(camera.cameraStep(false), Move::ToSaved);
    EXPECT_EQ(camera.cameraStep(true), Move::Recentre);
    EXPECT_EQ(camera.cameraStep(true), Move::Recentre);
    // For one step the end of the selection takes priority over following the data, even in
    // dynamic mode.
    EXPECT_EQ(camera.cameraStep(false), Move::ToSaved);
    EXPECT_EQ(camera.cameraStep(false), Move::Recentre);
}

TEST(FullscreenCameraSteps, TheFirstStepGoesToTheSavedPositionEvenOnASelection)
{
    FullscreenCamera camera({-22.9, -47.06, 11.0, false});
    // The first positioning is due before any recentring.
    EXPECT_EQ(camera.cameraStep(true), Move::ToSaved);
    // The first positioning counts as done although a module was selected at the time.
    EXPECT_FALSE(camera.firstPositioning());
}

TEST(FullscreenCameraSave, SaveThenModeStoresTheSavedViewWithTheNewFlag)
{
    FullscreenCamera camera;
    (void)camera.cameraStep(false);
    camera.cameraChanged(-23.5, -46.6, 13.0);
    // The view reported just before becomes an unsaved position here, and stays marked as dragged
    // until positionStored is called.
    camera.dragEnded();
    EXPECT_TRUE(camera.positionDragged());
    const CameraPosition current = camera.currentPosition();
    EXPECT_EQ(current, (CameraPosition{-23.5, -46.6, 13.0, true}));
    camera.positionStored(current);
    EXPECT_FALSE(camera.positionDragged());

    // The view was stored beforehand, so toggling returns that same view with only the flag
    // reversed.
    const CameraPosition stored = camera.toggleMode();
    EXPECT_EQ(stored, (CameraPosition{-23.5, -46.6, 13.0, false}));
    EXPECT_EQ(stored.toJson(), QStringLiteral("[-23.5,-46.6,13.0,false]"));
    camera.positionStored(stored);
    // Asks for the saved position again although the first positioning is long done; the step
    // after it finds nothing left to do in fixed mode.
    EXPECT_EQ(camera.atualizarMapa(true, true, false), Move::ToSaved);
    EXPECT_EQ(camera.cameraStep(false), Move::None);
}

TEST(FullscreenCameraSave, ModeAfterADragStoresThePositionInUseNotTheDraggedView)
{
    FullscreenCamera camera;
    (void)camera.cameraStep(false);
    camera.cameraChanged(-3.1, -60.0, 9.0);
    camera.dragEnded();
    const CameraPosition stored = camera.toggleMode();
    // The dragged view was never stored, so the toggle returns the built-in position with its flag
    // reversed, and the drag is lost once the store completes.
    EXPECT_EQ(stored, (CameraPosition{-14.235, -51.9253, 4.5, false}));
    EXPECT_TRUE(camera.positionDragged()); // until the store completes
    camera.positionStored(stored);
    EXPECT_FALSE(camera.positionDragged());
    EXPECT_FALSE(camera.dynamicMode());
}

TEST(FullscreenCameraSave, TheJsonReadsBack)
{
    // These numbers are exact in binary, so the comparison cannot fail through rounding.
    const CameraPosition p{-22.25, -47.5, 10.5, false};
    EXPECT_EQ(CameraPosition::fromList(p.toList()), std::make_optional(p));
}
