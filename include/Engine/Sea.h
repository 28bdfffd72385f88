// The sea surface: one animated water surface of a scene. It copies the mesh of a pack's water
// object into buffers of its own, moves the vertices every frame by a sum of three sine waves and
// draws them alpha-blended through a control effect (Engine/ControlEffect.h). It may also draw a
// wake strip moved by the same waves, mix the water texture from two scrolling textures
// (Engine/TextureMixer.h) and, in reflective mode, draw the scene mirrored into a texture mapped
// onto the water in screen space.
//
// The water and wake objects and materials belong to the scene and must outlive the sea. A sea
// that mixes puts its mix into the water material's Diffuse map only while it draws, keeps the
// textures the material loaded (another sea of the same material mixes those) and gives them back
// when it is destroyed. Wave heights are in the water mesh's own coordinates (z up). Main thread
// only.
#pragma once

#include "Engine/BufferManager.h"
#include "Engine/RenderToTexture.h"
#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

class CControlEffect;
class CManagedTexture;
class DiffuseMap;
class GeomObject;
class Map;
class Material;
class Scene;
class TextureMixer;

class CSea
{
public:
    // pWake and pWakeMaterial may be null; pSecondMaterial (null: the water material again) gives
    // the mixer's second layer. A null or mesh-less water object, or no water material, makes a
    // sea that does nothing (logged).
    CSea(IDirect3DDevice9* pDevice, GeomObject* pWater, Material* pWaterMaterial, GeomObject* pWake,
         Material* pWakeMaterial, bool bReflective, Material* pSecondMaterial);
    CSea(const CSea&) = delete;
    CSea& operator=(const CSea&) = delete;
    ~CSea();

    // Advances the waves by the frame time and rewrites the heights (and, in reflective mode, the
    // reflection coordinates, mirrored when under water).
    void Update(bool bUnderWater);
    // Draws pScene mirrored (or not) into the reflection texture; S_OK whatever happens, since a
    // failure is no reason for the application to give up reflections.
    HRESULT RenderReflection(Scene* pScene, bool bMirrored);
    void Render();
    // Mixes the water texture again (between the device's BeginScene and EndScene).
    void UpdateTextures();
    // UpdateTextures for a frame that mixes the texture again before it is drawn: the scroll
    // moves on, the mix is not drawn (TextureMixer::Advance).
    void AdvanceTextures();
    // Each point's z becomes the wave height at its x and y.
    void ComputeWaveHeights(D3DXVECTOR3& a, D3DXVECTOR3& b, D3DXVECTOR3& c) const;
    void SetWaveParameters(const float& fAmplitude1, const float& fFrequency1, const float& fAmplitude2,
                           const float& fFrequency2, const float& fAmplitude3, const float& fFrequency3,
                           const float& fSpeed);
    void GetWaveParameters(float& fAmplitude1, float& fFrequency1, float& fAmplitude2, float& fFrequency2,
                           float& fAmplitude3, float& fFrequency3, float& fSpeed) const;
    // The wave height at (x, y) now.
    float WaveHeight(float x, float y) const;

    // The reflection texture's size for a display mode: 256, 512 or 1024 wide, 128, 256 or 512
    // high.
    static void ChooseReflectionSize(UINT uDisplayWidth, UINT uDisplayHeight, UINT* puWidth, UINT* puHeight);

    bool IsReflective() const { return m_bReflective; }
    bool IsUsable() const { return m_bUsable; }
    TextureMixer* GetMixer() const { return m_pMixer; }
    CManagedTexture* GetMixedTexture() const { return m_pMixedTexture; }
    CControlEffect* GetEffect() const { return m_pEffect; }
    DiffuseMap* GetReflectionMap() const { return m_pReflectionMap; }
    CRenderToTexture& GetReflectionTarget() { return m_reflectionTarget; }
    UINT GetReflectionWidth() const { return m_uReflectionWidth; }
    UINT GetReflectionHeight() const { return m_uReflectionHeight; }
    // The textures the water material loaded, given back when the sea goes.
    const std::vector<IDirect3DBaseTexture9*>& GetLoadedTextures() const { return m_loadedTextures; }

    // The water's constant alpha, written by the owner before Render.
    BYTE m_alpha = 255;

private:
    // The mixer with the mixed texture as its target, or null when there is nothing to mix.
    TextureMixer* PrepareMixer();
    // The waves along x and along y each depend on one coordinate, and a grid's vertices share
    // few distinct x and y (a 129 x 129 grid: 129 of each): those two terms are computed once a
    // frame per distinct value, the cross wave per vertex. The coordinates never change.
    struct TWaveTerms
    {
        struct TPlace
        {
            uint32_t x, y;
        };
        std::vector<float> xValues, yValues; // distinct coordinates, told apart by their bits
        std::vector<TPlace> places;          // each vertex's x and y among them
        std::vector<float> xTerms, yTerms;   // this frame's amplitude x sine of each
    };
    static void BuildWaveTerms(const BYTE* pData, unsigned uVertices, unsigned uStride, TWaveTerms* pTerms);
    void UpdateWaveTerms(TWaveTerms& terms) const;
    // Writes this frame's heights into uVertices vertices of uStride bytes.
    void WriteHeights(TWaveTerms& terms, BYTE* pData, unsigned uVertices, unsigned uStride) const;
    bool CopyMesh(GeomObject* pObject, DWORD dwFVF, const char* szName, std::shared_ptr<CManagedVertexBuffer>* ppVertices,
                  std::shared_ptr<CManagedIndexBuffer>* ppIndices, unsigned* puVertices, unsigned* puTriangles);
    void CreateReflection();
    void CreateMixer(Material* pSecondMaterial);
    D3DFORMAT ChooseMixedFormat() const;
    DiffuseMap* GetWaterMap() const;
    void UpdateWater(bool bUnderWater);
    void DrawBuffers(const std::shared_ptr<CManagedVertexBuffer>& pVertices,
                     const std::shared_ptr<CManagedIndexBuffer>& pIndices, DWORD dwFVF, unsigned uVertexSize,
                     unsigned uVertices, unsigned uTriangles);

    CLocalTimer m_timer;
    std::shared_ptr<CManagedVertexBuffer> m_pWaterVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pWaterIndices;
    std::shared_ptr<CManagedVertexBuffer> m_pWakeVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pWakeIndices;
    CRenderToTexture m_reflectionTarget;
    CManagedTexture* m_pMixedTexture = nullptr;
    UINT m_uReflectionWidth = 0;
    UINT m_uReflectionHeight = 0;
    DiffuseMap* m_pReflectionMap = nullptr;
    CControlEffect* m_pEffect = nullptr;
    GeomObject* m_pWater;
    Material* m_pWaterMaterial;
    GeomObject* m_pWake;
    Material* m_pWakeMaterial;
    unsigned m_uWaterVertices = 0;
    unsigned m_uWakeVertices = 0;
    bool m_bReflective;
    bool m_bUsable = false;
    IDirect3DDevice9* m_pDevice;
    unsigned m_uWaterVertexSize = 0;
    unsigned m_uWakeVertexSize = 0;
    unsigned m_uWaterTriangles = 0;
    unsigned m_uWakeTriangles = 0;
    DWORD m_dwWaterFVF = 0;
    DWORD m_dwWakeFVF = 0;
    TextureMixer* m_pMixer = nullptr;
    float m_fSpeed = 12.0f;
    float m_fAmplitude1 = 1.5f, m_fFrequency1 = 0.08f;
    float m_fAmplitude2 = 1.5f, m_fFrequency2 = 0.08f;
    float m_fAmplitude3 = 0.4f, m_fFrequency3 = 0.44f;
    // Each wave's time phase (wave time x its frequency, the cross wave's x 0.7), in radians
    // reduced to [0, 2 pi): a float sum of the wave time stops moving after days.
    double m_dPhase1 = 0.0, m_dPhase2 = 0.0, m_dPhase3 = 0.0;
    // What this sea last gave its own map (-1: nothing yet).
    int m_iAlphaGiven = -1;
    // The water material's loaded textures while this sea's mix stands in for them.
    std::vector<IDirect3DBaseTexture9*> m_loadedTextures;
    bool m_bMixIntoMap = false;
    bool m_bBeginSceneFailureLogged = false;
    TWaveTerms m_waterTerms;
    TWaveTerms m_wakeTerms;
};
