// A texture map of a material: which coordinate set of the vertex it samples and how it
// addresses its texture.
//
// Only what the geometry reads of a map lives here so far: its name, the raw address-mode bits
// of the pack, the texture-coordinate index and the changed flag that tells the material's effect
// to pick the index up again. The textures themselves come with the texture loader. Owned by the
// material's slots (shared between copies of a material). Main thread only.
#pragma once

#include <windows.h>

#include <string>

namespace ScenePack
{
class TextureMap;
}

class Map
{
public:
    Map() = default;
    virtual ~Map() = default;

    // Name (the first texture name, "Unloaded" without one), address bits and coordinate set of
    // a pack's map. A negative coordinate set is logged and taken as 0.
    void Load(const ScenePack::TextureMap& map);

    const std::string& GetName() const { return m_strName; }
    // The pack's address-mode bits as they were stored.
    WORD GetAddressModes() const { return m_wAddressModes; }
    // D3DTEXTUREADDRESS values decoded from the address bits.
    DWORD GetAddressU() const { return ((m_wAddressModes >> 2) & 3u) + 1u; }
    DWORD GetAddressV() const { return ((m_wAddressModes >> 4) & 3u) + 1u; }
    unsigned GetTexCoordIndex() const { return m_uTexCoordIndex; }
    void SetTexCoordIndex(unsigned uIndex) { m_uTexCoordIndex = uIndex; }
    // Set when something outside the material changed the map (a mesh moving a light map to
    // coordinate set 0); the effect clears it once it has taken the change over.
    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool bChanged) { m_bChanged = bChanged; }

private:
    std::string m_strName = "Unloaded";
    WORD m_wAddressModes = 0;
    unsigned m_uTexCoordIndex = 0;
    bool m_bChanged = false;
};
