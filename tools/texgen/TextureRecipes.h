// The renderer's textures that the product looks up by file name or resource number, drawn from
// seeded noise on the build machine: particle sprites bright on black (the engine takes a JPEG's
// alpha from the mean of its colour), the halo, the tileable caustics, the loading-screen logo
// and the launcher's preview picture. Native only (content kit, FreeType for the logo's text).
#pragma once

#include "JpegWriter.h"

#include <string>
#include <vector>

namespace TextureRecipes
{
enum class EKind
{
    Sprite,      // bright on black: its border is black, so the derived alpha fades to nothing
    Colour,      // the colour half of an _alpha/_rgb pair; alpha comes from its partner
    Tileable,    // wraps at its edges
    Picture,     // a whole picture (logo, preview)
};

struct TTexture
{
    const char* szName;    // the output file, also the resource's name or number
    const char* szWhat;
    int width;
    int height;
    EKind kind;
    bool bPowerOfTwo;      // the launcher's preview has the size of the dialog's little monitor
};

const std::vector<TTexture>& Table();
const TTexture* Find(const std::string& strName);

// Empty when every texture keeps its rules, else a message naming the texture and the rule.
// The drawn image is checked by CheckImage before it is written.
std::string CheckTable();
std::string CheckImage(const TTexture& texture, const ContentKit::RgbImage& image);

// Draws the texture; the logo's text needs a TrueType font.
ContentKit::RgbImage Draw(const TTexture& texture, const std::string& strFontPath);
}
