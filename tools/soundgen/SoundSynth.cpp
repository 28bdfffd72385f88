/*
 * Builds WAV and Ogg Vorbis files as byte strings in memory from generated sine samples, then
 * derives damaged variants by editing those bytes. Samples run from Tones into MakeWav or MakeOgg,
 * and MakeFixtures passes the results to the variant functions. The WAV variants use fixed offsets
 * into the 44-byte header that MakeWav writes, so a change to that layout must be carried into
 * them. The Ogg variants find their place through Pages, which needs a well-formed file. No state
 * is kept between calls.
 */
#include "SoundSynth.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace SoundSynth
{
namespace
{
const double Pi = 3.14159265358979323846;

// Overwrites four bytes in place, low byte first; the string must already reach at + 4. For
// example 176436 (0x0002B134) is stored as 34 B1 02 00.
void PutU32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

void AppendU32(std::string& s, uint32_t v)
{
    s.append(4, '\0');
    PutU32(s, s.size() - 4, v);
}

void AppendU16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

// Reads back what PutU32 stores, starting from the highest byte. The uint8_t cast keeps a byte of
// 0x80 or more from being sign-extended into the bits above it.
uint32_t GetU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

struct TPage
{
    size_t offset;
    size_t headerBytes;
    size_t bodyBytes;
};

// The pages of a well-formed Ogg file in order.
std::vector<TPage> Pages(const std::string& ogg)
{
    // A page is a 27-byte fixed header whose last byte counts the segments, then one length byte
    // per segment, then the body, whose size is the sum of those lengths. The walk stops at the
    // first place without a capture pattern.
    std::vector<TPage> pages;
    size_t at = 0;
    while (at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0)
    {
        const size_t segments = uint8_t(ogg[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += uint8_t(ogg[at + 27 + i]);
        pages.push_back(TPage{at, 27 + segments, body});
        at += 27 + segments + body;
    }
    return pages;
}

// The granule position is a little-endian 64-bit number at byte 6 of the page header; in Vorbis it
// counts sample frames.
int64_t Granule(const std::string& ogg, const TPage& page)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uint8_t(ogg[page.offset + 6 + size_t(i)]);
    return int64_t(v);
}

// The bytes up to the first page that carries audio.
size_t HeaderBytes(const std::string& ogg)
{
    // Vorbis header pages have granule position 0, and MakeOgg flushes after the headers, so the
    // cut falls on a page boundary. If no page has another value, the whole file counts as
    // headers.
    for (const TPage& page : Pages(ogg))
        if (Granule(ogg, page) != 0)
            return page.offset;
    return ogg.size();
}

void WritePages(ogg_stream_state& os, std::string& out, bool bFlush)
{
    ogg_page og;
    // Pageout gives a page only once enough data has gathered; flush also forces out a partly
    // filled one. The page points into the stream's own memory, so it is copied before the next
    // call.
    while (bFlush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og))
    {
        out.append(reinterpret_cast<const char*>(og.header), size_t(og.header_len));
        out.append(reinterpret_cast<const char*>(og.body), size_t(og.body_len));
    }
}

void DrainEncoder(vorbis_dsp_state& vd, vorbis_block& vb, ogg_stream_state& os, std::string& out)
{
    while (vorbis_analysis_blockout(&vd, &vb) == 1)
    {
        // No packet is taken here because the block goes through the bitrate manager, which hands
        // out the finished packets below.
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&vd, &op))
        {
            ogg_stream_packetin(&os, &op);
            WritePages(os, out, false);
        }
    }
}
}

std::vector<int16_t> Tones(const std::vector<TTone>& tones, int iRate, int iChannels, double dAmplitude)
{
    std::vector<int16_t> samples;
    for (const TTone& tone : tones)
    {
        // The length is rounded to whole frames, and each frame repeats one value in every
        // channel. An amplitude above 1 would leave the 16-bit range.
        const long frames = std::lround(tone.seconds * iRate);
        for (long i = 0; i < frames; ++i)
        {
            const double v = dAmplitude * std::sin(2.0 * Pi * tone.frequency * double(i) / iRate);
            samples.insert(samples.end(), size_t(iChannels), int16_t(std::lround(v * 32767.0)));
        }
    }
    return samples;
}

std::string MakeWav(const std::vector<int16_t>& samples, int iRate, int iChannels)
{
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36. One second of 44.1 kHz stereo has 176400 data bytes, so
    // 176436 is written.
    AppendU32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    AppendU32(s, 16);
    AppendU16(s, 1);
    AppendU16(s, uint16_t(iChannels));
    AppendU32(s, uint32_t(iRate));
    AppendU32(s, uint32_t(iRate * iChannels * 2));
    AppendU16(s, uint16_t(iChannels * 2));
    AppendU16(s, 16);
    s += "data";
    AppendU32(s, dataBytes);
    for (int16_t v : samples)
        AppendU16(s, uint16_t(v));
    return s;
}

std::string MakeOgg(const std::vector<int16_t>& samples, int iRate, int iChannels, float fQuality, uint32_t uSerial)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, iChannels, iRate, fQuality) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, int(uSerial));

    std::string out;
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    // Flushed so that the first audio packet starts on a new page, as Vorbis in Ogg requires and
    // HeaderBytes relies on.
    WritePages(os, out, true);

    const size_t frames = samples.size() / size_t(iChannels);
    const size_t step = 4096;
    for (size_t done = 0; done < frames; done += step)
    {
        // 44100 frames go in as ten blocks of 4096 and a last one of 3140.
        const size_t n = std::min(step, frames - done);
        float** buffer = vorbis_analysis_buffer(&vd, int(n));
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < iChannels; ++c)
                buffer[c][i] = float(samples[(done + i) * size_t(iChannels) + size_t(c)]) / 32768.0f;
        vorbis_analysis_wrote(&vd, int(n));
        DrainEncoder(vd, vb, os, out);
    }
    // Writing zero frames tells the encoder that the input has ended; the drain after it fetches
    // the remaining blocks, and the flush writes the last page.
    vorbis_analysis_wrote(&vd, 0);
    DrainEncoder(vd, vb, os, out);
    WritePages(os, out, true);

    // The block and the encoder state go before the vorbis_info they were set up from.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::string WavWithoutRiff(const std::string& wav)
{
    std::string s = wav;
    s.replace(0, 4, "JUNK");
    return s;
}

std::string WavShortFormat(const std::string& wav)
{
    // "fmt " of 14 bytes (a WAVEFORMAT without the bit depth), then the data chunk.
    std::string s = wav.substr(0, 12) + "fmt ";
    AppendU32(s, 14);
    // Takes bytes 20 to 33, dropping the two of the bit depth; the data chunk follows from byte
    // 36.
    s += wav.substr(20, 14);
    s += wav.substr(36);
    PutU32(s, 4, uint32_t(s.size() - 8));
    return s;
}

std::string WavDataPastEnd(const std::string& wav)
{
    std::string s = wav;
    // Both sizes grow by the same amount, so the RIFF size still agrees with the data chunk while
    // the bytes themselves are unchanged.
    PutU32(s, 40, GetU32(s, 40) + (1u << 20));
    PutU32(s, 4, GetU32(s, 4) + (1u << 20));
    return s;
}

std::string WavNonPcm(const std::string& wav)
{
    std::string s = wav.substr(0, 12) + "fmt ";
    // 22 is the 16 usual bytes, a 2-byte count holding 4, and the four extra bytes.
    AppendU32(s, 22);
    s += wav.substr(20, 16);
    s[20] = 2;  // the format tag, right behind the chunk header
    AppendU16(s, 4);
    s += "XTRA";
    s += wav.substr(36);
    PutU32(s, 4, uint32_t(s.size() - 8));
    return s;
}

std::string OggHeaderOnly(const std::string& ogg)
{
    return ogg.substr(0, HeaderBytes(ogg));
}

std::string OggGarbageAfterHeaders(const std::string& ogg)
{
    std::string s = ogg.substr(0, HeaderBytes(ogg));
    // The fixed seed makes the noise the same on every run; the multiplication wraps at 32 bits.
    uint32_t x = 12345;
    for (int i = 0; i < 30000; ++i)
    {
        x = x * 1103515245u + 12345u;
        char c = char(x >> 24);
        // No capture pattern may appear by chance.
        s.push_back(c == 'O' ? 'o' : c);
    }
    return s;
}

std::string OggCutPage(const std::string& ogg)
{
    const std::vector<TPage> pages = Pages(ogg);
    const TPage& page = pages[pages.size() / 2];
    // The page header stays whole and still announces the full body, of which only half follows.
    return ogg.substr(0, page.offset + page.headerBytes + page.bodyBytes / 2);
}

std::string OggMissingPage(const std::string& ogg)
{
    const std::vector<TPage> pages = Pages(ogg);
    const TPage& page = pages[pages.size() / 2];
    // Later pages keep their sequence numbers and granule positions, so a reader can see the gap.
    return ogg.substr(0, page.offset) + ogg.substr(page.offset + page.headerBytes + page.bodyBytes);
}

namespace
{
std::string WithLastGranule(const std::string& ogg, uint64_t granule)
{
    std::string s = ogg;
    // Copied, since the vector is a temporary. The offsets also hold in s, because the edit
    // changes no length.
    const TPage page = Pages(ogg).back();
    for (int i = 0; i < 8; ++i)
        s[page.offset + 6 + size_t(i)] = char((granule >> (8 * i)) & 0xFF);
    // The checksum is made again, or vorbisfile would pass the page over.
    ogg_page og;
    og.header = reinterpret_cast<unsigned char*>(&s[page.offset]);
    og.header_len = long(page.headerBytes);
    og.body = reinterpret_cast<unsigned char*>(&s[page.offset + page.headerBytes]);
    og.body_len = long(page.bodyBytes);
    ogg_page_checksum_set(&og);
    return s;
}
}

std::string OggForgedGranule(const std::string& ogg)
{
    return WithLastGranule(ogg, uint64_t(1) << 40);
}

std::string OggLongClaim(const std::string& ogg)
{
    // Six seconds at 44.1 kHz are 264600 frames, so the last page then claims 1058400, or 24
    // seconds.
    return WithLastGranule(ogg, uint64_t(Granule(ogg, Pages(ogg).back())) * 4);
}

std::vector<TFixture> MakeFixtures()
{
    const int rate = 44100;
    const std::vector<int16_t> stereo440 = Tones({{440.0, 1.0}}, rate, 2, 0.5);
    const std::vector<int16_t> mono440 = Tones({{440.0, 1.0}}, rate, 1, 0.5);
    const std::vector<int16_t> mono880 = Tones({{880.0, 1.0}}, rate, 1, 0.5);
    const std::string wav = MakeWav(stereo440, rate, 2);
    const std::string ogg = MakeOgg(stereo440, rate, 2);
    const std::string twoTones = MakeOgg(Tones({{440.0, 3.0}, {880.0, 3.0}}, rate, 2, 0.5), rate, 2);
    return {
        {"SINE440.WAV", wav},
        {"SINE440.OGG", ogg},
        {"MONO440.OGG", MakeOgg(mono440, rate, 1)},
        {"MONO880.OGG", MakeOgg(mono880, rate, 1)},
        {"MONO2S.OGG", MakeOgg(Tones({{440.0, 2.0}}, rate, 1, 0.5), rate, 1)},
        {"TWOTONES.OGG", twoTones},
        {"NORIFF.WAV", WavWithoutRiff(wav)},
        {"SHORTFMT.WAV", WavShortFormat(wav)},
        {"PASTEND.WAV", WavDataPastEnd(wav)},
        {"NONPCM.WAV", WavNonPcm(wav)},
        {"HEADERONLY.OGG", OggHeaderOnly(ogg)},
        {"GARBAGE.OGG", OggGarbageAfterHeaders(ogg)},
        {"CUTPAGE.OGG", OggCutPage(twoTones)},
        {"HOLE.OGG", OggMissingPage(twoTones)},
        {"FORGED.OGG", OggForgedGranule(twoTones)},
        {"LONGCLAIM.OGG", OggLongClaim(twoTones)},
    };
}
}
