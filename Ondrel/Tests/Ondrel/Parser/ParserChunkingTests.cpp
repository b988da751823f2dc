// Test labels: ondrel
// Whatever the chunking of a stream, the parser must produce the same events: a chunk may end inside
// a UTF-8 character, a parameter, an intermediate run, a string introducer or a terminator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Support/ParserEventRecorder.h"

using OndrelTest::bytesOf;
using OndrelTest::traceOf;

namespace {

// Small caps, so the over-long paths are crossed by the corpus too.
constexpr int64_t oscCap = 24;
constexpr int64_t apcCap = 20;

std::vector<uint8_t> corpus() {
    // A hex escape swallows every hex digit after it, so literals such as "\x1b" "7" are split to
    // keep the 7 a character of its own. Each piece becomes a std::string from a C string, so a
    // zero byte in one would cut it short.
    const std::string pieces[] = {
        "plain text \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x9a\x80 e\xcc\x81\r\n",
        "\x1b[38;2;10;20;30m\x1b[4:3m\x1b[58:2::1:2:3m\x1b[m\x1b[;H\x1b[9999999A",
        "\x1b[?25h\x1b[?1049l\x1b[2 q\x1b[>4;1m\x1b[?1$p\x1b[1\x19;2m\x1b[1\x18m",
        "\x1b[" "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24m",
        "\x1b[" "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25m after",
        "\x1b[:1m\x1b[1?2h\x1b[ 1q\x1b[1\xc3m\x1b[1?\xc3\xa9h",
        "\x1b(0\x1b)B\x1b#8\x1b G\x1b F\x1b" "7\x1b" "8\x1b\r" "c\x1b\x7f" "D\x1b\x1b" "M\x1b\xa0",
        "\x1b]0;window title\x07\x1b]2;esc terminated\x1b\\\x1b]0;ti\x9ctle\x07",
        "\x1b]2;a\x1a" "b\x07\x1b]2;\x1a\x9c\x85x\x07\x1b]2;cancelled\x18\x1b]x;y\x07\x1b];y\x07\x1b]\x07",
        "\x1b]8;id=1;http://example.com/\x07link\x1b]8;;\x07\x1b]112\x07",
        "\x1b]0;this payload is longer than the cap\x07\x1b]0;ok\x07",
        "\x1b_Ga=T,f=24;AAAA\x1b\\\x1b_Qxyz\x1b\\\x1b_G\x07\x1b_\x07\x1b_Gabc\x18",
        "\x1b_Gthis one is over the cap\x1b\\",
        "\x1bXsos\xc3\xa9 string\x1b\\\x1b^pm\x9c\x1b^a\r\x07" "b\x9c",
        "\x1bP$qm\x1b\\\x1bP0;1q#0;2;0;0;0~~-~~\x1b\\\x1bPq\"1;1\x9c\x1bP+qabc\x1b\\",
        "\x1bPq\xa0" "a\n\x7f\xff\x1b\\\x1bP1:2qabc\x1b\\\x1bP1?qabc\x9c",
        "\x1bPqab\x18\x1bP+qzz\x1b\\\x1bPqab\x85\x1bP$qr\x1b\\\x1bPqab\x98xx\x9c\x1bPqcd\x9b" "1m",
        "\x1b[\x9d" "0;c1 osc\x07\x1b[\x90$qq\x1b\\\x1b[\x9f" "Gc1\x07\x1b\x9b" "2J",
        "C1 in text \x85\x9b\x90\x9d\x7f and DEL",
        "\x1b[            q\x1b[                                  q\x1b                                 F",
    };
    std::vector<uint8_t> stream;
    // The pieces are joined with nothing between them, so whatever state one leaves the parser in
    // carries over into the next. Reordering them therefore changes what is tested.
    for (const std::string& piece : pieces) {
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    return stream;
}

std::string describeCuts(const std::vector<size_t>& cuts) {
    std::string text;
    for (size_t cut : cuts) text += std::to_string(cut) + " ";
    return text;
}

// Both ends of the distribution are inclusive and repeats are kept, so a list may hold 0, the full
// length or the same position twice. Sorting puts the cuts in stream order.
std::vector<size_t> randomCuts(std::mt19937& random, size_t length, size_t count) {
    std::uniform_int_distribution<size_t> position(0, length);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < count; ++i) cuts.push_back(position(random));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// A stream of bytes drawn mostly from the ones that steer the state machine.
std::vector<uint8_t> randomStream(std::mt19937& random, size_t length) {
    // The table is built on the first call and reused afterwards. A byte's chance of being drawn
    // grows with the number of times it is listed, so ESC, listed three times, comes up three
    // times as often as a byte listed once.
    static const std::vector<uint8_t> alphabet = [] {
        std::vector<uint8_t> bytes = bytesOf("[]P_X^\\;:?>$ !\"#(0123456789qmGhHABc~abcxyz");
        for (uint8_t byte : {0x1B, 0x1B, 0x1B, 0x07, 0x18, 0x1A, 0x19, 0x0A, 0x0D, 0x7F, 0x80, 0x85, 0x90, 0x98,
                             0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xC3, 0xA9, 0xE4, 0xFF}) {
            bytes.push_back(byte);
        }
        return bytes;
    }();
    // The upper bound is inclusive, hence the minus one.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::vector<uint8_t> stream(length);
    for (uint8_t& byte : stream) byte = alphabet[pick(random)];
    return stream;
}

}  // namespace

TEST(ParserChunking, EverySplitPointGivesTheSameEvents) {
    const std::vector<uint8_t> stream = corpus();
    // An empty cut list gives the uncut run that each split is compared with.
    const auto whole = traceOf(stream, {}, oscCap, apcCap);
    // Two empty traces would compare equal, so this makes sure the corpus really produces events
    // before equality is taken to mean anything.
    ASSERT_GT(whole.size(), 100u);
    // The range includes 0 and the full size, so cuts before the first byte and after the last are
    // tried too. The stream is parsed again for each position, so the cost grows with the square
    // of the corpus length.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ASSERT_EQ(traceOf(stream, {cut}, oscCap, apcCap), whole) << "split at " << cut;
    }
}

TEST(ParserChunking, ByteByByteGivesTheSameEvents) {
    const std::vector<uint8_t> stream = corpus();
    std::vector<size_t> everyByte;
    // Cuts lie strictly inside the stream: four bytes would get cuts 1, 2 and 3, which makes four
    // chunks of one byte.
    for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(traceOf(stream, everyByte, oscCap, apcCap), traceOf(stream, {}, oscCap, apcCap));
}

TEST(ParserChunking, RandomChunkingsGiveTheSameEvents) {
    const std::vector<uint8_t> stream = corpus();
    const auto whole = traceOf(stream, {}, oscCap, apcCap);
    // The fixed seed repeats the same cuts on each run with a given standard library. Another
    // library may map the generator's output to different positions.
    std::mt19937 random(20261215);
    for (int round = 0; round < 300; ++round) {
        // The number of cuts cycles from 1 to 40, so coarse and fine chunkings are both covered.
        // Over 300 rounds that is seven full cycles and then counts 1 to 20 once more.
        auto cuts = randomCuts(random, stream.size(), 1 + round % 40);
        ASSERT_EQ(traceOf(stream, cuts, oscCap, apcCap), whole) << "cuts " << describeCuts(cuts);
    }
}

TEST(ParserChunking, RandomStreamsDoNotDependOnTheirChunking) {
    std::mt19937 random(4);
    for (int round = 0; round < 200; ++round) {
        // The stream and its cuts draw from the same generator, so changing the number of draws in
        // one round changes the streams of all later rounds.
        const std::vector<uint8_t> stream = randomStream(random, 400);
        // The caps are lower than those used for the corpus, so that short random strings can
        // exceed them as well.
        const auto whole = traceOf(stream, {}, 12, 10);
        for (int chunking = 0; chunking < 12; ++chunking) {
            // The twelve chunkings use 1, 6, 11 and so on up to 56 cuts.
            auto cuts = randomCuts(random, stream.size(), 1 + chunking * 5);
            // The stream exists only in this round, so the message prints its bytes along with the
            // cuts, which is enough to replay the case.
            ASSERT_EQ(traceOf(stream, cuts, 12, 10), whole)
                << "stream " << OndrelTest::escapeBytes(stream) << " cuts " << describeCuts(cuts);
        }
    }
}
