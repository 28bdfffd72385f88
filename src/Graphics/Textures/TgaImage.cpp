/*
 * Checks that a TGA image in memory has a supported type and pixel depth and that its data is long
 * enough for all its pixels. CheckTgaImage reads the header, works out where the pixels start and,
 * for run-length encoded images, has CheckPackets walk the packets without unpacking them. On
 * failure it returns false with the reason in strProblem; the size and depth in info are set as
 * soon as the header has been read.
 */
#include "Graphics/Textures/TgaImage.h"

#include "Engine/WinUtils.h"

#include <cstdint>

namespace
{
const size_t c_headerSize = 18;

unsigned ReadWord(const unsigned char* p)
{
    // The low byte comes first: 0x40 followed by 0x01 is 64 + 256 = 320.
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

bool IsRunLength(unsigned uType)
{
    return (uType & 8) != 0;
}

// The packets of a run-length encoded image: each a count byte, then one pixel repeated or count
// pixels; together exactly the image's pixels, none crossing its end or the data's.
bool CheckPackets(const unsigned char* pData, size_t size, size_t offset, uint64_t pixels, unsigned uPixelBytes)
{
    uint64_t done = 0;
    while (done < pixels)
    {
        if (offset >= size)
            return false;
        const unsigned char header = pData[offset++];
        // The low seven bits hold the count less one. With three-byte pixels, 0x83 means one pixel
        // repeated 4 times and takes 3 more bytes; 0x03 means 4 separate pixels and takes 12.
        const unsigned uCount = (header & 0x7F) + 1u;
        if (done + uCount > pixels)
            return false;
        const uint64_t bytes = (header & 0x80) ? uPixelBytes : uint64_t(uCount) * uPixelBytes;
        // The subtraction cannot wrap, because offset never passes size here.
        if (bytes > size - offset)
            return false;
        offset += size_t(bytes);
        done += uCount;
    }
    return true;
}
}

bool CheckTgaImage(const void* pData, size_t size, TTgaInfo& info, std::string& strProblem)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    if (!p || size < c_headerSize)
    {
        strProblem = FormatString("%u bytes are too few for a TGA header", unsigned(p ? size : 0));
        return false;
    }
    const unsigned uIdLength = p[0], uMapType = p[1], uType = p[2];
    const unsigned uMapLength = ReadWord(p + 5), uMapEntryBits = p[7];
    info.uWidth = ReadWord(p + 12);
    info.uHeight = ReadWord(p + 14);
    info.uBitsPerPixel = p[16];
    // Clearing the run-length bit turns 10 into 2 and 11 into 3, so the depth check treats packed
    // and plain images alike.
    const unsigned uBase = uType & ~8u;
    if ((uType != 2 && uType != 3 && uType != 10 && uType != 11) || uMapType > 1)
    {
        strProblem = FormatString("image type %u with colour-map type %u is not read", uType, uMapType);
        return false;
    }
    const unsigned bpp = info.uBitsPerPixel;
    const bool bDepthFits = uBase == 2 ? (bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32) : (bpp == 8 || bpp == 16);
    if (info.uWidth == 0 || info.uHeight == 0 || !bDepthFits)
    {
        strProblem = FormatString("bad image: %u x %u pixels of %u bits", info.uWidth, info.uHeight, bpp);
        return false;
    }
    // Entry sizes are rounded up to whole bytes: 256 entries of 15 bits take 512 bytes.
    const uint64_t mapBytes = uMapType ? uint64_t(uMapLength) * ((uMapEntryBits + 7) / 8) : 0;
    const uint64_t offset = c_headerSize + uIdLength + mapBytes;
    const unsigned uPixelBytes = (bpp + 7) / 8;
    const uint64_t pixels = uint64_t(info.uWidth) * info.uHeight;
    // The offset is tested first, since size - offset would wrap around if the header's lengths
    // pointed beyond the data. The 64-bit products hold even 65535 x 65535 pixels of 4 bytes.
    const bool bComplete = offset <= size && (IsRunLength(uType)
                                                  ? CheckPackets(p, size, size_t(offset), pixels, uPixelBytes)
                                                  : pixels * uPixelBytes <= size - offset);
    if (!bComplete)
    {
        strProblem = FormatString("the %u x %u image needs more than the %u bytes there are", info.uWidth,
                                  info.uHeight, unsigned(size));
        return false;
    }
    return true;
}
