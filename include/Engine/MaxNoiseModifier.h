// The noise modifier's process-wide camera: the modifier fades its displacement with the distance
// from this camera. Only the camera is here so far; the modifier itself comes with the other
// object modifiers. The scene sets it each frame; the camera is not owned. Main thread only.
#pragma once

class Camera;

class MaxNoiseModifier
{
public:
    // Null fades nothing.
    static void SetCamera(Camera* pCamera);
    static Camera* GetCamera();
};
