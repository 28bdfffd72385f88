// The projection map: a texture thrown onto the scene from a projector camera. So far only its
// two process-wide cameras are here; the scene sets the viewing camera each frame. Neither camera
// is owned. Main thread only.
#pragma once

#include "Engine/Map.h"

class Camera;

class ProjectionMap : public Map
{
public:
    // The viewing camera of every projection map; may be null.
    static void SetCamera(Camera* pCamera);
    static Camera* GetCamera();
    // The camera every projection map throws its texture from; may be null.
    static void SetProjectorCamera(Camera* pCamera);
    static Camera* GetProjectorCamera();
};
