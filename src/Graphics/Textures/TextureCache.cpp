/*
 * Keeps textures under a key of name and map id, and beside each the byte size it had when it was
 * added. Add settles which texture a key holds, Find only looks it up, and Clear releases them
 * all. Each release also reports the bytes to the device wrapper and the tally, as far as they
 * still exist.
 */
#include "Engine/TextureCache.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ResourceManager.h"

IDirect3DBaseTexture9* CTextureCache::Find(const std::string& strName, int iMapId) const
{
    auto it = m_textures.find(TextureCacheKey{strName, iMapId});
    return it == m_textures.end() ? nullptr : it->second;
}

IDirect3DBaseTexture9* CTextureCache::Add(const std::string& strName, int iMapId, IDirect3DBaseTexture9* pTexture)
{
    if (!pTexture)
        return nullptr;
    const TextureCacheKey key{strName, iMapId};
    // emplace leaves an existing entry alone, so the first texture under a key stays. Callers must
    // go on with the returned pointer, since the one they passed may have been released here.
    // Adding the same pointer again under its key changes nothing.
    auto inserted = m_textures.emplace(key, pTexture);
    if (inserted.second)
        m_countedBytes[key] = CountedBytes(pTexture);
    else if (inserted.first->second != pTexture)
    {
        g_log.Printf("Texture cache: %s (map %d) is cached already, the new texture is dropped\n", strName.c_str(),
                     iMapId);
        Release(pTexture, CountedBytes(pTexture));
    }
    return inserted.first->second;
}

void CTextureCache::Clear()
{
    for (auto& entry : m_textures)
        Release(entry.second, m_countedBytes[entry.first]);
    m_textures.clear();
    m_countedBytes.clear();
}

DWORD CTextureCache::CountedBytes(IDirect3DBaseTexture9* pTexture)
{
    // The sizes the device wrapper and the tally counted: all of a 2-D texture, six faces of a cube.
    switch (pTexture->GetType())
    {
    case D3DRTYPE_TEXTURE: return GetTextureMemorySize(static_cast<IDirect3DTexture9*>(pTexture));
    case D3DRTYPE_CUBETEXTURE: return GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(pTexture));
    default: return 0;
    }
}

// The wrapper and the tally may be gone already when a scene goes at exit.
void CTextureCache::Release(IDirect3DBaseTexture9* pTexture, DWORD dwBytes)
{
    // The size comes in as a parameter because the texture may no longer exist after this line and
    // could not be asked for it.
    DXRelease(pTexture);
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnLoadedTextureReleased(dwBytes);
    if (CResourceManager* pTally = CResourceManager::PeekInstance())
        pTally->OnTextureReleased(dwBytes);
}
