/*
 * Shared helpers for indexed images: a shape check, a transparency mask built from one palette
 * index, and whole-file reading and writing whose errors come out as FormatError naming the path.
 */
#include "formats/image.h"

#include "files/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace formats {

void check_shape(const IndexedImage& image) {
    // A negative side counts as 0, so it matches only empty data instead of wrapping to a huge
    // size.
    const size_t n = size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0));
    if (image.pixels.size() != n || (!image.opaque.empty() && image.opaque.size() != n))
        throw FormatError("image data does not match its size " + std::to_string(image.width) +
                          " x " + std::to_string(image.height));
}

IndexedImage with_transparent_index(IndexedImage image, uint8_t transparent) {
    // Any mask the image already had is replaced.
    image.opaque.assign(image.pixels.size(), 1);
    for (size_t i = 0; i < image.pixels.size(); i++)
        if (image.pixels[i] == transparent) image.opaque[i] = 0;
    return image;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) throw FormatError(path + ": cannot open: " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; ferror tells the two apart.
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed) throw FormatError(path + ": cannot read: " + std::strerror(errno));
    return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
    try {
        files::write_file(path, bytes);
    } catch (const files::WriteError& e) {
        // Turns the write error into the one error type the format code throws; the message keeps
        // the path and the reason.
        throw FormatError(e.what());  // what the toolkit's commands report
    }
}

}  // namespace formats
