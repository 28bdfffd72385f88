// "Marivelo 3D Screensaver.exe" in testing mode: each run in a folder of its own, with the log
// sent there through the maker-level "LogsRootDir"; the shots are decoded with D3DX and checked
// for a picture of the main scene pack that moves with the camera and repeats exactly.
#include "RendererRun.h"

#include <cmath>
#include <utility>

namespace
{
using namespace RendererRun;

// Pixels (of a grid of samples) whose brightness differs by more than 24 levels.
int DifferingSamples(const TImage& a, const TImage& b)
{
    int n = 0;
    for (UINT y = 4; y < a.uHeight; y += 8)
        for (UINT x = 4; x < a.uWidth; x += 8)
            n += std::abs(Luminance(a.At(float(x), float(y))) - Luminance(b.At(float(x), float(y)))) > 24;
    return n;
}

TEST_F(RendererPictureTest, TestingRunShowsTheMovingSceneAndRepeatsExactly)
{
    const std::string strFirst = MakeRunFolder("RendererRun1");
    const std::string strSecond = MakeRunFolder("RendererRun2");
    ASSERT_EQ(RunRenderer(strFirst, "/TESTINGMODE=3,1,2"), 0);
    ASSERT_EQ(RunRenderer(strSecond, "/TESTINGMODE=3,1,2"), 0);

    std::vector<TImage> shots;
    for (int i = 0; i < 3; ++i)
    {
        const std::string strName = FormatString("Marivelo%02d.jpg", i + 1);
        SCOPED_TRACE(strName);
        shots.push_back(Decode(strFirst + strName));
        ASSERT_EQ(shots.back().uWidth, 1024u);
        ASSERT_EQ(shots.back().uHeight, 768u);
        // The scene, not a cleared frame (a spread of 0): boat, lamps and floor give a wide one,
        // about 10 where the lamps are seen along their beams and the billboards fade out.
        EXPECT_GT(LuminanceSpread(shots.back()), 8.0);
        EXPECT_TRUE(shots.back().pixels == Decode(strSecond + strName).pixels) << "the second run's shot differs";
    }
    // The first island visit turns the boat along its path: every shot differs from the others.
    EXPECT_GT(DifferingSamples(shots[0], shots[1]), 500);
    EXPECT_GT(DifferingSamples(shots[1], shots[2]), 500);
    EXPECT_GT(DifferingSamples(shots[0], shots[2]), 500);

    const std::string strLog = ReadFile(strFirst + "Marivelo.log");
    EXPECT_NE(strLog.find("Monitor 0 found. "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Using device: HAL (hw vp): "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("DirectInput mouse acquired"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Marivelo 3D Screensaver 1.4 ("), std::string::npos) << strLog;
    // The scene's load and everything after it: clean (the shell's start-up has lines of its own
    // before it, such as the first device mode Wine refuses).
    const size_t uLoad = strLog.find("Loading scene...");
    ASSERT_NE(uLoad, std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Loading scene completed", uLoad), std::string::npos) << strLog;
    const std::string strScene = strLog.substr(uLoad);
    // The product's set-up in its order, with the four packs loaded.
    size_t uAt = 0;
    for (const char* szLine : {"Loading scene...", "Scene pack \"Marivelo.sss\" loaded", "Scene pack \"UWGalleon.SSS\" loaded",
                               "Scene pack \"UWTowers.SSS\" loaded", "Scene pack \"DEVore.SSS\" loaded",
                               "Loading scene completed", "Setting water completed", "Setting projection completed",
                               "Initializing inslands completed"})
    {
        uAt = strScene.find(szLine, uAt);
        ASSERT_NE(uAt, std::string::npos) << szLine << "\n" << strScene;
    }
    for (const char* szBad : {"FAILED to", "ERROR", "Error in", "unknown map id", "Can't combine", "have vertex color",
                              "is not in"})
        EXPECT_EQ(strScene.find(szBad), std::string::npos) << szBad << "\n" << strScene;
}

TEST_F(RendererPictureTest, AShotThatCannotBeWrittenEndsTheRunWithAFailure)
{
    const std::string strFolder = MakeRunFolder("RendererRunBlocked");
    // A folder where the first shot's file should go.
    ASSERT_TRUE(CreateDirectoryA((strFolder + "Marivelo01.jpg").c_str(), nullptr));
    const long lResult = RunRenderer(strFolder, "/TESTINGMODE=1,1,1");
    EXPECT_NE(lResult, 0);
    EXPECT_NE(lResult, -1) << "the renderer did not run or did not end";
    EXPECT_NE(ReadFile(strFolder + "Marivelo.log").find("Marivelo01.jpg"), std::string::npos);
}

// Registry values for the test's life, each put back as it was (or deleted) afterwards.
class CRegistryValues
{
public:
    struct TValue
    {
        std::string strKey, strName, strValue;
    };
    explicit CRegistryValues(std::vector<TValue> values) : m_values(std::move(values))
    {
        for (const TValue& value : m_values)
        {
            std::string strOld;
            m_old.push_back({SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, value.strKey, value.strName.c_str(),
                                                          strOld, true)),
                             strOld});
            EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, value.strKey, value.strName, value.strValue, true), S_OK);
        }
    }
    ~CRegistryValues()
    {
        for (size_t i = 0; i < m_values.size(); ++i)
        {
            const TValue& value = m_values[i];
            if (m_old[i].first)
                WriteRegistryString(HKEY_LOCAL_MACHINE, value.strKey, value.strName, m_old[i].second, true);
            else
            {
                HKEY hKey = nullptr;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, value.strKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  &hKey) == ERROR_SUCCESS)
                {
                    RegDeleteValueA(hKey, value.strName.c_str());
                    RegCloseKey(hKey);
                }
            }
        }
    }
    CRegistryValues(const CRegistryValues&) = delete;
    CRegistryValues& operator=(const CRegistryValues&) = delete;

private:
    std::vector<TValue> m_values;
    std::vector<std::pair<bool, std::string>> m_old;
};

const std::string c_strProductKey = std::string(c_szMakerKey) + "\\Marivelo 3D Screensaver";

bool IsBlack(DWORD dwPixel)
{
    return ((dwPixel >> 16) & 0xFF) < 12 && ((dwPixel >> 8) & 0xFF) < 12 && (dwPixel & 0xFF) < 12;
}

// Near white, the logo colour of the shell's control file.
bool IsLogoColour(DWORD dwPixel)
{
    return ((dwPixel >> 16) & 0xFF) > 200 && ((dwPixel >> 8) & 0xFF) > 200 && (dwPixel & 0xFF) > 200;
}

TEST_F(RendererPictureTest, WidescreenEmulationLetterboxesAFourByThreeScreen)
{
    // No FPS text in the top bar, whatever an earlier run that was ended early left set.
    CRegistryValues values({{c_strProductKey, "WidescreenMode", "2: 1"},
                            {c_strProductKey, "MonitorAspectRatio", "2: 1"},
                            {c_strProductKey, "ShowFPS", "2: 0"}});
    const std::string strFolder = MakeRunFolder("RendererWidescreen");
    ASSERT_EQ(RunRenderer(strFolder, "/TESTINGMODE=1,1,1"), 0);
    const TImage image = Decode(strFolder + "Marivelo01.jpg");
    ASSERT_EQ(image.uWidth, 1024u);
    ASSERT_EQ(image.uHeight, 768u);
    // Away from the bars' edges, where JPEG blurs the step.
    const struct
    {
        UINT uFirst, uLast;
        bool bBlack;
    } bands[] = {{0, 61, true}, {706, 767, true}, {66, 701, false}};
    // The bars are black throughout; the picture between them is the scene under its fog colour,
    // where a shadow may be near black but a row never mostly is.
    for (const auto& band : bands)
        for (UINT y = band.uFirst; y <= band.uLast; ++y)
        {
            int nBlack = 0, nSamples = 0;
            for (UINT x = 0; x < 1024; x += 7, ++nSamples)
                nBlack += IsBlack(image.At(float(x), float(y)));
            const bool bFails = band.bBlack ? nBlack != nSamples : nBlack * 2 > nSamples;
            if (bFails)
            {
                ADD_FAILURE() << "row " << y << ": " << nBlack << " of " << nSamples << " samples black";
                break;
            }
        }
}

// The FPS text's box at the top left, in shot pixels.
const RECT c_rcFpsText = {4, 4, 200, 44};

TEST_F(RendererPictureTest, FpsTextShowsTheFixedStepRateInTheLogoColour)
{
    CRegistryValues values({{c_szMakerKey, "EnableShowFPS", "1"}, {c_strProductKey, "ShowFPS", "2: 1"}});
    const std::string strFirst = MakeRunFolder("RendererFps1");
    const std::string strSecond = MakeRunFolder("RendererFps2");
    ASSERT_EQ(RunRenderer(strFirst, "/TESTINGMODE=3,1,2"), 0);
    ASSERT_EQ(RunRenderer(strSecond, "/TESTINGMODE=3,1,2"), 0);

    std::vector<TImage> shots;
    for (int i = 0; i < 3; ++i)
    {
        const std::string strName = FormatString("Marivelo%02d.jpg", i + 1);
        SCOPED_TRACE(strName);
        shots.push_back(Decode(strFirst + strName));
        ASSERT_EQ(shots.back().uWidth, 1024u);
        EXPECT_TRUE(shots.back().pixels == Decode(strSecond + strName).pixels) << "the second run's shot differs";
    }
    // Text in the logo colour inside the box, and nothing of it below the box.
    for (size_t i = 1; i < shots.size(); ++i)
    {
        int nLogo = 0, nStray = 0;
        for (UINT y = 0; y < 120; ++y)
            for (UINT x = 0; x < 400; ++x)
            {
                const bool bInBox = LONG(x) >= c_rcFpsText.left && LONG(x) < c_rcFpsText.right &&
                                    LONG(y) >= c_rcFpsText.top && LONG(y) < c_rcFpsText.bottom;
                if (IsLogoColour(shots[i].At(float(x), float(y))))
                    ++(bInBox ? nLogo : nStray);
            }
        EXPECT_GT(nLogo, 40) << "shot " << i + 1;
        EXPECT_EQ(nStray, 0) << "shot " << i + 1;
    }
    // The first shot comes before a rate was measured; from the second shot on the rate has
    // settled: the same text over the same background.
    bool bFirstDiffers = false;
    for (LONG y = c_rcFpsText.top; y < c_rcFpsText.bottom && !bFirstDiffers; ++y)
        for (LONG x = c_rcFpsText.left; x < c_rcFpsText.right; ++x)
            bFirstDiffers = bFirstDiffers || shots[0].At(float(x), float(y)) != shots[1].At(float(x), float(y));
    EXPECT_TRUE(bFirstDiffers) << "the text did not change after the first shot";
    // The scene moves behind the text: the glyphs of one shot are bright in the other (their
    // blended edges follow the background).
    auto bright = [](DWORD dwPixel) {
        return ((dwPixel >> 16) & 0xFF) > 120 && ((dwPixel >> 8) & 0xFF) > 120 && (dwPixel & 0xFF) > 120;
    };
    for (LONG y = c_rcFpsText.top; y < c_rcFpsText.bottom; ++y)
        for (LONG x = c_rcFpsText.left; x < c_rcFpsText.right; ++x)
        {
            const DWORD a = shots[1].At(float(x), float(y)), b = shots[2].At(float(x), float(y));
            ASSERT_TRUE((!IsLogoColour(a) || bright(b)) && (!IsLogoColour(b) || bright(a)))
                << "the text differs between shots 2 and 3 at (" << x << ", " << y << ")";
        }
}

} // namespace
