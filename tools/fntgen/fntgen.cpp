// fntgen: renders a TrueType font with FreeType into the engine's FNT bitmap-font file.
//
// A build-machine tool: the build compiles it with the native compiler and runs it to make the
// fonts the programs carry. The FNT file is a 32-byte header, one 32-byte record per glyph, one
// 8-byte record per kerning pair, then the glyph image: an uncompressed 32-bit TGA, top-left
// origin, every pixel white, the glyph shapes in alpha.
//
//   fntgen --font FILE --size PIXELS --out FILE [--codepage N] [--chars RANGES]
//          [--line-height PIXELS] [--texture WxH] [--padding PIXELS] [--mode 0|1]
//
// RANGES is a comma-separated list of codes or code ranges of the code page, e.g.
// "0x20-0x7E,0xC0-0xFF". Mode 0 stores the code-page byte as a glyph's code, mode 1 the UTF-16
// code unit. Kerning pairs always hold UTF-16 code units.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Holds the defaults for whatever the command line leaves out. The two paths and the pixel size
// have no usable default, and ParseArguments insists on them.
struct Options
{
    std::string fontPath;
    std::string outPath;
    int pixelSize = 0;
    int codepage = 1252;
    std::string chars = "0x20-0x7E,0xC0-0xFF";
    int lineHeight = 0;  // 0: the font's own line spacing at the pixel size
    int width = 512;
    int height = 512;
    int padding = 2;  // empty pixels between glyphs, so that linear filtering never bleeds
    int mode = 0;
};

// Filled in two steps: RenderGlyphs sets everything except x and y, the place in the texture,
// which PackGlyphs sets later.
struct Glyph
{
    int code = 0;          // code-page byte (mode 0) or UTF-16 unit (mode 1)
    uint32_t unicode = 0;  // for FreeType and the kerning pairs
    FT_UInt index = 0;
    int xOffset = 0, yOffset = 0, x = 0, y = 0, w = 0, h = 0, advance = 0;
    std::vector<uint8_t> alpha;  // w x h coverage
};

// The amount is in whole pixels and is added between the two characters in this order; a negative
// one draws them together.
struct Kerning
{
    uint16_t first, second;
    int32_t amount;
};

// Ends the program with status 1, so callers need no error path of their own after it.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "fntgen: %s\n", message.c_str());
    std::exit(1);
}

int ParseInt(const std::string& text, const char* what)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts 0x20 as well as 32, and reads a leading zero as octal: 010 is 8.
    long value = std::strtol(text.c_str(), &end, 0);
    // The whole text must be a number. Empty text needs its own test because strtol stops at its
    // end without complaint, and the range test matters where long is wider than int.
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        Fail(std::string("bad ") + what + ": \"" + text + "\"");
    return static_cast<int>(value);
}

Options ParseArguments(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Every option takes a value, so an option in last place is an error. When an option is
        // repeated, the later value wins.
        if (i + 1 >= argc)
            Fail("missing value after " + arg);
        std::string value = argv[++i];
        if (arg == "--font")
            opt.fontPath = value;
        else if (arg == "--out")
            opt.outPath = value;
        else if (arg == "--size")
            opt.pixelSize = ParseInt(value, "pixel size");
        else if (arg == "--codepage")
            opt.codepage = ParseInt(value, "code page");
        else if (arg == "--chars")
            opt.chars = value;
        else if (arg == "--line-height")
            opt.lineHeight = ParseInt(value, "line height");
        else if (arg == "--padding")
            opt.padding = ParseInt(value, "padding");
        else if (arg == "--mode")
            opt.mode = ParseInt(value, "mode");
        else if (arg == "--texture")
        {
            // Splits at the first x, so 512x256 gives 512 and 256. The width therefore has to be
            // written in decimal.
            size_t x = value.find('x');
            if (x == std::string::npos)
                Fail("texture size is WIDTHxHEIGHT");
            opt.width = ParseInt(value.substr(0, x), "texture width");
            opt.height = ParseInt(value.substr(x + 1), "texture height");
        }
        else
            Fail("unknown argument " + arg);
    }
    if (opt.fontPath.empty() || opt.outPath.empty() || opt.pixelSize <= 0)
        Fail("usage: fntgen --font FILE --size PIXELS --out FILE [--codepage N] [--chars RANGES] "
             "[--line-height PIXELS] [--texture WxH] [--padding PIXELS] [--mode 0|1]");
    // The TGA header holds width and height in 16 bits each, which sets the upper limit.
    if (opt.width <= 0 || opt.height <= 0 || opt.width > 65535 || opt.height > 65535 || opt.padding < 0 ||
        (opt.mode != 0 && opt.mode != 1))
        Fail("bad texture size, padding or mode");
    return opt;
}

// Gives the codes in the order they are first named, without duplicates: 0x41-0x43,0x42 gives
// 0x41, 0x42, 0x43. The order carries through to the glyph records in the file.
std::vector<int> ParseCodes(const std::string& ranges)
{
    std::vector<int> codes;
    size_t start = 0;
    // The comparison includes the end of the text so that a trailing comma leaves an empty item,
    // which ParseInt refuses, instead of being passed over.
    while (start <= ranges.size())
    {
        size_t comma = ranges.find(',', start);
        std::string item = ranges.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t dash = item.find('-');
        int first = ParseInt(item.substr(0, dash), "character code");
        int last = dash == std::string::npos ? first : ParseInt(item.substr(dash + 1), "character code");
        if (first < 0 || last > 255 || first > last)
            Fail("character range \"" + item + "\" is not within 0-255");
        for (int c = first; c <= last; ++c)
            if (std::find(codes.begin(), codes.end(), c) == codes.end())
                codes.push_back(c);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return codes;
}

// The Unicode character of one code-page byte; 0 when the code page leaves the byte undefined.
uint32_t CodepageToUnicode(iconv_t cd, int code)
{
    char in = static_cast<char>(code);
    uint32_t out = 0;
    char* pIn = &in;
    // iconv writes UTF-32LE straight into the integer, so the value is right on a little-endian
    // build machine.
    char* pOut = reinterpret_cast<char*>(&out);
    size_t inLeft = 1, outLeft = sizeof(out);
    // Puts the shared descriptor back into its initial state, so that one byte's conversion cannot
    // affect the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pIn, &inLeft, &pOut, &outLeft) == static_cast<size_t>(-1) || outLeft != 0)
        return 0;
    return out;
}

// Converts each requested code to Unicode, renders it and copies the picture out of FreeType.
// Codes that cannot be used are reported and skipped, so the result may be shorter than the list;
// a rendering failure ends the program.
std::vector<Glyph> RenderGlyphs(FT_Face face, const Options& opt, int ascender)
{
    std::string cpName = "CP" + std::to_string(opt.codepage);
    iconv_t cd = iconv_open("UTF-32LE", cpName.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        Fail("code page " + cpName + " is not known to iconv");

    std::vector<Glyph> glyphs;
    for (int code : ParseCodes(opt.chars))
    {
        Glyph g;
        g.unicode = CodepageToUnicode(cd, code);
        g.index = g.unicode ? FT_Get_Char_Index(face, g.unicode) : 0;
        // Characters above 0xFFFF do not fit one UTF-16 unit. An undefined byte has unicode 0 and
        // thus index 0, and is left out as well. The space is kept even without a glyph of its
        // own, because text needs its advance.
        if (g.unicode > 0xFFFF || (g.unicode != 0x20 && g.index == 0))
        {
            std::fprintf(stderr, "fntgen: code 0x%02X of %s has no glyph in the font, left out\n", code,
                         cpName.c_str());
            continue;
        }
        if (FT_Load_Glyph(face, g.index, FT_LOAD_RENDER) != 0)
            Fail("FreeType cannot render glyph " + std::to_string(g.index));
        // The slot belongs to the face and the next load overwrites it, so everything needed is
        // copied before the loop goes on.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.code = opt.mode == 1 ? static_cast<int>(g.unicode) : code;
        g.w = static_cast<int>(bm.width);
        g.h = static_cast<int>(bm.rows);
        g.xOffset = slot->bitmap_left;
        // FreeType measures bitmap_top upwards from the baseline; the file wants the distance down
        // from the top of the line. With an ascender of 20 and a top of 15 the offset is 5.
        g.yOffset = ascender - slot->bitmap_top;
        // The advance is in 64ths of a pixel, and adding 32 rounds it to the nearest pixel: 650
        // gives 10 and 672, exactly 10.5, gives 11.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.alpha.resize(static_cast<size_t>(g.w) * g.h);
        // Rows in FreeType's bitmap are pitch bytes apart, which can be more than the width; the
        // copy closes the gaps. A glyph without pixels, such as a space, has no rows and copies
        // nothing.
        for (int row = 0; row < g.h; ++row)
            std::memcpy(&g.alpha[static_cast<size_t>(row) * g.w], bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch,
                        g.w);
        glyphs.push_back(std::move(g));
    }
    iconv_close(cd);
    return glyphs;
}

// Shelf packing, tallest glyphs first: rows as high as their first glyph.
void PackGlyphs(std::vector<Glyph>& glyphs, const Options& opt)
{
    // Sorting pointers leaves the glyphs themselves in character order. The vector must not grow
    // while they are in use.
    std::vector<Glyph*> order;
    for (Glyph& g : glyphs)
        order.push_back(&g);
    // A stable sort keeps glyphs of equal height in their given order, so the layout does not
    // depend on the library's sorting method.
    std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->h > b->h; });
    int x = opt.padding, y = opt.padding, rowHeight = 0;
    for (Glyph* g : order)
    {
        // Starts a new row when the glyph and its padding would pass the right edge. With width
        // 64, padding 2 and glyphs 20 wide, two fit at x = 2 and 24; a third at 46 would need 68,
        // so it goes to x = 2 below.
        if (x + g->w + opt.padding > opt.width)
        {
            x = opt.padding;
            y += rowHeight + opt.padding;
            rowHeight = 0;
        }
        // The second test catches a glyph too wide even for an empty row, which starting a new row
        // cannot help.
        if (y + g->h + opt.padding > opt.height || g->w + 2 * opt.padding > opt.width)
            Fail("the glyphs do not fit into " + std::to_string(opt.width) + " x " + std::to_string(opt.height) +
                 " pixels; use a smaller pixel size or a larger texture");
        g->x = x;
        g->y = y;
        x += g->w + opt.padding;
        rowHeight = std::max(rowHeight, g->h);
    }
}

std::vector<Kerning> FindKerning(FT_Face face, const std::vector<Glyph>& glyphs)
{
    std::vector<Kerning> pairs;
    if (!FT_HAS_KERNING(face))
        return pairs;
    // Tries every ordered pair, a glyph with itself included, because the distance for A then V is
    // not that for V then A. The work grows with the square of the number of glyphs.
    for (const Glyph& a : glyphs)
        for (const Glyph& b : glyphs)
        {
            FT_Vector delta;
            if (FT_Get_Kerning(face, a.index, b.index, FT_KERNING_DEFAULT, &delta) != 0)
                continue;
            int32_t amount = static_cast<int32_t>(delta.x >> 6);  // grid-fitted: whole pixels
            // Pairs without an adjustment are not stored. Both characters fit 16 bits because
            // RenderGlyphs dropped those above 0xFFFF.
            if (amount != 0)
                pairs.push_back({static_cast<uint16_t>(a.unicode), static_cast<uint16_t>(b.unicode), amount});
        }
    return pairs;
}

// Writes the low byte first whatever the machine's own byte order: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Negative values arrive converted to unsigned and keep their two's complement bits, so -1 is
// stored as four FF bytes.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<uint8_t> MakeTga(const std::vector<Glyph>& glyphs, const Options& opt)
{
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // uncompressed true colour
    // The size follows the first 12 header bytes; with the depth and descriptor bytes after it the
    // header is 18 bytes.
    Put16(tga, static_cast<uint32_t>(opt.width));
    Put16(tga, static_cast<uint32_t>(opt.height));
    tga.push_back(32);
    tga.push_back(0x28);  // 8 alpha bits, top-left origin
    const size_t header = tga.size();
    tga.resize(header + static_cast<size_t>(opt.width) * opt.height * 4);
    // Empty pixels are white too, only transparent, so filtering at a glyph's edge blends alpha
    // alone and brings in no dark colour.
    for (size_t i = header; i < tga.size(); i += 4)
        tga[i] = tga[i + 1] = tga[i + 2] = 0xFF, tga[i + 3] = 0;
    for (const Glyph& g : glyphs)
        for (int row = 0; row < g.h; ++row)
            for (int col = 0; col < g.w; ++col)
            {
                // Alpha is the fourth byte of a pixel. In a texture 512 wide, row 1, column 3 of a
                // glyph at (2, 2) is pixel 3 * 512 + 5 = 1541, so its alpha is at 18 + 6164 + 3 =
                // 6185.
                size_t pixel = static_cast<size_t>(g.y + row) * opt.width + (g.x + col);
                tga[header + pixel * 4 + 3] = g.alpha[static_cast<size_t>(row) * g.w + col];
            }
    return tga;
}

// Records have fixed sizes, so a reader can find the image from the two counts: 95 glyphs and 10
// pairs put it at 32 + 95 * 32 + 10 * 8 = 3152. The glyphs must have been packed already.
std::vector<uint8_t> MakeFnt(const std::vector<Glyph>& glyphs, const std::vector<Kerning>& kerning,
                             const std::vector<uint8_t>& image, const Options& opt, int lineHeight)
{
    // These 8 bytes and the six numbers after them make up the 32-byte header.
    std::vector<uint8_t> out = {'f', 'n', 't', '0', static_cast<uint8_t>('0' + opt.mode), 0xCC, 0xCC, 0xCC};
    for (int v : {lineHeight, opt.width, opt.height, static_cast<int>(image.size()), static_cast<int>(glyphs.size()),
                  static_cast<int>(kerning.size())})
        Put32(out, static_cast<uint32_t>(v));
    // The code fits in the bits the filler leaves free: 0x41 is stored as 0xCCCCCC41 in mode 0 and
    // as 0xCCCC0041 in mode 1.
    for (const Glyph& g : glyphs)
    {
        // Only the low bits of the code are read; the rest is filler like the header's.
        Put32(out, opt.mode == 1 ? (0xCCCC0000u | static_cast<uint32_t>(g.code))
                                 : (0xCCCCCC00u | static_cast<uint32_t>(g.code)));
        // Seven numbers after the code complete the 32-byte record; their order is part of the
        // file format.
        for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.w, g.h, g.advance})
            Put32(out, static_cast<uint32_t>(v));
    }
    for (const Kerning& k : kerning)
    {
        Put16(out, k.first);
        Put16(out, k.second);
        Put32(out, static_cast<uint32_t>(k.amount));
    }
    out.insert(out.end(), image.begin(), image.end());
    return out;
}
}

int main(int argc, char** argv)
{
    const Options opt = ParseArguments(argc, argv);

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0)
        Fail("FreeType does not start");
    if (FT_New_Face(library, opt.fontPath.c_str(), 0, &face) != 0)
        Fail("cannot open font " + opt.fontPath);
    // A width of 0 means the same as the height. The size has to be set before the metrics below
    // are read, as they are scaled to it.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(opt.pixelSize)) != 0)
        Fail("the font has no size of " + std::to_string(opt.pixelSize) + " pixels");

    // Metrics are in 64ths of a pixel. The ascender is the baseline's distance from the top of the
    // line, from which RenderGlyphs counts each yOffset.
    const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    const int lineHeight = opt.lineHeight > 0 ? opt.lineHeight : static_cast<int>(face->size->metrics.height >> 6);

    std::vector<Glyph> glyphs = RenderGlyphs(face, opt, ascender);
    // Packing comes before the image and the records are made, since both use the positions it
    // sets.
    PackGlyphs(glyphs, opt);
    const std::vector<Kerning> kerning = FindKerning(face, glyphs);
    const std::vector<uint8_t> fnt = MakeFnt(glyphs, kerning, MakeTga(glyphs, opt), opt, lineHeight);

    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // Writes under a temporary name next to the target and renames it once complete, so a failed
    // write leaves an earlier font file as it was and a build does not pick up half a file.
    const std::string tmpPath = opt.outPath + ".tmp";
    FILE* file = std::fopen(tmpPath.c_str(), "wb");
    if (!file)
        Fail("cannot write " + tmpPath);
    bool ok = std::fwrite(fnt.data(), 1, fnt.size(), file) == fnt.size();
    // The close stands first so that it happens even after a short write; it can also report data
    // that did not reach the disk.
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(tmpPath.c_str(), opt.outPath.c_str()) != 0)
    {
        std::remove(tmpPath.c_str());
        Fail("cannot write " + opt.outPath);
    }
    std::printf("fntgen: %s: %zu glyphs, %zu kerning pairs, line height %d, %d x %d\n", opt.outPath.c_str(),
                glyphs.size(), kerning.size(), lineHeight, opt.width, opt.height);
    return 0;
}
