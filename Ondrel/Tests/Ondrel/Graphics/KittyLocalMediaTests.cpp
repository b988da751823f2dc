// Test labels: graphics
#include "Ondrel/Graphics/KittyPayloadLoader.h"
#include "Support/GraphicsTestImages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

using namespace Ondrel;
using OndrelTest::base64Encode;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs KittyPayloadLoader against payloads that name something on the local machine: regular
// files, temporary files and POSIX shared-memory objects. The tests build a loader whose policy
// names a single medium, create the target, and pass its base64-encoded path or name through
// loadKittyPayload. They then compare the bytes or the exact error text, and check whether the
// target still exists, since removal is part of the contract for temporary files and shared memory
// but not for regular files. Some tests call the lower-level readers directly to reach cases that
// the path checks would otherwise stop first.
std::span<const uint8_t> view(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The factor 29 is odd, so the first 256 bytes are all different (3, 32, 61, 90, ...). A read from
// the wrong offset therefore cannot match the expected slice by chance.
Bytes sequence(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 29 + 3);
    }
    return bytes;
}

// The defaults describe 2 x 2 pixels at 4 bytes each, which is why sequence(16) is the fitting
// content for so many cases below. Offset, size and compression keep the struct's own defaults
// unless a test sets them.
KittyGraphicsControl control(char medium, int64_t format = 32, int64_t width = 2, int64_t height = 2)
{
    KittyGraphicsControl c;
    c.transmission = medium;
    c.format = format;
    c.width = width;
    c.height = height;
    return c;
}

// Returns an empty string for success, so one comparison covers both outcomes. It also checks that
// exactly one of payload and error message is set; a result with both or neither fails the calling
// test.
std::string errorOf(const KittyPayloadResult& result)
{
    EXPECT_NE(result.payload.has_value(), result.errorMessage.has_value());
    return result.errorMessage.value_or("");
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself rather than its target, so a symbolic link counts as existing
    // whatever it points to. The tests rely on this to see that a refused link was left in place.
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// When no trusted folder is given, the configuration receives nullopt, which is a case of its own
// in the trusted-folder test.
KittyPayloadLoader loaderWith(LocalMediaPolicy policy, std::optional<std::string> trusted = std::nullopt)
{
    return KittyPayloadLoader(KittyGraphicsConfiguration(0x14000000, policy, std::move(trusted)));
}

// The process id keeps test binaries running side by side apart, and the atomic counter keeps
// names within one process apart.
std::string uniqueShmName()
{
    static std::atomic<int> counter{0};
    return "/ondrel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A shared-memory object with the given contents, removed at the end of the test if still there.
class SharedMemoryObject {
public:
    explicit SharedMemoryObject(const Bytes& contents) : name(uniqueShmName())
    {
        // O_EXCL makes creation fail if the name is already taken, so a test never writes into a
        // leftover object.
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            // ADD_FAILURE records the failure without ending the test, because a constructor
            // cannot use the ASSERT macros, which return a value-less result from the function.
            ADD_FAILURE() << "shm_open failed";
            return;
        }
        if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
            ADD_FAILURE() << "write failed";
        }
        // Closing the descriptor does not remove the object; it lives on under its name until
        // shm_unlink, which lets the loader open it afterwards.
        close(fd);
    }
    // The result is ignored because the loader has often removed the object by now, and unlinking
    // a missing name merely fails.
    ~SharedMemoryObject() { shm_unlink(name.c_str()); }

    // Probes by opening the name read-only without O_CREAT, so the check cannot bring a removed
    // object back.
    bool stillExists() const
    {
        int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }

    std::string name;
};

} // namespace

TEST(KittyFileMedium, ReadsRegularFilesWithOffsetAndSize)
{
    OndrelTest::TemporaryDirectory dir;
    const Bytes contents = sequence(40);
    const std::string file = dir.file("pixels.rgba");
    OndrelTest::writeFileBytes(file, contents);
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::regularFiles);
    const std::string path = base64Encode(file);

    // 2 x 5 pixels at 4 bytes each are exactly the 40 bytes of the file; offset and size are left
    // alone, so the whole file is taken.
    KittyGraphicsControl whole = control('f', 32, 2, 5);
    KittyPayloadResult result = loader.loadKittyPayload(whole, view(path));
    ASSERT_TRUE(result.payload) << errorOf(result);
    EXPECT_EQ(result.payload->asRgba()->bytes, contents);

    // Each range is read as a 2 x 2 image, so an accepted one must yield 16 bytes. With offset 24
    // and size 0 the remaining 40 - 24 = 16 bytes fit, while offset 30 leaves only 10 of the 16
    // asked for. The from column matters only for accepted rows.
    const struct {
        int64_t offset, size;
        const char* error;
        size_t from;
    } ranges[] = {
        {8, 16, "", 8},
        {24, 0, "", 24},                    // the rest of the file
        {30, 16, "EINVAL: bad payload", 0}, // asks for more than lies after the offset
        {41, 0, "EINVAL: bad payload", 0},  // offset beyond the end
        {8, 20, "EINVAL: bad payload", 0},  // 20 bytes are not 2 x 2 x 4
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.size);
        KittyGraphicsControl c = control('f');
        c.dataOffset = r.offset;
        c.dataSize = r.size;
        KittyPayloadResult ranged = loader.loadKittyPayload(c, view(path));
        EXPECT_EQ(errorOf(ranged), r.error);
        if (ranged.payload) {
            // The comparison starts at the row's offset in the original contents, so it proves the
            // position of the read as well as its length.
            EXPECT_EQ(ranged.payload->asRgba()->bytes, Bytes(contents.begin() + r.from, contents.begin() + r.from + 16));
        }
    }
    EXPECT_TRUE(exists(file));  // a regular file is never removed

    // A file over the byte limit is refused before it is read.
    KittyGraphicsConfiguration small(0x14000000, LocalMediaPolicy::regularFiles);
    // The limit is one byte below the 40-byte file. The request asks for only 16 bytes, so the
    // refusal shows that the size of the whole file counts, not the size of the range.
    small.setMaximumImageBytes(39);
    KittyGraphicsControl c = control('f');
    c.dataSize = 16;
    EXPECT_EQ(errorOf(KittyPayloadLoader(small).loadKittyPayload(c, view(path))), "EINVAL: bad payload");

    // Compressed file contents inflate like inline data.
    const std::string packed = dir.file("pixels.z");
    OndrelTest::writeFileBytes(packed, OndrelTest::zlibCompress(sequence(16)));
    KittyGraphicsControl z = control('f');
    // The byte count is checked after inflation: the 16 inflated bytes fit 2 x 2 x 4, whatever
    // length the compressed file has.
    z.compression = 'z';
    KittyPayloadResult inflated = loader.loadKittyPayload(z, view(base64Encode(packed)));
    ASSERT_TRUE(inflated.payload) << errorOf(inflated);
    EXPECT_EQ(inflated.payload->asRgba()->bytes, sequence(16));
}

TEST(KittyFileMedium, PathsAreResolvedAndCheckedBeforeAnythingIsOpened)
{
    OndrelTest::TemporaryDirectory dir;
    const std::string target = dir.file("target.rgba");
    OndrelTest::writeFileBytes(target, sequence(16));
    const std::string link = dir.file("link.rgba");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::regularFiles);

    // This is a plain file below /dev that must be accepted, in contrast to /dev/null in the
    // table, so the check cannot simply refuse everything under /dev.
    const std::string shmFile = "/dev/shm/ondrel-test-file-" + std::to_string(getpid());
    OndrelTest::writeFileBytes(shmFile, sequence(16));

    // The two messages separate two stages. "bad path" means the path could not be resolved or
    // lies in a refused place; "bad payload" means the path passed but its target is not a
    // readable regular file. The string with the embedded zero byte is built with an explicit
    // length of 8, since the plain constructor would stop at the zero, and "\xff\xfe" is not valid
    // UTF-8.
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {link, ""},  // a link given by the client resolves to its target first
        {dir.path() + "/./sub/../target.rgba", "EINVAL: bad path"},  // "sub" does not exist
        {dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/target.rgba", ""},
        {shmFile, ""},
        {"/dev/null", "EINVAL: bad path"},
        {"/proc/self/mem", "EINVAL: bad path"},
        {"/proc/self/cmdline", "EINVAL: bad path"},
        {"/sys/kernel/mm/transparent_hugepage/enabled", "EINVAL: bad path"},
        {dir.file("missing"), "EINVAL: bad path"},
        {std::string("/tmp/a\0b", 8), "EINVAL: bad path"},
        {"/tmp/\xff\xfe", "EINVAL: bad path"},
        {dir.path(), "EINVAL: bad payload"},      // a directory is not a regular file
        {dir.file("fifo"), "EINVAL: bad payload"}, // never opened, so nothing blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errorOf(loader.loadKittyPayload(control('f'), view(base64Encode(c.path)))), c.error);
    }
    // An empty payload counts as a missing payload rather than a bad path, so the message differs
    // from the path refusals above.
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control('f'), view(""))), "EINVAL: bad payload");
    // The file lies outside the temporary directory, so it has to be removed by hand.
    unlink(shmFile.c_str());
}

// Calls readKittyFileData directly, without the path resolution that loadKittyPayload does first,
// to show that the reader itself refuses links. Its arguments are path, offset, size and whether
// to remove the file after opening it.
TEST(KittyFileMedium, ReadsNeverFollowASymbolicLinkInThePath)
{
    OndrelTest::TemporaryDirectory dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string file = dir.file("real/pixels");
    OndrelTest::writeFileBytes(file, sequence(16));
    // One link stands in for a folder in the middle of a path and the next for the file at its
    // end, because both positions must be refused.
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("alias").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.file("pixels-link").c_str()), 0);
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::regularFiles);

    EXPECT_TRUE(loader.readKittyFileData(file, 0, 0, false));
    // The reader is handed resolved paths; a link that appears in one (say, swapped in after the check) is
    // refused wherever it sits.
    EXPECT_FALSE(loader.readKittyFileData(dir.file("alias/pixels"), 0, 0, false));
    EXPECT_FALSE(loader.readKittyFileData(dir.file("pixels-link"), 0, 0, false));
    EXPECT_FALSE(loader.readKittyFileData("relative/path", 0, 0, false));
    // Negative offsets and sizes are refused here too, not treated as zero or as "to the end".
    EXPECT_FALSE(loader.readKittyFileData(file, -1, 0, false));
    EXPECT_FALSE(loader.readKittyFileData(file, 0, -1, false));
    // A refused link is not removed either.
    EXPECT_FALSE(loader.readKittyFileData(dir.file("pixels-link"), 0, 0, true));
    EXPECT_TRUE(exists(dir.file("pixels-link")));
    EXPECT_TRUE(exists(file));

    // Larger files are read completely, in many steps.
    const Bytes big = sequence(100000);
    OndrelTest::writeFileBytes(dir.file("big"), big);
    EXPECT_EQ(loader.readKittyFileData(dir.file("big"), 0, 0, false), big);
    // Starting at 5000 with size 0 must give the remaining 95,000 bytes, so the offset has to hold
    // across all read steps.
    EXPECT_EQ(loader.readKittyFileData(dir.file("big"), 5000, 0, false), Bytes(big.begin() + 5000, big.end()));
    // An offset exactly at the end is a successful read of nothing, unlike offset 41 in a 40-byte
    // file, which is refused. Shared-memory objects differ: there, an offset at the end is
    // refused.
    EXPECT_EQ(loader.readKittyFileData(dir.file("big"), 100000, 0, false), Bytes{});
}

// A temporary file must carry the marker in its path and resolve to a place inside the trusted
// folder. Once such a file has been opened it is removed whether or not its content is accepted; a
// file refused earlier stays untouched.
TEST(KittyTemporaryFileMedium, OnlyMarkedFilesInTheTrustedFolderAreReadAndThenRemoved)
{
    OndrelTest::TemporaryDirectory trusted;
    OndrelTest::TemporaryDirectory elsewhere;
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::temporaryFiles, trusted.path());

    const std::string good = trusted.file("tty-graphics-protocol-a1");
    OndrelTest::writeFileBytes(good, sequence(16));
    KittyPayloadResult result = loader.loadKittyPayload(control('t'), view(base64Encode(good)));
    ASSERT_TRUE(result.payload) << errorOf(result);
    EXPECT_EQ(result.payload->asRgba()->bytes, sequence(16));
    EXPECT_FALSE(exists(good));

    // Opened, then refused for its content: removed all the same.
    const std::string wrongSize = trusted.file("tty-graphics-protocol-b2");
    // 15 bytes are one short of 2 x 2 x 4, so the failure comes after the file was opened and
    // read.
    OndrelTest::writeFileBytes(wrongSize, sequence(15));
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control('t'), view(base64Encode(wrongSize)))), "EINVAL: bad payload");
    EXPECT_FALSE(exists(wrongSize));

    // Refused by name or place: never opened, never removed.
    const std::string unmarked = trusted.file("pixels");
    const std::string outside = elsewhere.file("tty-graphics-protocol-c3");
    const std::string escape = trusted.file("tty-graphics-protocol-link");
    for (const std::string& path : {unmarked, outside}) {
        OndrelTest::writeFileBytes(path, sequence(16));
    }
    // The link has the marker in its name and sits in the trusted folder, but its target is
    // elsewhere. It is refused because the resolved path is what counts.
    ASSERT_EQ(symlink(outside.c_str(), escape.c_str()), 0);
    for (const std::string& path : {unmarked, outside, escape}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorOf(loader.loadKittyPayload(control('t'), view(base64Encode(path)))), "EINVAL: bad temp path");
        EXPECT_TRUE(exists(path));
    }
    // For the link, the loop only proved that the link itself survived. This second look shows
    // that its target was not removed through it.
    EXPECT_TRUE(exists(outside));

    // The marker may sit in a folder name, and the trusted folder may be named through a link.
    std::filesystem::create_directory(trusted.file("tty-graphics-protocol-dir"));
    const std::string nested = trusted.file("tty-graphics-protocol-dir/data");
    OndrelTest::writeFileBytes(nested, sequence(16));
    const std::string trustedLink = elsewhere.file("trusted-link");
    ASSERT_EQ(symlink(trusted.path().c_str(), trustedLink.c_str()), 0);
    // The trusted folder is given through a link and with a trailing slash, while the client's
    // path uses the real folder. They match only if the configured folder is resolved as well.
    KittyPayloadLoader viaLink = loaderWith(LocalMediaPolicy::temporaryFiles, trustedLink + "/");
    EXPECT_EQ(errorOf(viaLink.loadKittyPayload(control('t'), view(base64Encode(nested)))), "");
    EXPECT_FALSE(exists(nested));
}

TEST(KittyTemporaryFileMedium, TheTrustedFolderMustBeAnExistingAbsoluteDirectory)
{
    OndrelTest::TemporaryDirectory dir;
    const std::string file = dir.file("tty-graphics-protocol-x");
    OndrelTest::writeFileBytes(file, sequence(16));
    // The check expects an already resolved path, as the loader would hand it over. The temporary
    // directory may itself be reached through a link, so its plain name might not compare equal.
    const std::string resolved = std::filesystem::canonical(file).string();
    const std::string canonicalDir = std::filesystem::canonical(dir.path()).string();

    EXPECT_TRUE(loaderWith(LocalMediaPolicy::temporaryFiles, canonicalDir).isKittyTrustedTemporaryPath(resolved));
    EXPECT_TRUE(loaderWith(LocalMediaPolicy::temporaryFiles, canonicalDir + "/./").isKittyTrustedTemporaryPath(resolved));
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles).isKittyTrustedTemporaryPath(resolved));
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles, "").isKittyTrustedTemporaryPath(resolved));
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles, "relative").isKittyTrustedTemporaryPath(resolved));
    // Here the trusted "folder" is the marked file itself, which is refused because it is not a
    // directory.
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles, file).isKittyTrustedTemporaryPath(resolved));
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles, canonicalDir + "/missing").isKittyTrustedTemporaryPath(resolved));
    // A sibling folder whose name merely starts the same is not inside.
    EXPECT_FALSE(loaderWith(LocalMediaPolicy::temporaryFiles, canonicalDir)
                     .isKittyTrustedTemporaryPath(canonicalDir + "-other/tty-graphics-protocol"));
    // isKittyTrustedTemporaryPath only answers a question; even the accepted calls leave the file
    // where it is.
    EXPECT_TRUE(exists(file));
}

// An object is removed once it has been opened, whether or not its content turns out to be usable.
// The loader does this itself, so the checks look at the name afterwards.
TEST(KittySharedMemoryMedium, ReadsTheObjectOnceAndRemovesIt)
{
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::sharedMemory);
    SharedMemoryObject object(sequence(16));
    KittyPayloadResult result = loader.loadKittyPayload(control('s'), view(base64Encode(object.name)));
    ASSERT_TRUE(result.payload) << errorOf(result);
    EXPECT_EQ(result.payload->asRgba()->bytes, sequence(16));
    EXPECT_FALSE(object.stillExists());

    // A size past the end is clamped for an object (unlike a file).
    const Bytes twenty = sequence(20);
    SharedMemoryObject larger(twenty);
    KittyGraphicsControl clamped = control('s');
    // From offset 4, 16 of the 20 bytes remain. The requested 100 is cut down to 16, which then
    // fits 2 x 2 x 4.
    clamped.dataOffset = 4;
    clamped.dataSize = 100;
    KittyPayloadResult ranged = loader.loadKittyPayload(clamped, view(base64Encode(larger.name)));
    ASSERT_TRUE(ranged.payload) << errorOf(ranged);
    EXPECT_EQ(ranged.payload->asRgba()->bytes, Bytes(twenty.begin() + 4, twenty.end()));

    // Refused content still removes the object.
    SharedMemoryObject tooSmall(sequence(15));
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control('s'), view(base64Encode(tooSmall.name)))), "EINVAL: bad payload");
    EXPECT_FALSE(tooSmall.stillExists());

    // An encoded image needs no declared size.
    SharedMemoryObject png(OndrelTest::encodeRgbaPng({{1, 2, 3, 255}, 1, 1}));
    // Format 100 marks an encoded image, whose dimensions come from its own header, so width and
    // height can stay 0. The raw format with the same zeros is refused further below.
    KittyPayloadResult encoded = loader.loadKittyPayload(control('s', 100, 0, 0), view(base64Encode(png.name)));
    ASSERT_TRUE(encoded.payload) << errorOf(encoded);
    EXPECT_TRUE(encoded.payload->isPng());
}

TEST(KittySharedMemoryMedium, RangesAndNamesAreChecked)
{
    KittyPayloadLoader loader = loaderWith(LocalMediaPolicy::sharedMemory);
    // The object holds 20 bytes. With size 0, an expected length of 16 reads exactly 16 bytes, so
    // offset 4 still works and offset 5 leaves only 15 and is refused. A non-zero size is clamped:
    // offset 19 with size 100 gives 1 byte. The INT64_MAX rows require that offset plus size or
    // expected length is never computed in a way that overflows.
    const struct {
        std::optional<int64_t> expected;
        int64_t offset, size;
        std::optional<size_t> length;  // bytes read, none when refused
    } ranges[] = {
        {std::nullopt, 0, 0, 20}, {std::nullopt, 5, 0, 15}, {16, 0, 0, 16}, {16, 4, 0, 16},
        {16, 5, 0, std::nullopt}, {std::nullopt, 20, 0, std::nullopt}, {std::nullopt, 19, 100, 1},
        {std::nullopt, 4, INT64_MAX, 16}, {21, 0, 0, std::nullopt}, {16, INT64_MAX, 0, std::nullopt},
        {std::nullopt, -1, 0, std::nullopt},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.expected.value_or(-1) << " " << r.offset << "+" << r.size);
        // Each row needs its own object because a read removes it.
        SharedMemoryObject object(sequence(20));
        std::optional<Bytes> data = loader.readKittySharedMemory(object.name, r.expected, r.offset, r.size);
        EXPECT_EQ(data.has_value(), r.length.has_value());
        if (data && r.length) {
            EXPECT_EQ(data->size(), *r.length);
        }
    }
    // An object without bytes is refused, yet still removed, because that is only discovered after
    // opening it.
    SharedMemoryObject empty({});
    EXPECT_FALSE(loader.readKittySharedMemory(empty.name, std::nullopt, 0, 0));
    EXPECT_FALSE(empty.stillExists());
    EXPECT_FALSE(loader.readKittySharedMemory(uniqueShmName(), std::nullopt, 0, 0));

    // The longest accepted name is 31 bytes including the leading slash: "/" plus 30 letters
    // passes, "/" plus 31 does not. A further slash is refused, and the name must be valid UTF-8,
    // so a lone \xc3 fails while the complete two-byte characters pass.
    const struct {
        std::string name;
        bool plausible;
    } names[] = {
        {"/a", true}, {"/a/b", false}, {"/", false}, {"a", false}, {"/" + std::string(30, 'n'), true},
        {"/" + std::string(31, 'n'), false}, {"/\xc3\xa9t\xc3\xa9", true}, {"/\xc3", false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(KittyPayloadLoader::isPlausibleSharedMemoryName(n.name), n.plausible) << n.name;
        if (!n.plausible) {
            // Unlike a refused file path, a refused object name reports "bad payload".
            EXPECT_EQ(errorOf(loader.loadKittyPayload(control('s'), view(base64Encode(n.name)))), "EINVAL: bad payload");
        }
    }
    // Raw data without a size it can announce is refused before the object is touched.
    SharedMemoryObject kept(sequence(16));
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control('s', 32, 0, 0), view(base64Encode(kept.name)))),
              "EINVAL: bad payload");
    // The early refusal must leave the object alone, in contrast to the 15-byte object above,
    // which was opened and therefore removed.
    EXPECT_TRUE(kept.stillExists());

    // Something other than an object under the shared-memory folder is neither read, nor waited on, nor removed.
    const std::string fifoName = uniqueShmName();
    // On Linux shared-memory names appear as files under /dev/shm, so a FIFO created there can be
    // reached by an object name. Opening a FIFO for reading normally waits for a writer, so a
    // blocking open would hang this test instead of failing it.
    const std::string fifoPath = "/dev/shm" + fifoName;
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(loader.loadKittyPayload(control('s'), view(base64Encode(fifoName)))), "EINVAL: bad payload");
    EXPECT_TRUE(exists(fifoPath));
    // No SharedMemoryObject owns this name, so the FIFO has to be removed by hand.
    unlink(fifoPath.c_str());
}
