// "Marivelo 3D Screensaver.exe" in testing mode through the first island visit: shots every 2 s
// from 2 s to 40 s, each placed in the camera tour by the log's state changes and cuts. A second
// run with loose tuning files that shrink the halos and every particle to nothing keeps the tour:
// its island shots match their twins but where halos and smoke were. (Switching the halos off
// would not keep it: each halo's map draws its random phases when it is made.)
#include "RendererRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
using namespace RendererRun;

const int c_iShots = 20;
const char* const c_szSwitches = "/TESTINGMODE=20,2,2";

// The share of a grid of samples whose brightness differs by at most 24 levels.
double MatchingShare(const TImage& a, const TImage& b)
{
    int nSame = 0, n = 0;
    for (UINT y = 4; y < a.uHeight; y += 8)
        for (UINT x = 4; x < a.uWidth; x += 8, ++n)
            nSame += std::abs(Luminance(a.At(float(x), float(y))) - Luminance(b.At(float(x), float(y)))) <= 24;
    return n ? double(nSame) / n : 0.0;
}

// Whether some 20 x 20 square of a is brighter than b by more than 20 levels in nine pixels of
// ten.
bool HasBrightPatch(const TImage& a, const TImage& b)
{
    const UINT w = a.uWidth, h = a.uHeight, side = 20;
    if (w < side || h < side || b.uWidth != w || b.uHeight != h)
        return false;
    // Sums over the rectangle from the origin, one row and column of zeros in front.
    std::vector<int> sums(size_t(w + 1) * (h + 1), 0);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
        {
            const int bright = Luminance(a.pixels[size_t(y) * w + x]) - Luminance(b.pixels[size_t(y) * w + x]) > 20;
            sums[size_t(y + 1) * (w + 1) + x + 1] =
                bright + sums[size_t(y) * (w + 1) + x + 1] + sums[size_t(y + 1) * (w + 1) + x] - sums[size_t(y) * (w + 1) + x];
        }
    for (UINT y = side; y <= h; ++y)
        for (UINT x = side; x <= w; ++x)
        {
            const int n = sums[size_t(y) * (w + 1) + x] - sums[size_t(y - side) * (w + 1) + x] -
                          sums[size_t(y) * (w + 1) + x - side] + sums[size_t(y - side) * (w + 1) + x - side];
            if (n * 10 >= int(side * side) * 9)
                return true;
        }
    return false;
}

// The tour as the log tells it: state changes and cuts with their application times.
struct TTourEvent
{
    double dTime;
    int iFrom, iTo; // iTo -1: a cut within iFrom
    bool operator==(const TTourEvent& other) const
    {
        return std::fabs(dTime - other.dTime) < 0.005 && iFrom == other.iFrom && iTo == other.iTo;
    }
};

std::vector<TTourEvent> ReadTour(const std::string& strLog)
{
    std::vector<TTourEvent> events;
    // The set-up's first step runs before the clock is set back: the tour starts on the new clock.
    size_t nAt = strLog.find("Camera tour: the clock went back");
    nAt = nAt == std::string::npos ? 0 : nAt;
    while ((nAt = strLog.find("Camera tour: state ", nAt)) != std::string::npos)
    {
        const size_t nEnd = strLog.find('\n', nAt);
        const std::string strLine = strLog.substr(nAt, nEnd - nAt);
        nAt = nEnd;
        int iFrom = 0, iTo = 0;
        double dTime = 0.0;
        if (std::sscanf(strLine.c_str(), "Camera tour: state %d -> %d at %lf s", &iFrom, &iTo, &dTime) == 3)
            events.push_back({dTime, iFrom, iTo});
        else if (strLine.find(" cuts to ") != std::string::npos &&
                 std::sscanf(strLine.c_str() + strLine.rfind(", "), ", %lf s", &dTime) == 1 &&
                 std::sscanf(strLine.c_str(), "Camera tour: state %d", &iFrom) == 1)
            events.push_back({dTime, iFrom, -1});
    }
    return events;
}

// The state at dTime and the time to the nearest event, before or after it: the switcher fades
// out before a cut as it fades in after one.
std::pair<int, double> PlaceInTour(const std::vector<TTourEvent>& events, double dTime)
{
    int iState = 5;
    double dMargin = dTime;
    for (const TTourEvent& event : events)
    {
        if (event.dTime <= dTime)
            iState = event.iTo >= 0 ? event.iTo : event.iFrom;
        dMargin = std::min(dMargin, std::fabs(event.dTime - dTime));
    }
    return {iState, dMargin};
}

// A control file with the values of the names chosen replaced; CR LF lines kept.
std::string EditTuning(const std::string& strText, bool (*pChoose)(const std::string&), const char* szValue)
{
    std::string strOut;
    size_t nAt = 0;
    while (nAt < strText.size())
    {
        size_t nEnd = strText.find('\n', nAt);
        nEnd = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        std::string strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd;
        const size_t nName = strLine.find(' ');
        if (nName != std::string::npos && pChoose(strLine.substr(0, nName)))
        {
            const size_t nValue = strLine.find(' ', nName + 1);
            strLine = strLine.substr(0, nName + 1) + szValue + (nValue == std::string::npos ? "\r\n" : strLine.substr(nValue));
        }
        strOut += strLine;
    }
    return strOut;
}

bool EndsWith(const std::string& s, const char* szEnd)
{
    const size_t n = strlen(szEnd);
    return s.size() >= n && s.compare(s.size() - n, n, szEnd) == 0;
}

void WriteFile(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream file(strPath, std::ios::binary);
    file << strBytes;
}

// The renderer's product key value for the test's life.
class CExternalControlFiles
{
public:
    CExternalControlFiles()
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, m_strKey, "LoadExternalControlFile", m_strOld, true));
        EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, m_strKey, "LoadExternalControlFile", "1", true), S_OK);
    }
    ~CExternalControlFiles()
    {
        if (m_bHad)
        {
            WriteRegistryString(HKEY_LOCAL_MACHINE, m_strKey, "LoadExternalControlFile", m_strOld, true);
            return;
        }
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_strKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, "LoadExternalControlFile");
            RegCloseKey(hKey);
        }
    }
    CExternalControlFiles(const CExternalControlFiles&) = delete;
    CExternalControlFiles& operator=(const CExternalControlFiles&) = delete;

private:
    const std::string m_strKey = std::string(c_szMakerKey) + "\\Marivelo 3D Screensaver";
    bool m_bHad = false;
    std::string m_strOld;
};

TEST_F(RendererPictureTest, TheFirstVisitAndItsTwinWithoutHalosAndParticles)
{
    const std::string strFirst = MakeRunFolder("RendererTour1");
    ASSERT_EQ(RunRenderer(strFirst, c_szSwitches), 0);
    const std::string strLog = ReadFile(strFirst + "Marivelo.log");
    // The systems are set up before the islands, and every colour texture fits its particles.
    size_t nAt = 0;
    for (const char* szLine : {"Setting halo system...", "Setting particle systems completed", "Initializing inslands completed",
                               "Island tour: visiting \""})
    {
        nAt = strLog.find(szLine, nAt);
        ASSERT_NE(nAt, std::string::npos) << szLine << "\n" << strLog;
    }
    EXPECT_EQ(strLog.find("Can't combine two textures"), std::string::npos) << strLog;
    const std::vector<TTourEvent> tour = ReadTour(strLog);
    ASSERT_FALSE(tour.empty()) << strLog;
    EXPECT_EQ(tour.front().iFrom, 5) << "the tour starts in the first visit";

    // The twin: loose copies of the four control files, halos of no size, main particles
    // transparent, island particles of no size.
    const std::string strSecond = MakeRunFolder("RendererTour2");
    const std::string strResources = MARIVELO_RESOURCES_DIR;
    WriteFile(strSecond + "marivelo-values.txt",
              EditTuning(EditTuning(ReadFile(strResources + "/MariveloTuning.txt"),
                                    [](const std::string& s) { return s == "HaloSize"; }, "0.000000"),
                         [](const std::string& s) { return s[0] == 'P' && EndsWith(s, "Alpha"); }, "0.000000"));
    const struct
    {
        const char* szLoose;
        const char* szShipped;
    } islands[] = {{"DEvore-values.txt", "CoveTuning.txt"}, {"UWgalleon-values.txt", "GalleonTuning.txt"},
                   {"UWtowers-values.txt", "TowersTuning.txt"}};
    for (const auto& island : islands)
        WriteFile(strSecond + island.szLoose,
                  EditTuning(ReadFile(strResources + "/" + island.szShipped),
                             [](const std::string& s) { return EndsWith(s, "ParticleSize"); }, "0.000000"));
    {
        CExternalControlFiles external;
        ASSERT_EQ(RunRenderer(strSecond, c_szSwitches), 0);
    }
    const std::string strTwinLog = ReadFile(strSecond + "Marivelo.log");
    EXPECT_EQ(strTwinLog.find("not loaded, control file"), std::string::npos) << strTwinLog;
    EXPECT_TRUE(ReadTour(strTwinLog) == tour) << "the twin's tour differs";

    std::vector<TImage> island, twin;
    int nBright = 0;
    for (int i = 1; i <= c_iShots; ++i)
    {
        const std::string strName = FormatString("Marivelo%02d.jpg", i);
        SCOPED_TRACE(strName);
        const TImage shot = Decode(strFirst + strName);
        const TImage twinShot = Decode(strSecond + strName);
        ASSERT_EQ(shot.uWidth, 1024u);
        ASSERT_EQ(twinShot.uWidth, 1024u);
        nBright += HasBrightPatch(shot, twinShot);
        const std::pair<int, double> place = PlaceInTour(tour, 2.0 * i);
        // The first shot, at 2 s, still shows the start's fade from the loading screen (its splash
        // goes about then): it counts for the bright patch only.
        if ((place.first == 5 || place.first == 6) && place.second > 1.0 && i > 1)
        {
            EXPECT_GT(LuminanceSpread(shot), 8.0) << "flat";
            EXPECT_GT(MatchingShare(shot, twinShot), 0.8) << "the twin does not match";
            island.push_back(shot);
            twin.push_back(twinShot);
        }
    }
    EXPECT_GE(island.size(), 4u) << strLog;
    for (size_t i = 0; i < island.size(); ++i)
        for (size_t j = i + 1; j < island.size(); ++j)
            EXPECT_LT(MatchingShare(island[i], island[j]), 0.99) << "island shots " << i << " and " << j << " alike";
    EXPECT_GT(nBright, 0) << "no halo or particle cloud in any shot";
}
} // namespace
