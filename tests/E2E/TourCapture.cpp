// The run's sound capture: a 16-bit mono WAV written by ALSA's file PCM, read in blocks (a long
// run records tens of megabytes). Its header sizes are written only when the device closes, so
// a data size of 0 or past the end means "to the end of the file".
#include "TourRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TourRun
{

namespace
{
// Samples at or below this level (about -72 dB of full scale) count as silence.
const int SilenceLevel = 8;

uint32_t Read32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Finds the format and the data of the file; false (and a reason) when it is no usable WAV.
bool FindData(std::FILE* pFile, TCaptureFigures& figures, long& lDataStart, long long& llDataBytes)
{
    unsigned char header[12];
    if (std::fread(header, 1, 12, pFile) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
    {
        figures.strError = "no RIFF WAVE header";
        return false;
    }
    std::fseek(pFile, 0, SEEK_END);
    const long lSize = std::ftell(pFile);
    long lAt = 12;
    bool bFormat = false;
    while (lAt + 8 <= lSize)
    {
        unsigned char chunk[8];
        std::fseek(pFile, lAt, SEEK_SET);
        if (std::fread(chunk, 1, 8, pFile) != 8)
            break;
        const uint32_t uChunk = Read32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && uChunk >= 16)
        {
            unsigned char format[16];
            if (std::fread(format, 1, 16, pFile) != 16)
                break;
            const unsigned uChannels = format[2] | (format[3] << 8);
            const unsigned uBits = format[14] | (format[15] << 8);
            figures.uRate = Read32(format + 4);
            if (uChannels != 1 || uBits != 16 || figures.uRate == 0)
            {
                figures.strError = "not 16-bit mono";
                return false;
            }
            bFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!bFormat)
                break;
            lDataStart = lAt + 8;
            const long long llRest = lSize - lDataStart;
            llDataBytes = (uChunk == 0 || uChunk > llRest) ? llRest : uChunk;
            return true;
        }
        lAt += 8 + long(uChunk) + long(uChunk & 1);
    }
    figures.strError = "no format or data chunk";
    return false;
}
} // namespace

TCaptureFigures MeasureCapture(const std::string& strPath)
{
    TCaptureFigures figures;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
    {
        figures.strError = "no capture file " + strPath;
        return figures;
    }
    long lDataStart = 0;
    long long llDataBytes = 0;
    if (!FindData(pFile, figures, lDataStart, llDataBytes))
    {
        std::fclose(pFile);
        return figures;
    }
    std::fseek(pFile, lDataStart, SEEK_SET);
    const long long llSamples = llDataBytes / 2;
    std::vector<int16_t> block(65536);
    long long llAt = 0, llFirst = -1, llLast = -1, llLongest = 0, llLongestAt = 0;
    while (llAt < llSamples)
    {
        const size_t uWanted = size_t(std::min<long long>(llSamples - llAt, static_cast<long long>(block.size())));
        const size_t uRead = std::fread(block.data(), 2, uWanted, pFile);
        if (uRead == 0)
            break;
        for (size_t i = 0; i < uRead; ++i, ++llAt)
        {
            if (std::abs(int(block[i])) <= SilenceLevel)
                continue;
            if (llFirst < 0)
                llFirst = llAt;
            else if (llAt - llLast - 1 > llLongest)
            {
                llLongest = llAt - llLast - 1;
                llLongestAt = llLast + 1;
            }
            llLast = llAt;
        }
    }
    std::fclose(pFile);
    const double dRate = double(figures.uRate);
    figures.bRead = true;
    figures.dSeconds = double(llAt) / dRate;
    figures.dFirstSound = llFirst < 0 ? -1.0 : double(llFirst) / dRate;
    figures.dLastSound = llLast < 0 ? -1.0 : double(llLast) / dRate;
    figures.dLongestSilence = double(llLongest) / dRate;
    figures.dSilenceAt = double(llLongestAt) / dRate;
    return figures;
}

} // namespace TourRun
