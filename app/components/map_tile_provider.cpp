/*
 * Fetches map tiles over HTTP and announces each as an image or a failure. requestTile() picks the
 * URL template by the key's layer and notes the key as in flight; finished() releases the key,
 * decodes the reply and, on errors other than "not found", tries the disk cache once more. The
 * network manager and the fallback share the same cache object, so whatever was stored by one
 * request can serve a later one offline.
 */
#include "components/map_tile_provider.h"

#include <qv/settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

// Hashes the same four fields that equality compares, as QSet needs.
size_t qHash(const TileKey &key, size_t seed)
{
    return qHashMulti(seed, key.layer, key.z, key.x, key.y);
}

// With z 3, x 4 and y 2, "/{z}/{x}/{y}.png" becomes "/3/4/2.png".
QString tileUrl(const QString &urlTemplate, const TileKey &key)
{
    QString url = urlTemplate;
    url.replace(QLatin1String("{z}"), QString::number(key.z));
    url.replace(QLatin1String("{x}"), QString::number(key.x));
    url.replace(QLatin1String("{y}"), QString::number(key.y));
    return url;
}

QStringList configuredTileTemplates()
{
    const qv::InstallationSettings &s = qv::InstallationSettings::instance();
    auto join = [](QString host, const QString &path) {
        host = host.trimmed();
        if (host.isEmpty())
            return QString();
        // The paths start with a slash, so "host//" is cut to "host" first.
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        return host + path;
    };
    // The order must match TileKey::layer: 0 standard, 1 satellite.
    return {join(s.standardTileHost, QStringLiteral("/{z}/{x}/{y}.png")),
            join(s.satelliteTileHost, QStringLiteral("/vt/lyrs=y&x={x}&y={y}&z={z}"))};
}

namespace {

// Tile servers ask clients to name themselves; 200 MB holds a region's tiles at every zoom.
constexpr qint64 kDiskCacheBytes = 200LL * 1024 * 1024;

} // namespace

NetworkTileProvider::NetworkTileProvider(const QStringList &urlTemplates, const QString &cacheFolder,
                                         QObject *parent)
    : TileProvider(parent), m_templates(urlTemplates), m_cacheFolder(cacheFolder)
{
    if (m_cacheFolder.isEmpty())
        m_cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tiles");
    QDir().mkpath(m_cacheFolder);
    m_network = new QNetworkAccessManager(this);
    m_cache = new QNetworkDiskCache(this);
    m_cache->setCacheDirectory(m_cacheFolder);
    m_cache->setMaximumCacheSize(kDiskCacheBytes);
    m_network->setCache(m_cache);
}

void NetworkTileProvider::requestTile(const TileKey &key)
{
    // A layer outside the list yields an empty template too and fails the same way.
    const QString urlTemplate = m_templates.value(key.layer);
    if (urlTemplate.isEmpty()) {
        // No server for this layer: the map keeps its background there.
        QTimer::singleShot(0, this, [this, key] { emit tileFailed(key); });
        return;
    }
    if (m_inFlight.contains(key))
        return;
    m_inFlight.insert(key);
    QNetworkRequest request{QUrl(tileUrl(urlTemplate, key))};
    // A fresh cached tile is used without asking; a stale one is revalidated with the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("QuorvaneValdomar/%1").arg(QCoreApplication::applicationVersion()));
    // After 15 seconds without progress the reply is aborted and still ends in finished(), which
    // frees the key.
    request.setTransferTimeout(15000);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finished(reply, key); });
}

void NetworkTileProvider::finished(QNetworkReply *reply, const TileKey &key)
{
    reply->deleteLater();
    // Released before the signals, so a handler may ask for the same tile again.
    m_inFlight.remove(key);
    QImage image;
    // "Not found" is the server's answer and skips the cache. Data that does not decode leaves a
    // null image and counts as failed.
    if (reply->error() == QNetworkReply::NoError)
        image.loadFromData(reply->readAll());
    else if (reply->error() != QNetworkReply::ContentNotFoundError)
        image = cachedImage(reply->url().toString());
    if (image.isNull())
        emit tileFailed(key);
    else
        emit tileReady(key, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

QImage NetworkTileProvider::cachedImage(const QString &url) const
{
    // The disk cache hands out expired entries too; that is what keeps a known map offline.
    std::unique_ptr<QIODevice> data(m_cache->data(QUrl(url)));
    QImage image;
    if (data)
        image.loadFromData(data->readAll());
    return image;
}

NetworkTileProvider *sharedTileProvider()
{
    // The application object owns the provider; the QPointer turns null when it is destroyed.
    static QPointer<NetworkTileProvider> provider;
    if (!provider)
        provider = new NetworkTileProvider(configuredTileTemplates(), {}, QCoreApplication::instance());
    return provider;
}
