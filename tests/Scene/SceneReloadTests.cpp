// Scenes that come and go on Wine's device, as the product reloads them when settings change:
// after the first rounds nothing may grow any more, neither the heap, nor the pools, nor the
// device wrapper's counters, nor the process's handles.
#include "Engine/BitmapFont.h"
#include "Engine/BufferManager.h"
#include "Engine/CachedText.h"
#include "Engine/DeviceManager.h"
#include "Engine/Font.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/ResourceManager.h"
#include "Engine/Scene.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene/SceneTestSupport.h"
#include "Utils/LiveAllocations.h"
#include "Utils/ProcessHandles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{
template <class TManager>
void AddPools(DWORD& dwBytes, unsigned& uPools)
{
    for (const auto& pPool : TManager::GetInstance()->GetPools())
    {
        dwBytes += pPool->dwAllocatedBytes;
        ++uPools;
    }
}

struct TFigures
{
    std::ptrdiff_t liveBlocks;
    DWORD dwPooledBytes;
    unsigned uPools;
    DWORD dwTotalBytes, dwVertexBytes, dwIndexBytes, dwLoadedBytes, dwCreatedBytes;
    DWORD dwTalliedBytes;
    long lHandles;

    static TFigures Take()
    {
        TFigures f = {};
        f.liveBlocks = GetLiveAllocations();
        AddPools<CVertexBufferManager>(f.dwPooledBytes, f.uPools);
        AddPools<CIndexBufferManager>(f.dwPooledBytes, f.uPools);
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        f.dwTotalBytes = pManager->GetResourceBytes();
        f.dwVertexBytes = pManager->GetVertexBufferBytes();
        f.dwIndexBytes = pManager->GetIndexBufferBytes();
        f.dwLoadedBytes = pManager->GetLoadedTextureBytes();
        f.dwCreatedBytes = pManager->GetCreatedTextureBytes();
        f.dwTalliedBytes = CResourceManager::GetInstance()->GetTotalTextureBytes();
        f.lHandles = CountProcessHandles(GetCurrentProcess());
        return f;
    }
    void Print(int iRound) const
    {
        std::printf("round %3d: %ld live heap blocks, %u pools of %lu bytes, counters total %lu (vertex %lu, "
                    "index %lu, loaded textures %lu, created textures %lu), texture tally %lu, %ld handles\n",
                    iRound, long(liveBlocks), uPools, dwPooledBytes, dwTotalBytes, dwVertexBytes, dwIndexBytes,
                    dwLoadedBytes, dwCreatedBytes, dwTalliedBytes, lHandles);
    }
};

// Two quads of one material under a light and a camera, the size of a small island pack. The
// material's diffuse map and its environment map (a flat texture and a cube of six faces) come
// from one embedded JPEG image.
ScenePack::Scene MakeSmallPack(const std::string& strJpeg)
{
    ScenePack::Scene pack;
    ScenePack::TextureImage* pImage = pack.add_textureimage();
    pImage->set_name("Rock.jpg");
    pImage->set_data(strJpeg);
    ScenePack::Material* pMaterial = AddPackMaterial(pack, "Hull");
    ScenePack::TextureMap* pDiffuse = pMaterial->add_texturemap();
    pDiffuse->set_typename_("Diffuse");
    pDiffuse->set_texcoordchannel(0);
    pDiffuse->add_texture("Rock.jpg");
    ScenePack::TextureMap* pEnvironment = pMaterial->add_texturemap();
    pEnvironment->set_typename_("Environment");
    pEnvironment->set_texcoordchannel(0);
    for (int i = 0; i < 6; ++i)
        pEnvironment->add_texture("Rock.jpg");
    AddPackGeom(pack, "Rock", "", "Hull", 2);
    AddPackGeom(pack, "Reef", "Rock", "Hull", 3);
    AddPackLight(pack, "Lamp");
    AddPackCamera(pack, "View", 0.0f, 0.0f, -3.0f);
    return pack;
}

class SceneReloadTest : public WineDeviceTest
{
protected:
    // One round as the product goes through it: the pack and a font loaded, a frame of the scene
    // with a caption that outgrows its first buffers and a panel, then all of it deleted.
    void Round()
    {
        std::unique_ptr<Scene> pScene(new Scene(m_pDevice));
        pScene->Load("Small.SSS", nullptr);
        // Both maps' textures and the cube are made, or the rounds would prove nothing of them.
        EXPECT_EQ(pScene->GetTextureCache().GetSize(), 2u);
        EXPECT_EQ(EnvironmentMap::GetCachedCubeCount(), 1u);
        if (Material* pMaterial = pScene->GetMaterial("Hull"))
            pMaterial->SetPassCountOverride(1);
        BitmapFont font;
        font.LoadFromResource("NEWFONT.FNT");
        CachedText caption;
        caption.SetFont(&font);
        for (size_t nLength : {40u, 1500u})
        {
            caption.Clear();
            caption.AddText(std::string(nLength, 'W'), D3DXVECTOR2(2.0f, 2.0f), D3DXCOLOR(1, 1, 1, 1), 0.1f);
            m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
            m_pDevice->BeginScene();
            pScene->Update();
            caption.Draw();
            Font::DrawRect(nullptr, 4, 4, 20, 20, 0.0f, 1.0f, 0.0f, 0.5f);
            m_pDevice->EndScene();
            m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        }
    }
};

TEST_F(SceneReloadTest, TwoHundredRoundsLeaveWhatTwoLeft)
{
    CPackFolder folder("SceneReloadTests");
    const std::string strJpeg = MakeHalvesJpeg(m_pDevice, 0x806040, 0x204080, 16);
    ASSERT_FALSE(strJpeg.empty());
    folder.WritePack("Small.SSS", MakeSmallPack(strJpeg));
    const TFigures before = TFigures::Take();
    TFigures second = {};
    for (int iRound = 1; iRound <= 200; ++iRound)
    {
        Round();
        const TFigures figures = TFigures::Take();
        if (iRound == 2)
            second = figures;
        if (iRound <= 2 || iRound % 50 == 0)
            figures.Print(iRound);
    }
    const TFigures last = TFigures::Take();
    EXPECT_EQ(last.liveBlocks, second.liveBlocks);
    EXPECT_EQ(last.dwPooledBytes, second.dwPooledBytes);
    EXPECT_EQ(last.uPools, second.uPools);
    EXPECT_EQ(last.dwTotalBytes, second.dwTotalBytes);
    EXPECT_EQ(last.dwVertexBytes, second.dwVertexBytes);
    EXPECT_EQ(last.dwIndexBytes, second.dwIndexBytes);
    EXPECT_EQ(last.dwLoadedBytes, second.dwLoadedBytes);
    EXPECT_EQ(last.dwCreatedBytes, second.dwCreatedBytes);
    EXPECT_EQ(last.dwTalliedBytes, second.dwTalliedBytes);
    // Every texture of a round went with its scene or its font, bytes included.
    EXPECT_EQ(last.dwLoadedBytes, before.dwLoadedBytes);
    EXPECT_EQ(last.dwCreatedBytes, before.dwCreatedBytes);
    EXPECT_EQ(last.dwTalliedBytes, before.dwTalliedBytes);
    EXPECT_GT(second.lHandles, 0);
    EXPECT_EQ(last.lHandles, second.lHandles);
}
}  // namespace
