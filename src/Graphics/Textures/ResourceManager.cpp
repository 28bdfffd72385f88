#include "Engine/ResourceManager.h"

#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

void CResourceManager::AddTexture(IDirect3DBaseTexture9* pTexture)
{
    if (!pTexture)
        return;
    const D3DRESOURCETYPE type = pTexture->GetType();
    if (type == D3DRTYPE_TEXTURE)
        m_dwTextureBytes += GetTextureMemorySize(static_cast<IDirect3DTexture9*>(pTexture));
    else if (type == D3DRTYPE_CUBETEXTURE)
        m_dwTextureBytes += GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(pTexture));
    else
        g_log.Printf("CResourceManager: unknown texture type: %u\n", unsigned(type));
}
