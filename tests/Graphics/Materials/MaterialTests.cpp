// Pack materials and their map slots without textures, and the DDS level skipping; no device.
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/TextureLoading.h"
#include "TestHelpers.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace
{
ScenePack::Material MaterialMessage(const std::string& strName)
{
    ScenePack::Material material;
    material.set_name(strName);
    for (ScenePack::Color* pColour : {material.mutable_diffuse(), material.mutable_ambient(),
                                      material.mutable_specular(), material.mutable_emissive()})
    {
        pColour->set_r(0.5f);
        pColour->set_g(2.0f);
        pColour->set_b(-1.0f);
        pColour->set_a(1.0f);
    }
    material.set_power(4.0f);
    material.set_twosided(false);
    return material;
}

void AddMap(ScenePack::Material& material, const std::string& strType, int iAddress, int iChannel)
{
    ScenePack::TextureMap* pMap = material.add_texturemap();
    pMap->set_typename_(strType);
    pMap->set_addressmodes(iAddress);
    pMap->set_texcoordchannel(iChannel);
    pMap->add_texture(strType + ".jpg");
}
}

TEST(MaterialTest, PackMaterialTakesColoursFlagsAndMapSettings)
{
    ScenePack::Material message = MaterialMessage("Glass");
    message.set_alpharef(7);
    message.set_metadata("{\"shine\": 2}");
    AddMap(message, "Diffuse", 0x24, 0);
    AddMap(message, "Bump", 0, 1);
    message.add_texturemap()->set_typename_("Diffuse2");   // no image names
    CLogWatch log;
    Material material(message, TPackImageTable(), nullptr);

    EXPECT_EQ(material.GetName(), "Glass");
    EXPECT_EQ(material.GetD3DMaterial().Diffuse.g, 2.0f);
    EXPECT_EQ(material.GetD3DMaterial().Emissive.b, -1.0f);
    EXPECT_EQ(material.GetD3DMaterial().Power, 4.0f);
    EXPECT_FALSE(material.IsTwoSided());
    EXPECT_EQ(material.GetAlphaRef(), 7u);
    EXPECT_EQ(material.GetMetadata()["shine"], 2);
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ(material.GetPassCount(), 0);

    // Without a texture cache the maps take their settings and no texture: every slot absent.
    const MaterialEffect& effect = material.GetEffect();
    const Map* pDiffuse = effect.GetMap(MaterialEffect::SlotDiffuse);
    EXPECT_EQ(pDiffuse->GetName(), "Diffuse.jpg");
    EXPECT_EQ(pDiffuse->GetAddressU(), DWORD(D3DTADDRESS_MIRROR));
    EXPECT_EQ(pDiffuse->GetAddressV(), DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(effect.GetMap(MaterialEffect::SlotBump)->GetTexCoordIndex(), 1u);
    EXPECT_EQ(effect.GetMap(MaterialEffect::SlotDiffuse2)->GetName(), "Unloaded");
    for (int i = 0; i < MaterialEffect::SlotCount; ++i)
        EXPECT_FALSE(effect.HasMap(MaterialEffect::ESlot(i))) << i;
    EXPECT_EQ(log.Count("no texture cache"), 2);
}

TEST(MaterialTest, UnknownAndSwitchedOffKindsAreSkipped)
{
    struct TCase
    {
        const char* szType;
        bool bLogged;
    } cases[] = {{"Specular", true}, {"Projection", true}, {"diffuse", true}, {"Light", false}, {"Bump", false}};
    ScenePack::Material message = MaterialMessage("Rope");
    for (const TCase& c : cases)
        AddMap(message, c.szType, 0, 0);
    MaterialEffect::SetLightMapsEnabled(false);
    Material::SetMapKindEnabled(MapIdBump, false);
    CLogWatch log;
    Material material(message, TPackImageTable(), nullptr);
    MaterialEffect::SetLightMapsEnabled(true);
    Material::SetMapKindEnabled(MapIdBump, true);

    for (const TCase& c : cases)
        EXPECT_EQ(log.Count(std::string("ERROR: material Rope, unknown map id ") + c.szType + "\n"), c.bLogged ? 1 : 0)
            << c.szType;
    // Skipped kinds leave their maps untouched (and nothing asked for a texture cache).
    EXPECT_EQ(material.GetEffect().GetMap(MaterialEffect::SlotLight)->GetName(), "");
    EXPECT_EQ(material.GetEffect().GetMap(MaterialEffect::SlotBump)->GetName(), "");
    EXPECT_EQ(log.Count("no texture cache"), 0);
    EXPECT_TRUE(Material::IsMapKindEnabled(MapIdBump));
}

TEST(MaterialTest, MetadataThatIsNoJsonIsLoggedAndLeftNull)
{
    ScenePack::Material message = MaterialMessage("Sail");
    message.set_metadata("{\"a\": 1 // no comments\n}");
    CLogWatch log;
    Material material(message, TPackImageTable(), nullptr);
    EXPECT_EQ(log.Count("Material Sail: metadata is not JSON"), 1);
    EXPECT_TRUE(material.GetMetadata().is_null());

    Material copy(material, "Sail2");
    EXPECT_EQ(copy.GetName(), "Sail2");
    // The copy's maps are its own, with the same settings.
    const Map* pCopied = copy.GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    EXPECT_NE(pCopied, material.GetEffect().GetMap(MaterialEffect::SlotDiffuse));
    EXPECT_EQ(pCopied->GetName(), material.GetEffect().GetMap(MaterialEffect::SlotDiffuse)->GetName());
}

namespace
{
// A DDS header of a compressed texture followed by uDataBytes bytes counting up.
std::string DdsFile(const char* szFourCC, DWORD dwWidth, DWORD dwHeight, DWORD dwLevels, size_t nDataBytes)
{
    std::string strFile(128, '\0');
    memcpy(&strFile[0], "DDS ", 4);
    DWORD values[] = {124, 0x000A1007u, dwHeight, dwWidth, 7777u, 0, dwLevels};
    memcpy(&strFile[4], values, sizeof(values));
    memcpy(&strFile[84], szFourCC, 4);
    for (size_t i = 0; i < nDataBytes; ++i)
        strFile.push_back(char(i * 7));
    return strFile;
}

DWORD HeaderValue(const std::string& strFile, size_t nOffset)
{
    DWORD dw;
    memcpy(&dw, strFile.data() + nOffset, 4);
    return dw;
}
}

TEST(TextureLoadingTest, SkipDdsMipLevelsDropsTopLevelsOfCompressedFiles)
{
    struct TCase
    {
        const char* szFourCC;
        DWORD dwWidth, dwHeight, dwLevels;
        size_t nData;
        int iSkip;
        DWORD dwSkippedBytes;   // 0: the bytes stay as they are
        DWORD dwNewWidth, dwNewHeight, dwNewLevels;
    } cases[] = {
        {"DXT5", 1024, 512, 11, 1024 * 512 + 1000, 1, 1024 * 512, 512, 256, 10},
        {"DXT1", 64, 64, 7, 64 * 64 / 2 + 32 * 32 / 2 + 100, 2, 64 * 64 / 2 + 32 * 32 / 2, 16, 16, 5},
        {"DXT3", 8, 8, 2, 64 + 16, 5, 64, 4, 4, 1},   // stops at the last level
        {"DXT5", 16, 16, 1, 256, 1, 0, 0, 0, 0},      // one level: nothing to drop
        {"DXT5", 16, 16, 2, 256, 1, 0, 0, 0, 0},      // nothing would be left
        {"ABCD", 16, 16, 3, 1000, 1, 0, 0, 0, 0},     // not compressed
        // Levels below 4 x 4 pixels still take whole blocks: 32 + 8 + 8 bytes go, the last block stays.
        {"DXT1", 8, 8, 4, 32 + 8 + 8 + 8, 3, 48, 1, 1, 1},
        // 65536 x 65537 texels: over 2^32 bytes, which 32 bits wrap to a small in-range skip.
        {"DXT5", 65536, 65537, 2, 65536 + 4096, 1, 0, 0, 0, 0},
        {"DXT5", 16, 16, 0xFFFFFFFFu, 1000, 1, 0, 0, 0, 0},   // more levels than 16 x 16 has
        {"DXT5", 64, 64, 7, 1000, 1, 0, 0, 0, 0},             // the top level reaches past the file
        {"DXT5", 0, 16, 3, 1000, 1, 0, 0, 0, 0},              // no width
    };
    for (const TCase& c : cases)
    {
        const std::string strFile = DdsFile(c.szFourCC, c.dwWidth, c.dwHeight, c.dwLevels, c.nData);
        const std::string strResult = SkipDdsMipLevels(strFile.data(), UINT(strFile.size()), c.iSkip);
        if (c.dwSkippedBytes == 0)
        {
            EXPECT_TRUE(strResult.empty()) << c.szFourCC << " " << c.dwWidth;
            continue;
        }
        ASSERT_EQ(strResult.size(), strFile.size() - c.dwSkippedBytes) << c.szFourCC;
        EXPECT_EQ(HeaderValue(strResult, 12), c.dwNewHeight);
        EXPECT_EQ(HeaderValue(strResult, 16), c.dwNewWidth);
        EXPECT_EQ(HeaderValue(strResult, 28), c.dwNewLevels);
        EXPECT_EQ(HeaderValue(strResult, 20), 7777u);   // the pitch is copied as it was
        EXPECT_EQ(strResult.substr(128), strFile.substr(128 + c.dwSkippedBytes));
    }
    const std::string strShort = "DDS ";
    EXPECT_TRUE(SkipDdsMipLevels(strShort.data(), UINT(strShort.size()), 1).empty());
    CLogWatch log;
    const std::string strHostile = DdsFile("DXT5", 65536, 65537, 2, 65536 + 4096);
    SkipDdsMipLevels(strHostile.data(), UINT(strHostile.size()), 1);
    EXPECT_EQ(log.Count("DDS file: the 1 top levels take 4295229440 bytes of 69760, its levels are kept\n"), 1);
    const std::string strLevels = DdsFile("DXT5", 16, 16, 0xFFFFFFFFu, 1000);
    SkipDdsMipLevels(strLevels.data(), UINT(strLevels.size()), 1);
    EXPECT_EQ(log.Count("DDS file: 16 x 16 cannot have 4294967295 mip levels, its levels are kept\n"), 1);
}

TEST(TextureLoadingTest, ExtensionsAndLayouts)
{
    EXPECT_EQ(GetImageExtension("a.b.JPG"), ".JPG");
    EXPECT_EQ(GetImageExtension("noext"), "");
    EXPECT_TRUE(IsDdsImageName("Sky.DdS"));
    EXPECT_FALSE(IsDdsImageName("dds"));
    const PixelFormatLayout layout = GetPixelFormatLayout(D3DFMT_A8R3G3B2);
    EXPECT_EQ(layout.uBits, 16u);
    EXPECT_EQ(layout.dwRedMask, 0xE0u);
    EXPECT_EQ(layout.dwAlphaShift, 8u);
    EXPECT_EQ(GetPixelFormatLayout(D3DFMT_DXT1).uBits, 0u);
}
