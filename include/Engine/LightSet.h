// The list of lights one or several scenes put on the device. Apply switches the device's eight
// light slots off and then sets and switches on the enabled lights in list order, at most eight,
// numbered 0 to 7; the set applied last in a frame is the device wrapper's active set, which the
// per-light passes read. The set does not own its lights. Destroying the active set clears the
// wrapper's pointer to it. Main thread only.
#pragma once

#include <vector>

class CDeviceManager;
class Light;

class LightSet
{
public:
    LightSet();
    LightSet(const LightSet&) = delete;
    LightSet& operator=(const LightSet&) = delete;
    ~LightSet();

    // Appends the light (not owned); with bRenumber the set is numbered again.
    void Add(Light* pLight, bool bRenumber);
    // Takes every entry of the light out of the list and of the lights last applied; the device
    // keeps its slots until the next Apply.
    void Remove(Light* pLight);
    // Enabled lights get 0, 1, ... in list order (past 7 when more than eight are enabled),
    // disabled ones -1; the number of enabled lights.
    int UpdateIndices();
    // Puts the enabled lights on the device; called once per frame and scene.
    void Apply();

    int GetLightCount() const { return static_cast<int>(m_lights.size()); }
    int GetAppliedLightCount() const { return static_cast<int>(m_appliedLights.size()); }
    // Null for a position out of range.
    Light* GetLight(int iIndex) const;
    Light* GetAppliedLight(int iIndex) const;
    void ClearAppliedLights() { m_appliedLights.clear(); }

private:
    std::vector<Light*> m_lights;
    std::vector<Light*> m_appliedLights;
    CDeviceManager* m_pDeviceManager;
};
