// Test labels: ssh
// The way device preparation runs stty and reads its answer, with small scripts in stty's place on
// /dev/null; the real stty on a real pseudo-terminal is in the peer tests.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// Each test writes a shell script, passes it to prepareDevice in place of stty and checks both the
// returned result and the traces the script left. script() and recordedArguments() share one file
// in the temporary folder, so when that file is absent the program never ran. onNull() supplies a
// configuration that passes validation, which the tests then alter one setting at a time. The
// cases follow a preparation from validation through starting the program to reading its standard
// error and exit code.
class SerialDevicePreparation : public ::testing::Test {
protected:
    // A stand-in for stty: records its arguments, one a line, then runs `body`.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = folder.file(name);
        // printf repeats its format for each argument, which puts one on each line with the
        // program's own path first. The temporary stream closes at the end of the statement; a
        // script still open for writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << folder.file("arguments") << "'\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }

    // Gives an empty list when no script has run. An argument holding a line break would come back
    // as two entries.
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
        // The stray space and line break are deliberate: the device has to reach the program as
        // "/dev/null", so trimming is exercised wherever this is used.
        value.devicePath = " /dev/null\n";
        return value;
    }

    TestSupport::TemporaryDirectory folder;
    // Lets /dev/null pass as a serial device for the length of one test; /dev/zero, which gets no
    // such entry, is refused further down.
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
    // Data bits and parity keep their defaults, which come out as cs8 and -parenb. Two stop bits
    // give cstopb, and xonXoff turns on ixon and ixoff while -crtscts switches hardware flow
    // control off. The order counts too.
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{stty, "-F", "/dev/null", "115200", "cs8", "cstopb",
                                                             "-parenb", "ixon", "ixoff", "-crtscts"}));
}

TEST_F(SerialDevicePreparation, RefusalsCarryWhatTheProgramSaid)
{
    struct Case {
        std::string body;
        std::string description;
    };
    // The program's message is trimmed at its ends but keeps inner line breaks. When standard
    // error is empty, blank or not valid UTF-8 (the byte \377 never occurs in it), the exit code
    // stands in: 1, 4 and 3 here. A script killed by signal 9 is reported as 9, not as the shell's
    // 128 + 9 = 137.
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
        // script() overwrites the same file on each turn, so every case runs its own body.
        auto result = prepareDevice(onNull(), script("stty", c.body));
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().kind(), SerialConfigurationError::Kind::configurationFailed) << c.body;
        EXPECT_EQ(result.error().localizedDescription(), c.description) << c.body;
    }

    // Standard error is read to its end before the wait, however much there is; the first 64 KiB are kept.
    auto flood = prepareDevice(onNull(), script("stty", "head -c 200000 /dev/zero | tr '\\0' x >&2; exit 2"));
    // 200000 bytes are more than a Linux pipe holds by default (65536), so a script whose output
    // went unread would never reach its exit 2.
    ASSERT_FALSE(flood);
    EXPECT_EQ(flood.error().detail().size(), 65536u);
    EXPECT_EQ(flood.error().detail().find_first_not_of('x'), std::string::npos);
}

TEST_F(SerialDevicePreparation, TheProgramGetsTheBuiltEnvironmentAndNeverTakesTheDeviceAsItsTerminal)
{
    // A terminal device of our own, which the stand-in opens by name without O_NOCTTY, as GNU stty does.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a static buffer, hence the copy into a string. The device can be opened by
    // name only after unlockpt.
    const std::string device = ::ptsname(master);
    struct stat deviceStatus {};
    ASSERT_EQ(::stat(device.c_str(), &deviceStatus), 0);
    SerialDeviceFamilies::ScopedExtension terminal(device);
    ::setenv("CORVANE_PARENT_ONLY", "x", 1);

    const std::string report = folder.file("report");
    // Read before anything is redirected: a redirection would change the very streams looked at.
    const std::string stty = script("stty", "exec 3<\"$2\"; i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
                                            "s=$(cut -d' ' -f5,7 /proc/$$/stat); "
                                            "{ printf '%s\\n' \"$i\" \"$o\" \"$s\" $$; env; } > '" + report + "'");
    SerialConfiguration value;
    value.devicePath = device;
    // The result is checked only after the cleanup below: a failing ASSERT returns at once and
    // would leave the variable set and the master open for later tests.
    const auto result = prepareDevice(value, stty);
    ::unsetenv("CORVANE_PARENT_ONLY");
    ::close(master);
    ASSERT_TRUE(result) << result.error().localizedDescription();

    std::ifstream file(report);
    // Read in the order the script prints them: where streams 0 and 1 lead, the two stat fields,
    // the process id, and then the environment up to the end of the file.
    std::string input, output, groupAndTerminal, pid;
    std::getline(file, input);
    std::getline(file, output);
    std::getline(file, groupAndTerminal);
    std::getline(file, pid);
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(output, "/dev/null");
    // Fields 5 and 7 of a process's stat line are its process group and the device number of its
    // controlling terminal, 0 when it has none.
    std::istringstream fields(groupAndTerminal);
    std::string group, controllingTerminal;
    fields >> group >> controllingTerminal;
    // A process group of its own, and the device is not its controlling terminal: as a session leader it
    // would have taken it, and its exit would have hung the line up.
    EXPECT_EQ(group, pid);
    // Both sides are packed device numbers: a pseudo-terminal with major 136 and minor 3 gives 136
    // * 256 + 3 = 34819.
    EXPECT_NE(controllingTerminal, std::to_string(deviceStatus.st_rdev));
    const std::string environment{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(environment.find("CORVANE_PARENT_ONLY"), std::string::npos) << environment;
}

TEST_F(SerialDevicePreparation, AProgramThatCannotStartIsReported)
{
    const std::string notExecutable = folder.file("not-executable");
    // A new file gets no execute permission, so this valid script fails to start with EACCES,
    // while the missing one fails with ENOENT. The system's text for the error is expected, not an
    // exit code.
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
    // Both paths are registered as serial devices, so it is the file itself that gets them
    // refused: one does not exist and the other is a regular file. /dev/pts/0 and /dev/zero below
    // are refused without being registered.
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
    // The device is valid here and in the next case, so only the changed setting can cause the
    // refusal.
    SerialConfiguration badBaud = onNull();
    badBaud.baudRate = 250000;
    cases.push_back({badBaud, SerialConfigurationError::unsupportedBaudRate()});
    SerialConfiguration badBits = onNull();
    badBits.dataBits = 4;
    // Unusable data bits are reported with the same error as an unusable path.
    cases.push_back({badBits, SerialConfigurationError::invalidDevice()});

    for (const Case& c : cases) {
        auto result = prepareDevice(c.value, stty);
        ASSERT_FALSE(result) << c.value.devicePath;
        EXPECT_EQ(result.error(), c.expected) << c.value.devicePath;
    }
    // Opening a missing file for reading sets the fail bit, so good() is false exactly because no
    // script wrote its arguments.
    std::ifstream neverRun(folder.file("arguments"));
    EXPECT_FALSE(neverRun.good());
}
