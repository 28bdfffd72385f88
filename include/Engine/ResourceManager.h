// The process-wide tally of texture memory that every texture creator of the engine reports to.
//
// Nothing steers by the total: it is there for diagnostics and memory reports. Textures are
// counted when they are registered; an owner that releases a registered texture's last reference
// takes the bytes AddTexture reported off again, so that scenes loaded and deleted for days leave
// the total where it was. Main thread only, no locks.
#pragma once

#include "Engine/Singleton.h"

#include <d3d9.h>

class CResourceManager : public singleton<CResourceManager>
{
public:
    // Adds the byte size of a created 2-D or cube texture to the total and returns it; any other
    // resource type is logged and adds nothing (0). A null texture is ignored.
    DWORD AddTexture(IDirect3DBaseTexture9* pTexture);
    // A registered texture went: dwBytes, what AddTexture returned for it, come off the total.
    void OnTextureReleased(DWORD dwBytes) { m_dwTextureBytes -= dwBytes; }
    // Bytes of the registered textures that have not been released.
    DWORD GetTotalTextureBytes() const { return m_dwTextureBytes; }

private:
    DWORD m_dwTextureBytes = 0;
};
