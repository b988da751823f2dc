// Test labels: platform
// Reading a file of the user's: links followed, only regular files, never waiting, and bounded by what is
// read rather than by what fstat said. Files under /proc report a size of 0 and still hold text, which is
// what a file that grows after the size check looks like.

#include "Kelvary/Platform/Files/UserFile.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace Kelvary;

TEST(UserFile, WhatIsReadAndWhatIsRefused)
{
    TestSupport::TemporaryDirectory folder;
    std::ofstream(folder.file("file"), std::ios::binary) << "twelve bytes";
    std::filesystem::create_symlink(folder.file("file"), folder.file("link"));
    std::filesystem::create_symlink(folder.file("gone"), folder.file("dangling"));
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);

    auto read = UserFile::read(folder.file("link"), 12);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(stringOf(read.value()), "twelve bytes");
    EXPECT_EQ(UserFile::read(folder.file("file"), 11).error().kind, FileError::Kind::tooLarge);
    EXPECT_EQ(UserFile::read(folder.file("dangling"), 100).error().kind, FileError::Kind::notFound);
    EXPECT_EQ(UserFile::read(folder.file("none"), 100).error().kind, FileError::Kind::notFound);
    EXPECT_EQ(UserFile::read(folder.file("fifo"), 100).error().kind, FileError::Kind::notRegularFile);
    EXPECT_EQ(UserFile::read("/dev/zero", 100).error().kind, FileError::Kind::notRegularFile);
    EXPECT_EQ(UserFile::read(folder.path(), 100).error().kind, FileError::Kind::notRegularFile);

    EXPECT_TRUE(UserFile::exists(folder.file("link")));
    EXPECT_FALSE(UserFile::exists(folder.file("dangling")));
}

TEST(UserFile, TheLimitHoldsForWhatIsReadNotForWhatFstatSaid)
{
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/maps", &info), 0);
    ASSERT_EQ(info.st_size, 0);
    EXPECT_EQ(UserFile::read("/proc/self/maps", 64).error().kind, FileError::Kind::tooLarge);
    auto whole = UserFile::read("/proc/self/maps", 64 * 1024 * 1024);
    ASSERT_TRUE(whole.ok());
    EXPECT_GT(whole.value().size(), 64u);
}
