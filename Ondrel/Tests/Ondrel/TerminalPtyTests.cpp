// Test labels: pty
// A real program in a pseudo-terminal writes to a terminal: its output arrives in whatever pieces the pty
// hands out, and the screen must come out as written.

#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/ProcessHarness.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

using OndrelTest::optionsWithSize;
using OndrelTest::ProcessHarness;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

TEST(TerminalPty, OutputWrittenByteByByteBuildsTheScreen) {
    TerminalFixture f(optionsWithSize(40, 5));
    ProcessHarness h;
    h.recorder->onData = [&](std::span<const std::uint8_t> data) { f.terminal->feed(data); };
    // One byte per write, so the pty hands out characters and sequences in pieces.
    const std::string script =
        "import sys, time\n"
        "data = '\\x1b]0;caf\\u00e9 \\u0100\\x07caf\\u00e9 \\u65e5\\u672c \\U0001F44B\\U0001F3FD "
        "\\U0001F1FA\\U0001F1F8 e\\u0301\\x1b(0lqk\\x1b(B!'.encode()\n"
        "for b in data:\n"
        "    sys.stdout.buffer.write(bytes([b])); sys.stdout.buffer.flush(); time.sleep(0.002)\n";
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", script}));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_GT(h.recorder->chunks, 1u);
    EXPECT_EQ(rowText(*f.terminal, 0), "café 日本 👋🏽 🇺🇸 e\xCC\x81┌─┐!");
    EXPECT_EQ(f.terminal->terminalTitle, "café Ā");
    EXPECT_EQ(f.delegate->titles, std::vector<std::string>{"café Ā"});
}

TEST(TerminalPty, RepliesGoBackToTheProgram) {
    OndrelTest::TerminalProcessHarness h(40, 5);
    // The reply to this private OSC stands in for any report the terminal sends.
    h.terminal().registerOscHandler(7777, [&](std::span<const std::uint8_t>) {
        h.terminal().sendResponse(std::string_view("pong"));
    });
    const std::string script =
        "import os, sys, tty\n"
        "tty.setraw(0)\n"
        "cols, rows = os.get_terminal_size(0)\n"
        "sys.stdout.write(f\"{os.environ['TERM']} {cols}x{rows} \\x1b]7777;ping\\x07\"); sys.stdout.flush()\n"
        "reply = b''\n"
        "while len(reply) < 4: reply += os.read(0, 4 - len(reply))\n"
        "sys.stdout.write('got:' + reply.decode()); sys.stdout.flush()\n";
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", script}));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(rowText(h.terminal(), 0), "xterm-256color 40x5 got:pong");
    EXPECT_EQ(h.delegate().sentText(), "pong");
}
