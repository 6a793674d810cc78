/*
 * Draws two map widgets over one set of helpers: one shows equipment, a track and the operation
 * bar of one day, the other lets a user draw a new fence. In both, a button or a new config
 * changes member state and calls build(), which makes all layers afresh, lays out the controls,
 * queues a camera fit and emits built(). Opening the progress card starts a chain of asynchronous
 * reads that ends in another build(). A generation counter drops replies that belong to an earlier
 * opening. layoutControls() also runs on resize, on show and when an animation ends, so it works
 * from current state alone.
 */
#include "components/custom_map.h"

#include "components/app_theme.h"
#include "components/custom_elements_ui_icons.h"
#include "components/globals.h"
#include "functions/database_read_default.h"
#include "functions/map_projection.h"
#include "functions/utils_functions_geo.h"
#include "functions/utils_functions_table.h"

#include <qv/clock.h>

#include <QDateTime>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The exact "gp" text of an interaction record. It decides both which of the two lines a record
// joins and which marker it gets, so it must match the stored text, accents included.
const QString kInteraction = QStringLiteral("Interação");
const QString kPinFolder = QStringLiteral("images/equip_icon");
const QColor kTrackColor(0x00, 0x1D, 0xB8);
const QColor kInteractionLineColor(0x9E, 0x9E, 0x9E);
const QColor kEngineOnGreen(0x4C, 0xAF, 0x50);
const QColor kEngineOffRed(0xF4, 0x43, 0x36);
const QColor kInteractionDotGrey(0x75, 0x75, 0x75);
const QColor kMovementBlue(0x1C, 0x8A, 0xFF);
const QColor kStayOrange(0xFF, 0x98, 0x00);
const QColor kPinColor(0x01, 0x0B, 0x40);
const QColor kPrimaryButton(0x1D, 0x43, 0xFE);
const QColor kDarkButton(0x01, 0x0B, 0x40);
constexpr int kEdge = 15;
constexpr int kGap = 10;
constexpr int kRoundButton = 40;
constexpr int kPinLayerInset = 40;
constexpr int kCardMs = 250;
constexpr double kChevronTurn = 1.6; // radians: a chevron at bearing 0 points almost straight up

const QString kTipOpenProgress = QStringLiteral("Exibir progresso de operação.");
const QString kTipCloseProgress = QStringLiteral("Fechar progresso de operação");
const QString kTipFence = QStringLiteral("Alterar visualização da cerca.");
const QString kTipTile = QStringLiteral("Alterar visualização do mapa.");
const QString kTipLegend = QStringLiteral("Exibir legendas.");
const QString kTipCloseLegend = QStringLiteral("Fechar legendas");

// Takes seconds, while the clock helper takes milliseconds: 45000 becomes 45000000 ms and reads
// "12:30". Tooltips therefore show UTC, unlike the progress window, whose day is cut in local
// time.
QString utcClock(qint64 seconds)
{
    return qv::Clock::utcFromMs(seconds * 1000).toString(QStringLiteral("HH:mm"));
}

std::optional<qv::GeoPoint> parsePositionText(const QString &text)
{
    const QStringList parts = text.split(QStringLiteral(", "));
    if (parts.size() != 2)
        return std::nullopt;
    bool okLat = false, okLng = false;
    const double lat = parts.at(0).trimmed().toDouble(&okLat);
    const double lng = parts.at(1).trimmed().toDouble(&okLng);
    if (!okLat || !okLng || !std::isfinite(lat) || !std::isfinite(lng))
        return std::nullopt;
    return qv::GeoPoint{lat, lng};
}

// Looks at the raw text before any parsing. A record that matches gets no position at all, so it
// adds neither a marker nor a line vertex.
bool hasNoFix(const QString &text)
{
    return text.isEmpty() || text.contains(QStringLiteral("00000")) || text.contains(QStringLiteral(".133333"));
}

// A fence vertex: a geographic point, or {"lat", "lng"} as numbers or numeric texts.
std::optional<qv::GeoPoint> fenceVertex(const qv::Value &v)
{
    if (v.isGeoPoint())
        return v.toGeoPoint();
    if (!v.isMap())
        return std::nullopt;
    // Gives nothing for a value that is neither a number nor a text that parses as one. A vertex
    // missing either coordinate is then refused whole instead of landing on latitude or longitude
    // 0.
    auto number = [](const qv::Value &x) -> std::optional<double> {
        if (x.isNumber())
            return x.toDouble();
        bool ok = false;
        const double d = x.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    };
    const auto lat = number(v["lat"]);
    const auto lng = number(v["lng"]);
    if (!lat || !lng)
        return std::nullopt;
    return qv::GeoPoint{*lat, *lng};
}

// By "DT" ascending; records of equal time keep their order.
void sortByTime(QList<qv::RecordMap> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const qv::RecordMap &a, const qv::RecordMap &b) {
        return a.value(QStringLiteral("DT")).toInt() < b.value(QStringLiteral("DT")).toInt();
    });
}

// A key that is present but null doesn't count; one filled key of the two is enough.
// openProgress() picks its track records with this test and may turn to the day's log when none
// passes.
bool isEngineRecord(const qv::RecordMap &r)
{
    return (r.contains(QStringLiteral("ST")) && !r.value(QStringLiteral("ST")).isNull())
        || (r.contains(QStringLiteral("engiEvent")) && !r.value(QStringLiteral("engiEvent")).isNull());
}

// The corner radius is half the side (40 / 2 = 20), which makes the square a circle. The tooltip
// also serves as the name by which button() finds the control, so two buttons of one view
// shouldn't share it.
QPushButton *roundButton(char32_t glyph, const QColor &background, const QString &tip, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setFixedSize(kRoundButton, kRoundButton);
    b->setIcon(materialIcon(glyph, 22, Qt::white));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px; }"
                                    "QPushButton:hover { background: %3; }")
                         .arg(background.name())
                         .arg(kRoundButton / 2)
                         .arg(background.lighter(125).name()));
    return b;
}

// Only the height is fixed. The width follows the text, which layoutControls() sets before it
// calls adjustSize().
QPushButton *wideButton(const QString &tip, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setFixedHeight(kRoundButton);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 16px;"
                                    " padding: 0 16px; font-weight: 600; }"
                                    "QPushButton:hover { background: %2; }")
                         .arg(kDarkButton.name(), kDarkButton.lighter(160).name()));
    return b;
}

QFrame *card(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("mapCard"));
    // The selector names the object because QLabel is itself a QFrame: a plain "QFrame" rule would
    // also give the labels and icons inside the card a white rounded background.
    f->setStyleSheet(QStringLiteral("QFrame#mapCard { background: white; border-radius: 12px; }"));
    // Cards start hidden, so the first layout that wants one open sees a difference and plays the
    // opening animation.
    f->hide();
    return f;
}

// The fences of the maps (M4): one polygon per fence with "geoJSON", coloured by the view mode and
// labelled with its name at its pole of inaccessibility. `labelPoints` keeps each outline's label
// point between builds: the search runs once per outline, and a rebuild hands the same fences again.
QList<MapPolygon> fencePolygonsOf(const qv::ValueList &fences, int viewMode, LabelPointCache &labelPoints)
{
    QList<MapPolygon> polygons;
    // The mode changes only the colours here: every readable fence is drawn in each mode, and
    // Operation and Both share the second pair.
    const bool sites = viewMode == FenceViewMode::Site;
    QColor fill = sites ? QColor(0x80, 0x95, 0xFF) : QColor(0x1C, 0x8A, 0xFF);
    fill.setAlpha(77);
    const QColor border = sites ? QColor(0x54, 0x71, 0xFF) : QColor(0x1C, 0x8A, 0xFF);
    for (const qv::Value &fence : fences) {
        const qv::Value &vertices = fence["geoJSON"];
        if (!vertices.isList())
            continue;
        MapPolygon polygon;
        for (const qv::Value &v : vertices.toList()) {
            // A vertex that reads as no position is passed over; the rest of the fence still draws.
            if (const auto p = fenceVertex(v))
                polygon.world.append(WebMercator::project(*p));
        }
        // An outline with no readable vertex has no bounds and no place for a label, so the fence
        // is left out altogether.
        if (polygon.world.isEmpty())
            continue;
        polygon.bounds = boundsOf(polygon.world);
        polygon.fill = fill;
        polygon.border = border;
        polygon.borderWidth = 3.0;
        const qv::Value &name = fence["name"];
        polygon.label = name.isString() ? name.toString() : (name.isNull() ? QString() : name.displayText());
        const double extent = std::max(polygon.bounds.width(), polygon.bounds.height());
        // The name only finds the cache entry; the stored outline decides whether it still holds.
        // A fence reshaped under the same name fails the comparison, is searched again and
        // overwrites its entry.
        const auto known = labelPoints.constFind(polygon.label);
        if (known != labelPoints.constEnd() && known->first == polygon.world) {
            polygon.labelWorld = known->second;
        } else {
            // The step handed to the search is a 200th of the outline's longer side, so small and
            // large fences are searched alike in proportion to their size.
            polygon.labelWorld = poleOfInaccessibility(polygon.world, extent / 200.0);
            labelPoints.insert(polygon.label, {polygon.world, polygon.labelWorld});
        }
        polygons.append(polygon);
    }
    return polygons;
}

// Cards and the buttons that appear like them fade in growing from 70% of their size, and out the
// same way back; `finished` runs once the animation is over.
void animateGrowFade(QWidget *widget, bool open, std::function<void()> finished)
{
    // The geometry at the moment of the call counts as the full size, so the caller must place the
    // widget before starting the animation.
    const QRect full = widget->geometry();
    // The small box keeps the centre of the full one: a box of 100 by 100 gives one of 70 by 70,
    // set 15 pixels in from the left and the top.
    const QRect small(full.topLeft() + QPoint(int(full.width() * 0.15), int(full.height() * 0.15)),
                      QSize(int(full.width() * 0.7), int(full.height() * 0.7)));
    // The effect also marks a running animation. Both layoutControls() methods test
    // graphicsEffect() and neither move nor restart a widget while it is set.
    auto *effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto *group = new QParallelAnimationGroup(widget);
    auto *fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(kCardMs);
    fade->setStartValue(open ? 0.0 : 1.0);
    fade->setEndValue(open ? 1.0 : 0.0);
    auto *grow = new QPropertyAnimation(widget, "geometry", group);
    grow->setDuration(kCardMs);
    grow->setStartValue(open ? small : full);
    grow->setEndValue(open ? full : small);
    group->addAnimation(fade);
    group->addAnimation(grow);
    if (open)
        widget->show();
    // The effect must go first, since `finished` runs a new layout that would otherwise take the
    // animation as still running and skip the widget. Clearing it deletes it, because the widget
    // owns its effect.
    QObject::connect(group, &QParallelAnimationGroup::finished, widget, [widget, open, finished] {
        widget->setGraphicsEffect(nullptr);
        if (!open)
            widget->hide();
        if (finished)
            finished();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

namespace FenceViewMode {
// Every mode other than Operation and Both reads as "Site", so the button has a text for an
// unexpected value too.
QString label(int mode)
{
    switch (mode) {
    case Operation: return QStringLiteral("Operação");
    case Both: return QStringLiteral("Site e Operação");
    default: return QStringLiteral("Site");
    }
}
} // namespace FenceViewMode

// Brings the two stored forms of a position, geographic point and text, to one text form. Any
// other kind gives an empty text, which the position readers treat as no fix.
QString mapPositionText(const qv::Value &gl)
{
    if (gl.isGeoPoint())
        return DrovikaIoTRead::parseGeoPointToString(gl.toGeoPoint());
    if (gl.isString())
        return gl.toString();
    return {};
}

// Even a real geographic point goes through its text form, so that the no-fix test covers both
// kinds of stored position before the text is parsed back into numbers.
std::optional<qv::GeoPoint> trackPosition(const TrackPoint &record)
{
    const QString text = mapPositionText(record.value(QStringLiteral("GL")));
    if (hasNoFix(text))
        return std::nullopt;
    return parsePositionText(text);
}

// Accepts a null record and one without a position, and gives nothing for either. Unlike
// trackPosition(), it also refuses a text that has "null" in it.
std::optional<qv::GeoPoint> equipmentPosition(const GeoLocRecord *record)
{
    if (!record || !record->GL)
        return std::nullopt;
    const QString &text = *record->GL;
    if (hasNoFix(text) || text.contains(QStringLiteral("null")))
        return std::nullopt;
    return parsePositionText(text);
}

// Opens the helper of the unnamed namespace to other source files, so their buttons look the same.
QPushButton *mapRoundButton(char32_t glyph, const QColor &background, const QString &tip, QWidget *parent)
{
    return roundButton(glyph, background, tip, parent);
}

// The starting bearing of the great circle from the first point to the second, in degrees
// clockwise from north. From (0, 0) to (0, 1) y is positive and x is 0, which gives 90, due east;
// two equal points give 0.
double calculateBearing(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = qDegreesToRadians(lat1);
    const double phi2 = qDegreesToRadians(lat2);
    const double dLambda = qDegreesToRadians(lon2 - lon1);
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    const double degrees = qRadiansToDegrees(std::atan2(y, x));
    // atan2 returns -180 to 180. Adding 360 before the remainder brings this to 0 up to but not
    // including 360: due west comes out as -90 and turns into 270.
    return std::fmod(std::fmod(degrees + 360.0, 360.0) + 360.0, 360.0);
}

CustomMapView::CustomMapView(const CustomMapViewConfig &config, QWidget *parent, TileProvider *tiles)
    : QWidget(parent), m_config(config)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Taking the stamp of the first config as already seen keeps the first build from counting as
    // a reset. While the value is 0, build() treats no incoming stamp as one.
    m_lastResetStamp = config.resetStamp.value_or(0);
    m_tileTemplates = configuredTileTemplates();

    m_map = new TileMapWidget(this);
    // A provider passed in replaces the shared one for this view; null means the shared one.
    m_map->setTileProvider(tiles ? tiles : sharedTileProvider());
    m_map->setCamera(kDefaultMapCentre, kDefaultMapZoom);
    m_map->setLayers(QList<MapLayer>(LayerCount));

    m_openProgress = roundButton(MaterialSymbol::viewColumn, kPrimaryButton, kTipOpenProgress, this);
    m_closeProgress = roundButton(MaterialSymbol::close, kDarkButton, kTipCloseProgress, this);
    m_fenceButton = wideButton(kTipFence, this);
    m_tileButton = wideButton(kTipTile, this);
    m_legendButton = roundButton(MaterialSymbol::info, kPrimaryButton, kTipLegend, this);
    m_closeLegend = roundButton(MaterialSymbol::close, kDarkButton, kTipCloseLegend, this);

    connect(m_openProgress, &QPushButton::clicked, this, &CustomMapView::openProgress);
    connect(m_closeProgress, &QPushButton::clicked, this, &CustomMapView::closeProgress);
    // The owner hears of the new mode before the redraw. The view keeps the mode itself, so the
    // button also works without a handler.
    connect(m_fenceButton, &QPushButton::clicked, this, [this] {
        m_fenceViewMode = FenceViewMode::next(m_fenceViewMode);
        if (m_config.onMapEvent)
            m_config.onMapEvent({MapCommand::FenceView, m_fenceViewMode});
        build();
    });
    connect(m_tileButton, &QPushButton::clicked, this, [this] {
        m_tileIndex = m_tileIndex == 0 ? 1 : 0;
        build();
    });
    connect(m_legendButton, &QPushButton::clicked, this, [this] {
        m_legendOpen = true;
        build();
    });
    connect(m_closeLegend, &QPushButton::clicked, this, [this] {
        m_legendOpen = false;
        build();
    });

    m_legend = card(this);
    m_legend->setFixedSize(200, 150);
    auto *legendRows = new QVBoxLayout(m_legend);
    legendRows->setContentsMargins(14, 10, 14, 10);
    legendRows->setSpacing(2);
    auto legendRow = [&](QWidget *icon, const QString &text) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(icon);
        auto *label = new QLabel(text, m_legend);
        label->setStyleSheet(QStringLiteral("color: black;"));
        row->addWidget(label, 1);
        legendRows->addLayout(row);
    };
    auto *rule = new QFrame(m_legend);
    rule->setFixedSize(22, 22);
    rule->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *ruleLine = new QFrame(rule);
    ruleLine->setGeometry(2, 10, 18, 3);
    ruleLine->setStyleSheet(QStringLiteral("background: %1;").arg(kTrackColor.name()));
    legendRow(rule, QStringLiteral("Rastro"));
    legendRow(new MaterialIconLabel(MaterialSymbol::flag, 22, kEngineOnGreen, m_legend), QStringLiteral("Motor Ligado"));
    legendRow(new MaterialIconLabel(MaterialSymbol::flag, 22, kEngineOffRed, m_legend), QStringLiteral("Motor Desligado"));
    legendRow(new MaterialIconLabel(MaterialSymbol::chevronLeft, 22, kMovementBlue, m_legend), QStringLiteral("Deslocamento"));
    auto *dot = new QLabel(m_legend);
    dot->setFixedSize(22, 22);
    {
        // A pixmap of 44 by 44 with ratio 2 is painted in units of 22 by 22, which keeps the
        // circle sharp on dense screens. The painter has to end before the pixmap is handed to the
        // label.
        QPixmap pm(QSize(22, 22) * 2);
        pm.setDevicePixelRatio(2);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kStayOrange);
        p.drawEllipse(QPointF(11, 11), 7.5, 7.5);
        p.end();
        dot->setPixmap(pm);
    }
    legendRow(dot, QStringLiteral("Permanência"));

    m_progressCard = card(this);
    m_progressCard->setFixedHeight(100);
    auto *cardLayout = new QVBoxLayout(m_progressCard);
    cardLayout->setContentsMargins(16, 14, 16, 8);
    m_bar = new ProgressWorkedChart({}, m_progressCard);
    cardLayout->addWidget(m_bar);
    cardLayout->addStretch(1);
    m_bar->hide();

    // Gives the view its first layers and layout before the caller gets hold of it. The built()
    // signal sent here comes too early for any listener outside to be connected.
    build();
}

// Replaces the config as a whole, while the view's own state lives on: tile choice, fence mode,
// open legend, open progress card and the sprites already registered.
void CustomMapView::rebuild(const CustomMapViewConfig &config)
{
    m_config = config;
    build();
}

// Finds a control by its tooltip, so the texts above act as keys. Returns null when no button
// carries the given text.
QPushButton *CustomMapView::button(const QString &tooltip) const
{
    for (QPushButton *b : {m_openProgress, m_closeProgress, m_fenceButton, m_tileButton, m_legendButton, m_closeLegend})
        if (b && b->toolTip() == tooltip)
            return b;
    return nullptr;
}

void CustomMapView::updateFenceView()
{
    m_fencePolygons = fencePolygonsOf(m_config.fences, m_fenceViewMode, m_labelPoints);
}

// The order matters: the fences come first from the current mode, then reset and selection settle
// the state by which buildLayers() filters records, and only then are controls and camera brought
// up to date.
void CustomMapView::build()
{
    beforeBuild();
    updateFenceView();
    // Must come before the selection below is taken over, since resetProgress() clears it. With 5
    // stored, a config carrying 6 resets once and stores 6; further builds with 6 leave the
    // progress card alone.
    if (m_lastResetStamp != 0 && m_config.resetStamp && *m_config.resetStamp != m_lastResetStamp) {
        m_lastResetStamp = *m_config.resetStamp;
        resetProgress();
    }
    if (m_config.workBarSelection)
        m_selection = *m_config.workBarSelection;

    m_map->setTileLayer(m_tileIndex);
    buildLayers();
    layoutControls();
    scheduleCameraFit();
    emit built();
}

// Returns the id of the registered picture for a type, disc colour and label, drawing each
// combination once. An empty type gives a pin with a bare disc; a type with no known slug becomes
// "?" and gets a general glyph.
int CustomMapView::pinSprite(const QString &typeEqui, const QColor &disc, const QString &label)
{
    // One sprite per type: thousands of pins share a handful of pictures.
    QString slug;
    if (!typeEqui.isEmpty()) {
        slug = parseStandardTypeEqui(m_config.typeEquiSynonyms, typeEqui);
        if (slug.isEmpty())
            slug = QStringLiteral("?");
    }
    // The "pin:" prefix keeps these keys apart from the plain names that trackSprite() stores in
    // the same table.
    const QString key = QStringLiteral("pin:") + slug + QLatin1Char(':') + disc.name() + QLatin1Char(':') + label;
    const auto it = m_sprites.constFind(key);
    if (it != m_sprites.constEnd())
        return *it;
    const QByteArray pin = cachedAsset(QStringLiteral("images/pin_icon.svg"));
    QByteArray icon;
    if (!slug.isEmpty() && slug != QStringLiteral("?"))
        icon = cachedAsset(kPinFolder + QLatin1Char('/') + slug + QStringLiteral(".svg"));
    // Covers the unknown type and a picture that is missing or can't be read. With the slug "?" no
    // file was loaded, so `icon` is empty and this is true; with an empty slug it stays false, as
    // no picture is wanted.
    const bool fallback = !slug.isEmpty() && (icon.isEmpty() || !QSvgRenderer(icon).isValid());
    const bool withIcon = !slug.isEmpty();
    // The pin is drawn 1.5 times the 30-pixel marker box, centred on the position; its round head
    // holds a white disc with the equipment's picture.
    const double side = 45.0;
    // The picture only fills the middle of its square: the sprite keeps that part, so thousands of
    // pins blend less empty space.
    const QPointF crop(side * 7.0 / 48.0, side * 2.0 / 48.0);
    MapSprite sprite;
    // With a side of 45 the crop is 6.5625 by 1.875, which leaves a sprite of 31.875 by 42.1875
    // out of the 45 by 45 square.
    sprite.size = QSizeF(side, side) - QSizeF(2 * crop.x(), crop.y() + side * 1.0 / 48.0);
    // A label widens the sprite to its text and adds a line under the pin.
    QFont labelFont;
    labelFont.setPixelSize(10);
    labelFont.setBold(true);
    const double labelWidth = label.isEmpty() ? 0.0 : QFontMetricsF(labelFont).horizontalAdvance(label) + 6.0;
    // Half of the extra width goes to each side. A label width of 51.875 against a pin of 31.875
    // gives 10; a label narrower than the pin gives 0.
    const double widen = std::max(0.0, labelWidth - sprite.size.width()) / 2.0;
    const QPointF shift = crop - QPointF(widen, 0);
    // Moves the anchor along with the cropping and widening, so the pin stays on its position. In
    // the example above the shift is 6.5625 - 10 = -3.4375 and the anchor lies at 25.9375, half of
    // 51.875. The label line is added below, so it doesn't change the anchor's height.
    sprite.anchor = QPointF(side / 2, side / 2) - shift;
    if (!label.isEmpty())
        sprite.size = QSizeF(sprite.size.width() + 2 * widen, sprite.size.height() + 13.0);
    const QSizeF spriteSize = sprite.size;
    // Everything is captured by value, because the map calls this function after the locals here
    // are gone.
    sprite.draw = [pin, icon, fallback, withIcon, side, shift, disc, label, labelFont, spriteSize](QPainter &p) {
        // Drawn before the translation below, since this box is in sprite coordinates; what
        // follows is in those of the uncropped 45-pixel square.
        if (!label.isEmpty()) {
            p.setFont(labelFont);
            p.setPen(kPinColor);
            p.drawText(QRectF(0, spriteSize.height() - 13.0, spriteSize.width(), 13.0), Qt::AlignCenter, label);
        }
        p.translate(-shift);
        QSvgRenderer pinRenderer(pin);
        const QRectF pinBox(0, 0, side, side);
        // When the pin picture can't be read, the disc and the equipment's picture are still
        // drawn.
        if (pinRenderer.isValid()) {
            const QImage tinted = SvgImageView::render(pin, QSize(int(side), int(side)), kPinColor, p.device()->devicePixelRatioF());
            p.drawImage(pinBox, tinted);
        }
        const QPointF head(side / 2, side * 19.0 / 48.0);
        const double discRadius = side * 13.0 / 48.0;
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(head, discRadius, discRadius);
        if (!withIcon)
            return;
        const double iconSide = discRadius * 1.6;
        const QRectF iconBox(head.x() - iconSide / 2, head.y() - iconSide / 2, iconSide, iconSide);
        if (fallback) {
            p.setFont(AppTheme::iconFont(int(iconSide)));
            p.setPen(kPinColor);
            p.drawText(iconBox, Qt::AlignCenter, materialGlyph(MaterialSymbol::frontLoader));
        } else {
            // Rendering at the target's pixel ratio keeps the small picture sharp on dense
            // screens; a plain 19-pixel image would be stretched there.
            const qreal dpr = p.device()->devicePixelRatioF();
            p.drawImage(iconBox, SvgImageView::render(icon, QSize(int(iconSide), int(iconSide)), kPinColor, dpr));
        }
    };
    const int id = m_map->registerSprite(sprite);
    m_sprites.insert(key, id);
    return id;
}

// Registers each kind on first use and reuses its id afterwards. A kind that no branch below names
// gets the orange dot, which is how "stay" is drawn.
int CustomMapView::trackSprite(const QString &kind)
{
    const auto it = m_sprites.constFind(kind);
    if (it != m_sprites.constEnd())
        return *it;
    auto glyph = [](char32_t code, int px, QColor color) {
        // The box is at least 30 pixels and grows with a larger glyph: the "on" flag of 35 gets 35
        // by 35, so its edges aren't cut off.
        const double side = std::max(30, px);
        return MapSprite{QSizeF(side, side), QPointF(side / 2, side / 2), [code, px, color, side](QPainter &p) {
                             p.setFont(AppTheme::iconFont(px));
                             p.setPen(color);
                             p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, materialGlyph(code));
                         }};
    };
    auto dot = [](double px, QColor color) {
        // The filled-circle symbol covers 20/24 of its size.
        const double radius = px * 10.0 / 24.0;
        // The sizes work out to a radius of 5 for 12 pixels, about 5.4 for 13 and 7.5 for 18. The
        // last equals the radius of the circle painted for the legend, so the two look alike.
        return MapSprite{QSizeF(30, 30), QPointF(15, 15), [radius, color](QPainter &p) {
                             p.setPen(Qt::NoPen);
                             p.setBrush(color);
                             p.drawEllipse(QPointF(15, 15), radius, radius);
                         }};
    };
    MapSprite sprite;
    if (kind == QStringLiteral("on"))
        sprite = glyph(MaterialSymbol::flag, 35, kEngineOnGreen);
    else if (kind == QStringLiteral("off"))
        sprite = glyph(MaterialSymbol::flag, 30, kEngineOffRed);
    else if (kind == QStringLiteral("interaction"))
        sprite = dot(12, kInteractionDotGrey);
    else if (kind == QStringLiteral("chevron"))
        sprite = glyph(MaterialSymbol::chevronLeft, 30, kMovementBlue);
    else if (kind == QStringLiteral("movementDot"))
        sprite = dot(13, kMovementBlue);
    else
        sprite = dot(18, kStayOrange);
    const int id = m_map->registerSprite(sprite);
    m_sprites.insert(kind, id);
    return id;
}

// Builds every layer from scratch and hands them over in one call. A record needs a readable
// position and, while a part of the work bar is selected, a time inside it; otherwise it appears
// neither in a line nor as a marker.
void CustomMapView::buildLayers()
{
    QList<MapLayer> layers(LayerCount);
    layers[FenceLayer].polygons = m_fencePolygons;

    auto excluded = [this](const qv::RecordMap &record) {
        // Without a selection nothing is filtered, and records without a time are shown as well.
        if (!m_selection.active)
            return false;
        const qv::Value &dt = record.value(QStringLiteral("DT"));
        // Without a time a record cannot lie inside a window.
        return !dt.isNumber() || m_selection.excludes(dt.toInt());
    };

    MapPolyline interaction{{}, kInteractionLineColor, 3.0};
    MapPolyline track{{}, kTrackColor, 3.0};
    // Vertices follow the order of the records, parted into two lines by "gp". A record left out
    // leaves no gap: the line simply joins the ones before and after it.
    for (const TrackPoint &record : std::as_const(m_config.trackRecords)) {
        const auto position = trackPosition(record);
        if (!position || excluded(record))
            continue;
        const bool isInteraction = record.value(QStringLiteral("gp")).toString() == kInteraction;
        (isInteraction ? interaction : track).world.append(WebMercator::project(*position));
    }
    // An empty line keeps one vertex in the middle of Brazil, which draws nothing.
    for (MapPolyline *line : {&interaction, &track})
        if (line->world.isEmpty())
            line->world.append(WebMercator::project(kDefaultMapCentre));
    layers[InteractionLineLayer].polylines = {interaction};
    layers[TrackLineLayer].polylines = {track};

    MapLayer &pins = layers[PinLayer];
    pins.bottomInset = kPinLayerInset;
    buildEquipmentMarkers(pins);

    MapLayer &markers = layers[TrackMarkerLayer];
    const QList<TrackPoint> &list = m_config.trackMarkers;
    markers.markers.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const TrackPoint &record = list.at(i);
        const auto position = trackPosition(record);
        if (!position || excluded(record))
            continue;
        const QString gp = record.value(QStringLiteral("gp")).toString();
        MapMarker marker;
        marker.world = WebMercator::project(*position);
        // The engine and interaction texts must match exactly, while movement is looked for
        // anywhere inside "gp". The exact tests stand first, so a text they accept doesn't reach
        // the looser one.
        if (gp == kTrackEngineOn) {
            marker.sprite = trackSprite(QStringLiteral("on"));
        } else if (gp == kTrackEngineOff) {
            marker.sprite = trackSprite(QStringLiteral("off"));
        } else if (gp == kInteraction) {
            marker.sprite = trackSprite(QStringLiteral("interaction"));
        } else if (gp.contains(kTrackMovement)) {
            // The direction comes from the next entry of the full list, before any selection is
            // applied, so the last movement marker inside a selected window still points on to the
            // record after it. The last entry of the list has no next one and becomes a dot.
            std::optional<qv::GeoPoint> next;
            if (i + 1 < list.size() && !mapPositionText(list.at(i + 1).value(QStringLiteral("GL"))).isEmpty())
                next = parsePositionText(mapPositionText(list.at(i + 1).value(QStringLiteral("GL"))));
            if (next) {
                marker.sprite = trackSprite(QStringLiteral("chevron"));
                // The bearing is in degrees and the marker's rotation in radians. A move due east
                // gives 90 degrees, so 1.571 + 1.6 = 3.171.
                marker.rotation = qDegreesToRadians(calculateBearing(position->latitude, position->longitude,
                                                                     next->latitude, next->longitude))
                    + kChevronTurn;
            } else {
                marker.sprite = trackSprite(QStringLiteral("movementDot"));
            }
        } else {
            marker.sprite = trackSprite(QStringLiteral("stay"));
        }
        const qv::Value &dt = record.value(QStringLiteral("DT"));
        // A record without a time leaves the middle line blank, so the tooltip keeps its three
        // lines in the same order.
        marker.tooltip = gp + QLatin1Char('\n') + (dt.isNumber() ? utcClock(dt.toInt()) : QString()) + QLatin1Char('\n')
            + record.value(QStringLiteral("HM")).displayText();
        markers.markers.append(marker);
    }
    // Comes after every layer is filled and before the map receives them, so changes made there
    // are part of the same update.
    arrangeLayers(layers);
    m_map->setLayers(layers);
}

void CustomMapView::buildEquipmentMarkers(MapLayer &pins)
{
    pins.markers.reserve(m_config.equipmentMarkers.size());
    // A fleet has a handful of types: each is looked up among the synonyms once per build.
    QHash<QString, int> spriteOfType;
    for (const GeoLocRecord &record : std::as_const(m_config.equipmentMarkers)) {
        const auto position = equipmentPosition(&record);
        if (!position)
            continue;
        // As with the track, a record without a time can't lie inside a selected window and is
        // dropped while a selection is active.
        if (m_selection.active && (!record.DT || m_selection.excludes(*record.DT)))
            continue;
        MapMarker marker;
        marker.world = WebMercator::project(*position);
        // This table goes by the type as written in the record. Two spellings that resolve to one
        // slug are looked up separately, yet pinSprite() gives both the same id.
        auto sprite = spriteOfType.constFind(record.typeEqui);
        if (sprite == spriteOfType.constEnd())
            sprite = spriteOfType.insert(record.typeEqui, pinSprite(record.typeEqui));
        marker.sprite = *sprite;
        marker.tooltip = record.fleetid + QLatin1Char('\n') + (record.DT ? utcClock(*record.DT) : QString())
            + QLatin1Char('\n') + record.HM.displayText();
        pins.markers.append(marker);
    }
}

// The layout at the end puts the card back at its full geometry and catches up on any resize it
// sat out while the animation ran.
void CustomMapView::animateCard(QWidget *cardWidget, bool open)
{
    animateGrowFade(cardWidget, open, [this] { layoutControls(); });
}

// Derives visibility, texts and positions from the member state each time, so it may run at any
// moment and any number of times.
void CustomMapView::layoutControls()
{
    const int w = width();
    const int h = height();
    m_map->setGeometry(0, 0, w, h);

    const bool track = m_config.trackMode;
    // The open and close buttons share one place in the lower left corner, so their conditions
    // must not hold at the same time.
    m_openProgress->setVisible(track && !m_progressOpen && progressButtonOffered());
    m_closeProgress->setVisible(track && m_progressOpen);
    m_fenceButton->setVisible(!m_legendOpen);
    m_tileButton->setVisible(!m_legendOpen);
    m_legendButton->setVisible(track && !m_legendOpen);
    m_closeLegend->setVisible(m_legendOpen);
    m_fenceButton->setText(FenceViewMode::label(m_fenceViewMode));
    m_tileButton->setText(m_tileIndex == 0 ? QStringLiteral("Padrão") : QStringLiteral("Satélite"));
    // Widths depend on the texts just set, and the placing below uses them, so this can't move
    // further down.
    for (QPushButton *b : {m_fenceButton, m_tileButton})
        b->adjustSize();

    // Lower right, from the bottom up.
    int bottom = h - kEdge;
    int rightGroupWidth = kRoundButton;
    // Stacks upwards: in a view 500 pixels high the first button of 40 lands at y = 445 and the
    // next at 395. isVisibleTo() rather than isVisible() lets this work while the view itself
    // isn't shown yet; hidden buttons take no room.
    auto placeRight = [&](QWidget *wd) {
        if (!wd->isVisibleTo(this))
            return;
        wd->move(w - kEdge - wd->width(), bottom - wd->height());
        bottom -= wd->height() + kGap;
        rightGroupWidth = std::max(rightGroupWidth, wd->width());
    };
    placeRight(m_closeLegend);
    placeRight(m_legendButton);
    placeRight(m_tileButton);
    placeRight(m_fenceButton);
    if (!m_legendOpen)
        placeRightControls(bottom, rightGroupWidth);
    const bool legendShown = m_legendOpen && track;
    // The open legend stands over the bottom right too: the progress card stops short of it.
    if (legendShown)
        rightGroupWidth = std::max(rightGroupWidth, m_legend->width());
    // While an animation runs, neither branch touches the legend. If the user toggles it in the
    // meantime, the layout at the end of the animation finds the difference and starts the way
    // back.
    if (legendShown != m_legend->isVisible() && !m_legend->graphicsEffect()) {
        m_legend->move(w - kEdge - m_legend->width(), bottom - m_legend->height());
        animateCard(m_legend, legendShown);
    } else if (!m_legend->graphicsEffect()) {
        m_legend->move(w - kEdge - m_legend->width(), bottom - m_legend->height());
    }

    // Lower left: the progress button with the card to its right, kept clear of the right group.
    m_openProgress->move(kEdge, h - kEdge - kRoundButton);
    m_closeProgress->move(kEdge, h - kEdge - kRoundButton);
    const int cardLeft = kEdge + kRoundButton + kGap;
    // The wanted share of the width, cut to the room that is left. In a view of 1000 with the
    // legend open, that is 1000 - 65 - 10 - 200 - 15 = 710. The width doesn't fall below 120,
    // however narrow the view.
    const int cardWidth = std::max(120, std::min(int(w * progressCardShare()), w - cardLeft - kGap - rightGroupWidth - kEdge));
    const bool cardShown = track && m_progressOpen;
    // Must come before the animation below starts, as that takes the current geometry for the full
    // size. It is skipped while one runs, or the two would fight over the card's place.
    if (!m_progressCard->graphicsEffect())
        m_progressCard->setGeometry(cardLeft, h - kEdge - 100, cardWidth, 100);
    if (cardShown != m_progressCard->isVisible() && !m_progressCard->graphicsEffect())
        animateCard(m_progressCard, cardShown);

    // The card can be open without a bar, as it is while the data loads or when the day has none.
    // Empty segment keys stand for that state.
    const bool withBar = !m_segmentKeys.isEmpty();
    m_bar->setVisible(withBar);
    if (withBar) {
        ProgressWorkedChartConfig c;
        c.windowStart = m_windowStart;
        c.windowEnd = m_windowEnd;
        c.segmentKeys = m_segmentKeys;
        c.operationBar = m_operationBar;
        c.drawnOperationBar = m_drawnOperationBar;
        c.selection = m_selection;
        // A selection made on the bar goes through build(), which filters lines and markers by it
        // and comes back here to give the bar a config holding the new selection.
        c.onWorkBarSelect = [this](const WorkBarSelection &s) { onWorkBarSelect(s); };
        c.eventMarkers = m_eventMarkers;
        m_bar->setConfig(c);
    }
    // Cards are raised above the map first and the buttons after them, so a card doesn't cover a
    // button.
    for (QWidget *wd : {static_cast<QWidget *>(m_progressCard), static_cast<QWidget *>(m_legend)})
        wd->raise();
    for (QPushButton *b : {m_openProgress, m_closeProgress, m_fenceButton, m_tileButton, m_legendButton, m_closeLegend})
        b->raise();
}

void CustomMapView::scheduleCameraFit()
{
    // Builds within one frame share its one step.
    if (m_cameraStepPending)
        return;
    m_cameraStepPending = true;
    // The zero timer runs once control is back in the event loop. The flag is cleared before the
    // step, so a build started from within it can queue another. With `this` as context, the call
    // is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_cameraStepPending = false;
        cameraFitStep();
    });
}

// A track whose first record has a new key moves the camera and ends the step. Otherwise the
// camera points are fitted the first time there are any, and later builds leave the user's own
// panning and zooming alone.
void CustomMapView::cameraFitStep()
{
    const QList<TrackPoint> &track = m_config.trackRecords;
    if (!track.isEmpty()) {
        const QString key = track.first().value(QStringLiteral("key")).toString();
        if (key != m_lastTrackKey) {
            m_lastTrackKey = key;
            atualizarMapa();
            return;
        }
    }
    if (!m_config.cameraPoints.isEmpty() && !m_cameraFitted) {
        m_cameraFitted = true;
        atualizarMapa();
    }
}

// A hidden view only notes that a fit is due. showEvent() carries it out, so several requests made
// while hidden end in one fit, using the points of that moment.
void CustomMapView::atualizarMapa()
{
    if (!isVisible()) {
        m_fitPending = true;
        return;
    }
    m_fitPending = false;
    m_map->setCamera(calcularCentro(m_config.cameraPoints), calcularZoom(m_config.cameraPoints));
}

void CustomMapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// The controls and the map get their sizes before a postponed fit moves the camera.
void CustomMapView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutControls();
    if (m_fitPending)
        atualizarMapa();
}

// Clearing the segment keys is what hides the bar at the next layout. The event markers stay, but
// they reach the bar only together with new keys.
void CustomMapView::clearBar()
{
    m_operationBar = {};
    m_drawnOperationBar = {};
    m_segmentKeys.clear();
    m_windowStart = 0;
    m_windowEnd = 0;
}

// Changes state only, so the caller must build afterwards. Raising the generation makes replies
// still on their way fail their check, so they can't fill a card that was closed.
void CustomMapView::resetProgress()
{
    m_progressOpen = false;
    clearBar();
    m_selection = {};
    ++m_loadGeneration;
    m_loading = false;
}

void CustomMapView::closeProgress()
{
    resetProgress();
    build();
}

// If the config carries a selection of its own, build() copies it over this one.
void CustomMapView::onWorkBarSelect(const WorkBarSelection &selection)
{
    m_selection = selection;
    build();
}

// Opens the card at once and then collects the data behind it. Engine records already in the track
// are used first; only when there are none, and the view allows it, is the day's log read. Without
// a module key nothing opens.
void CustomMapView::openProgress()
{
    const QString moduleKey = progressModuleKey();
    if (moduleKey.isEmpty())
        return;
    m_progressOpen = true;
    m_loading = true;
    // Each opening gets its own number, which the callbacks carry along. A reply whose number is
    // no longer the current one returns without touching the view.
    const int generation = ++m_loadGeneration;

    QList<qv::RecordMap> records;
    for (const TrackPoint &r : std::as_const(m_config.trackRecords))
        if (isEngineRecord(r))
            records.append(r);
    sortByTime(records);

    // The day of the period filter's start, 00:00 to 23:59 local time.
    qint64 startMs = qv::Clock::nowMs();
    // Three sources in order: the start the user filtered by, the filter's standard start, and the
    // present moment when neither is a number.
    const auto period = m_config.filter.constFind(0);
    if (period != m_config.filter.constEnd()) {
        if (period->filtered.value(QStringLiteral("start")).isNumber())
            startMs = period->filtered.value(QStringLiteral("start")).toInt();
        else if (period->standard.value(QStringLiteral("start")).isNumber())
            startMs = period->standard.value(QStringLiteral("start")).toInt();
    }
    const QDate day = qv::Clock::localFromMs(startMs).date();
    // Both ends are built from the date and a local clock time instead of adding a fixed number of
    // hours, so a day on which the clock changes still ends at 23:59.
    const qint64 dayStart = QDateTime(day, QTime(0, 0), qv::Clock::localZone()).toMSecsSinceEpoch();
    const qint64 dayEnd = QDateTime(day, QTime(23, 59), qv::Clock::localZone()).toMSecsSinceEpoch();

    // Shows the open card before the first reply arrives.
    build();
    if (!records.isEmpty() || !progressReadsDayLog()) {
        loadProgress(records, dayStart, dayEnd, generation);
        return;
    }
    DrovikaIoTRead().getOnceLogDataByKey(moduleKey, dayStart, dayEnd)
        .then(this,
              [this, dayStart, dayEnd, generation](const qv::RecordMap &log) {
                  if (generation != m_loadGeneration)
                      return;
                  qv::RecordMap copy = log;
                  QList<qv::RecordMap> rows = convertMapToList(copy);
                  sortByTime(rows);
                  loadProgress(rows, dayStart, dayEnd, generation);
              },
              [this, generation](const qv::Error &) {
                  // A failed read ends like a successful one, with a build and progressSettled(),
                  // so a listener isn't left waiting. A reply that is out of date ends silently.
                  if (generation != m_loadGeneration)
                      return;
                  m_loading = false;
                  clearBar();
                  build();
                  emit progressSettled();
              });
}

// Reads the module, its presence and its fence events one after the other, each step passing its
// result on to the next through the captures. The generation is checked after every reply, since
// the card may have been closed or opened again in between.
void CustomMapView::loadProgress(const QList<qv::RecordMap> &records, qint64 dayStart, qint64 dayEnd, int generation)
{
    const QString moduleKey = progressModuleKey();
    // Shared by all three reads: a failure in any of them leaves the card without a bar, even if
    // the earlier ones succeeded.
    auto failed = [this, generation](const qv::Error &) {
        if (generation != m_loadGeneration)
            return;
        m_loading = false;
        clearBar();
        build();
        emit progressSettled();
    };
    DrovikaIoTRead().getModuleData(moduleKey).then(
        this,
        [this, records, dayStart, dayEnd, generation, moduleKey, failed](const qv::RecordMap &moduleRecord) {
            if (generation != m_loadGeneration)
                return;
            DrovikaIoTRead().getPresenceModuleFilterModule(dayStart, dayEnd, moduleKey).then(
                this,
                [this, records, dayStart, dayEnd, generation, moduleKey, moduleRecord, failed](const qv::RecordMap &presence) {
                    if (generation != m_loadGeneration)
                        return;
                    DrovikaIoTRead().getFenceEventsFilterModule(dayStart, dayEnd, moduleKey).then(
                        this,
                        [this, records, generation, moduleKey, moduleRecord, presence](const qv::RecordMap &fenceEvents) {
                            if (generation != m_loadGeneration)
                                return;
                            // Set before finishProgress(), because the build at its end hands
                            // these markers to the bar.
                            m_eventMarkers = formatIconEvent(presence, fenceEvents, moduleKey);
                            finishProgress(records, moduleRecord, generation);
                        },
                        failed);
                },
                failed);
        },
        failed);
}

// Turns the collected records into daily rows and then into the bar. Only the first entry of the
// resulting day map is used, and its first and last times set the window.
void CustomMapView::finishProgress(const QList<qv::RecordMap> &records, const qv::RecordMap &moduleRecord, int generation)
{
    Q_UNUSED(generation);
    const QString moduleKey = progressModuleKey();
    QList<qv::RecordMap> grouped = records;
    qv::RecordMap days = groupOpDia(grouped);
    QList<DailyOperation> dayRows = convertMapToList(days);
    const qv::RecordMap modules{{moduleKey, moduleRecord}};
    const QList<DailyOperation> adjusted = ajustLastLog(modules, dayRows);
    qv::ValueList dayValues;
    for (const DailyOperation &d : adjusted)
        dayValues.append(d);
    const qv::RecordMap dayMap = formatSnapListToDetail(dayValues);

    // Emptying the bar first means that each condition below that fails leaves no bar, instead of
    // the one from the previous load.
    clearBar();
    if (!dayMap.isEmpty()) {
        QList<qv::RecordMap> dayRecords;
        for (const qv::Value &v : dayMap.valueAt(0).toList())
            dayRecords.append(v.toMap());
        if (!dayRecords.isEmpty()) {
            const OperationBar bar = formatListForOperatonBar(dayRecords, modules, moduleKey);
            if (!bar.isEmpty()) {
                m_operationBar = bar;
                // A separate computation from the same records, as the bar's drawn copy.
                m_drawnOperationBar = formatListForOperatonBar(dayRecords, modules, moduleKey);
                // The bar keeps its times in seconds, while the window helpers are given
                // milliseconds.
                m_windowStart = onlyMinuteFirstTimeTimestamp(bar.firstTime * 1000);
                m_windowEnd = onlyMinuteLastTimeTimestamp(bar.lastTime * 1000);
                m_segmentKeys = bar.segmentKeys();
            }
        }
    }
    m_loading = false;
    build();
    // Sent after the build, so a listener finds the bar and the layout already in their final
    // state.
    emit progressSettled();
}

namespace {

const QString kTipFinishDraft = QStringLiteral("Finalizar rascunho");
const QString kTipCancelDraft = QStringLiteral("Cancelar e limpar rascunho");
const QString kTipDrawFence = QStringLiteral("Desenhar nova cerca");
const QColor kDraftFill(0x50, 0xEE, 0xC3, 77); // opacity 0.3
const QColor kDraftBorder(0x00, 0x1D, 0xB8);

} // namespace

CustomMapFence::CustomMapFence(const CustomMapFenceConfig &config, QWidget *parent, TileProvider *tiles)
    : QWidget(parent), m_config(config)
{
    setObjectName(QStringLiteral("CustomMapFence"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tileTemplates = configuredTileTemplates();

    m_map = new TileMapWidget(this);
    m_map->setTileProvider(tiles ? tiles : sharedTileProvider());
    m_map->setCamera(kDefaultMapCentre, kDefaultMapZoom);
    m_map->setLayers(QList<MapLayer>(LayerCount));
    // Taps arrive whether or not a draft is being drawn; addDraftPoint() ignores them outside
    // drawing.
    connect(m_map, &TileMapWidget::tapped, this, &CustomMapFence::addDraftPoint);

    m_finish = roundButton(MaterialSymbol::check, kDarkButton, kTipFinishDraft, this);
    m_cancel = roundButton(MaterialSymbol::close, kPrimaryButton, kTipCancelDraft, this);
    m_draw = roundButton(MaterialSymbol::add, kDarkButton, kTipDrawFence, this);
    m_fenceButton = wideButton(kTipFence, this);
    m_tileButton = wideButton(kTipTile, this);
    // Starts hidden, so that the first draft brings it in with the growing animation.
    m_finish->hide();

    connect(m_finish, &QPushButton::clicked, this, &CustomMapFence::finishDraft);
    connect(m_cancel, &QPushButton::clicked, this, &CustomMapFence::cancelDraft);
    connect(m_draw, &QPushButton::clicked, this, &CustomMapFence::startDraft);
    connect(m_fenceButton, &QPushButton::clicked, this, [this] {
        m_fenceViewMode = FenceViewMode::next(m_fenceViewMode);
        // The result is dropped on purpose: a change of view mode doesn't wait for the owner,
        // unlike saving in finishDraft().
        if (m_config.onMapEvent)
            (void)m_config.onMapEvent({MapCommand::FenceView, m_fenceViewMode});
        build();
    });
    connect(m_tileButton, &QPushButton::clicked, this, [this] {
        m_tileIndex = m_tileIndex == 0 ? 1 : 0;
        build();
    });

    build();
}

// The draft isn't part of the config, so fences refreshed in the middle of a drawing don't cost
// the user the corners already set.
void CustomMapFence::rebuild(const CustomMapFenceConfig &config)
{
    m_config = config;
    build();
}

QPushButton *CustomMapFence::button(const QString &tooltip) const
{
    for (QPushButton *b : {m_finish, m_cancel, m_draw, m_fenceButton, m_tileButton})
        if (b->toolTip() == tooltip)
            return b;
    return nullptr;
}

void CustomMapFence::updatePolygons()
{
    m_fencePolygons = fencePolygonsOf(m_config.fences, m_fenceViewMode, m_labelPoints);
}

// Draws the stored fences and, in a layer of its own, the corners set so far. The draft goes by
// its points and not by the drawing state, so it also stays visible while the owner is saving it.
void CustomMapFence::build()
{
    updatePolygons();
    m_map->setTileLayer(m_tileIndex);

    QList<MapLayer> layers(LayerCount);
    layers[FenceLayer].polygons = m_fencePolygons;
    if (!m_draftPoints.isEmpty()) {
        MapPolygon draft;
        for (const qv::GeoPoint &p : std::as_const(m_draftPoints))
            draft.world.append(WebMercator::project(p));
        // Two corners make a flat polygon: its box is widened a hair so that the map still draws it.
        draft.bounds = boundsOf(draft.world).adjusted(-1e-12, -1e-12, 1e-12, 1e-12);
        draft.fill = kDraftFill;
        draft.border = kDraftBorder;
        draft.borderWidth = 3.0;
        layers[DraftLayer].polygons = {draft};
    }
    m_map->setLayers(layers);

    layoutControls();
    scheduleCameraFit();
    emit built();
}

void CustomMapFence::layoutControls()
{
    const int w = width();
    const int h = height();
    m_map->setGeometry(0, 0, w, h);

    m_fenceButton->setText(FenceViewMode::label(m_fenceViewMode));
    m_tileButton->setText(m_tileIndex == 0 ? QStringLiteral("Padrão") : QStringLiteral("Satélite"));
    for (QPushButton *b : {m_fenceButton, m_tileButton})
        b->adjustSize();
    m_cancel->setVisible(m_drawing);
    // The draw button appears only where the config allows drafting; during a drawing the cancel
    // button takes its place.
    m_draw->setVisible(!m_drawing && m_config.drafting);
    // While the owner has a finished draft, no new one starts.
    m_draw->setEnabled(!m_awaitingOwner);

    // Lower right, from the bottom up: tiles, fence view, then the draw or cancel place, then finish.
    int bottom = h - kEdge;
    auto place = [&](QWidget *wd) {
        wd->move(w - kEdge - wd->width(), bottom - wd->height());
        bottom -= wd->height() + kGap;
    };
    place(m_tileButton);
    place(m_fenceButton);
    // One of the two always takes this place, even when hidden, so the finish button above doesn't
    // jump when a drawing starts or ends.
    place(m_drawing ? m_cancel : m_draw);
    // Placed even while hidden, because the opening animation grows from where the button stands.
    if (!m_finish->graphicsEffect())
        place(m_finish);
    // m_finishShown holds the state last animated to, so repeated layouts start nothing new. A
    // change during an animation is picked up by the layout that runs at its end.
    if (m_drawing != m_finishShown && !m_finish->graphicsEffect()) {
        m_finishShown = m_drawing;
        animateGrowFade(m_finish, m_drawing, [this] { layoutControls(); });
    }
    for (QPushButton *b : {m_finish, m_cancel, m_draw, m_fenceButton, m_tileButton})
        b->raise();
}

void CustomMapFence::scheduleCameraFit()
{
    // Each build queues a step, but only a new key on the first fence moves the camera; the others
    // return early. The config is read when the timer fires, so the latest one counts.
    QTimer::singleShot(0, this, [this] {
        if (m_config.fences.isEmpty())
            return;
        const QString key = m_config.fences.first()["key"].toString();
        if (key == m_lastFenceKey)
            return;
        m_lastFenceKey = key;
        atualizarMapa();
    });
}

// As in the other view, a fit asked for while hidden is noted and carried out by showEvent().
void CustomMapFence::atualizarMapa()
{
    if (!isVisible()) {
        m_fitPending = true;
        return;
    }
    m_fitPending = false;
    m_map->setCamera(calcularCentro(m_config.cameraPoints), calcularZoom(m_config.cameraPoints));
}

// Corners are stored as geographic points, not as pixels, so they stay put when the map is moved
// or zoomed; build() projects them again each time.
void CustomMapFence::addDraftPoint(const QPointF &screen)
{
    if (!m_drawing)
        return;
    m_draftPoints.append(WebMercator::unproject(m_map->screenToWorld(screen)));
    build();
}

// Leaves existing points alone, which is how a draft whose saving failed is taken up again.
// Nothing starts while the owner still holds a finished one.
void CustomMapFence::startDraft()
{
    if (m_awaitingOwner)
        return;
    m_drawing = true;
    build();
}

void CustomMapFence::cancelDraft()
{
    m_drawing = false;
    m_draftPoints.clear();
    build();
}

void CustomMapFence::finishDraft()
{
    // With too few corners the drawing simply goes on. The second test keeps a draft from being
    // handed over twice.
    if (m_draftPoints.size() < kMinDraftPoints || m_awaitingOwner)
        return;
    // The state is set and drawn before the owner is called, so the draw button is already
    // disabled however soon the answer comes.
    m_drawing = false;
    m_awaitingOwner = true;
    build();
    qv::ValueList points;
    for (const qv::GeoPoint &p : std::as_const(m_draftPoints))
        points.append(p);
    // Without a handler an already resolved future takes its place, so the same success path below
    // clears the draft.
    const qv::VoidFuture handled = m_config.onMapEvent
                                       ? m_config.onMapEvent({MapCommand::SaveFence, qv::Value(), points, 0})
                                       : qv::VoidFuture::resolved({});
    QPointer<CustomMapFence> self = this;
    // Both outcomes must clear m_awaitingOwner, or the draw button would stay disabled. They
    // differ only in the points, which a successful save removes.
    handled.then(
        this,
        [self](const qv::Unit &) {
            self->m_awaitingOwner = false;
            self->m_draftPoints.clear();
            self->build();
        },
        // The draft stays for another try; drawing again continues from it.
        [self](const qv::Error &) {
            self->m_awaitingOwner = false;
            self->build();
        });
}

void CustomMapFence::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void CustomMapFence::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutControls();
    // Comes after the layout, so the map already has its size when the postponed fit sets the
    // camera.
    if (m_fitPending)
        atualizarMapa();
}
