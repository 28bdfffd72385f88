// The textures a scene made from its packs, shared by name and map kind.
//
// Two materials naming the same file for the same kind of map get one texture; the same file for
// two kinds gets two, because the kinds ask for different pixel formats. The cache owns one
// reference of every texture in it and releases them when it is cleared or destroyed. The scene
// owns one; maps look textures up and add what they created (on the render device's device)
// while a pack loads. Main thread only.
#pragma once

#include <d3d9.h>

#include <map>
#include <string>

struct TextureCacheKey
{
    std::string strName;
    int iMapId;

    bool operator<(const TextureCacheKey& other) const
    {
        return strName != other.strName ? strName < other.strName : iMapId < other.iMapId;
    }
};

class CTextureCache
{
public:
    CTextureCache() = default;
    CTextureCache(const CTextureCache&) = delete;
    CTextureCache& operator=(const CTextureCache&) = delete;
    ~CTextureCache() { Clear(); }

    // The texture of a full texture name and map id, or null. The cache keeps its reference.
    IDirect3DBaseTexture9* Find(const std::string& strName, int iMapId) const;
    // Takes over the caller's reference. A key already present keeps its texture; the new one is
    // released and the cached one returned, so callers always go on with the one in the cache.
    IDirect3DBaseTexture9* Add(const std::string& strName, int iMapId, IDirect3DBaseTexture9* pTexture);
    size_t GetSize() const { return m_textures.size(); }
    const std::map<TextureCacheKey, IDirect3DBaseTexture9*>& GetTextures() const { return m_textures; }
    // Releases every texture.
    void Clear();

private:
    std::map<TextureCacheKey, IDirect3DBaseTexture9*> m_textures;
};
