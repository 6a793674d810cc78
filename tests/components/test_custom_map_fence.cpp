// The fence drafting map driven with the mouse: starting, tapping, finishing and cancelling a draft,
// the toggles during a draft, and the camera following the owner's first fence.

#include "components/custom_map.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/map_projection.h"
#include "functions/utils_functions_geo.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// These tooltips are how the tests find the buttons, so each must equal the view's text character
// for character. A misspelt one would make press() fail, but a check that a button is hidden would
// pass for the wrong reason, because shown() also answers false when no button is found.
const QString kDraw = QStringLiteral("Desenhar nova cerca");
const QString kFinish = QStringLiteral("Finalizar rascunho");
const QString kCancel = QStringLiteral("Cancelar e limpar rascunho");
const QString kFenceView = QStringLiteral("Alterar visualização da cerca.");
const QString kTiles = QStringLiteral("Alterar visualização do mapa.");

// Builds a fence record in the shape the view reads. Despite its key, "geoJSON" holds a plain list
// of point values here, not JSON text.
Value fence(const QString &key, const QString &name, int type, const QList<qv::GeoPoint> &corners)
{
    ValueList points;
    for (const qv::GeoPoint &p : corners)
        points.append(p);
    return RecordMap{{"key", key}, {"name", name}, {"type", type}, {"geoJSON", points}};
}

// The two outlines lie far apart and differ in size: Pátio spans one degree each way from latitude
// -23, Frente a tenth of a degree from latitude -10. A camera still on one cannot be taken for a
// camera fitted to the other.
const QList<qv::GeoPoint> kPatio{{-23.0, -46.0}, {-23.0, -45.0}, {-24.0, -45.0}, {-24.0, -46.0}};
const QList<qv::GeoPoint> kFrente{{-10.0, -40.0}, {-10.0, -39.9}, {-10.1, -39.9}};

struct FenceMapFixture
{
    viewtest::HostWindow host{1000, 700};
    GeneratedTileProvider tiles;
    CustomMapFence *view = nullptr;
    QList<MapEventMessage> events;
    // The owner's answer to "saveFence": unset answers at once.
    std::optional<qv::VoidPromise> pending;

    // The handler captures the fixture itself, so the fixture must neither move nor be destroyed
    // while a view made from this config can still send events.
    CustomMapFenceConfig base()
    {
        CustomMapFenceConfig c;
        // The event is recorded before the answer is chosen, so a save that is left waiting or
        // rejected still counts in events. Only "saveFence" can be held back; other events
        // complete at once even while pending is set.
        c.onMapEvent = [this](const MapEventMessage &m) {
            events.append(m);
            if (m.value(0).toString() == QLatin1String("saveFence") && pending)
                return pending->future();
            return qv::VoidFuture::resolved({});
        };
        return c;
    }
    CustomMapFence *make(CustomMapFenceConfig c)
    {
        view = host.place(new CustomMapFence(c, nullptr, &tiles));
        settle();
        return view;
    }
    void settle() { qvtest::waitIdle(); }
    bool shown(const QString &tooltip) const
    {
        QPushButton *b = view->button(tooltip);
        return b && b->isVisible();
    }
    // ASSERT_TRUE needs a void function and on failure leaves only press(), so the calling test
    // carries on after a missing button. The settle() lets the click's effects finish before the
    // caller checks anything.
    void press(const QString &tooltip)
    {
        QPushButton *b = view->button(tooltip);
        ASSERT_TRUE(b && b->isVisible()) << tooltip.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Taps the map and returns the position under the tap.
    qv::GeoPoint tap(QPoint at)
    {
        // The position is worked out before the click, so a camera change caused by the tap could
        // not alter the expected point.
        const qv::GeoPoint where = WebMercator::unproject(view->map()->screenToWorld(at));
        QTest::mouseClick(view->map(), Qt::LeftButton, {}, at);
        settle();
        return where;
    }
    const MapLayer &layer(CustomMapFence::Layer l) const { return view->map()->layers().at(l); }
};

// Order counts: the same corners starting from another one do not match. The tolerance of 1e-9
// degrees absorbs only rounding from the projection.
bool samePoints(const QList<qv::GeoPoint> &a, const QList<qv::GeoPoint> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i].latitude - b[i].latitude) > 1e-9 || std::abs(a[i].longitude - b[i].longitude) > 1e-9)
            return false;
    return true;
}

QList<qv::GeoPoint> geoPoints(const Value &list)
{
    QList<qv::GeoPoint> out;
    for (const Value &v : list.toList())
        out.append(v.toGeoPoint());
    return out;
}

} // namespace

TEST(CustomMapFence, TapsBeforeDrawingAddNothing)
{
    FenceMapFixture f;
    f.make(f.base());
    EXPECT_EQ(f.view->height(), CustomMapFence::kHeight);
    EXPECT_TRUE(f.shown(kDraw));
    EXPECT_FALSE(f.shown(kFinish));
    EXPECT_FALSE(f.shown(kCancel));
    f.tap({300, 200});
    f.tap({400, 300});
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
    EXPECT_TRUE(f.layer(CustomMapFence::DraftLayer).polygons.isEmpty());
    // Taps outside a draft are not reported to the owner either.
    EXPECT_TRUE(f.events.isEmpty());
}

TEST(CustomMapFence, AFinishNeedsThreePointsAndHandsACopyInTapOrder)
{
    FenceMapFixture f;
    f.make(f.base());
    f.press(kDraw);
    EXPECT_TRUE(f.view->drawing());
    EXPECT_TRUE(f.shown(kFinish));
    EXPECT_TRUE(f.shown(kCancel));
    EXPECT_FALSE(f.shown(kDraw));

    // Elements of a braced list are evaluated left to right, so the taps happen in the order
    // written. Later comparisons by position depend on that.
    QList<qv::GeoPoint> tapped{f.tap({300, 200}), f.tap({500, 200})};
    // The draft shows from the first tap, a flat polygon while it has two corners.
    ASSERT_EQ(f.layer(CustomMapFence::DraftLayer).polygons.size(), 1);
    const MapPolygon &draft = f.layer(CustomMapFence::DraftLayer).polygons.first();
    EXPECT_EQ(draft.world.size(), 2);
    // An alpha of 77 out of 255 is about 30 % opacity.
    EXPECT_EQ(draft.fill, QColor(0x50, 0xEE, 0xC3, 77));
    EXPECT_EQ(draft.border, QColor(0x00, 0x1D, 0xB8));
    EXPECT_TRUE(draft.label.isEmpty());

    // With two points the press has no effect: nothing is sent, and the draft stays open for the
    // third tap.
    f.press(kFinish);
    EXPECT_TRUE(f.events.isEmpty());
    EXPECT_TRUE(f.view->drawing());
    EXPECT_EQ(f.view->draftPoints().size(), 2);

    tapped << f.tap({400, 400});
    // The promise must exist before the press, because the handler looks at it when called.
    // Without it the save would complete at once and the waiting state below could not be
    // observed.
    f.pending.emplace();
    f.press(kFinish);
    ASSERT_EQ(f.events.size(), 1);
    // This reference points into events and is used to the end of the test, so nothing may be
    // appended to the list after this line.
    const MapEventMessage &message = f.events.first();
    EXPECT_EQ(message.value(0), Value("saveFence"));
    EXPECT_EQ(message.value(3), Value(0));
    EXPECT_TRUE(samePoints(geoPoints(message.value(2)), tapped));
    EXPECT_FALSE(f.view->drawing());

    // The draft stays drawn until the owner's handler has completed, and then goes.
    // The finish button fades out.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !f.shown(kFinish); }));
    EXPECT_TRUE(f.view->awaitingOwner());
    EXPECT_EQ(f.layer(CustomMapFence::DraftLayer).polygons.size(), 1);
    EXPECT_TRUE(f.shown(kDraw));
    // The draw button is back but disabled, so no new drawing can start while the owner's answer
    // is outstanding.
    EXPECT_FALSE(f.view->button(kDraw)->isEnabled());
    f.pending->resolve({});
    f.settle();
    EXPECT_FALSE(f.view->awaitingOwner());
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
    EXPECT_TRUE(f.layer(CustomMapFence::DraftLayer).polygons.isEmpty());
    // The owner's copy is its own.
    EXPECT_EQ(message.value(2).toList().size(), 3);
    EXPECT_TRUE(f.view->button(kDraw)->isEnabled());
}

TEST(CustomMapFence, AFailedHandlerLeavesTheDraftForAnotherTry)
{
    FenceMapFixture f;
    f.make(f.base());
    f.press(kDraw);
    const QList<qv::GeoPoint> tapped{f.tap({300, 200}), f.tap({500, 200}), f.tap({400, 400})};
    f.pending.emplace();
    f.press(kFinish);
    // A rejected save ends drawing mode like a successful one, but keeps the points.
    f.pending->reject(qv::Error::of(QStringLiteral("The service is currently unavailable.")));
    f.settle();
    EXPECT_FALSE(f.view->drawing());
    EXPECT_TRUE(samePoints(f.view->draftPoints(), tapped));

    // Drawing again resumes the kept draft instead of starting an empty one, so the next tap
    // becomes the fourth corner after the three already there.
    f.press(kDraw);
    const qv::GeoPoint fourth = f.tap({250, 350});
    // Clearing the promise makes the handler answer the second save at once; otherwise it would
    // hand back the promise already rejected.
    f.pending.reset();
    f.press(kFinish);
    // The failed attempt was recorded too, hence two events.
    ASSERT_EQ(f.events.size(), 2);
    EXPECT_TRUE(samePoints(geoPoints(f.events.last().value(2)), tapped + QList<qv::GeoPoint>{fourth}));
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
}

TEST(CustomMapFence, CancellingDropsTheDraftAndOffersDrawingAgain)
{
    FenceMapFixture f;
    f.make(f.base());
    f.press(kDraw);
    f.tap({300, 200});
    f.tap({500, 200});
    f.press(kCancel);
    // The button takes time to fade out, so its disappearance is waited for rather than checked
    // straight after the press.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !f.shown(kFinish); }));
    EXPECT_FALSE(f.view->drawing());
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
    EXPECT_TRUE(f.layer(CustomMapFence::DraftLayer).polygons.isEmpty());
    EXPECT_TRUE(f.shown(kDraw));
    EXPECT_FALSE(f.shown(kCancel));
    f.tap({350, 250});
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
    // Cancelling stays inside the view: the owner gets no event.
    EXPECT_TRUE(f.events.isEmpty());
}

TEST(CustomMapFence, TogglesAndOwnerRebuildsKeepTheDraft)
{
    FenceMapFixture f;
    CustomMapFenceConfig c = f.base();
    c.fences = {fence("k1", "Pátio", 0, kPatio)};
    c.cameraPoints = kPatio;
    f.make(c);
    f.press(kDraw);
    const QList<qv::GeoPoint> tapped{f.tap({300, 200}), f.tap({500, 200})};

    f.press(kFenceView);
    EXPECT_EQ(f.view->button(kFenceView)->text(), QStringLiteral("Operação"));
    f.press(kTiles);
    EXPECT_EQ(f.view->button(kTiles)->text(), QStringLiteral("Satélite"));
    EXPECT_EQ(f.view->map()->tileLayer(), 1);
    // The owner answers the fence view with other fences.
    c.fences = {};
    f.view->rebuild(c);
    f.settle();

    EXPECT_TRUE(f.view->drawing());
    EXPECT_TRUE(samePoints(f.view->draftPoints(), tapped));
    EXPECT_EQ(f.view->fenceViewMode(), 1);
    EXPECT_EQ(f.view->tileIndex(), 1);
    // Only the fence toggle reaches the owner, carrying the new mode 1. The tile toggle changes
    // the map without an event.
    EXPECT_EQ(f.events, (QList<MapEventMessage>{{"fenceView", 1}}));
    EXPECT_EQ(f.layer(CustomMapFence::DraftLayer).polygons.size(), 1);
}

TEST(CustomMapFence, FencesAreDrawnAsOnTheFleetMap)
{
    FenceMapFixture f;
    CustomMapFenceConfig c = f.base();
    // The second record has no "geoJSON" at all. It is skipped, so two fences give one polygon.
    c.fences = {fence("k1", "Pátio", 0, kPatio), RecordMap{{"key", "k2"}, {"name", "Sem pontos"}, {"type", 0}}};
    f.make(c);
    const auto &polygons = f.layer(CustomMapFence::FenceLayer).polygons;
    ASSERT_EQ(polygons.size(), 1);
    EXPECT_EQ(polygons.first().label, QStringLiteral("Pátio"));
    EXPECT_EQ(polygons.first().fill, QColor(0x80, 0x95, 0xFF, 77));
    f.press(kFenceView);
    // The colour changes with the view mode alone, with no rebuild by the owner. The layer is read
    // afresh after the press instead of through the earlier reference.
    EXPECT_EQ(f.layer(CustomMapFence::FenceLayer).polygons.first().fill, QColor(0x1C, 0x8A, 0xFF, 77));
}

TEST(CustomMapFence, TheCameraFollowsANewFirstFence)
{
    FenceMapFixture f;
    CustomMapFenceConfig c = f.base();
    // Camera points alone, without fences, do not move the camera.
    c.cameraPoints = kPatio;
    f.make(c);
    EXPECT_NEAR(f.view->map()->centre().latitude, -14.235, 1e-9);
    EXPECT_NEAR(f.view->map()->centre().longitude, -51.9253, 1e-9);
    EXPECT_DOUBLE_EQ(f.view->map()->zoom(), 4.5);

    // The first fence goes from none to k1, and that change is what moves the camera.
    c.fences = {fence("k1", "Pátio", 0, kPatio)};
    f.view->rebuild(c);
    f.settle();
    const qv::GeoPoint patio = calcularCentro(kPatio);
    EXPECT_NEAR(f.view->map()->centre().latitude, patio.latitude, 1e-9);
    EXPECT_NEAR(f.view->map()->centre().longitude, patio.longitude, 1e-9);
    EXPECT_DOUBLE_EQ(f.view->map()->zoom(), calcularZoom(kPatio));

    // The same first fence again: the camera stays where the user took it.
    f.view->map()->setCamera({-5.0, -35.0}, 9.0);
    // The camera points grow from four to seven while the first fence is still k1, so new points
    // alone must not pull the camera away from -5, -35.
    c.cameraPoints = kPatio + kFrente;
    f.view->rebuild(c);
    f.settle();
    EXPECT_NEAR(f.view->map()->centre().latitude, -5.0, 1e-9);

    // Another first fence (a fence view of the other kind): fitted to the points shown.
    c.fences = {fence("k2", "Frente", 1, kFrente)};
    c.cameraPoints = kFrente;
    f.view->rebuild(c);
    f.settle();
    const qv::GeoPoint frente = calcularCentro(kFrente);
    EXPECT_NEAR(f.view->map()->centre().latitude, frente.latitude, 1e-9);
    EXPECT_DOUBLE_EQ(f.view->map()->zoom(), calcularZoom(kFrente));
}

TEST(CustomMapFence, WithoutDraftingThereIsNoDrawButton)
{
    FenceMapFixture f;
    CustomMapFenceConfig c = f.base();
    c.drafting = false;
    f.make(c);
    EXPECT_FALSE(f.shown(kDraw));
    EXPECT_TRUE(f.shown(kFenceView));
    EXPECT_TRUE(f.shown(kTiles));
    // With drafting off a tap adds no point, while both view toggles remain available.
    f.tap({300, 200});
    EXPECT_TRUE(f.view->draftPoints().isEmpty());
}
