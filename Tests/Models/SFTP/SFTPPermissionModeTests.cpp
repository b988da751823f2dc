// Test labels: sftp
// File kinds, remote entries and permission modes: the symbolic text, octal input and single-bit changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"

using namespace Kelvary;
using Mode = SFTPPermissionMode;

// The expected text has ten places: one for the kind, then read, write and execute for owner,
// group and others. A special bit is shown in the execute place of its class, in lower case when
// execute is set as well and in upper case when it is not. So 04755 gives "rws" for the owner and
// 04644 gives "rwS"; 01777 ends in "t" and 01770 in "T".
TEST(SFTPPermissionMode, SymbolicText)
{
    struct Case {
        SFTPFileKind kind;
        std::uint32_t mode;
        const char* text;
    };
    const std::vector<Case> cases = {
        {SFTPFileKind::directory, 0755, "drwxr-xr-x"},     {SFTPFileKind::regularFile, 0644, "-rw-r--r--"},
        {SFTPFileKind::regularFile, 04755, "-rwsr-xr-x"},  {SFTPFileKind::regularFile, 04644, "-rwSr--r--"},
        {SFTPFileKind::regularFile, 02755, "-rwxr-sr-x"},  {SFTPFileKind::regularFile, 02644, "-rw-r-Sr--"},
        {SFTPFileKind::directory, 01777, "drwxrwxrwt"},    {SFTPFileKind::directory, 01770, "drwxrwx--T"},
        {SFTPFileKind::symbolicLink, 0777, "lrwxrwxrwx"},  {SFTPFileKind::other, 0, "?---------"},
        {SFTPFileKind::regularFile, 07777, "-rwsrwsrwt"},  {SFTPFileKind::regularFile, 07000, "---S--S--T"},
        // A whole mode word: the type bits never show.
        {SFTPFileKind::regularFile, 0100600, "-rw-------"},
    };
    for (const Case& c : cases) {
        // std::oct acts on this failure message only. It prints the mode in the same base as the
        // table, so a failing row can be found by its digits.
        EXPECT_EQ(Mode(c.mode).symbolicString(c.kind), c.text) << std::oct << c.mode;
    }
    // Construction keeps the low twelve bits: 0170755 & 07777 is 0755. The file type therefore has
    // to be handed to symbolicString as a separate kind.
    EXPECT_EQ(Mode(0170755).rawValue(), 0755u);
}

// White space at both ends is dropped, and then three or four ASCII digits from 0 to 7 must
// remain. The length counts on its own: "07555" is refused although its value would fit in twelve
// bits. A sign, an inner space or a "0x" prefix is refused too, so a bare strtoul call could not
// replace the parser.
TEST(SFTPPermissionMode, OctalInput)
{
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"755", 0755},
        {"0755", 0755},
        {" 644\n", 0644},
        {"\t4755 \r\n", 04755},
        {"7777", 07777},
        {"000", 0},
        {"\u3000" "600", 0600}, // ideographic space is white space too
        {"75", std::nullopt},
        {"07555", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"758", std::nullopt},
        {"+755", std::nullopt},
        {"-755", std::nullopt},
        {"7 5", std::nullopt},
        {"\u0667\u0665\u0665", std::nullopt}, // Arabic-Indic digits
        {"\uff17\uff15\uff15", std::nullopt}, // full-width digits
        {"0x1ff", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto mode = Mode::fromOctalString(text);
        // A refused text has no value to compare, so the loop goes on here before the optional is
        // dereferenced.
        if (!expected) {
            EXPECT_FALSE(mode.has_value()) << text;
            continue;
        }
        // The assertion is fatal because the next check dereferences the optional.
        ASSERT_TRUE(mode.has_value()) << text;
        EXPECT_EQ(mode->rawValue(), *expected) << text;
    }
}

TEST(SFTPPermissionMode, RightsChangeOneBit)
{
    EXPECT_TRUE(Mode(0664).contains(Mode::AccessRight::write, Mode::AccessClass::group));
    EXPECT_FALSE(Mode(0644).contains(Mode::AccessRight::write, Mode::AccessClass::group));
    // The bit is the right's digit (read 4, write 2, execute 1) shifted by the class: 2 << 6 is
    // 0200, 4 << 3 is 0040 and 1 << 0 is 0001.
    EXPECT_EQ(Mode::bit(Mode::AccessRight::write, Mode::AccessClass::owner), 0200u);
    EXPECT_EQ(Mode::bit(Mode::AccessRight::read, Mode::AccessClass::group), 0040u);
    EXPECT_EQ(Mode::bit(Mode::AccessRight::execute, Mode::AccessClass::others), 0001u);

    Mode mode(0644);
    mode.set(Mode::AccessRight::execute, Mode::AccessClass::others, true);
    EXPECT_EQ(mode, Mode(0645));
    // Clearing must not toggle: an exclusive or with 0020 would turn 0645 into 0665.
    mode.set(Mode::AccessRight::write, Mode::AccessClass::group, false); // was not set
    EXPECT_EQ(mode, Mode(0645));
    mode.set(Mode::AccessRight::read, Mode::AccessClass::owner, false);
    EXPECT_EQ(mode.rawValue(), 0245u);

    // Nine clears remove 0777 and leave the special bits alone. The result also proves that
    // allAccessClasses holds owner, group and others, since a class left out would keep its digit
    // at 7.
    Mode special(07777);
    for (Mode::AccessClass accessClass : Mode::allAccessClasses) {
        for (Mode::AccessRight right : {Mode::AccessRight::read, Mode::AccessRight::write, Mode::AccessRight::execute}) {
            special.set(right, accessClass, false);
        }
    }
    EXPECT_EQ(special.rawValue(), 07000u);

    Mode sticky(0755);
    EXPECT_FALSE(sticky.contains(Mode::SpecialRight::sticky));
    sticky.set(Mode::SpecialRight::sticky, true);
    EXPECT_EQ(sticky.rawValue(), 01755u);
    // Two special rights share the top digit and must not disturb each other: 01755 becomes 05755,
    // and without sticky 04755.
    sticky.set(Mode::SpecialRight::setUserID, true);
    sticky.set(Mode::SpecialRight::sticky, false);
    EXPECT_EQ(sticky.rawValue(), 04755u);
    EXPECT_TRUE(sticky.contains(Mode::SpecialRight::setUserID));
}

// The raw value of a class is its shift distance, 6, 3 or 0, and that of a special right is its
// bit: 2048, 1024 and 512 are 04000, 02000 and 01000. A number between or beyond these gives no
// value instead of the nearest case.
TEST(SFTPPermissionMode, ClassesAndSpecialRightsFromRawValues)
{
    EXPECT_EQ(Mode::accessClass(6), Mode::AccessClass::owner);
    EXPECT_EQ(Mode::accessClass(3), Mode::AccessClass::group);
    EXPECT_EQ(Mode::accessClass(0), Mode::AccessClass::others);
    EXPECT_FALSE(Mode::accessClass(1).has_value());
    EXPECT_EQ(Mode::specialRight(2048), Mode::SpecialRight::setUserID);
    EXPECT_EQ(Mode::specialRight(1024), Mode::SpecialRight::setGroupID);
    EXPECT_EQ(Mode::specialRight(512), Mode::SpecialRight::sticky);
    EXPECT_FALSE(Mode::specialRight(4096).has_value());
    EXPECT_FALSE(Mode::specialRight(0).has_value());
}

// The raw name must lead back to the same kind, and it is matched with its case, so "Directory"
// finds nothing. The letter is the one that opens the symbolic text of a mode.
TEST(SFTPFileKind, RawValuesLettersAndLabels)
{
    const std::vector<std::tuple<SFTPFileKind, const char*, const char*, const char*>> kinds = {
        {SFTPFileKind::directory, "directory", "d", "資料夾"},
        {SFTPFileKind::regularFile, "regularFile", "-", "檔案"},
        {SFTPFileKind::symbolicLink, "symbolicLink", "l", "連結"},
        {SFTPFileKind::other, "other", "?", "其他"},
    };
    for (const auto& [kind, raw, kindLetter, kindLabel] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(sftpFileKindFromRawValue(raw), kind);
        EXPECT_EQ(letter(kind), kindLetter);
        EXPECT_EQ(label(kind), kindLabel);
    }
    EXPECT_FALSE(sftpFileKindFromRawValue("Directory").has_value());
    EXPECT_FALSE(sftpFileKindFromRawValue("").has_value());
}

// The kind is read from the bits under 0170000: 040000 is a directory, 0120000 a link and 0100000
// a regular file. Other types, a mode without type bits and absent permissions all end as "other"
// and do not count as a directory.
TEST(SFTPDirectoryEntry, KindAndDirectoryFromTheTypeBits)
{
    struct Case {
        std::optional<std::uint32_t> permissions;
        bool directory;
        SFTPFileKind kind;
    };
    const std::vector<Case> cases = {
        {040755, true, SFTPFileKind::directory},
        {0120777, false, SFTPFileKind::symbolicLink},
        {0100644, false, SFTPFileKind::regularFile},
        {0060660, false, SFTPFileKind::other}, // block device
        {0010644, false, SFTPFileKind::other}, // FIFO
        {0755, false, SFTPFileKind::other},    // no type bits at all
        {std::nullopt, false, SFTPFileKind::other},
    };
    for (const Case& c : cases) {
        SFTPDirectoryEntry entry{"x", "", SFTPFileAttributes{}};
        entry.attributes.permissions = c.permissions;
        EXPECT_EQ(entry.isDirectory(), c.directory) << std::oct << c.permissions.value_or(0);
        EXPECT_EQ(entry.kind(), c.kind) << std::oct << c.permissions.value_or(0);
        // The id is the first field alone; the permissions of the row have no part in it.
        EXPECT_EQ(entry.id(), "x");
    }

    SFTPDirectoryEntry a{"a", "long", SFTPFileAttributes{.size = 1u}};
    SFTPDirectoryEntry b = a;
    EXPECT_EQ(a, b);
    b.longName = "other";
    EXPECT_NE(a, b);
    // The copy is restored first, so that the size is the only difference in the checks that
    // follow.
    b = a;
    b.attributes.size.reset();
    EXPECT_NE(a, b);
    b.attributes.size = 0;
    EXPECT_NE(a, b); // zero is not absent
}
