#include "Engine/TextureCache.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

IDirect3DBaseTexture9* CTextureCache::Find(const std::string& strName, int iMapId) const
{
    auto it = m_textures.find(TextureCacheKey{strName, iMapId});
    return it == m_textures.end() ? nullptr : it->second;
}

IDirect3DBaseTexture9* CTextureCache::Add(const std::string& strName, int iMapId, IDirect3DBaseTexture9* pTexture)
{
    if (!pTexture)
        return nullptr;
    auto inserted = m_textures.emplace(TextureCacheKey{strName, iMapId}, pTexture);
    if (!inserted.second && inserted.first->second != pTexture)
    {
        g_log.Printf("Texture cache: %s (map %d) is cached already, the new texture is dropped\n", strName.c_str(),
                     iMapId);
        DXRelease(pTexture);
    }
    return inserted.first->second;
}

void CTextureCache::Clear()
{
    for (auto& entry : m_textures)
        DXRelease(entry.second);
    m_textures.clear();
}
