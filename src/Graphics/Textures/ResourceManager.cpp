/*
 * Adds the memory size of a 2-D or cube texture to a running byte total and returns that size;
 * null gives 0, and a texture of another type is logged and counts as 0 bytes.
 */
#include "Engine/ResourceManager.h"

#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

DWORD CResourceManager::AddTexture(IDirect3DBaseTexture9* pTexture)
{
    if (!pTexture)
        return 0;
    const D3DRESOURCETYPE type = pTexture->GetType();
    DWORD dwBytes = 0;
    if (type == D3DRTYPE_TEXTURE)
        dwBytes = GetTextureMemorySize(static_cast<IDirect3DTexture9*>(pTexture));
    else if (type == D3DRTYPE_CUBETEXTURE)
        dwBytes = GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(pTexture));
    else
        g_log.Printf("CResourceManager: unknown texture type: %u\n", unsigned(type));
    m_dwTextureBytes += dwBytes;
    return dwBytes;
}
