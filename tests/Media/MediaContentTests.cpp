// The renderer's media as the program carries them (cmake/Media.cmake compiles the same resource
// script into this test): the sounds open as the product opens them, with the channels its
// buffers need and the loading steps its loading screen counts; the textures decode at their
// sizes from the names the product asks for; the product's control files hold every name the
// set-up reads, with the values it ships.
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundReaders.h"
#include "Engine/Storage.h"
#include "Engine/TuningControl.h"
#include "Graphics/WineDevice.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// ------------------------------------------------------------------------------------------------
// Sounds

std::vector<int16_t> DecodeWhole(COggSoundRead& reader)
{
    // GetSize counts bytes and the samples are 16 bits wide, so the buffer holds half as many
    // elements: 8 bytes give 4 samples, left and right interleaved when the sound is stereo.
    std::vector<int16_t> samples(reader.GetSize() / 2);
    UINT delivered = 0;
    EXPECT_EQ(reader.Read(UINT(samples.size() * 2), reinterpret_cast<BYTE*>(samples.data()), &delivered), S_OK);
    // The vector shrinks to what was really delivered, so a short read shows up in the caller's
    // size check instead of leaving zeros that would look like silence at the loop's end.
    samples.resize(delivered / 2);
    return samples;
}

// How far the first sample of a loop lies from where the last two samples point: a seamless loop
// runs on as smoothly as anywhere inside it (a lossy codec's edge adds a little); a loop cut at a
// wrong place jumps.
double SeamJump(const std::vector<int16_t>& samples, int channels, int channel, double* pLargestInside)
{
    // A frame is one sample per channel, so channel 1 of a stereo sound reads elements 1, 3, 5 and
    // so on. The sound needs at least two frames, because the seam reads at(frames - 2) and the
    // unsigned subtraction would wrap below that.
    const size_t frames = samples.size() / size_t(channels);
    auto at = [&](size_t i) { return double(samples[i * size_t(channels) + size_t(channel)]); };
    double largest = 0.0;
    // The measure is the second difference, the distance between a sample and the straight line
    // through the two before it. After 100 and 110 a sample of 120 gives 120 - 220 + 100 = 0,
    // while a sample of 500 gives 380.
    for (size_t i = 2; i < frames; ++i)
        largest = std::max(largest, std::fabs(at(i) - 2.0 * at(i - 1) + at(i - 2)));
    *pLargestInside = largest;
    // Two windows of three samples straddle the seam: the last two with the first, and the last
    // one with the first two. Taking the larger catches a jump in level as well as a break in
    // slope just after the restart.
    return std::max(std::fabs(at(0) - 2.0 * at(frames - 1) + at(frames - 2)),
                    std::fabs(at(1) - 2.0 * at(0) + at(frames - 1)));
}

// One row per numbered sound; EachOpensWithItsChannelsAndLoopsWithoutAJump walks the table.
struct TSoundCase
{
    int id;
    WORD channels;
    // A lower bound, not the exact length, so a sound may run longer without a change here.
    double minSeconds;
};

// 200 to 227 are played through 3-D buffers, which take mono only; the music is stereo 44.1 kHz.
const TSoundCase SoundCases[] = {
    {200, 1, 2.0}, {201, 1, 2.0}, {217, 1, 2.0}, {219, 1, 2.0}, {220, 1, 2.0}, {223, 1, 2.0}, {224, 1, 2.0},
    {225, 1, 2.0}, {226, 1, 2.0}, {227, 1, 2.0}, {228, 2, 20.0}, {229, 2, 20.0}, {230, 2, 20.0}, {231, 2, 20.0},
};

// Each sound is opened by number, checked for its format and then decoded whole, because the seam
// can be judged only with both the first and the last samples at hand.
TEST(MediaSounds, EachOpensWithItsChannelsAndLoopsWithoutAJump)
{
    for (const TSoundCase& sound : SoundCases)
    {
        SCOPED_TRACE("sound " + std::to_string(sound.id));
        COggSoundRead reader;
        // An assertion and not an expectation: the format, the duration and the samples below mean
        // nothing for a reader that did not open.
        ASSERT_EQ(reader.Open(sound.id, ""), S_OK);
        const WAVEFORMATEX format = reader.GetFormat();
        EXPECT_EQ(format.nChannels, sound.channels);
        EXPECT_EQ(format.nSamplesPerSec, 44100u);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_GE(reader.GetDuration(), sound.minSeconds);
        const std::vector<int16_t> samples = DecodeWhole(reader);
        // The decoded bytes must match the announced size exactly. With fewer, the last samples
        // would not be the end of the loop and the seam check would compare the wrong place.
        ASSERT_EQ(samples.size() * 2, size_t(reader.GetSize()));
        if (sound.channels == 2)
        {
            // Music is stereo, not the same channel twice.
            size_t differing = 0;
            // Each step covers one frame, left and right, and the comparison adds 1 where they
            // differ.
            for (size_t i = 0; i + 1 < samples.size(); i += 2)
                differing += samples[i] != samples[i + 1];
            // A quarter of the samples is half of the frames: 88200 samples are 44100 frames, and
            // more than 22050 of them must differ. Music with a few centred passages still passes,
            // a doubled mono track does not.
            EXPECT_GT(differing, samples.size() / 4);
        }
        for (int channel = 0; channel < sound.channels; ++channel)
        {
            double largestInside = 0.0;
            const double jump = SeamJump(samples, sound.channels, channel, &largestInside);
            // The limit is the roughest spot inside the sound itself, but at least 1000, so a very
            // smooth sound is not failed for a small step at its edge. With 400 inside, a seam of
            // 900 passes and one of 1500 fails.
            EXPECT_LE(jump, std::max(1000.0, largestInside)) << "channel " << channel << ": the loop jumps at its seam";
        }
    }
}

// Counts the calls and ignores their two arguments, since the test below is about how many loading
// steps are reported and not about what they say.
class CStepCounter : public SoundObject::CLoadingProgressHandler
{
public:
    int OnLoadingProgress(int, int) override
    {
        ++m_steps;
        return 0;
    }
    int m_steps = 0;
};

// The thirteen positional sounds as the product's sound set-up creates them (the volcano four
// times); their decoding is what the loading total reserves 84 steps for.
TEST(MediaSounds, FullLoadTakesTheEightyFourStepsTheLoadingTotalCounts)
{
    // STATIC is a window class that Windows registers itself, so none has to be registered here.
    // Without WS_VISIBLE the window stays hidden; it only supplies the handle that InitDirectSound
    // takes.
    HWND hWnd = CreateWindowExA(0, "STATIC", "media", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hWnd, nullptr);
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
    CStepCounter counter;
    // The handler is a global raw pointer to a local object, so it has to be set before the first
    // Create and cleared before the counter goes out of scope.
    g_pSoundLoadingHandler = &counter;
    {
        // The block ends the life of the sounds before the clean-up below it, so the objects are
        // destroyed while DirectSound is still there.
        std::vector<std::unique_ptr<SoundObject>> sounds;
        // The sounds do not all take the same number of steps: 84 is not a multiple of the 13
        // entries, so replacing or dropping one id can change the total.
        for (int id : {224, 225, 200, 201, 227, 217, 219, 220, 223, 223, 223, 223, 226})
        {
            SCOPED_TRACE("sound " + std::to_string(id));
            sounds.emplace_back(new SoundObject());
            EXPECT_EQ(sounds.back()->Create(id, "", READER_OGG, true, false), S_OK);
        }
        // The count is read after the last Create and before the objects are destroyed, so it
        // covers the creation alone.
        EXPECT_EQ(counter.m_steps, 84);
        // Cleared inside the block, so that the destruction of the sounds that follows can no
        // longer reach the counter.
        g_pSoundLoadingHandler = nullptr;
    }
    // The order matters: the sounds are gone, the global collection is emptied, then DirectSound
    // is released, and the window it was started with goes last.
    g_SoundObjects.clear();
    FreeDirectSound();
    DestroyWindow(hWnd);
}

// ------------------------------------------------------------------------------------------------
// Textures

struct TTextureCase
{
    const char* szName;    // as the product asks for it; a number is a numbered resource
    // Either RT_RCDATA, which is a number carried in a pointer and not readable text, or the name
    // of a custom resource type.
    LPCSTR szType;
    UINT width;
    UINT height;
    // Selects the extra checks in the texture test: Sprite adds brightness and a dark border,
    // Tileable adds the wrap, and Picture gets the common checks only.
    enum { Sprite, Tileable, Picture } kind;
};

// Some names appear twice with different letter case, such as "Plankton.jpg" and "plankton.jpg".
// Both spellings must be found, so neither row is redundant.
const TTextureCase TextureCases[] = {
    {"Plankton.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"plankton.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"Plankton_alpha.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"Plankton_rgb.jpg", RT_RCDATA, 64, 64, TTextureCase::Picture},
    {"Bubble.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"bubble.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"bubble2.jpg", RT_RCDATA, 64, 64, TTextureCase::Sprite},
    {"splash.jpg", RT_RCDATA, 128, 128, TTextureCase::Sprite},
    {"volcano_alpha.jpg", RT_RCDATA, 128, 128, TTextureCase::Sprite},
    {"volcano_rgb.jpg", RT_RCDATA, 128, 128, TTextureCase::Picture},
    {"Spot_fx.jpg", RT_RCDATA, 128, 128, TTextureCase::Sprite},
    {"209", RT_RCDATA, 256, 256, TTextureCase::Tileable},       // "proj.jpg", the caustics
    {"103", RT_RCDATA, 1024, 256, TTextureCase::Picture},       // the loading screen's logo
    {"150", "JPEGFILE", 152, 112, TTextureCase::Picture},       // the launcher's preview
};

// Fetches the undecoded file bytes by one of two routes: a file name goes through the storage
// class, a number or a custom type goes straight to the Windows resource functions. It returns
// false when the resource is not found.
bool ResourceBytes(const TTextureCase& texture, std::string& bytes)
{
    // The type is compared as a pointer, which works because RT_RCDATA is a fixed integer value
    // and no string is involved. The first character alone decides between name and number, so a
    // file name that starts with a digit would be taken for a number.
    if (texture.szType == RT_RCDATA && !std::isdigit(uint8_t(texture.szName[0])))
    {
        // The product's own look-up of a texture by file name.
        Storage::CResourceStorage storage;
        return Storage::ReadWholeFile(&storage, texture.szName, bytes);
    }
    HMODULE hModule = GetModuleHandleA(nullptr);
    // The text becomes a numeric identifier here, so "209" looks up resource 209 and not a
    // resource whose name is the string.
    HRSRC hResource = FindResourceA(hModule, MAKEINTRESOURCEA(std::atoi(texture.szName)), texture.szType);
    HGLOBAL hData = hResource ? LoadResource(hModule, hResource) : nullptr;
    if (!hData)
        return false;
    // Resource data carries no terminator, so its length has to come from SizeofResource. The
    // bytes are copied, and the resource itself needs no release.
    bytes.assign(static_cast<const char*>(LockResource(hData)), SizeofResource(hModule, hResource));
    return true;
}

// The pixels as 0x00RRGGBB, decoded by D3DX as the product's texture loading decodes them.
std::vector<DWORD> Decode(IDirect3DDevice9* pDevice, const std::string& bytes, UINT width, UINT height)
{
    // Stays empty when the surface, the decoding or the lock fails; the caller notices by
    // comparing the pixel count with width times height.
    std::vector<DWORD> pixels;
    IDirect3DSurface9* pSurface = nullptr;
    // A surface in system memory can be locked and read directly by the processor.
    if (FAILED(pDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pSurface,
                                                    nullptr)))
        return pixels;
    D3DLOCKED_RECT locked;
    // D3DX_FILTER_NONE means no scaling, so the pixels compared later are the picture's own. This
    // relies on the surface having the picture's size, which the caller checks first.
    if (SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(pSurface, nullptr, nullptr, bytes.data(), UINT(bytes.size()),
                                                  nullptr, D3DX_FILTER_NONE, 0, nullptr)) &&
        SUCCEEDED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        for (UINT y = 0; y < height; ++y)
        {
            // Rows are found by the pitch in bytes, which may be larger than width times 4.
            // Stepping by width instead would shear the picture wherever the driver pads its rows.
            const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * UINT(locked.Pitch));
            pixels.insert(pixels.end(), row, row + width);
        }
        pSurface->UnlockRect();
    }
    // Reached on failure too, so the surface is released whether or not the picture decoded.
    pSurface->Release();
    // The top byte of an X8R8G8B8 pixel has no defined content, so it is cleared to make the
    // values comparable.
    for (DWORD& pixel : pixels)
        pixel &= 0x00FFFFFFu;
    return pixels;
}

// The plain average of the three colour bytes, rounded down, from 0 to 255: 0x00FF8000 gives (255
// + 128 + 0) / 3 = 127.
int Brightness(DWORD pixel)
{
    return int(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3;
}

// Mean brightness difference between two columns (across false) or two rows (across true).
double LineStep(const std::vector<DWORD>& pixels, UINT width, UINT height, bool bRows, UINT a, UINT b)
{
    // Two rows are compared over the width and two columns over the height. Pixels are stored row
    // by row, so pixel i of row a is at a * width + i and pixel i of column a at i * width + a.
    const UINT length = bRows ? width : height;
    double sum = 0.0;
    for (UINT i = 0; i < length; ++i)
        sum += bRows ? std::abs(Brightness(pixels[a * width + i]) - Brightness(pixels[b * width + i]))
                     : std::abs(Brightness(pixels[i * width + a]) - Brightness(pixels[i * width + b]));
    return sum / length;
}

// Each row of the table goes through the same path: find the bytes, read the header, decode, then
// judge the pixels. The header is checked before the decoding because the surface is created at
// the table's size.
TEST(MediaTextures, DecodeAtTheirSizesFromTheNamesTheProductUses)
{
    CWineDevice device;
    ASSERT_TRUE(device.Create());
    for (const TTextureCase& texture : TextureCases)
    {
        SCOPED_TRACE(texture.szName);
        std::string bytes;
        ASSERT_TRUE(ResourceBytes(texture, bytes));
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), D3D_OK);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
        EXPECT_EQ(info.Width, texture.width);
        EXPECT_EQ(info.Height, texture.height);
        const std::vector<DWORD> pixels = Decode(device.m_pDevice, bytes, texture.width, texture.height);
        // Guards the indexing below, because Decode reports a failure only by returning no pixels.
        ASSERT_EQ(pixels.size(), size_t(texture.width) * texture.height);
        // The starting values are the opposite ends of the range, so the first pixel sets both
        // extremes.
        int brightest = 0, darkest = 255, border = 0;
        for (UINT y = 0; y < texture.height; ++y)
            for (UINT x = 0; x < texture.width; ++x)
            {
                const int b = Brightness(pixels[size_t(y) * texture.width + x]);
                brightest = std::max(brightest, b);
                darkest = std::min(darkest, b);
                if (x == 0 || y == 0 || x + 1 == texture.width || y + 1 == texture.height)
                    border = std::max(border, b);
            }
        EXPECT_GT(brightest - darkest, 10) << "a flat fill";
        if (texture.kind == TTextureCase::Sprite)
        {
            // Alpha comes from the colour: a sprite is bright where it shows and fades to black
            // before its edge.
            EXPECT_GT(brightest, 150);
            // JPEG is lossy, so a black edge may decode to small values above zero; 12 of 255 is
            // still accepted. A brighter edge would show as a visible square around the sprite.
            EXPECT_LE(border, 12);
        }
        if (texture.kind == TTextureCase::Tileable)
            for (bool bRows : {false, true})
            {
                // Across the wrap the picture runs on as it does between neighbouring lines.
                const UINT lines = bRows ? texture.height : texture.width;
                // Becomes the mean step between neighbouring lines, the picture's own measure of
                // how much it changes from one line to the next; 256 lines have 255 such pairs.
                double inside = 0.0;
                for (UINT i = 1; i < lines; ++i)
                    inside += LineStep(pixels, texture.width, texture.height, bRows, i - 1, i);
                inside /= lines - 1;
                // The last line is compared with the first, which lie side by side when the
                // texture repeats. With a mean step of 4 the wrap may differ by up to 12; the
                // added 2 keeps a nearly even picture from failing on rounding.
                EXPECT_LE(LineStep(pixels, texture.width, texture.height, bRows, lines - 1, 0), 2.5 * inside + 2.0)
                    << (bRows ? "rows" : "columns");
            }
    }
}

// ------------------------------------------------------------------------------------------------
// Control files

std::string ControlText(int id)
{
    // Returns the raw text with its line ends untouched, or an empty string when the resource is
    // not found, which the caller asserts against.
    HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hResource = FindResourceA(hModule, MAKEINTRESOURCEA(id), "CONTROLFILE");
    HGLOBAL hData = hResource ? LoadResource(hModule, hResource) : nullptr;
    if (!hData)
        return std::string();
    return std::string(static_cast<const char*>(LockResource(hData)), SizeofResource(hModule, hResource));
}

// The parameter names of a control file's lines, as the panel's Save writes them.
std::vector<std::string> ControlNames(const std::string& text)
{
    // Repeated names are kept, because the caller compares this list's length with a set to find
    // duplicates.
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        // The name ends at the first space and a leading # is dropped, so "#WaterAlpha 249" gives
        // "WaterAlpha". A line without a space is taken whole, and a blank line leaves only its
        // CR, which is skipped below.
        std::string name = line.substr(0, line.find(' '));
        if (!name.empty() && name[0] == '#')
            name.erase(0, 1);
        if (!name.empty() && name != "\r")
            names.push_back(name);
    }
    return names;
}

using TValues = std::map<std::string, float>;

// The order is tied to TGroup::values: entry i here names value i there. Moving, adding or
// removing a suffix means changing the rows of numbers in the functions below as well.
const char* const ParticleSuffixes[] = {
    "StartVelX", "StartVelY", "StartVelZ", "GravityX", "GravityY", "GravityZ", "ReduceinTime", "HideTime",
    "BirthTime", "LiveTime", "ParticlesPerSecond", "ParticleSize", "NoiseParticlesPerSecond", "NoiseParticleSize",
    "NoiseStartPosX", "NoiseStartPosY", "NoiseStartPosZ", "NoiseStartVelX", "NoiseStartVelY", "NoiseStartVelZ",
};

struct TGroup
{
    const char* szName;
    // An initialiser with too few numbers compiles and fills the rest with zeros, so a forgotten
    // value would show up as a wrong expectation for the later suffixes.
    float values[20];   // in the order of ParticleSuffixes
    bool bColour;       // ColorR, ColorG, ColorB (1, 1, 1 as shipped)
};

// Joins the group name and each suffix, so "UWgalleonPP1" with 500 first gives
// "UWgalleonPP1StartVelX" = 500. A group adds 20 names, or 23 with its colour.
void AddGroup(TValues& values, const TGroup& group)
{
    for (size_t i = 0; i < 20; ++i)
        values[std::string(group.szName) + ParticleSuffixes[i]] = group.values[i];
    if (group.bColour)
        for (const char* c : {"ColorR", "ColorG", "ColorB"})
            values[std::string(group.szName) + c] = 1.0f;
}

// Adds eight names for one prefix. Density and Type are the same for the fogs listed here, so they
// are fixed instead of being parameters.
void AddFog(TValues& values, const std::string& prefix, float end, float start, float useRange, float r, float g, float b)
{
    const std::pair<const char*, float> fog[] = {{"End", end},        {"Start", start}, {"Density", 0.0f},
                                                 {"UseRange", useRange}, {"Type", 3.0f}, {"ColorR", r},
                                                 {"ColorG", g},      {"ColorB", b}};
    for (const auto& item : fog)
        values[prefix + item.first] = item.second;
}

// Adds four names, two texture layers with an X and a Y speed each. The main set passes an empty
// prefix, which gives names such as "Water01Tex1AnimX".
void AddAnimation(TValues& values, const std::string& prefix, const char* szWhat, float x1, float y1, float x2, float y2)
{
    values[prefix + szWhat + "Tex1AnimX"] = x1;
    values[prefix + szWhat + "Tex1AnimY"] = y1;
    values[prefix + szWhat + "Tex2AnimX"] = x2;
    values[prefix + szWhat + "Tex2AnimY"] = y2;
}

// The names add up to 90: 20 for the group without colour, 2 x 23 for the two with it, 2 x 8 for
// the fogs and 2 x 4 for the animations. The control file test checks this total.
TValues GalleonValues()
{
    TValues v;
    AddGroup(v, {"UWgalleonPP1", {500, 500, 0, 0, 0, 0, 1, 5, 5, 40, 50, 50, 10, 1, 7100, 7100, 6100, 100, 100, 0}, false});
    for (const char* name : {"UWgalleonBP1", "UWgalleonBP2"})
        AddGroup(v, {name, {0, 0, 100, 0, 0, 300, 1, 1, 5, 7, 9, 70, 0, 20, 50, 50, 10, 0, 0, 30}, true});
    AddFog(v, "UWgalleonFog", 37000, -15000, 3, 1, 35, 37);
    AddFog(v, "UWgalleonFogPreview", 15000, -15000, 3, 1, 35, 37);
    AddAnimation(v, "UWgalleon", "Water01", 0.06f, 0.02f, 0.05f, -0.05f);
    AddAnimation(v, "UWgalleon", "Proj01", 0.067f, 0.078f, -0.092f, -0.05f);
    return v;
}

// The names add up to 141: 5 x 23 for the groups, 2 x 8 for the fogs, 2 x 4 for the animations and
// 2 for the spot.
TValues CoveValues()
{
    TValues v;
    AddGroup(v, {"DEvorePP1", {0, 0, -700, 0, 0, -50, 1, 3, 3, 15, 70, 117, 10, 1, 25000, 25000, 10, 0, 0, 0}, true});
    AddGroup(v, {"DEvoreSP1", {0, 0, 1800, 0, 0, 51, 1, 25, 10, 8, 10, 19000, 1, 3500, 515, 515, 15, 61, 70, 96}, true});
    AddGroup(v, {"DEvoreSP2", {0, 0, 1000, 0, 0, 200, 1, 8, 3, 6, 5, 4000, 1, 250, 150, 150, 1, 20, 20, 10}, true});
    AddGroup(v, {"DEvoreSP3", {0, 0, 1000, 0, 0, 150, 1, 7, 3, 4, 5, 5000, 1, 1000, 150, 150, 10, 50, 50, 70}, true});
    AddGroup(v, {"DEvoreSP4", {0, 0, 850, 0, 0, 350, 1, 4, 4, 7, 5, 5000, 1, 250, 200, 200, 1, 50, 50, 70}, true});
    // The cove's fog and spot names spell "DEVore", its particle and animation names "DEvore".
    AddFog(v, "DEVoreFog", 63000, -10000, 1, 1, 31, 25);
    AddFog(v, "DEVoreFogPreview", 63000, -10000, 1, 1, 31, 25);
    AddAnimation(v, "DEvore", "Water01", -0.04f, 0.05f, -0.05f, -0.04f);
    AddAnimation(v, "DEvore", "Proj01", 0.06f, 0.03f, 0.05f, 0.06f);
    v["DEVoreSpotBlue01AnimX"] = 0.1f;
    v["DEVoreSpotBlue01AnimY"] = 0.0f;
    return v;
}

// The names add up to 44: 20 for the group, 2 x 8 for the fogs and 2 x 4 for the animations.
TValues TowersValues()
{
    TValues v;
    AddGroup(v, {"UWtowersPP1", {2257, -500, 0, 0, 0, 0, 1, 5, 5, 75, 60, 50, 10, 10, 29000, 0, 10000, 0, 0, 0}, false});
    AddFog(v, "UWtowersFog", 55000, -15000, 3, 2, 33, 45);
    AddFog(v, "UWtowersFogPreview", 55000, -15000, 3, 2, 33, 45);
    AddAnimation(v, "UWtowers", "Water01", 0.03f, 0.13f, -0.05f, 0.09f);
    AddAnimation(v, "UWtowers", "Proj01", -0.02f, 0.06f, -0.09f, -0.04f);
    return v;
}

// The main set's named values; its other groups are checked for their names below.
TValues MainValues()
{
    TValues v;
    // The odd decimals matter. Near 30 a float step is about 0.0000019, so 30.000015 lies eight
    // steps above 30, and a rounded 30 would fail EXPECT_FLOAT_EQ, which allows four.
    AddGroup(v, {"PSplash01", {300, -310, 60, 0, 80, -120, 1, 4, 0.6f, 4, 20, 400, 5, 100.000008f, 30.000015f,
                               100.000015f, 10.000001f, 5, 5, 10.000001f}, true});
    AddGroup(v, {"PBubble01", {400, 0, 0, -50, 0, 20, 1, 3, 1, 5, 10, 15, 3, 3, 15, 15, 5, 3, 3, 3}, true});
    AddGroup(v, {"PFountain_S01", {340, -150, 700, -10, -30, -430, 1, 4, 0.2f, 3.7f, 10, 500, 5, 50.000004f,
                                   110.000008f, 40.000031f, 15.000002f, 10.000001f, 10.000001f, 10.000001f}, true});
    AddGroup(v, {"PPlankton01", {400, 0, 0, 0, 0, 0, 1, 3, 3, 30, 15, 11, 5, 1, 300, 2500, 1500, 100, 0, 0}, false});
    // Alpha is not among the ParticleSuffixes, so it is listed apart for all fourteen groups,
    // including "PSplash_S03", which keeps 96 although its other values are zero.
    const std::pair<const char*, float> alphas[] = {
        {"PSplash01", 145}, {"PSplash_S03", 96}, {"PSplash_B03", 220}, {"PBurun_S01", 180}, {"PBurun_B01", 220},
        {"PBubble01", 220}, {"PBubble03", 220}, {"PBubble05", 220}, {"PBubble06", 220}, {"PStreamDown_S01", 95},
        {"PStreamDown_B01", 220}, {"PFountain_S01", 200}, {"PFountain_B01", 95}, {"PPlankton01", 220}};
    for (const auto& alpha : alphas)
        v[std::string(alpha.first) + "Alpha"] = alpha.second;
    // "PSplash_S03" ships empty: nothing moves, lives or is born.
    for (size_t i = 0; i < 20; ++i)
        v[std::string("PSplash_S03") + ParticleSuffixes[i]] = 0.0f;
    const std::pair<const char*, float> named[] = {
        {"Pena01AlfaAnimX", -0.27f}, {"Pena01AlfaAnimY", -0.01f}, {"WaterWave1Amp", 1.5f}, {"WaterWave1Period", 0.08f},
        {"WaterWave2Amp", 1.5f}, {"WaterWave2Period", 0.08f}, {"WaterWave3Amp", 0.44f}, {"WaterWave3Period", 0.2f},
        {"WaterWaveSpeed", -10.000004f}, {"VintAnimSpeed", 0.9f}, {"MaxRollingRatio", 0.5f}, {"MaxMovingRatio", 60},
        {"WaterAlpha", 249}, {"WaterAlphaUW", 255}, {"EnableHaloSystem", 1}, {"HaloSize", 130},
        {"HaloShowTime", 300}, {"HaloHideTime", 300}, {"HaloRotSpeed", 0.5f}, {"HaloShowRadius", 10000}};
    for (const auto& item : named)
        v[item.first] = item.second;
    AddAnimation(v, "", "Water01", -0.02f, -0.1f, 0.04f, -0.196f);
    AddAnimation(v, "", "Proj01", -0.01f, -0.17f, 0.01f, 0.15f);
    AddAnimation(v, "", "Electric", 0.0f, 0.0f, -0.5f, 0.7f);
    return v;
}

struct TControlCase
{
    int id;
    const char* szLabel;
    // Builds the expected values when the case is reached.
    TValues (*expected)();
    // Counts only what the expected function returns; the names in extra come on top.
    size_t shippedNames;            // 0: the set holds more than the names checked
    std::vector<std::string> extra; // names of the file that the set-up does not read
};

// The checks go from the raw text to the parsed values and back to the text, because the parsed
// form alone would not show wrong line ends, surplus names or repeated ones.
TEST(MediaControlFiles, HoldEveryNameTheSetUpReadsWithItsShippedValue)
{
    const TControlCase cases[] = {
        {213, "cove", CoveValues, 141, {"CameraAnim", "CameraNo", "DrawControlBackground", "EditedParameterIndex"}},
        {214, "galleon", GalleonValues, 90, {"CameraAnim", "CameraNo", "DrawControlBackground", "EditedParameterIndex"}},
        {215, "towers", TowersValues, 44, {"CameraAnim", "CameraNo"}},
        {216, "main", MainValues, 0, {}},
    };
    for (const TControlCase& set : cases)
    {
        SCOPED_TRACE(set.szLabel);
        const std::string text = ControlText(set.id);
        ASSERT_FALSE(text.empty());
        // The panel's Save writes CR LF lines; the compiled-in text is in that form.
        size_t lf = 0;
        // Checks each LF for a CR directly before it. The test for lf > 0 comes first, so a file
        // that starts with LF does not read before the text, and the increment moves the search
        // past the LF just found.
        while ((lf = text.find('\n', lf)) != std::string::npos)
        {
            ASSERT_TRUE(lf > 0 && text[lf - 1] == '\r') << "a line without CR before byte " << lf;
            ++lf;
        }
        // A new object for each set, so a name loaded from an earlier file cannot hide one that is
        // absent from this file.
        TuningControl tuning;
        ASSERT_TRUE(tuning.LoadFromResource(WORD(set.id)));
        const TValues expected = set.expected();
        if (set.shippedNames)
        {
            // This checks the table in this test and not the file: a dropped group or a mistyped
            // key that collides with another changes the count.
            EXPECT_EQ(expected.size(), set.shippedNames);
        }
        for (const auto& item : expected)
        {
            // Must stop the test here, because the next statement dereferences the pointer for
            // this name.
            ASSERT_TRUE(tuning.Exists(item.first)) << item.first << " is missing";
            // The parser rounds its decimals to a float within an ulp or so.
            EXPECT_FLOAT_EQ(*tuning.GetValuePtr(item.first), item.second) << item.first;
        }
        if (set.shippedNames)
        {
            // An island's file holds exactly these names and the camera's own.
            std::set<std::string> want;
            for (const auto& item : expected)
                want.insert(item.first);
            // The cove, for example, ends with 141 + 4 = 145 wanted names and the towers with 44 +
            // 2 = 46.
            want.insert(set.extra.begin(), set.extra.end());
            const std::vector<std::string> names = ControlNames(text);
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
            // Comparing sets hides repetition, so the list's length is compared too: a name
            // written twice gives 146 against 145 for the cove.
            EXPECT_EQ(names.size(), want.size()) << "a name appears twice";
        }
    }
}

// Covers the groups whose numbers MainValues does not list. It checks that the names exist, and
// only two of the values.
TEST(MediaControlFiles, MainSetHoldsEveryParticleGroupWhole)
{
    TuningControl tuning;
    ASSERT_TRUE(tuning.LoadFromResource(216));
    const char* const groups[] = {"PSplash01", "PSplash_S03", "PSplash_B03", "PBurun_S01", "PBurun_B01",
                                  "PBubble01", "PBubble03", "PBubble05", "PBubble06", "PStreamDown_S01",
                                  "PStreamDown_B01", "PFountain_S01", "PFountain_B01", "PPlankton01"};
    for (const char* group : groups)
    {
        SCOPED_TRACE(group);
        // A complete group has 24 names: the 20 suffixes, Alpha and three colours. The plankton
        // has 21, and its colour names must be absent.
        std::vector<std::string> suffixes(std::begin(ParticleSuffixes), std::end(ParticleSuffixes));
        suffixes.push_back("Alpha");
        // The plankton keeps its default colour: its group has none.
        const bool plankton = std::string(group) == "PPlankton01";
        for (const char* c : {"ColorR", "ColorG", "ColorB"})
            if (!plankton)
                suffixes.push_back(c);
            else
                EXPECT_FALSE(tuning.Exists(std::string(group) + c));
        for (const std::string& suffix : suffixes)
            EXPECT_TRUE(tuning.Exists(group + suffix)) << group << suffix;
        // A group that moves lives for a while and is born at some rate.
        if (std::string(group) != "PSplash_S03")
        {
            // Reads through the pointer without an assertion of its own; the loop above has only
            // recorded whether the name exists.
            EXPECT_GT(*tuning.GetValuePtr(group + std::string("LiveTime")), 0.0f);
            EXPECT_GT(*tuning.GetValuePtr(group + std::string("ParticlesPerSecond")), 0.0f);
        }
    }
}
}
