/*
 * Turns track mode and the dynamic or fixed mode into a camera move for the caller to carry out.
 * cameraStep notices changes of track mode and leaves the choice to atualizarMapa, which answers
 * the first positioning with the saved position.
 */
#include "functions/fullscreen_camera.h"

#include <qv/json.h>

#include <cmath>

QString CameraPosition::toJson() const
{
    return QString::fromUtf8(qv::toJson(qv::Value(toList())));
}

std::optional<CameraPosition> CameraPosition::fromList(const qv::ValueList &list)
{
    // The size test must come first, as it keeps the at() calls in range.
    if (list.size() != 4 || !list.at(3).isBool())
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!list.at(i).isNumber() || !std::isfinite(list.at(i).toDouble()))
            return std::nullopt;
    return CameraPosition{list.at(0).toDouble(), list.at(1).toDouble(), list.at(2).toDouble(), list.at(3).toBool()};
}

FullscreenCamera::FullscreenCamera(const qv::ValueList &savedCamera)
{
    const auto saved = CameraPosition::fromList(savedCamera);
    if (saved && !saved->dynamic) {
        m_savedPosition = *saved;
        m_dynamicMode = false;
    }
}

FullscreenCamera::Move FullscreenCamera::cameraStep(bool trackMode)
{
    // Only a change of track mode forces a move. In fixed mode, after the first positioning, the
    // steps false, true, true, false give None, Recentre, None, ToSaved.
    if (trackMode && !m_trackModeSeen) {
        m_trackModeSeen = true;
        return atualizarMapa(true, false, trackMode);
    }
    if (!trackMode && m_trackModeSeen) {
        m_trackModeSeen = false;
        return atualizarMapa(true, true, trackMode);
    }
    return atualizarMapa(false, false, trackMode);
}

FullscreenCamera::Move FullscreenCamera::toSaved()
{
    m_firstPositioning = false;
    return Move::ToSaved;
}

FullscreenCamera::Move FullscreenCamera::atualizarMapa(bool force, bool toSavedPosition, bool trackMode)
{
    if (!m_dynamicMode && !force) {
        if (m_firstPositioning && !trackMode)
            return toSaved();
        return Move::None;
    }
    if (toSavedPosition || m_firstPositioning)
        return toSaved();
    return Move::Recentre;
}

void FullscreenCamera::cameraChanged(double latitude, double longitude, double zoom)
{
    m_currentPosition = CameraPosition{latitude, longitude, zoom, m_dynamicMode};
}

CameraPosition FullscreenCamera::toggleMode()
{
    m_dynamicMode = !m_dynamicMode;
    // The flag is stored with the position, and the constructor adopts a saved camera only when it
    // is fixed.
    m_savedPosition.dynamic = m_dynamicMode;
    return m_savedPosition;
}

void FullscreenCamera::positionStored(const CameraPosition &position)
{
    m_savedPosition = position;
    m_positionDragged = false;
}
