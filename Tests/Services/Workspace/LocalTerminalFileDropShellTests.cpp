// Test labels: ssh
// A real shell is the judge of the dropped-file text: typed at its prompt after printf '%s\0', the text
// must give back exactly the paths that were dropped.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"

namespace {

QList<QUrl> urls(const std::vector<std::string>& paths)
{
    QList<QUrl> list;
    // fromLocalFile takes a plain path, so characters such as # ? and % stay part of the file name
    // and are not read as URL syntax.
    for (const std::string& path : paths) list.append(QUrl::fromLocalFile(QString::fromStdString(path)));
    return list;
}

class LocalTerminalFileDropShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The -i makes bash interactive, which turns on history expansion, so a ! in the text is
        // put to the test too. Skipping the startup files keeps them from replacing the PS1 that
        // the next wait looks for.
        ASSERT_TRUE(shell.start("/bin/bash", {"--norc", "--noprofile", "-i"},
                                std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PS1=$ ",
                                                         "HOME=" + folder.path(), "PATH=/usr/bin:/bin"}));
        ASSERT_TRUE(shell.waitForOutput("$ "));
    }

    void TearDown() override
    {
        shell.send("exit\n");
        shell.waitForExit();
    }

    // What the shell's printf '%s\0' makes of the text, split at the NULs.
    std::vector<std::string> wordsAfterTyping(const std::string& text)
    {
        // A new number for each call keeps the wait below from finding the result of an earlier
        // drop.
        const std::string result = folder.file("words-" + std::to_string(++runs));
        // The output goes to a .part file and is renamed only once printf has succeeded, so the
        // result name never shows a half-written file. The folder's path stands in single quotes
        // here and must not contain one itself.
        shell.send("printf '%s\\0' " + text + " > '" + result + ".part' && mv '" + result + ".part' '" + result +
                   "'\n");
        std::ifstream probe;
        // Each try opens the file afresh; the stream that finally succeeds is the one read below.
        const bool done = shell.loop->runUntil([&] {
            probe = std::ifstream(result);
            return probe.good();
        });
        EXPECT_TRUE(done) << "the shell never wrote " << result;
        std::stringstream bytes;
        bytes << probe.rdbuf();
        std::vector<std::string> words;
        std::string word;
        for (char c : bytes.str()) {
            // A path can't contain NUL, so blanks and quotes inside a word survive the split.
            // printf repeats its format for each argument: two paths a and b arrive as a\0b\0.
            if (c == '\0') {
                words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        EXPECT_TRUE(word.empty()) << "text after the last NUL: " << word;
        return words;
    }

    TestSupport::TemporaryDirectory folder;
    // Declared after folder, so it is destroyed first and the directory outlives the harness.
    OndrelTest::ProcessHarness shell{OndrelTest::TestLoop::Clock::Real};
    int runs = 0;
};

// Pads the last path with "x" until the quoted text is exactly `bytes` long.
std::vector<std::string> paddedTo(std::vector<std::string> paths, std::size_t bytes)
{
    // The unpadded text must not exceed `bytes`, or the unsigned subtraction below wraps around. A
    // refused drop counts as 0 bytes.
    const std::size_t current = Kelvary::LocalTerminalFileDrop::text(urls(paths)).value_or("").size();
    paths.back() += std::string(bytes - current, 'x');
    return paths;
}

} // namespace

TEST_F(LocalTerminalFileDropShell, TheShellReadsBackEveryPath)
{
    const std::vector<std::vector<std::string>> drops = {
        {"/Users/me/Report 1.txt"},
        {"/tmp/it's", "/tmp/''", "/tmp/'lead", "/tmp/trail'"},
        {"/tmp/日本語/café ☕.txt", "/tmp/Ελληνικά", "/tmp/emoji 👋🏽"},
        {"/tmp/$HOME `id` $(id) \"q\" \\ * ? ! !! # % ~ & ; | < > ( ) { } [ ] = ^"},
        {"/tmp/  two  blanks  ", "/"},
    };
    for (const auto& paths : drops) {
        const auto typed = Kelvary::LocalTerminalFileDrop::text(urls(paths));
        ASSERT_TRUE(typed) << paths.front();
        EXPECT_EQ(wordsAfterTyping(*typed), paths);
    }
}

TEST_F(LocalTerminalFileDropShell, TwoHundredFiftySixFiles)
{
    std::vector<std::string> paths;
    // The index makes every path different, so a lost or swapped one shows up in the comparison.
    for (int i = 0; i < 256; ++i) paths.push_back("/tmp/drop test/it's 日本 #" + std::to_string(i) + "!");
    const auto typed = Kelvary::LocalTerminalFileDrop::text(urls(paths));
    ASSERT_TRUE(typed);
    EXPECT_EQ(wordsAfterTyping(*typed), paths);

    // 256 paths were accepted; the 257th makes the whole drop refused, not shortened.
    paths.push_back("/tmp/one more");
    EXPECT_FALSE(Kelvary::LocalTerminalFileDrop::text(urls(paths)));
}

TEST_F(LocalTerminalFileDropShell, SixteenKilobytesExactly)
{
    const std::vector<std::string> paths = paddedTo({"/tmp/it's here", "/tmp/é ü", "/tmp/last "}, 16384);
    const auto typed = Kelvary::LocalTerminalFileDrop::text(urls(paths));
    ASSERT_TRUE(typed);
    // Confirms that each added x cost exactly one byte, so the limit itself is what gets typed.
    ASSERT_EQ(typed->size(), 16384u);
    EXPECT_EQ(wordsAfterTyping(*typed), paths);

    std::vector<std::string> longer = paths;
    // One more byte, 16385 in all, must be refused.
    longer.back() += "x";
    EXPECT_FALSE(Kelvary::LocalTerminalFileDrop::text(urls(longer)));
}
