// The textures a scene made from its packs, shared by name and map kind.
//
// Two materials naming the same file for the same kind of map get one texture; the same file for
// two kinds gets two, because the kinds ask for different pixel formats. The cache owns one
// reference of every texture in it and releases them when it is cleared or destroyed. The scene
// owns one; maps look textures up and add what they created (on the render device's device)
// while a pack loads. Every texture in it was counted by its creation as a loaded texture (the
// render device's loaded-texture and total counters) and in the resource tally, as the maps'
// creation does; the cache takes those bytes off again when it releases the texture, so a scene
// deleted leaves the counters as they were before it loaded. Main thread only.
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
    // Takes over the caller's reference, and its counted bytes. A key already present keeps its
    // texture; the new one is released (its bytes taken off) and the cached one returned, so
    // callers always go on with the one in the cache.
    IDirect3DBaseTexture9* Add(const std::string& strName, int iMapId, IDirect3DBaseTexture9* pTexture);
    size_t GetSize() const { return m_textures.size(); }
    const std::map<TextureCacheKey, IDirect3DBaseTexture9*>& GetTextures() const { return m_textures; }
    // Releases every texture and takes its bytes off the counters.
    void Clear();

private:
    // The bytes of a texture as its creation counted them, measured while it is new.
    static DWORD CountedBytes(IDirect3DBaseTexture9* pTexture);
    static void Release(IDirect3DBaseTexture9* pTexture, DWORD dwBytes);

    std::map<TextureCacheKey, IDirect3DBaseTexture9*> m_textures;
    // By the same keys: what Release takes off the counters for each texture.
    std::map<TextureCacheKey, DWORD> m_countedBytes;
};
