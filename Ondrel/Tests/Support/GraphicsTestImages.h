#pragma once

// Image and process helpers for the inline-graphics tests: real PNG files written and read with libpng,
// crafted PNG headers, zlib streams, and running the Debian tools the tests compare against.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OndrelTest {

struct RgbaImage {
    std::vector<uint8_t> bytes;
    int64_t width = 0;
    int64_t height = 0;
};

// Encodes rows of samples as a PNG with libpng. `samples` holds height rows of width x channels samples of
// `bitDepth` bits (16-bit samples big-endian, as PNG stores them; sub-byte depths packed).
std::vector<uint8_t> encodePng(int width, int height, int colourType, int bitDepth, const std::vector<uint8_t>& samples,
                               bool interlaced = false);

// An RGBA 8-bit PNG of the given pixels.
std::vector<uint8_t> encodeRgbaPng(const RgbaImage& image);

// A PNG with a valid IHDR (and CRC), one IDAT chunk that holds no real image data, and IEND: enough for any
// reader that looks only at the header.
std::vector<uint8_t> craftPngHeader(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType);

// Decodes any PNG to 8-bit straight (not premultiplied) RGBA.
std::optional<RgbaImage> decodePngStraight(const std::vector<uint8_t>& png);

// A zlib stream (RFC 1950) of `data` at the default level.
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data);

// Standard padded base64.
std::string base64Encode(const std::vector<uint8_t>& bytes);
std::string base64Encode(const std::string& text);

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh private directory that is removed with everything in it when the value goes away.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a program (no shell) with stdin from `stdinPath` (or /dev/null when empty) and stdout into
// `stdoutPath`; returns its exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath);

bool programExists(const std::string& path);

} // namespace OndrelTest
