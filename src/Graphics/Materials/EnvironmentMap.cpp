#include "Engine/EnvironmentMap.h"

namespace
{
Camera* s_pEnvironmentCamera = nullptr;
}

void EnvironmentMap::SetCamera(Camera* pCamera)
{
    s_pEnvironmentCamera = pCamera;
}

Camera* EnvironmentMap::GetCamera()
{
    return s_pEnvironmentCamera;
}
