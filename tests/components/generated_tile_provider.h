#pragma once

// A tile source for tests and benchmarks: every tile is drawn on request (a light square with its
// z/x/y written in it), so the map shows tiles without any network. Tiles of a layer listed in
// `offlineLayers` fail, as they do with the network unreachable and nothing cached.

#include "components/map_tile_provider.h"

#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTimer>

class GeneratedTileProvider : public TileProvider
{
public:
    using TileProvider::TileProvider;

    void requestTile(const TileKey &key) override
    {
        ++requests;
        if (offlineLayers.contains(key.layer)) {
            QTimer::singleShot(0, this, [this, key] { emit tileFailed(key); });
            return;
        }
        const QImage image = tileImage(key);
        QTimer::singleShot(0, this, [this, key, image] { emit tileReady(key, image); });
    }

    static QImage tileImage(const TileKey &key)
    {
        QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
        image.fill(key.layer == 0 ? QColor(0xF2, 0xEF, 0xE9) : QColor(0x3B, 0x55, 0x3A));
        QPainter p(&image);
        p.setPen(QColor(0xC8, 0xC4, 0xBC));
        p.drawRect(0, 0, 255, 255);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("%1/%2/%3").arg(key.z).arg(key.x).arg(key.y));
        return image;
    }

    QSet<int> offlineLayers;
    int requests = 0;
};
