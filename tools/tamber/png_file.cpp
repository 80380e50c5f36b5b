// PNG files through libpng's simplified interface.
#include "tools/tamber/png_file.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "tools/scan/output_file.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/output_guard.h"

namespace Tamber {

// Unpacks the pixels to three bytes each, encodes them in memory and writes the result in one go.
// `image.pixels` must hold no more than width times height entries, since the byte buffer is sized
// from the dimensions but filled from the pixels.
void writePng(const std::string& path, const Image& image) {
    std::vector<unsigned char> rgb(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        // The casts keep the low eight bits, so 0xFF123456 is stored as 0x12, 0x34, 0x56 and the
        // top byte is dropped.
        rgb[3 * i] = static_cast<unsigned char>(image.pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(image.pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(image.pixels[i]);
    }
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // Encoded in memory, then written as one output: the image takes its name
    // only when it is complete, and an existing file stays as it was until then.
    png_alloc_size_t size = 0;
    // The first pass only measures. In the second `size` goes in as the capacity and comes back as
    // the number of bytes written, which is what is appended to the file. A row stride of 0 means
    // rows without padding.
    int ok = png_image_write_get_memory_size(png, size, 0, rgb.data(), 0, nullptr);
    std::vector<unsigned char> encoded(ok ? size : 0);
    if (ok) ok = png_image_write_to_memory(&png, encoded.data(), &size, 0, rgb.data(), 0, nullptr);
    const std::string why = png.message[0] ? png.message : "unknown error";
    png_image_free(&png);
    if (!ok) throw CommandError("cannot write the image " + path + ": " + why);
    OutputFile file;
    if (!file.create(path)) throw CommandError("cannot create the image " + path + openElsewhereNote(path));
    file.append(encoded.data(), size);
    if (!file.commit()) throw CommandError("cannot write the image " + path);
}

Image readPng(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        throw CommandError("cannot read the image " + path + ": " + png.message);
    }
    // Must be set before the buffer is sized: PNG_IMAGE_SIZE depends on it and gives 3 bytes per
    // pixel here.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        const std::string why = png.message;
        png_image_free(&png);
        throw CommandError("cannot read the image " + path + ": " + why);
    }
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<size_t>(png.width) * png.height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        // Each byte is widened before its shift; 0x12, 0x34, 0x56 become 0x00123456, the layout
        // that writePng takes apart.
        image.pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    }
    return image;
}

}  // namespace Tamber
