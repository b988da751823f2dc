// The way device preparation runs stty and reads its answer, with small scripts in stty's place on
// /dev/null; the real stty on a real pseudo-terminal is in the peer tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// Each test has its own folder, in which a script leaves the arguments it was started with and
// recordedArguments finds them. A test that writes no script, or whose script never ran, has no
// such file.
class SerialDevicePreparation : public ::testing::Test {
protected:
    // A stand-in for stty: records its arguments, one a line, then runs `body`.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = folder.file(name);
        // The stream is a temporary that closes at the end of this statement; Linux refuses to
        // execute a file that is still open for writing. The recording comes before the body, so a
        // body that exits or kills itself still leaves its arguments behind, with the program's
        // own path as the first line.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << folder.file("arguments") << "'\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }

    // A missing file gives an empty list, the same as a script that recorded nothing.
    std::vector<std::string> recordedArguments() const
    {
        std::ifstream file(folder.file("arguments"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    static SerialConfiguration onNull()
    {
        SerialConfiguration value;
        // The space and the newline are there to be trimmed: the program must receive plain
        // /dev/null.
        value.devicePath = " /dev/null\n";
        return value;
    }

    TestSupport::TemporaryDirectory folder;
    // Has /dev/null accepted as a serial device while the fixture lives; /dev/zero gets no such
    // extension and is refused as an invalid device.
    SerialDeviceFamilies::ScopedExtension nullDevice{"/dev/null"};
};

} // namespace

TEST_F(SerialDevicePreparation, SuccessRunsTheProgramWithTheTrimmedDeviceAndTheSettings)
{
    const std::string stty = script("stty", "exit 0");
    SerialConfiguration value = onNull();
    value.baudRate = 115200;
    value.stopBits = 2;
    value.flowControl = SerialFlowControl::xonXoff;
    ASSERT_TRUE(prepareDevice(value, stty));
    // Two stop bits become cstopb, and xonXoff becomes ixon and ixoff with -crtscts to switch the
    // hardware handshake off. cs8 and -parenb come from the configuration's defaults, as the test
    // sets neither.
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{stty, "-F", "/dev/null", "115200", "cs8", "cstopb",
                                                             "-parenb", "ixon", "ixoff", "-crtscts"}));
}

TEST_F(SerialDevicePreparation, RefusalsCarryWhatTheProgramSaid)
{
    struct Case {
        std::string body;
        std::string description;
    };
    // The program's own words are used when standard error holds valid UTF-8 text after trimming,
    // with inner line breaks kept. Blank output, or the byte 0xFF, which UTF-8 never contains,
    // falls back to the exit code; a script killed by signal 9 is reported with the number 9.
    const std::vector<Case> cases = {
        {"echo '  stty: /dev/null: unable to perform all requested operations  ' >&2; exit 1",
         "無法設定 Serial Port：stty: /dev/null: unable to perform all requested operations"},
        {"printf 'stty: 無法設定\\n第二行\\n' >&2; exit 1", "無法設定 Serial Port：stty: 無法設定\n第二行"},
        {"exit 1", "無法設定 Serial Port：stty 結束碼 1"},
        {"printf ' \\n\\t ' >&2; exit 4", "無法設定 Serial Port：stty 結束碼 4"},
        {"printf 'bad \\377 bytes' >&2; exit 3", "無法設定 Serial Port：stty 結束碼 3"},
        {"kill -9 $$", "無法設定 Serial Port：stty 結束碼 9"},
    };
    for (const Case& c : cases) {
        auto result = prepareDevice(onNull(), script("stty", c.body));
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().kind(), SerialConfigurationError::Kind::configurationFailed) << c.body;
        EXPECT_EQ(result.error().localizedDescription(), c.description) << c.body;
    }

    // Standard error is read to its end before the wait, however much there is; the first 64 KiB are kept.
    auto flood = prepareDevice(onNull(), script("stty", "head -c 200000 /dev/zero | tr '\\0' x >&2; exit 2"));
    ASSERT_FALSE(flood);
    // The script writes 200000 bytes, more than a Linux pipe holds by default, so it could not
    // exit if nobody read. The kept part is 64 * 1024 = 65536 bytes.
    EXPECT_EQ(flood.error().detail().size(), 65536u);
    EXPECT_EQ(flood.error().detail().find_first_not_of('x'), std::string::npos);
}

TEST_F(SerialDevicePreparation, AProgramThatCannotStartIsReported)
{
    // Written without a chmod, so it has no execute bit and starting it fails with a permission
    // error, although its content is a valid script.
    const std::string notExecutable = folder.file("not-executable");
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.file("missing"), "無法設定 Serial Port：No such file or directory"},
        {notExecutable, "無法設定 Serial Port：Permission denied"},
    };
    for (const auto& [program, description] : cases) {
        auto result = prepareDevice(onNull(), program);
        ASSERT_FALSE(result) << program;
        EXPECT_EQ(result.error().localizedDescription(), description);
    }
}

TEST_F(SerialDevicePreparation, AnInvalidConfigurationNeverRunsTheProgram)
{
    const std::string stty = script("stty", "exit 0");
    const std::string regular = folder.file("regular");
    std::ofstream(regular) << "x";
    // Both paths are accepted as names, so the refusals below must come from what is found there:
    // nothing at one, an ordinary file at the other.
    SerialDeviceFamilies::ScopedExtension missingDevice(folder.file("missing"));
    SerialDeviceFamilies::ScopedExtension regularFile(regular);

    struct Case {
        SerialConfiguration value;
        SerialConfigurationError expected;
    };
    std::vector<Case> cases;
    for (const std::string& path : {folder.file("missing"), regular, std::string("/dev/pts/0"), std::string("/dev/zero")}) {
        SerialConfiguration value;
        value.devicePath = path;
        cases.push_back({value, SerialConfigurationError::invalidDevice()});
    }
    SerialConfiguration badBaud = onNull();
    badBaud.baudRate = 250000;
    cases.push_back({badBaud, SerialConfigurationError::unsupportedBaudRate()});
    SerialConfiguration badBits = onNull();
    // An unusable number of data bits gives the same error as an unusable device, unlike the baud
    // rate, which has its own.
    badBits.dataBits = 4;
    cases.push_back({badBits, SerialConfigurationError::invalidDevice()});

    for (const Case& c : cases) {
        auto result = prepareDevice(c.value, stty);
        ASSERT_FALSE(result) << c.value.devicePath;
        EXPECT_EQ(result.error(), c.expected) << c.value.devicePath;
    }
    // The script creates this file before anything else, so its absence shows that the program was
    // not started for any of the cases.
    std::ifstream neverRun(folder.file("arguments"));
    EXPECT_FALSE(neverRun.good());
}
