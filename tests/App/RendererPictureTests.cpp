// "Marivelo 3D Screensaver.exe" in testing mode: each run in a folder of its own, with the log
// sent there through the maker-level "LogsRootDir"; the shots are decoded with D3DX and compared
// with where the test picture's motion puts the shape.
#include "RendererRun.h"
#include "TestPicture.h"

#include <utility>

namespace
{
using namespace RendererRun;

// The shape in its place at dTime, the background around it and away from it.
void CheckShot(const TImage& image, double dTime)
{
    ASSERT_EQ(image.uWidth, 1024u);
    ASSERT_EQ(image.uHeight, 768u);
    const float x = TestPicture::CentreX(dTime), y = TestPicture::CentreY, h = TestPicture::HalfSize;
    const struct
    {
        float x, y;
        D3DCOLOR expected;
        const char* szWhere;
    } probes[] = {
        {x, y, TestPicture::ShapeColor, "centre"},
        {x - 0.6f * h, y + 0.6f * h, TestPicture::ShapeColor, "lower left of the square"},
        {x, y - 1.5f * h, TestPicture::ShapeColor, "fin"},
        {x - 2.5f * h, y, TestPicture::BackgroundColor, "left of the shape"},
        {x + 2.5f * h, y, TestPicture::BackgroundColor, "right of the shape"},
        {x - 0.8f * h, y - 1.5f * h, TestPicture::BackgroundColor, "beside the fin"},
        {20.0f, 20.0f, TestPicture::BackgroundColor, "top left corner"},
        {1000.0f, 740.0f, TestPicture::BackgroundColor, "bottom right corner"},
    };
    for (const auto& probe : probes)
        EXPECT_TRUE(IsNear(image.At(probe.x, probe.y), probe.expected))
            << probe.szWhere << " at (" << probe.x << ", " << probe.y << "), scene time " << dTime;
}

TEST_F(RendererPictureTest, TestingRunShowsTheMovingShapeAndRepeatsExactly)
{
    const std::string strFirst = MakeRunFolder("RendererRun1");
    const std::string strSecond = MakeRunFolder("RendererRun2");
    ASSERT_EQ(RunRenderer(strFirst, "/TESTINGMODE=3,1,2"), 0);
    ASSERT_EQ(RunRenderer(strSecond, "/TESTINGMODE=3,1,2"), 0);

    const double times[] = {1.0, 3.0, 5.0};
    for (int i = 0; i < 3; ++i)
    {
        const std::string strName = FormatString("Marivelo%02d.jpg", i + 1);
        SCOPED_TRACE(strName);
        const TImage first = Decode(strFirst + strName);
        CheckShot(first, times[i]);
        const TImage second = Decode(strSecond + strName);
        EXPECT_TRUE(first.pixels == second.pixels) << "the second run's shot differs";
    }

    const std::string strLog = ReadFile(strFirst + "Marivelo.log");
    EXPECT_NE(strLog.find("Monitor 0 found. "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Using device: HAL (hw vp): "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("DirectInput mouse acquired"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Marivelo 3D Screensaver 1.4 ("), std::string::npos) << strLog;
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
    CRegistryValues values({{c_strProductKey, "WidescreenMode", "2: 1"}, {c_strProductKey, "MonitorAspectRatio", "2: 1"}});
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
    for (const auto& band : bands)
        for (UINT y = band.uFirst; y <= band.uLast; ++y)
            for (UINT x = 0; x < 1024; x += 7)
                if (IsBlack(image.At(float(x), float(y))) != band.bBlack)
                {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << image.At(float(x), float(y))
                                  << (band.bBlack ? " is not black" : " is black");
                    y = band.uLast;
                    break;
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
    for (LONG y = c_rcFpsText.top; y < c_rcFpsText.bottom; ++y)
        for (LONG x = c_rcFpsText.left; x < c_rcFpsText.right; ++x)
            ASSERT_EQ(shots[1].At(float(x), float(y)), shots[2].At(float(x), float(y)))
                << "the text differs between shots 2 and 3 at (" << x << ", " << y << ")";
}

} // namespace
