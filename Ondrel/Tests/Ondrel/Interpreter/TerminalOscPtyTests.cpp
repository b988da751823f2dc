// Test labels: pty
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Ondrel/Terminal.h"
#include "Support/TerminalProcessHarness.h"

using namespace Ondrel;
using namespace OndrelTest;

// GNU ls wraps each name in an OSC 8 link to its file URL: the name's cells, and only they, carry it.
TEST(TerminalOscPty, LsHyperlinksLandOnTheNameCells) {
    char pattern[] = "/tmp/ondrel-osc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path dir(pattern);
    std::ofstream(dir / "alpha").put('x');

    TerminalProcessHarness h(40, 5);
    ASSERT_TRUE(h.start("/bin/ls", {"--hyperlink=always", "-1", dir.string()}));
    ASSERT_TRUE(h.waitForRow(0, "alpha"));
    h.waitForExit();

    Buffer& b = h.terminal().getBuffer();
    auto cell = [&](int64_t col) { return b.getChar(Position{col, b.yBase()}); };
    ASSERT_TRUE(cell(0).hasPayload());
    auto text = std::any_cast<std::string>(*cell(0).getPayload());
    EXPECT_TRUE(text.starts_with(";file://")) << text;
    EXPECT_TRUE(text.ends_with(dir.string() + "/alpha")) << text;
    for (int64_t col = 1; col < 5; ++col) EXPECT_EQ(cell(col).payload.code, cell(0).payload.code) << col;
    EXPECT_FALSE(cell(5).hasPayload());
    std::filesystem::remove_all(dir);
}
