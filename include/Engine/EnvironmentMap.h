// The environment map: a cube texture looked up in camera space. So far only its process-wide
// viewing camera is here, which the scene sets each frame (not owned). Main thread only.
#pragma once

#include "Engine/Map.h"

class Camera;

class EnvironmentMap : public Map
{
public:
    // The camera whose view every environment map's texture transform uses; may be null.
    static void SetCamera(Camera* pCamera);
    static Camera* GetCamera();
};
