// texgen: draws one of the renderer's file-name textures (TextureRecipes) as a JPEG file, or all
// of them into a folder. A build-machine program.
//
//   texgen --texture NAME FILE [--font TTF]
//   texgen --all FOLDER [--font TTF]
//
// The font is the logo's (its text is set in it); the other textures need none.
#include "TextureRecipes.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{
int Write(const TextureRecipes::TTexture& texture, const std::string& path, const std::string& font)
{
    const ContentKit::RgbImage image = TextureRecipes::Draw(texture, font);
    const std::string problem = TextureRecipes::CheckImage(texture, image);
    if (!problem.empty())
    {
        std::fprintf(stderr, "texgen: %s\n", problem.c_str());
        return 1;
    }
    std::string error;
    if (!ContentKit::WriteJpegFile(path, image, ContentKit::kDefaultJpegQuality, &error))
    {
        std::fprintf(stderr, "texgen: %s: %s\n", texture.szName, error.c_str());
        return 1;
    }
    return 0;
}
}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string font;
    if (args.size() >= 2 && args[args.size() - 2] == "--font")
    {
        font = args.back();
        args.resize(args.size() - 2);
    }
    try
    {
        const std::string problem = TextureRecipes::CheckTable();
        if (!problem.empty())
        {
            std::fprintf(stderr, "texgen: %s\n", problem.c_str());
            return 1;
        }
        if (args.size() == 3 && args[0] == "--texture")
        {
            const TextureRecipes::TTexture* pTexture = TextureRecipes::Find(args[1]);
            if (!pTexture)
            {
                std::fprintf(stderr, "texgen: no texture %s\n", args[1].c_str());
                return 2;
            }
            return Write(*pTexture, args[2], font);
        }
        if (args.size() == 2 && args[0] == "--all")
        {
            for (const TextureRecipes::TTexture& texture : TextureRecipes::Table())
                if (Write(texture, args[1] + "/" + texture.szName, font) != 0)
                    return 1;
            return 0;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "texgen: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: texgen --texture NAME FILE [--font TTF] | texgen --all FOLDER [--font TTF]\n");
    return 2;
}
