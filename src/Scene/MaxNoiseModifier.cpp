#include "Engine/MaxNoiseModifier.h"

namespace
{
Camera* s_pNoiseCamera = nullptr;
}

void MaxNoiseModifier::SetCamera(Camera* pCamera)
{
    s_pNoiseCamera = pCamera;
}

Camera* MaxNoiseModifier::GetCamera()
{
    return s_pNoiseCamera;
}
