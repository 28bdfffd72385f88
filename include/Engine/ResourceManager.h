// The process-wide tally of texture memory that every texture creator of the engine reports to.
//
// Nothing steers by the total: it is there for diagnostics and memory reports. Textures are
// counted when they are registered and never taken off (the device wrapper's byte counters take
// off only what render targets release). Main thread only, no locks.
#pragma once

#include "Engine/Singleton.h"

#include <d3d9.h>

class CResourceManager : public singleton<CResourceManager>
{
public:
    // Adds the byte size of a created 2-D or cube texture to the total; any other resource type
    // is logged and adds nothing. A null texture is ignored.
    void AddTexture(IDirect3DBaseTexture9* pTexture);
    // Bytes of every texture registered so far.
    DWORD GetTotalTextureBytes() const { return m_dwTextureBytes; }

private:
    DWORD m_dwTextureBytes = 0;
};
