// Test labels: ssh
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Services/Serial/SerialPortCatalog.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

// Builds a device folder and a tty class folder from ordinary files, then checks which names
// availablePorts turns into full paths; the other tests cover folders that cannot be listed and
// the ports of the real machine.
TEST(SerialPortCatalog, ListsAdaptersModemsAndTheOnBoardPortsWithAUart)
{
    TestSupport::TemporaryDirectory root;
    const std::string dev = root.file("dev");
    const std::string ttyClass = root.file("class-tty");
    ::mkdir(dev.c_str(), 0700);
    ::mkdir(ttyClass.c_str(), 0700);
    // "ttyS" and "ttyUSB" lack the number a port needs.
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyS", "ttyUSB",
                             "tty0", "tty", "ttyAMA0", "console", "cu.usbserial-1", "tty.usbserial-1", "null"}) {
        std::ofstream(dev + "/" + name) << "";
    }
    ::mkdir((dev + "/serial").c_str(), 0700);
    // type 0 is a line with no UART behind it; ttyS2 has no type at all.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"ttyS0", "4\n"}, {"ttyS1", "0\n"}, {"ttyS10", "16\n"}, {"ttyS", "4\n"}, {"ttyAMA0", "1\n"}}) {
        ::mkdir((ttyClass + "/" + name).c_str(), 0700);
        // ttyS0 (4) and ttyS10 (16) stay, ttyS1 (0) goes. ttyAMA0 and the bare ttyS are left out
        // by name, although their type is not 0.
        std::ofstream(ttyClass + "/" + name + "/type") << type;
    }
    ::mkdir((ttyClass + "/ttyS2").c_str(), 0700);

    // The list is sorted, whatever order the folder yields.
    EXPECT_EQ(SerialPortCatalog::availablePorts(dev, ttyClass),
              (std::vector<std::string>{dev + "/ttyACM0", dev + "/ttyS0", dev + "/ttyS10", dev + "/ttyUSB0",
                                        dev + "/ttyUSB1"}));
}

TEST(SerialPortCatalog, AFolderThatCannotBeListedGivesNoPorts)
{
    TestSupport::TemporaryDirectory root;
    // A missing folder and a plain file both give an empty list, not an error.
    EXPECT_TRUE(SerialPortCatalog::availablePorts(root.file("missing"), root.path()).empty());
    std::ofstream(root.file("file")) << "";
    EXPECT_TRUE(SerialPortCatalog::availablePorts(root.file("file"), root.path()).empty());
}

TEST(SerialPortCatalog, EveryPortOfThisMachineIsAnAcceptedDevice)
{
    // Passes without a check on a machine that has no ports.
    for (const std::string& port : SerialPortCatalog::availablePorts()) {
        SerialConfiguration value;
        value.devicePath = port;
        EXPECT_TRUE(value.validated(true)) << port;
    }
}
