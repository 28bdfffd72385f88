// icongen: writes the renderer's program icon, a build-machine tool run at build time so that no
// binary image is kept in the repository.
//
//   icongen OUT.ico
//   icongen --key-bitmap OUT.bmp
//
// The icon holds 16, 32 and 48 pixel images (32-bit, alpha): a sea-blue disc with the yellow
// shape of the test picture on it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

void Put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The colour of pixel (x, y), top row first, as 0xAARRGGBB.
uint32_t Pixel(int size, int x, int y)
{
    const double u = (x + 0.5) / size * 2.0 - 1.0, v = (y + 0.5) / size * 2.0 - 1.0;
    const double r = std::sqrt(u * u + v * v);
    if (r > 1.0)
        return 0;
    const bool inSquare = std::fabs(u) < 0.4 && v > -0.25 && v < 0.55;
    const bool inFin = v <= -0.25 && v > -0.65 && std::fabs(u) < (v + 0.65) * 0.5;
    if (inSquare || inFin)
        return 0xFFF0C020;
    const unsigned shade = unsigned(0x60 + 0x50 * (1.0 - r));
    return 0xFF000000u | (0x18u << 16) | (0x30u << 8) | shade;
}

std::vector<uint8_t> Image(int size)
{
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, unsigned(size));
    Put32(out, unsigned(size * 2)); // colour and mask
    Put16(out, 1);
    Put16(out, 32);
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
            Put32(out, Pixel(size, x, y));
    const int maskRow = ((size + 31) / 32) * 4;
    out.insert(out.end(), size_t(maskRow) * size, 0);
    return out;
}

} // namespace

// The wallpaper's key bitmap: 16 x 16 pixels of red 16, green 0, blue 16 (24-bit), which the
// desktop stretches over the screen.
int WriteKeyBitmap(const char* szPath)
{
    const unsigned side = 16, rowBytes = side * 3, imageBytes = rowBytes * side;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 14 + 40 + imageBytes);
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, side);
    Put32(out, side);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, imageBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (unsigned i = 0; i < side * side; ++i)
    {
        out.push_back(16); // blue
        out.push_back(0);
        out.push_back(16); // red
    }
    FILE* pFile = std::fopen(szPath, "wb");
    if (!pFile || std::fwrite(out.data(), 1, out.size(), pFile) != out.size())
    {
        std::fprintf(stderr, "icongen: cannot write %s\n", szPath);
        if (pFile)
            std::fclose(pFile);
        return 1;
    }
    return std::fclose(pFile) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--key-bitmap")
        return WriteKeyBitmap(argv[2]);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: icongen OUT.ico | icongen --key-bitmap OUT.bmp\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    const unsigned count = sizeof(sizes) / sizeof(sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes)
        images.push_back(Image(size));

    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, count);
    unsigned offset = 6 + 16 * count;
    for (unsigned i = 0; i < count; ++i)
    {
        out.push_back(uint8_t(sizes[i]));
        out.push_back(uint8_t(sizes[i]));
        out.push_back(0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, unsigned(images[i].size()));
        Put32(out, offset);
        offset += unsigned(images[i].size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());

    FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "icongen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
