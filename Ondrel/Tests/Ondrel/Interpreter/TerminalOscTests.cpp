// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Parser/Base64.h"
#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using namespace OndrelTest;

namespace {

// Feeds OSC control strings to a whole Terminal and checks three results: the bytes it sends back,
// the calls it makes on its delegate, and its own state. OscFixture joins a 20 by 4 terminal to an
// OscDelegate, whose public fields set the host's answers and record what the terminal reports.
// Records pile up across feeds, so tests that reuse one clear it before the feed they measure;
// reply() does this for sent bytes. The Base64 test calls the codec directly, and the image test
// brings its own delegate.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Records the OSC-specific delegate calls on top of the shared recorder.
class OscDelegate : public RecordingTerminalDelegate {
public:
    // Starts true so that directory and document strings are accepted until a test switches it
    // off.
    bool trusted = true;
    // An empty optional means the host refuses the read, which is the starting state; a value is
    // what the terminal encodes into its answer.
    std::optional<std::vector<uint8_t>> clipboard;
    // A refused write adds nothing, while a write with no data adds an empty vector, so the two
    // can be told apart.
    std::vector<std::vector<uint8_t>> copies;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<ProgressReport> reports;
    int directoryUpdates = 0;
    std::vector<Color> backgrounds;

    bool isProcessTrusted(Terminal&) override { return trusted; }
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal&) override { return clipboard; }
    void clipboardCopy(Terminal&, const std::vector<uint8_t>& content) override { copies.push_back(content); }
    void notify(Terminal&, const std::string& t, const std::string& b) override { notifications.push_back({t, b}); }
    void progressReport(Terminal&, const ProgressReport& r) override { reports.push_back(r); }
    void hostCurrentDirectoryUpdated(Terminal&) override { ++directoryUpdates; }
    // A host that keeps its own colours: it records the change and does not write it back.
    void setBackgroundColor(Terminal&, const Color& color) override { backgrounds.push_back(color); }
};

// Holds the delegate through a shared_ptr for as long as the terminal exists. The member order
// matters: terminal is declared last and so is destroyed first.
struct OscFixture {
    OscFixture() {
        delegate = std::make_shared<OscDelegate>();
        terminal = std::make_unique<Terminal>(delegate, optionsWithSize(20, 4));
    }
    // Clears earlier output first, so the result holds only what this input made the terminal
    // send. An empty string means it gave no answer.
    std::string reply(std::string_view input) {
        delegate->sent.clear();
        terminal->feed(input);
        return delegate->sentText();
    }
    std::shared_ptr<OscDelegate> delegate;
    std::unique_ptr<Terminal> terminal;
};

} // namespace

TEST(Base64, Rfc4648VectorsRoundTripAndMalformedTextIsRefused) {
    // The plain texts run from 0 to 6 bytes, so each remainder modulo 3 occurs: one byte left over
    // gives two padding signs, two give one, and none gives no padding.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encodeBase64(bytes(plain)), encoded);
        EXPECT_EQ(decodeBase64Strict(bytes(encoded)), bytes(plain)) << encoded;
    }
    // Refused are missing or short padding, white space, characters outside the alphabet, data
    // after padding and padding in front. "Zh==" fails on its spare bits: h is 33, binary 100001,
    // and the last four bits must be zero, as they are in g, which is 32. In the same way 9 leaves
    // a set bit in "Zm9=" where 8 does not.
    for (std::string_view bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "!!!!", "Zh==", "Zm9=", "Zg==Zg==", "=Zm9"})
        EXPECT_FALSE(decodeBase64Strict(bytes(bad))) << bad;
}

TEST(TerminalOsc, PaletteQueriesAndChanges) {
    OscFixture f;
    // One string may hold several index and colour pairs. Index 1 is queried and index 2 is set,
    // so only index 1 is answered. Channels are written as four hex digits, which is why ff reads
    // back as ffff.
    EXPECT_EQ(f.reply("\x1b]4;1;?;2;#ff0000\x1b\\"), "\x1b]4;1;rgb:c2c2/3636/2121\x1b\\");
    EXPECT_EQ(f.terminal->ansiColors[2]->formatAsXcolor(), "rgb:ffff/0000/0000");
    // Pairs are applied from left to right until one has a bad index: 3 turns green, 300 is out of
    // range, and the pair for 5 behind it is not applied. The colour name "red" and the index "x"
    // change nothing either.
    f.terminal->feed(std::string_view("\x1b]4;3;#00ff00;300;#0000ff;5;#00ff00\x07\x1b]4;6;red\x07\x1b]4;x;#ff0000\x07"));
    EXPECT_EQ(f.terminal->ansiColors[3]->formatAsXcolor(), "rgb:0000/ffff/0000");
    EXPECT_EQ(*f.terminal->ansiColors[5], *f.terminal->defaultAnsiColors[5]);
    EXPECT_EQ(*f.terminal->ansiColors[6], *f.terminal->defaultAnsiColors[6]);

    f.delegate->colorChanges.clear();
    f.terminal->feed(std::string_view("\x1b]104;3;5\x07"));
    // Each index that is reset is reported on its own, in the order given.
    EXPECT_EQ(f.delegate->colorChanges, (std::vector<std::optional<int64_t>>{3, 5}));
    EXPECT_EQ(*f.terminal->ansiColors[3], *f.terminal->defaultAnsiColors[3]);
    // With no index the whole palette goes back to its defaults, including colour 2, still red
    // from the first string. The last report then carries no index.
    f.terminal->feed(std::string_view("\x1b]104\x07"));
    EXPECT_EQ(*f.terminal->ansiColors[2], *f.terminal->defaultAnsiColors[2]);
    EXPECT_EQ(f.delegate->colorChanges.back(), std::nullopt);

    // Eight-bit framing.
    f.terminal->cc.send8bit = true;
    // The reply's framing follows send8bit and not the form of the query, which arrived with a
    // seven-bit introducer. The expected literal is split after 9d because the 4 that follows
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(f.reply("\x1b]4;1;?\x07"), "\x9d" "4;1;rgb:c2c2/3636/2121\x9c");
}

TEST(TerminalOsc, DefaultColourQueriesAndChanges) {
    OscFixture f;
    std::string fg = f.terminal->foregroundColor().formatAsXcolor();
    std::string bg = f.terminal->backgroundColor().formatAsXcolor();
    // Each further item addresses the next code, so the second question mark asks for colour 11
    // and gets a reply string of its own.
    EXPECT_EQ(f.reply("\x1b]10;?;?\x07"), "\x1b]10;" + fg + "\x1b\\\x1b]11;" + bg + "\x1b\\");
    // An empty item does not advance the code: the question mark behind it still asks for colour
    // 10, not 11.
    EXPECT_EQ(f.reply("\x1b]10;;?\x07"), "\x1b]10;" + fg + "\x1b\\");
    // A new terminal answers code 12 with its foreground colour.
    EXPECT_EQ(f.reply("\x1b]12;?\x07"), "\x1b]12;" + fg + "\x1b\\");
    f.delegate->backgrounds.clear();
    f.terminal->feed(std::string_view("\x1b]11;#000000\x07"));
    // The setter's notification and the handler's own: the delegate sees black twice.
    EXPECT_EQ(f.delegate->backgrounds, (std::vector<Color>(2, *Color::parseColor(std::string_view("#000000")))));
    // The delegate only recorded the change, so this answer shows that the terminal itself holds
    // the new background.
    EXPECT_EQ(f.reply("\x1b]11;?\x07"), "\x1b]11;rgb:0000/0000/0000\x1b\\");
}

TEST(TerminalOsc, DirectoryIsKeptOnlyFromATrustedProcessAsAValidFileUrl) {
    OscFixture f;
    struct Case {
        const char* input;
        // The URL as it must be stored, byte for byte: %20 stays encoded. Refused are a bare path,
        // another scheme, a host with no path, a broken percent escape, an encoded NUL, a raw
        // space and a byte that is not UTF-8.
        std::optional<std::string> kept;
    } cases[] = {
        {"\x1b]7;file://host/home/a%20b\x07", "file://host/home/a%20b"},
        {"\x1b]7;file:///tmp\x07", "file:///tmp"},
        {"\x1b]7;/tmp\x07", std::nullopt},
        {"\x1b]7;http://host/tmp\x07", std::nullopt},
        {"\x1b]7;file://host\x07", std::nullopt},
        {"\x1b]7;file:///a%zz\x07", std::nullopt},
        {"\x1b]7;file:///a%00b\x07", std::nullopt},
        {"\x1b]7;file:///a b\x07", std::nullopt},
        {"\x1b]7;file:///\xff\x07", std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this reset a refused case would still show the URL kept by the case before it.
        f.terminal->hostCurrentDirectory.reset();
        f.terminal->feed(std::string_view(c.input));
        EXPECT_EQ(f.terminal->hostCurrentDirectory, c.kept) << c.input;
    }
    f.delegate->trusted = false;
    f.terminal->hostCurrentDirectory.reset();
    // Codes 7 and 6 store into separate fields, so both are sent to show that each one asks the
    // delegate.
    f.terminal->feed(std::string_view("\x1b]7;file:///tmp\x07\x1b]6;file:///tmp/x\x07"));
    EXPECT_FALSE(f.terminal->hostCurrentDirectory);
    EXPECT_FALSE(f.terminal->hostCurrentDocument);
    f.delegate->trusted = true;
    // The same document string is now kept, so it was the delegate's answer that blocked it and
    // not the URL.
    f.terminal->feed(std::string_view("\x1b]6;file:///tmp/x\x07"));
    EXPECT_EQ(f.terminal->hostCurrentDocument, "file:///tmp/x");

    // An empty weak_ptr leaves the terminal with no delegate to ask, and it then refuses the
    // directory as if the answer were no.
    Terminal detached(std::weak_ptr<TerminalDelegate>(), optionsWithSize(10, 2));
    detached.feed(std::string_view("\x1b]7;file:///tmp\x07"));
    EXPECT_FALSE(detached.hostCurrentDirectory);
}

TEST(TerminalOsc, HyperlinksAreInternedOnPrintedCells) {
    OscFixture f;
    Terminal& t = *f.terminal;
    // Puts a and b in columns 0 and 1 under a link with an id, c in column 2 after the link is
    // closed, and d in column 3 under the same URL without an id. The literal breaks before d
    // because d is a hex digit and would join the escape.
    t.feed(std::string_view("\x1b]8;id=1;http://a/\x1b\\ab\x1b]8;;\x1b\\c\x1b]8;;http://a/\x07" "d\x1b]8;;\x07"));
    Buffer& b = t.getBuffer();
    // Looks the cell up anew at each call, so it also sees the character printed later in column
    // 4. yBase turns screen row 0 into a buffer row.
    auto cell = [&](int64_t col) { return b.getChar(Position{col, b.yBase()}); };
    ASSERT_TRUE(cell(0).hasPayload());
    EXPECT_EQ(cell(0).payload.code, cell(1).payload.code);
    EXPECT_EQ(std::any_cast<std::string>(*cell(0).getPayload()), "id=1;http://a/");
    EXPECT_FALSE(cell(2).hasPayload());
    ASSERT_TRUE(cell(3).hasPayload());
    // The payload is the parameters and the URI together, so the same URL with and without an id
    // makes two links with different codes.
    EXPECT_NE(cell(3).payload.code, cell(0).payload.code);
    EXPECT_EQ(std::any_cast<std::string>(*cell(3).getPayload()), ";http://a/");
    EXPECT_TRUE(t.payloadCodes.count(cell(0).payload.code));

    // Parameters with an empty URI still open a link.
    t.feed(std::string_view("\x1b]8;id=1;\x07x"));
    EXPECT_EQ(std::any_cast<std::string>(*cell(4).getPayload()), "id=1;");
}

TEST(TerminalOsc, ProgressReports) {
    OscFixture f;
    using S = ProgressReportState;
    struct Case {
        const char* input;
        // A missing value counts as 0, and values are clamped to 0 through 100: 150 becomes 100
        // and -5 becomes 0. The remove and indeterminate states carry no value, even when one is
        // sent, and a surplus item is ignored.
        ProgressReport report;
    } cases[] = {
        {"\x1b]9;4;1\x07", {S::set, 0}},
        {"\x1b]9;4;1;150\x07", {S::set, 100}},
        {"\x1b]9;4;1;-5\x07", {S::set, 0}},
        {"\x1b]9;4;0;50\x07", {S::remove, std::nullopt}},
        {"\x1b]9;4;3\x07", {S::indeterminate, std::nullopt}},
        {"\x1b]9;4;2;40;x\x07", {S::error, 40}},
    };
    for (const auto& c : cases) {
        f.delegate->reports.clear();
        f.terminal->feed(std::string_view(c.input));
        // Stops the test when there is no report, since the next line reads element 0.
        ASSERT_EQ(f.delegate->reports.size(), 1u) << c.input;
        EXPECT_EQ(f.delegate->reports[0], c.report) << c.input;
    }
    f.delegate->reports.clear();
    // An unknown state, a value that is not a number and a missing state each drop the whole
    // report; here the value does not fall back to 0.
    f.terminal->feed(std::string_view("\x1b]9;4;5\x07\x1b]9;4;1;x\x07\x1b]9;4\x07"));
    EXPECT_TRUE(f.delegate->reports.empty());
}

TEST(TerminalOsc, ClipboardWritesDecodeStrictlyAndReadsNeedTheHost) {
    OscFixture f;
    // Only the first and last of the four writes reach the host. The first decodes to "hello", the
    // two malformed texts are dropped, and the empty one arrives as an empty copy.
    f.terminal->feed(std::string_view("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;!!!\x07\x1b]52;c;aGVs bG8=\x07\x1b]52;p;\x07"));
    EXPECT_EQ(f.delegate->copies, (std::vector<std::vector<uint8_t>>{bytes("hello"), {}}));

    // Without the host's consent there is no answer.
    EXPECT_EQ(f.reply("\x1b]52;c;?\x07"), "");
    f.delegate->clipboard = bytes("foobar");
    // A query that names no selection is answered as c, while p is repeated in the answer.
    EXPECT_EQ(f.reply("\x1b]52;;?\x07"), "\x1b]52;c;Zm9vYmFy\x1b\\");
    EXPECT_EQ(f.reply("\x1b]52;p;?\x07"), "\x1b]52;p;Zm9vYmFy\x1b\\");
    f.terminal->cc.send8bit = true;
    EXPECT_EQ(f.reply("\x1b]52;c;?\x07"), "\x9d" "52;c;Zm9vYmFy\x9c");

    // The stock delegate refuses reads.
    struct Plain : TerminalDelegate {
        std::string sent;
        void send(Terminal&, std::span<const uint8_t> d) override { sent.append(d.begin(), d.end()); }
    };
    auto plain = std::make_shared<Plain>();
    Terminal t(plain, optionsWithSize(10, 2));
    t.feed(std::string_view("\x1b]52;c;?\x07"));
    EXPECT_EQ(plain->sent, "");
}

TEST(TerminalOsc, Notifications) {
    OscFixture f;
    // Only the second string is complete. The first has no body, the third has another verb, and
    // the last has a body that is not valid UTF-8. The body is everything behind the title, so its
    // own semicolon is kept.
    f.terminal->feed(std::string_view("\x1b]777;notify;Title\x07\x1b]777;notify;T;a;b\x07\x1b]777;other;T;b\x07"
                                      "\x1b]777;notify;T;\xff\x07"));
    ASSERT_EQ(f.delegate->notifications.size(), 1u);
    EXPECT_EQ(f.delegate->notifications[0], std::make_pair(std::string("T"), std::string("a;b")));
}

namespace {

// Separates the two ways an OSC 1337 string can reach the host: a File with inline=1 arrives
// decoded in created, other key and value content arrives as raw text in contents.
struct ImageDelegate : RecordingTerminalDelegate {
    struct Call {
        std::vector<uint8_t> data;
        ImageSizeRequest width, height;
        bool preserve;
    };
    std::vector<Call> created;
    std::vector<std::string> contents;
    void createImage(Terminal&, const std::vector<uint8_t>& data, ImageSizeRequest w, ImageSizeRequest h,
                     bool p) override {
        created.push_back({data, w, h, p});
    }
    void inlineImageContent(Terminal&, std::span<const uint8_t> c) override { contents.emplace_back(c.begin(), c.end()); }
};

} // namespace

TEST(TerminalOsc, InlineImages) {
    auto d = std::make_shared<ImageDelegate>();
    Terminal t(d, optionsWithSize(10, 2));
    t.feed(std::string_view("\x1b]1337;File=inline=1;width=50%;height=4096px;preserveAspectRatio=0:Zm9v\x07"));
    ASSERT_EQ(d->created.size(), 1u);
    EXPECT_EQ(d->created[0].data, bytes("foo"));
    EXPECT_EQ(d->created[0].width, ImageSizeRequest::percent(50));
    EXPECT_EQ(d->created[0].height, ImageSizeRequest::pixels(4096));
    EXPECT_FALSE(d->created[0].preserve);

    // The accepted limits are 200 cells, 4096 pixels and 100 percent. A width beyond them, zero,
    // or one without a usable number becomes automatic instead of being clamped, and the image is
    // still created.
    const std::pair<const char*, ImageSizeRequest> widths[] = {
        {"0", ImageSizeRequest::auto_()}, {"201", ImageSizeRequest::auto_()}, {"200", ImageSizeRequest::cells(200)},
        {"4097px", ImageSizeRequest::auto_()}, {"px", ImageSizeRequest::auto_()}, {"auto", ImageSizeRequest::auto_()},
        {"101%", ImageSizeRequest::auto_()}, {"x", ImageSizeRequest::auto_()},
    };
    for (const auto& [w, expected] : widths) {
        d->created.clear();
        t.feed("\x1b]1337;File=inline=1;width=" + std::string(w) + ":Zm9v\x07");
        ASSERT_EQ(d->created.size(), 1u) << w;
        EXPECT_EQ(d->created[0].width, expected) << w;
        // The string does not mention the aspect ratio, so this checks the default.
        EXPECT_TRUE(d->created[0].preserve);
    }

    d->created.clear();
    // Bad Base64, a key without an equals sign and a File without a colon reach neither callback.
    t.feed(std::string_view("\x1b]1337;File=inline=1:Zm9v!\x07\x1b]1337;NoEquals\x07\x1b]1337;File=inline=1\x07"));
    EXPECT_TRUE(d->created.empty());
    EXPECT_TRUE(d->contents.empty());
    // Without inline=1 the File text is handed on whole, its Base64 data undecoded.
    t.feed(std::string_view("\x1b]1337;File=name=x:Zm9v\x07\x1b]1337;Foo=1\x07"));
    EXPECT_EQ(d->contents, (std::vector<std::string>{"File=name=x:Zm9v", "Foo=1"}));
}
