// The extra utilities' blank material and colour setter.
#include "Engine/ExtraUtils.h"
#include "Engine/Material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Checks a blank material's D3DMATERIAL9 byte for byte, first against an all-zero structure and
// then against one whose seventeen floats the setter must copy whole.
TEST(MaterialUtilsTest, ABlankMaterialHasNoColoursUntilTheSetterCopiesThem)
{
    std::unique_ptr<Material> pMaterial(CreateBlankMaterial());
    ASSERT_NE(pMaterial, nullptr);
    const D3DMATERIAL9 none = {};
    EXPECT_EQ(std::memcmp(&pMaterial->GetD3DMaterial(), &none, sizeof(none)), 0);
    // Otherwise a default material.
    EXPECT_TRUE(pMaterial->IsTwoSided());
    // Dirty with no passes: no effect has been chosen for it yet.
    EXPECT_TRUE(pMaterial->IsDirty());
    EXPECT_EQ(pMaterial->GetPassCount(), 0);

    const D3DMATERIAL9 colours = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}, {1.0f, 0.9f, 0.0f, 1.0f},
                                  {0.25f, 0.0f, 0.75f, 0.5f}, 12.5f};
    SetD3DMaterial(pMaterial.get(), colours);
    EXPECT_EQ(std::memcmp(&pMaterial->GetD3DMaterial(), &colours, sizeof(colours)), 0);
    // No expectation follows: a null material simply has to come back without a crash.
    SetD3DMaterial(nullptr, colours);
}
