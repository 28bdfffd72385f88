/*
 * Turns an RGB image into JPEG bytes in memory with libjpeg and writes byte vectors to files.
 * EncodeJpeg checks its input, lets EncodeInto drive the library, and copies the library's buffer
 * into a vector. Library errors come back by longjmp from OnJpegError to EncodeInto, which turns
 * them into a false result and a message. An empty vector is the failure signal that WriteJpegFile
 * relies on.
 */
#include "JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace ContentKit {

namespace {

uint8_t ToByte(float v)
{
    // Written as a negated comparison so that NaN gives 0 too, instead of reaching the cast. In
    // between, 0.5 becomes 127.5 + 0.5 = 128.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// The library's struct must stay the first member: OnJpegError casts a pointer to it back to the
// whole ErrorManager.
struct ErrorManager
{
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, and its default one ends the process, so this one
// jumps out.
void OnJpegError(j_common_ptr info)
{
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    longjmp(manager->jump, 1);
}

// Kept apart from EncodeJpeg so that nothing with a destructor lives across the setjmp.
bool EncodeInto(const RgbImage& image, int quality, unsigned char** buffer, unsigned long* size, char* message)
{
    jpeg_compress_struct info;
    ErrorManager manager;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = OnJpegError;
    manager.message[0] = '\0';
    // The jump target has to be set before the first library call that can fail. It returns 0 now
    // and 1 when OnJpegError jumps here.
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        snprintf(message, JMSG_LENGTH_MAX, "%s", manager.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space, and overwrites the settings below, so they have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    // The defaults halve the colour components' resolution; factors of 1 keep all three at full
    // size.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.At(0, static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

void RgbImage::Set(int x, int y, float r, float g, float b)
{
    uint8_t* p = At(x, y);
    p[0] = ToByte(r);
    p[1] = ToByte(g);
    p[2] = ToByte(b);
}

std::vector<uint8_t> EncodeJpeg(const RgbImage& image, int quality, std::string* error)
{
    std::vector<uint8_t> bytes;
    // EncodeInto reads whole rows without checking, so the sizes must agree: 4 x 2 pixels need
    // exactly 24 bytes.
    if (image.width <= 0 || image.height <= 0
        || image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3u) {
        if (error)
            *error = "image is empty or its pixels do not match its size";
        return bytes;
    }
    if (quality < 1 || quality > 100) {
        if (error)
            *error = "quality outside 1-100";
        return bytes;
    }
    // A null buffer makes jpeg_mem_dest allocate one with malloc, hence the free below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = EncodeInto(image, quality, &buffer, &size, message);
    if (ok)
        bytes.assign(buffer, buffer + size);
    else if (error)
        *error = std::string("libjpeg: ") + message;
    free(buffer);
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        if (error)
            *error = "cannot open " + path + " for writing";
        return false;
    }
    const size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
    // Buffered data may only reach the disk on closing, so a full disk can first show here.
    const bool closed = fclose(file) == 0;
    if (written != bytes.size() || !closed) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteJpegFile(const std::string& path, const RgbImage& image, int quality, std::string* error)
{
    // On an encoding failure the file is not opened, and whatever was at the path stays.
    const std::vector<uint8_t> bytes = EncodeJpeg(image, quality, error);
    if (bytes.empty())
        return false;
    return WriteFileBytes(path, bytes, error);
}

} // namespace ContentKit
