#pragma once

#include <qv/value.h>

#include <QString>

#include <optional>

// A camera of the full-screen fleet map as it is kept in the preference `customPosZoomFullScreen`:
// the JSON text of [latitude, longitude, zoom, dynamic].
struct CameraPosition
{
    double latitude = -14.235;
    double longitude = -51.9253;
    double zoom = 4.5;
    bool dynamic = true;

    qv::ValueList toList() const { return {latitude, longitude, zoom, dynamic}; }
    QString toJson() const;
    // Three finite numbers and a flag, else nothing.
    static std::optional<CameraPosition> fromList(const qv::ValueList &list);
    friend bool operator==(const CameraPosition &, const CameraPosition &) = default;
};

// Where the full-screen map's camera goes and when: the saved position, the dynamic and fixed
// modes, and the reaction to a module being selected and released. It only decides; the view
// moves the camera and stores the preference.
class FullscreenCamera
{
public:
    enum class Move { None, ToSaved, Recentre };

    // The camera handed by the owner: a fixed one is taken as it is; a dynamic one (or one that
    // does not read as a camera) starts from the built-in position.
    explicit FullscreenCamera(const qv::ValueList &savedCamera = {});

    // The step run once in the frame after each build of the view.
    Move cameraStep(bool trackMode);
    // force: move even in fixed mode; toSaved: go to the saved position instead of recentring.
    Move atualizarMapa(bool force, bool toSaved, bool trackMode);

    // The map reports its camera after every change.
    void cameraChanged(double latitude, double longitude, double zoom);
    // The user ended a drag of the map: the save button is offered.
    void dragEnded() { m_positionDragged = true; }

    // The mode button: flips the mode, also in the position in use, and returns that position to
    // be stored. Once stored, the camera goes there (atualizarMapa(true, true, ...)).
    CameraPosition toggleMode();
    // The store of a position has completed (after the mode button, or the save button with the
    // current view): it is the position in use, and the save button goes until the next drag.
    void positionStored(const CameraPosition &position);

    bool dynamicMode() const { return m_dynamicMode; }
    bool positionDragged() const { return m_positionDragged; }
    bool firstPositioning() const { return m_firstPositioning; }
    const CameraPosition &savedPosition() const { return m_savedPosition; }
    const CameraPosition &currentPosition() const { return m_currentPosition; }

private:
    Move toSaved();

    bool m_dynamicMode = true;
    bool m_trackModeSeen = false;
    bool m_firstPositioning = true;
    bool m_positionDragged = false;
    CameraPosition m_savedPosition;
    CameraPosition m_currentPosition{0, 0, 0, true};
};
