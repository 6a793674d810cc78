#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;

// One square tile of one tile set: `layer` picks the set (0 standard, 1 satellite), z/x/y the tile.
struct TileKey
{
    int layer = 0;
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileKey &, const TileKey &) = default;
};
size_t qHash(const TileKey &key, size_t seed = 0);

// Where the map's tiles come from. A request is answered later, through the event queue, by exactly
// one of tileReady or tileFailed; asking again for a tile in flight is harmless.
class TileProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void requestTile(const TileKey &key) = 0;

signals:
    void tileReady(const TileKey &key, const QImage &image);
    void tileFailed(const TileKey &key);
};

// "{z}", "{x}" and "{y}" of a URL template replaced by the tile's numbers.
QString tileUrl(const QString &urlTemplate, const TileKey &key);

// The two URL templates of the installation's tile servers (standard, satellite); a template whose
// host is not configured is empty.
QStringList configuredTileTemplates();

// Tiles over HTTP from URL templates (one per layer), kept in a disk cache in the user's cache
// folder. The cache honours the servers' expiry headers; when the network cannot be reached a
// cached tile is served even past its expiry, so a map seen once still shows offline.
class NetworkTileProvider : public TileProvider
{
    Q_OBJECT
public:
    // `cacheFolder` empty: "tiles" in the application's cache folder.
    explicit NetworkTileProvider(const QStringList &urlTemplates, const QString &cacheFolder = {},
                                 QObject *parent = nullptr);

    void requestTile(const TileKey &key) override;
    QString cacheFolder() const { return m_cacheFolder; }

private:
    void finished(QNetworkReply *reply, const TileKey &key);
    QImage cachedImage(const QString &url) const;

    QStringList m_templates;
    QString m_cacheFolder;
    QNetworkAccessManager *m_network;
    QNetworkDiskCache *m_cache;
    QSet<TileKey> m_inFlight;
};

// The application's shared network tile source over the configured hosts (created on first use).
NetworkTileProvider *sharedTileProvider();

Q_DECLARE_METATYPE(TileKey)
