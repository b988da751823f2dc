// Test labels: ssh
#include "Kelvary/Services/SSH/LoginPasswordCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kelvary;
using Kind = LoginPasswordCaptureResult::Kind;

namespace {

// Feeds byte slices to a login password capture and checks the returned kind, the captured length
// and the storage left behind. Capture runs from begin() until a return or line feed submits the
// password, or until Ctrl-C, Ctrl-D, overflow or cancel() ends it; bytes consumed outside that
// span yield pending. Editing keys act on the bytes held so far, across slice boundaries. On both
// endings the tests require the retained bytes to be zero, so the submitted text survives in the
// result and not in the capture.
ByteView bytes(const std::string& text)
{
    return byteView(text);
}

// An empty view passes as well, because all_of is true for an empty range.
bool allZero(ByteView storage)
{
    return std::all_of(storage.begin(), storage.end(), [](std::uint8_t byte) { return byte == 0; });
}

std::string text(const SecretBytes& secret)
{
    return stringOf(secret.view());
}

} // namespace

TEST(LoginPasswordCapture, EditingKeysShapeTheSubmittedPassword)
{
    struct Case {
        const char* name;
        std::vector<std::string> slices;
        std::string submitted;
    };
    // Several literals are split, as in "\x08" "d", because a hex escape takes in every hex digit
    // after it and would swallow the d. Erase word removes trailing blanks first and then the
    // word: "one two" with two blanks after it becomes "one " with its blank kept.
    const std::vector<Case> cases = {
        {"backspace", {"abc\x08" "d\r"}, "abd"},
        {"delete", {"abc", "\x7F", "d\n"}, "abd"},
        {"erase word", {"one two\x17three\r"}, "one three"},
        {"erase word after two blanks", {"one two  \x17\r"}, "one "},
        {"erase word with no blank", {"secret\x17" "x\r"}, "x"},
        {"erase line", {"abc\x15" "d\r"}, "d"},
        {"return alone", {"\r"}, ""},
        {"backspace on nothing", {"\x08\x7F" "a\r"}, "a"},
        {"escape sequences are bytes", {"a\x1b[A\r"}, "a\x1b[A"},
        {"utf-8 bytes", {"p\xC3\xA4ss\r"}, "p\xC3\xA4ss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginPasswordCapture capture;
        capture.begin();
        LoginPasswordCaptureResult result;
        // Each slice overwrites the result, so the byte that submits has to stand in the last
        // slice.
        for (const auto& slice : c.slices) result = capture.consume(bytes(slice));
        ASSERT_EQ(result.kind, Kind::submitted);
        EXPECT_EQ(text(result.password), c.submitted);
        EXPECT_FALSE(capture.isCapturing());
        EXPECT_EQ(capture.capturedLength(), 0u);
        EXPECT_TRUE(allZero(capture.retainedBytes()));
    }
}

TEST(LoginPasswordCapture, BytesAfterReturnAreNotCaptured)
{
    LoginPasswordCapture capture;
    capture.begin();
    auto result = capture.consume(bytes("ab\rcd"));
    ASSERT_EQ(result.kind, Kind::submitted);
    EXPECT_EQ(text(result.password), "ab");
    // The return in "ab\rcd" ended the capture, so without another begin() this second return
    // submits nothing.
    EXPECT_EQ(capture.consume(bytes("ef\r")).kind, Kind::pending);
    EXPECT_TRUE(allZero(capture.retainedBytes()));
}

TEST(LoginPasswordCapture, InterruptEndOfFileAndCancelDropEverything)
{
    for (const std::string abort : {"\x03", "\x04"}) {
        LoginPasswordCapture capture;
        capture.begin();
        EXPECT_EQ(capture.consume(bytes("hunter2")).kind, Kind::pending);
        // Shows that bytes really were stored, so the zero check after the abort proves they were
        // wiped.
        EXPECT_FALSE(allZero(capture.retainedBytes()));
        // The abort byte sits mid-slice: "tail" and its return are dropped and cannot turn the
        // cancellation into a submission.
        EXPECT_EQ(capture.consume(bytes("x" + abort + "tail\r")).kind, Kind::cancelled);
        EXPECT_FALSE(capture.isCapturing());
        EXPECT_TRUE(allZero(capture.retainedBytes()));
        EXPECT_EQ(capture.consume(bytes("more\r")).kind, Kind::pending);
    }
    LoginPasswordCapture capture;
    capture.begin();
    capture.consume(bytes("hunter2"));
    capture.cancel();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(allZero(capture.retainedBytes()));
}

TEST(LoginPasswordCapture, EraseKeysZeroWhatTheyRemove)
{
    LoginPasswordCapture capture;
    capture.begin();
    capture.consume(bytes("first second"));
    capture.consume(bytes("\x17"));
    // "first second" is 12 bytes; erasing "second" leaves "first " with its blank, which is 6.
    // From offset 6 on, the storage must then be zero.
    EXPECT_EQ(capture.capturedLength(), 6u);
    EXPECT_TRUE(allZero(capture.retainedBytes().subspan(6)));
    capture.consume(bytes("\x15"));
    EXPECT_EQ(capture.capturedLength(), 0u);
    EXPECT_TRUE(allZero(capture.retainedBytes()));
    capture.consume(bytes("ab\x7F"));
    EXPECT_TRUE(allZero(capture.retainedBytes().subspan(1)));
    EXPECT_TRUE(capture.isCapturing());
}

TEST(LoginPasswordCapture, TheLimitIsAcceptedOneMoreByteAbandons)
{
    LoginPasswordCapture capture;
    EXPECT_EQ(capture.maximumLength(), 4096u);
    capture.begin();
    EXPECT_EQ(capture.consume(bytes(std::string(4096, 'a'))).kind, Kind::pending);
    EXPECT_EQ(capture.capturedLength(), 4096u);
    // Editing keys still work at the limit.
    EXPECT_EQ(capture.consume(bytes("\x7F" "b")).kind, Kind::pending);
    // Delete took the length from 4096 to 4095 and "b" brought it back to 4096, so "c" would be
    // byte 4097 and ends the capture.
    EXPECT_EQ(capture.consume(bytes("c")).kind, Kind::cancelled);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(allZero(capture.retainedBytes()));

    capture.begin();
    // The return is not counted towards the limit, so a password of exactly 4096 bytes can still
    // be submitted.
    auto result = capture.consume(bytes(std::string(4096, 'z') + "\r"));
    ASSERT_EQ(result.kind, Kind::submitted);
    EXPECT_EQ(result.password.size(), 4096u);
}

TEST(LoginPasswordCapture, NotCapturingAndRestarting)
{
    LoginPasswordCapture capture;
    EXPECT_EQ(capture.consume(bytes("abc\r")).kind, Kind::pending);
    EXPECT_EQ(capture.consume(bytes("\x03")).kind, Kind::pending);
    capture.begin();
    capture.consume(bytes("old"));
    // A second begin() without a submission wipes "old" and keeps capturing, so the result below
    // is "new" and not "oldnew".
    capture.begin();
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(allZero(capture.retainedBytes()));
    auto result = capture.consume(bytes("new\r"));
    EXPECT_EQ(text(result.password), "new");
}
