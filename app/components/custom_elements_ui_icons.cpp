/*
 * Draws icons from two sources: glyphs of the icon font painted into pixmaps, and SVG assets
 * rendered into images. SVG files are read through one process-wide cache behind a mutex.
 * SvgImageView gets its bytes while it is being constructed, whereas SvgIconLoader fetches them
 * through qv::runAsync and repaints when they arrive. Both widgets paint through
 * SvgImageView::render, so scaling and tinting follow the same rules.
 */
#include "custom_elements_ui_icons.h"

#include "components/app_theme.h"
#include "functions/app_host.h"

#include <qv/async.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

QString materialGlyph(char32_t codePoint)
{
    // A code point above U+FFFF becomes a surrogate pair, so the result can hold two QChars.
    return QString::fromUcs4(&codePoint, 1);
}

QPixmap materialPixmap(char32_t codePoint, int pixelSize, const QColor &color)
{
    const qreal dpr = 2.0; // drawn at twice the size so the glyph stays sharp when scaled up
    // A pixelSize of 24 allocates 48 x 48 device pixels; once the ratio is set, painting still
    // uses coordinates from 0 to 24.
    QPixmap pm(QSize(pixelSize, pixelSize) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new QPixmap has undefined contents, so it must be cleared before the glyph is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(AppTheme::iconFont(pixelSize));
    p.setPen(color);
    p.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, materialGlyph(codePoint));
    return pm;
}

QIcon materialIcon(char32_t codePoint, int pixelSize, const QColor &color)
{
    return QIcon(materialPixmap(codePoint, pixelSize, color));
}

MaterialIconLabel::MaterialIconLabel(char32_t codePoint, int pixelSize, const QColor &color, QWidget *parent)
    : QLabel(parent), m_codePoint(codePoint), m_pixelSize(pixelSize), m_color(color)
{
    setFixedSize(pixelSize, pixelSize);
    setAlignment(Qt::AlignCenter);
    render();
}

void MaterialIconLabel::setCodePoint(char32_t codePoint)
{
    if (codePoint == m_codePoint)
        return;
    m_codePoint = codePoint;
    render();
}

void MaterialIconLabel::render()
{
    setPixmap(materialPixmap(m_codePoint, m_pixelSize, m_color));
}

QString assetRelativePath(const QString &path)
{
    static const QString prefix = QStringLiteral("assets/");
    // "assets/images/a.svg" becomes "images/a.svg"; a path without the prefix comes back
    // unchanged.
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

namespace {

QByteArray readAsset(const QString &relativePath)
{
    QFile f(AppHost::assetPath(relativePath));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The asset files never change during a run; many markers draw the same few icons, so each file is
// read once. A missing file is remembered as an empty entry.
struct AssetCache
{
    QMutex mutex;
    QHash<QString, QByteArray> bytes;
};

AssetCache &assetCache()
{
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static AssetCache cache;
    return cache;
}

} // namespace

QByteArray cachedAsset(const QString &relativePath)
{
    auto &cache = assetCache();
    {
        QMutexLocker lock(&cache.mutex);
        auto it = cache.bytes.constFind(relativePath);
        // The returned copy is made before the lock is released, so an insert from another thread
        // cannot invalidate the iterator first.
        if (it != cache.bytes.constEnd())
            return *it;
    }
    // The file is read without the lock, so a slow read does not hold up other lookups. Two
    // threads missing the same path may both read it; the later insert replaces the earlier entry.
    const QByteArray data = readAsset(relativePath);
    QMutexLocker lock(&cache.mutex);
    cache.bytes.insert(relativePath, data);
    return data;
}

SvgImageView::SvgImageView(const QString &relativePath, QSize size, std::optional<QColor> tint, QWidget *parent)
    : SvgImageView(cachedAsset(assetRelativePath(relativePath)), size, tint, parent)
{
}

SvgImageView::SvgImageView(const QByteArray &svg, QSize size, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), m_svg(svg), m_size(size), m_tint(tint)
{
    QSvgRenderer renderer(m_svg);
    m_valid = renderer.isValid();
    // A default QSize is -1 x -1 and counts as invalid, which selects the image's own size. An
    // explicit 0 x 0 is valid and is kept.
    if (!m_size.isValid())
        m_size = m_valid ? renderer.defaultSize() : QSize(0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SvgImageView::sizeHint() const
{
    return m_size;
}

void SvgImageView::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    update();
}

void SvgImageView::setDrawSize(QSize size)
{
    m_size = size;
    // The layout must learn of the new size hint; the repaint is requested separately because the
    // widget's geometry may stay the same.
    updateGeometry();
    update();
}

QImage SvgImageView::render(const QByteArray &svg, QSize size, std::optional<QColor> tint, qreal dpr)
{
    QSvgRenderer renderer(svg);
    // A size with either side at zero or below gives a null image, as unreadable SVG does.
    if (!renderer.isValid() || size.isEmpty())
        return {};
    // Rounding up keeps fractional sizes whole: 15 logical pixels at a ratio of 1.5 give 22.5,
    // hence 23 device pixels.
    QImage img(QSize(std::ceil(size.width() * dpr), std::ceil(size.height() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is changed further and returned.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(img.size())));
        if (tint) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so soft edges stay
            // soft and transparent areas stay empty.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), *tint);
        }
    }
    // Set only after drawing, which worked in device pixels; from here the image reports its
    // logical size.
    img.setDevicePixelRatio(dpr);
    return img;
}

void SvgImageView::paintEvent(QPaintEvent *)
{
    if (!m_valid)
        return;
    QPainter p(this);
    QSize target = m_size;
    // Only shrinks, never enlarges: a 100 x 50 picture in a 50 x 50 widget is drawn at 50 x 25,
    // centred below.
    if (target.width() > width() || target.height() > height())
        target = target.scaled(size(), Qt::KeepAspectRatio);
    const QImage img = render(m_svg, target, m_tint, devicePixelRatioF());
    p.drawImage(QPointF((width() - target.width()) / 2.0, (height() - target.height()) / 2.0), img);
}

SvgIconLoader::SvgIconLoader(const QString &folder, const QString &typeSlug, double size, const QColor &color,
                             QWidget *parent)
    : QWidget(parent), m_folder(folder), m_typeSlug(typeSlug), m_size(size), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadIcon();
}

void SvgIconLoader::reconfigure(const QString &folder, const QString &typeSlug, double size, const QColor &color)
{
    // Must be compared before m_typeSlug is overwritten. A change of folder alone is stored but
    // takes effect only at the next load.
    const bool reload = typeSlug != m_typeSlug;
    m_folder = folder;
    m_typeSlug = typeSlug;
    if (size != m_size) {
        m_size = size;
        updateGeometry();
    }
    m_color = color;
    update();
    if (reload)
        loadIcon();
}

QSize SvgIconLoader::sizeHint() const
{
    const int s = int(std::lround(m_size));
    return QSize(s, s);
}

void SvgIconLoader::loadIcon()
{
    // With loads 1 and 2 pending, m_generation is 2, so the result of load 1 is dropped whichever
    // finishes first.
    const int generation = ++m_generation;
    const QString path = assetRelativePath(m_folder + QLatin1Char('/') + m_typeSlug + QStringLiteral(".svg"));
    const QString slug = m_typeSlug;
    // The reading lambda holds its own copy of the path and touches no member of the widget.
    qv::runAsync([path] { return cachedAsset(path); })
        .then(this, [this, generation, slug](const QByteArray &bytes) {
            // A slower, older load must not replace what a newer one shows.
            if (generation != m_generation)
                return;
            // A failed load brings up the fallback only if nothing was shown yet. An earlier
            // drawing stays, and m_shownSlug keeps naming the slug it came from.
            if (!bytes.isEmpty() && QSvgRenderer(bytes).isValid()) {
                m_svg = bytes;
                m_shown = Shown::Svg;
                m_shownSlug = slug;
            } else if (m_shown == Shown::Nothing) {
                m_shown = Shown::Fallback;
            }
            update();
            // Emitted after failed loads too, but not for superseded ones, which return above.
            emit loadSettled();
        });
}

void SvgIconLoader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize box = sizeHint();
    if (m_shown == Shown::Svg) {
        const QImage img = SvgImageView::render(m_svg, box, m_color, devicePixelRatioF());
        p.drawImage(QPointF((width() - box.width()) / 2.0, (height() - box.height()) / 2.0), img);
    } else if (m_shown == Shown::Fallback) {
        // The fallback symbol keeps this size whatever m_size is; only its colour follows the
        // configuration.
        constexpr int fallbackSize = 22;
        p.setFont(AppTheme::iconFont(fallbackSize));
        p.setPen(m_color);
        p.drawText(rect(), Qt::AlignCenter, materialGlyph(MaterialSymbol::frontLoader));
    }
}
