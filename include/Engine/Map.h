// Texture maps: the unit through which a material's textures reach the device.
//
// A map owns no texture memory: it keeps an ordered list of textures that belong to whoever made
// them (a scene's texture cache, a render target, an application object), the texture-coordinate
// set and addressing the surface uses, and the pack's raw address-mode bits. The kinds differ in
// how they create their textures from a pack's image files (pixel format, alpha derived from
// colour, cube faces) and in the map id they report. Loading runs while a scene pack loads: each
// image name is looked up in the scene's texture cache, then among the pack's embedded images,
// then in the main storage.
//
// Each frame the owner calls UpdateTransform, which computes the texture matrix the effects
// receive from the map's animation (rotation, scroll and scale on the map's own clock; the
// environment and projection kinds work from the cameras set for the family); it sets nothing on
// the device. The list is also a flip-book: GetCurrentTexture gives the frame the frame clock
// selects. Material copies copy their maps (clocks and animation included, textures shared).
// Main thread only.
#pragma once

#include "Engine/ReadAheadList.h"
#include "Engine/Timer.h"

#include <windows.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ScenePack
{
class TextureMap;
class TextureImage;
}

class Camera;
class CTextureCache;

// The pack's embedded images by name, as the scene loader collects them.
typedef std::unordered_map<std::string, const ScenePack::TextureImage*> TPackImageTable;

// The map kinds; a material's slot index is the id of the kind it holds.
enum MapId
{
    MapIdDiffuse,
    MapIdDiffuse2,
    MapIdDiffuse3,
    MapIdBump,
    MapIdEnvironment,
    MapIdAlpha,
    MapIdLight,
    MapIdDiffuseAlpha,
    MapIdEnvironmentAlpha,
    MapIdProjection,
    MapIdSpecular,
    MapIdUnknown
};

// What a kind's creation is asked for one image file.
struct TextureLoadParams
{
    // Requested size after the size modifier, in pixels; 0 takes the file's own.
    UINT uWidth = 0;
    UINT uHeight = 0;
    // The image name as the pack gives it (without prefix); its extension picks the format.
    std::string strName;
    // The map's number of image names and this file's position among them.
    int iCount = 1;
    int iIndex = 0;
    // Top mip levels to drop from a compressed DDS file.
    int iSkipLevels = 0;
};

// How a map's texture coordinates move: rotation about a centre, scroll and scale. Speeds are
// per second on the map's transform clock.
struct TexTransform
{
    float fRotationSpeed = 0.0f;   // radians per second about the texture Z axis
    float fCentreU = 0.0f;
    float fCentreV = 0.0f;
    float fScrollSpeedU = 0.0f;    // texture units per second
    float fScrollSpeedV = 0.0f;
    float fScaleU = 1.0f;
    float fScaleV = 1.0f;
};

// An animation record the application may store on a map; nothing reads it back but the map's
// owner. A default one draws its six phases (0 to 1000) from the C library generator in the
// order A1, B1, A2, B2, A3, B3.
struct TransformAnimation
{
    TransformAnimation();

    float fValues[4];
    float fPhasesA[3];
    float fPhasesB[3];
    float fLast;
};

class Map
{
public:
    // The application's hook that may lower the size a texture is created at (lower texture
    // quality); sizes in pixels.
    class CTextureSizeModifier
    {
    public:
        virtual ~CTextureSizeModifier() = default;
        virtual void ModifyTextureSize(const std::string& strFileName, UINT* puWidth, UINT* puHeight) = 0;
    };

    Map();
    virtual ~Map() = default;

    // A copy of this map of the same kind, for a copied material: every setting, both clocks and
    // the texture list (the same textures; the map owns none).
    virtual std::shared_ptr<Map> Clone() const = 0;

    // Recomputes the texture matrix from the transform animation at the transform clock's time
    // (nothing without textures or without SetTexTransform). Called once a frame by the owner.
    virtual void UpdateTransform();

    // Fills the map from a pack's texture map: name (prefix + first image name, "Unloaded"
    // without one), address bits, coordinate set, then one texture per image name. Textures are
    // taken from or added to pCache under (prefix + image name, map id); without a cache the map
    // gets its settings and no texture. Every failure is logged and the next image is tried.
    void Load(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache* pCache,
              const std::string& strPrefix);
    // With a base map: loads with the base map's name as prefix and, when the last image was
    // created rather than found in the cache, puts the base map's colour into the new textures
    // (CombineTextures). Without one: a plain load.
    void LoadCombined(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache* pCache,
                      const Map* pBase);
    // Copies the colour of each texture of pOther into this map's texture at the same position,
    // keeping this one's alpha. Nothing happens unless both lists are equally long and not empty.
    void CombineTextures(const Map* pOther);

    // The kind's creation of one image file's texture on pDevice; null when none came out (the
    // reason is logged). The caller owns the returned reference.
    virtual IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                        const TextureLoadParams& params) = 0;
    virtual int GetMapId() const = 0;

    // The flip-book frame: the fixed frame when one is set (it may lie past the list), else the
    // frame clock's position (frame rate x time + frame offset, truncated, taken as an unsigned
    // 32-bit number) modulo the list size; 0 without a frame rate or without textures.
    virtual int GetFrameIndex() const;
    // Frames per second (0 or less: no flip-book); restarts the frame clock at 0 and drops the
    // frame offset.
    virtual void SetFrameRate(float fFramesPerSecond);
    // Starts the flip-book fSeconds late: the frame clock goes to -fSeconds. SetFrameRate after it
    // undoes it.
    virtual void SetAnimationOffset(float fSeconds);
    // Switches the transform animation on with the description, its clock at fStartTime seconds;
    // the matrix is identity until the next UpdateTransform.
    virtual void SetTexTransform(const TexTransform& transform, float fStartTime);
    virtual TexTransform GetTexTransform() const { return m_transformParameters; }
    virtual void SetTransformAnimation(const TransformAnimation& animation);
    // Appends a texture; the map takes no reference.
    virtual void AddTexture(IDirect3DBaseTexture9* pTexture);
    virtual unsigned GetTexCoordIndex() const { return m_uTexCoordIndex; }
    // D3DTTFF_COUNT2 while the transform animation runs on a map with textures, else
    // D3DTTFF_DISABLE.
    virtual DWORD GetTransformFlags() const;
    // The texture the surface is drawn with: the frame GetFrameIndex names, null when the list is
    // empty or a fixed frame lies past it. The only way to a frame's texture.
    virtual IDirect3DBaseTexture9* GetCurrentTexture() const;

    const std::string& GetName() const { return m_strName; }
    const std::vector<IDirect3DBaseTexture9*>& GetTextures() const { return m_textures; }
    size_t GetTextureCount() const { return m_textures.size(); }
    void ClearTextures();
    // Puts pTexture in place of the texture at that position (not owned, like AddTexture); false,
    // nothing changed, for a position past the list.
    bool SetTexture(size_t nIndex, IDirect3DBaseTexture9* pTexture);
    // The pack's address-mode bits as they were stored.
    WORD GetAddressModes() const { return m_wAddressModes; }
    // D3DTEXTUREADDRESS values.
    DWORD GetAddressU() const { return m_dwAddressU; }
    DWORD GetAddressV() const { return m_dwAddressV; }
    void SetAddressModes(DWORD dwAddressU, DWORD dwAddressV);
    void SetTexCoordIndex(unsigned uIndex);
    // Whether the effect must take the map's values over again: always true for a flip-book with
    // textures (frame rate above 0 or a fixed frame), whose frame may have moved; otherwise the
    // changed flag (raised by loading, textures, addressing, coordinate set, SetTexTransform and
    // every matrix update), which this call clears.
    bool IsChanged();
    // Lists the memory IsChanged and UpdateTransform read of a map that did not change.
    void ListReadMemory(CReadAheadList& list) const
    {
        const char* pFirst = reinterpret_cast<const char*>(this);
        list.AddRange(pFirst, size_t(reinterpret_cast<const char*>(&m_dwAddressV + 1) - pFirst));
    }
    void SetChanged(bool bChanged) { m_bChanged = bChanged; }
    // The diffuse kinds' constant alpha (DiffuseMap::GetAlpha); 255 for every other kind, which
    // has no setter for it. Not virtual: the texture-factor refresh reads it every pass.
    BYTE GetConstantAlpha() const { return m_diffuseAlpha; }
    // -1 returns to the flip-book. Does not raise the changed flag.
    void SetFixedFrame(int iFrame) { m_iFixedFrame = iFrame; }
    int GetFixedFrame() const { return m_iFixedFrame; }
    float GetFrameRate() const { return m_fFrameRate; }
    // Added to the animated scroll and multiplied into the animated scale from the next
    // UpdateTransform on; they do not raise the changed flag.
    void SetTextureOffset(float fU, float fV);
    void SetTextureScale(float fU, float fV);
    // The matrix the effects receive; identity until an update writes it.
    const D3DXMATRIX* GetTransformMatrix() const { return &m_transformMatrix; }
    bool IsTransformAnimated() const { return m_bTransformAnimation; }
    // The description as evaluated at the last update (angle and scroll already reduced).
    const TexTransform& GetCurrentTransform() const { return m_currentTransform; }
    bool HasTransformAnimation() const { return m_bTransformRecord; }
    const TransformAnimation& GetTransformAnimation() const { return m_transformRecord; }
    // The last image of the last load was created from its bytes rather than found in the cache.
    bool IsLoadedFromData() const { return m_bLoadedFromData; }

    // The process-wide size hook; null (the start) leaves sizes alone. The pointer is kept.
    static void SetTextureSizeModifier(CTextureSizeModifier* pModifier);
    static CTextureSizeModifier* GetTextureSizeModifier();

protected:
    Map(const Map&) = default;
    Map& operator=(const Map&) = default;

    // The plain texture-coordinate animation; false when it wrote nothing (no textures, or the
    // animation is off).
    bool UpdateTextureAnimation();
    void SetTransformMatrix(const D3DXMATRIX& matrix);

    // Takes the cube texture cached under the map's name, for the kinds that have one; true ends
    // the load after the first image.
    virtual bool UseCachedCubeTexture(const std::string&) { return false; }
    // Whether image iIndex of a map is shared through the scene's texture cache; the cube faces
    // of an environment map are not (they live in the cube).
    virtual bool IsCachedImage(int) const { return true; }

private:
    // False when the load is complete after this image.
    bool LoadOneImage(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache& cache,
                   const std::string& strPrefix, int iIndex);
    IDirect3DBaseTexture9* CreateFromImage(const ScenePack::TextureMap& map, const TPackImageTable& images, int iIndex,
                                           UINT uWidth, UINT uHeight);
    void LogCombineFailure(IDirect3DTexture9* pThis, IDirect3DTexture9* pOther, const Map& other) const;

    // What the per-pass IsChanged and UpdateTransform of an unchanged map read, side by side
    // (see ListReadMemory).
    std::vector<IDirect3DBaseTexture9*> m_textures;
    float m_fFrameRate = 0.0f;
    int m_iFixedFrame = -1;
    bool m_bChanged = false;
    bool m_bTransformAnimation = false;
    bool m_bTransformRecord = false;
    bool m_bLoadedFromData = false;
    WORD m_wAddressModes = 0;

protected:
    // The diffuse kinds' constant alpha (DiffuseMap::GetAlpha), in the padding of the per-pass
    // members: the texture-factor refresh reads it every pass, and a member of the derived class
    // would lie lines further on, out of the cache by then.
    BYTE m_diffuseAlpha = 255;

private:
    unsigned m_uTexCoordIndex = 0;
    DWORD m_dwAddressU = D3DTADDRESS_WRAP;
    DWORD m_dwAddressV = D3DTADDRESS_WRAP;
    std::string m_strName;

    // Reading a clock advances it, hence mutable: frame selection is a reading.
    mutable CLocalTimer m_frameTimer;
    float m_fFrameOffset = 0.0f;
    CLocalTimer m_transformTimer;
    TexTransform m_transformParameters;
    TransformAnimation m_transformRecord;
    TexTransform m_currentTransform;
    float m_fBaseOffsetU = 0.0f;
    float m_fBaseOffsetV = 0.0f;
    float m_fBaseScaleU = 1.0f;
    float m_fBaseScaleV = 1.0f;
    D3DXMATRIX m_transformMatrix;
};

// Diffuse, Diffuse2, Diffuse3 and Bump maps: opaque formats, or one with alpha for PNG and TGA
// files; a DDS file keeps its own format.
class DiffuseMap : public Map
{
public:
    using Map::Load;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                const TextureLoadParams& params) override;
    int GetMapId() const override { return MapIdDiffuse; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<DiffuseMap>(*this); }
    // The constant alpha the fixed-function effects put into the texture factor.
    virtual void SetAlpha(BYTE alpha) { m_diffuseAlpha = alpha; }
    virtual BYTE GetAlpha() const { return m_diffuseAlpha; }
};

// A diffuse texture that carries its alpha: from the file's own alpha channel (PNG, TGA, DDS)
// or from the mean of its colour, made two-valued by address bit 0.
class DiffuseAlphaMap : public DiffuseMap
{
public:
    using DiffuseMap::Load;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                const TextureLoadParams& params) override;
    int GetMapId() const override { return MapIdDiffuseAlpha; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<DiffuseAlphaMap>(*this); }
};

// A texture projected from the projector camera; loads like a diffuse map. Its matrix takes
// camera-space positions of the view camera into the projector's view space and maps them
// orthographically onto the projection area: u = 0.5 + x / (2 width) + scroll U,
// v = 0.5 - y / (2 height) + scroll V. The projector's projection matrix is not used.
class ProjectionMap : public DiffuseMap
{
public:
    int GetMapId() const override { return MapIdProjection; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<ProjectionMap>(*this); }
    // The plain animation, then, with both cameras set, the projection (both views refreshed).
    void UpdateTransform() override;
    // Size of the projected area in world units.
    void SetProjectionSize(float fWidth, float fHeight);
    float GetProjectionWidth() const { return m_fProjectionWidth; }
    float GetProjectionHeight() const { return m_fProjectionHeight; }

    // The process-wide cameras of every projection map; the pointers are kept, null switches the
    // projection off. SetCamera is the viewing camera's setter under the scene's name for it.
    static void SetProjectorCamera(Camera* pCamera);
    static void SetViewCamera(Camera* pCamera);
    static void SetCamera(Camera* pCamera) { SetViewCamera(pCamera); }
    static Camera* GetProjectorCamera();
    static Camera* GetViewCamera();

private:
    float m_fProjectionWidth = 1024.0f;
    float m_fProjectionHeight = 768.0f;
};

class LightMap : public Map
{
public:
    using Map::Load;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                const TextureLoadParams& params) override;
    int GetMapId() const override { return MapIdLight; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<LightMap>(*this); }
};

// Alpha and EnvAlpha maps: alpha from the file's own channel (PNG, TGA, DDS) or from the mean of
// its colour.
class AlphaMap : public Map
{
public:
    explicit AlphaMap(int iMapId = MapIdAlpha) : m_iMapId(iMapId) {}
    using Map::Load;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                const TextureLoadParams& params) override;
    int GetMapId() const override { return m_iMapId; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<AlphaMap>(*this); }

private:
    int m_iMapId;
};

// Environment and Specular maps: a cube texture from one DDS file or six faces, with an optional
// sphere map first (seven names). Cube textures are shared process-wide by map name, so a second
// material naming the same first image takes the cube without loading the faces again.
class EnvironmentMap : public Map
{
public:
    EnvironmentMap() = default;
    // Copies share the cube texture (one reference more); a copy starts incomplete.
    EnvironmentMap(const EnvironmentMap& other);
    EnvironmentMap& operator=(const EnvironmentMap& other);
    ~EnvironmentMap() override;

    using Map::Load;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                const TextureLoadParams& params) override;
    int GetMapId() const override { return MapIdEnvironment; }
    std::shared_ptr<Map> Clone() const override { return std::make_shared<EnvironmentMap>(*this); }
    // The plain animation, then with a cube the environment camera's inverse view turned into
    // the cube's axes (nothing without a camera), or without one the sphere-map matrix that
    // takes camera-space normals (x, y) to (0.5 x + 0.5, 0.5 - 0.5 y).
    void UpdateTransform() override;
    // Camera-space reflection vectors with a cube texture, camera-space normals (a sphere map)
    // without one.
    unsigned GetTexCoordIndex() const override;
    // D3DTTFF_COUNT3 with a cube texture, D3DTTFF_COUNT2 without.
    DWORD GetTransformFlags() const override;
    // The cube texture, else the first texture of the list, else null; no flip-book.
    IDirect3DBaseTexture9* GetCurrentTexture() const override;
    IDirect3DCubeTexture9* GetCubeTexture() const { return m_pCubeTexture; }
    // All six faces are in (or a cube file was read, or the cube could not be made).
    bool IsCubeComplete() const { return m_bCubeComplete; }

    // The camera whose view every environment map uses; the pointer is kept.
    static void SetCamera(Camera* pCamera);
    static Camera* GetCamera();
    // Cube textures shared by map name at present (entries go when the last map lets go).
    static size_t GetCachedCubeCount();

    // What a cube's creation counted: its bytes, on the render device's loaded-texture counter (a
    // cube file) or its created one (a cube made for faces), and in the resource tally. Whoever
    // releases the cube's last reference takes them off again.
    struct TCubeBytes
    {
        DWORD dwBytes;
        bool bLoaded;
    };

protected:
    bool UseCachedCubeTexture(const std::string& strName) override;
    bool IsCachedImage(int iIndex) const override { return iIndex == 0; }

private:
    void SetCubeTexture(IDirect3DCubeTexture9* pCube, const TCubeBytes& bytes);
    void ReleaseCubeTexture();
    IDirect3DBaseTexture9* LoadCubeFile(const void* pData, UINT uSize);
    IDirect3DTexture9* LoadFlatTexture(const void* pData, UINT uSize, const TextureLoadParams& params,
                                       D3DFORMAT format);
    bool CreateCube(const void* pData, UINT uSize, const TextureLoadParams& params, D3DFORMAT format);
    void LoadFace(const void* pData, UINT uSize, int iFace);

    IDirect3DCubeTexture9* m_pCubeTexture = nullptr;
    TCubeBytes m_cubeBytes = {0, false};
    bool m_bCubeComplete = false;
};
