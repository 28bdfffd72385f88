/*
 * Keeps two independent file-wide camera pointers, both null until set; the setters only store the
 * pointer and the getters hand it back.
 */
#include "Engine/ProjectionMap.h"

namespace
{
Camera* s_pProjectionCamera = nullptr;
Camera* s_pProjectorCamera = nullptr;
}

void ProjectionMap::SetCamera(Camera* pCamera)
{
    s_pProjectionCamera = pCamera;
}

Camera* ProjectionMap::GetCamera()
{
    return s_pProjectionCamera;
}

void ProjectionMap::SetProjectorCamera(Camera* pCamera)
{
    s_pProjectorCamera = pCamera;
}

Camera* ProjectionMap::GetProjectorCamera()
{
    return s_pProjectorCamera;
}
