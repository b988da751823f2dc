/*
 * Builds and reads PNG data, packs bytes as zlib or base64, and handles the files and child
 * processes that go with them. encodePng produces complete images through libpng, while
 * craftPngHeader assembles chunks by hand so that a header can claim dimensions with no pixels
 * behind them. Most failures surface as exceptions, but decodePngStraight returns nullopt and
 * runProgram returns -1, so callers must check those two results.
 */
#include "Support/GraphicsTestImages.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace OndrelTest {

namespace {

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body)
{
    appendBigEndian(out, static_cast<uint32_t>(body.size()));
    // The length field counts the body alone, but the CRC covers type and body, so both are joined
    // in one buffer for a single crc32 call.
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBigEndian(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    // A palette pixel is one sample, the index, even though it stands for a three-byte colour.
    case PNG_COLOR_TYPE_PALETTE: return 1;
    default: throw std::invalid_argument("colour type");
    }
}

} // namespace

std::vector<uint8_t> encodePng(int width, int height, int colourType, int bitDepth, const std::vector<uint8_t>& samples,
                               bool interlaced)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    // No error callback was given, so libpng reports an error by jumping back to this point
    // instead of returning a code from the calls below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, png_size_t length) {
            auto* target = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            target->insert(target->end(), bytes, bytes + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each index the bit depth can express. Values wrap at 256: index 7 gives
        // red 280 - 256 = 24, green 45 and blue 49. Since 7 is odd, blue alone differs between all
        // 256 entries of an 8-bit palette, so a wrong index shows up as a wrong colour.
        for (int i = 0; i < (1 << bitDepth); ++i) {
            palette.push_back(png_color{static_cast<png_byte>(i * 40), static_cast<png_byte>(255 - i * 30),
                                        static_cast<png_byte>(i * 7)});
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    // Rows are padded to whole bytes: 5 one-bit grey pixels take (5 + 7) / 8 = 1 byte, 3 RGB
    // pixels at 16 bits take (144 + 7) / 8 = 18. The samples must hold this many bytes for each
    // row, as the row pointers below step by it without a check.
    size_t rowBytes = (static_cast<size_t>(width) * channelsOf(colourType) * bitDepth + 7) / 8;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        rows[static_cast<size_t>(row)] = const_cast<png_bytep>(samples.data() + rowBytes * static_cast<size_t>(row));
    }
    // Takes the full set of rows and runs the Adam7 passes itself, so interlaced output needs no
    // extra loop.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> encodeRgbaPng(const RgbaImage& image)
{
    return encodePng(static_cast<int>(image.width), static_cast<int>(image.height), PNG_COLOR_TYPE_RGB_ALPHA, 8,
                     image.bytes);
}

// Width and height go straight into the header, so even enormous values cost no memory here.
std::vector<uint8_t> craftPngHeader(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    appendBigEndian(ihdr, width);
    appendBigEndian(ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Two entries, black and white. An indexed PNG needs its palette ahead of the image data,
        // hence the position before IDAT.
        appendChunk(out, "PLTE", {0, 0, 0, 255, 255, 255});
    }
    appendChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(out, "IEND", {});
    return out;
}

std::optional<RgbaImage> decodePngStraight(const std::vector<uint8_t>& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return std::nullopt;
    }
    // The format has to be set between the two read calls: it selects the conversion to RGBA and
    // feeds PNG_IMAGE_SIZE, which then counts four bytes per pixel, 24 for a 2 x 3 image.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data)
{
    // Goes in as the capacity, the worst case for this input, and comes back as the length
    // actually written, to which the vector is then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes fill 24 bits that are read out as four 6-bit indexes, with missing bytes
        // left as zero and marked by '='. The bytes 4D 61 give the group 4D6100, indexes 19, 22
        // and 4, and so "TWE=".
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) {
            group |= uint32_t{bytes[i + 1]} << 8;
        }
        if (i + 2 < bytes.size()) {
            group |= bytes[i + 2];
        }
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[group & 63] : '=');
    }
    return out;
}

std::string base64Encode(const std::string& text)
{
    return base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
}

// A path that cannot be opened yields an empty vector rather than an exception.
std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, since a failed open leaves the stream in a failed state through
    // the write.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-graphics-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// posix_spawn does no PATH search, so the first argument must be a usable path and argv must not
// be empty. Standard error is inherited from the tests. A child ended by a signal also gives -1.
int runProgram(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // These pointers borrow from argv, which outlives the spawn call; the null added after the
        // loop marks the end of the list.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool programExists(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

} // namespace OndrelTest
