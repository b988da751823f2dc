#pragma once

// What the host store tests share: a fresh application-support root per test, a password store that keeps
// passwords in memory and can be told to fail, and ways to make a file write fail even for the superuser.

#include "Support/Hosts/HostsTestRoot.h"

#include "Kelvary/Services/Hosts/HostStore.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace HostsTest {

class InMemoryPasswords : public Kelvary::HostPasswordStoring {
public:
    Kelvary::Result<void, std::string> savePassword(const Kelvary::SecretBytes& password,
                                                    const Kelvary::UUID& hostID) override
    {
        if (saveFailure) return Kelvary::fail(*saveFailure);
        saved[hostID] = std::string(reinterpret_cast<const char*>(password.data()), password.size());
        return {};
    }

    Kelvary::Result<bool, std::string> deletePassword(const Kelvary::UUID& hostID) override
    {
        deletions.push_back(hostID);
        if (deleteFailure) return Kelvary::fail(*deleteFailure);
        return saved.erase(hostID) > 0;
    }

    std::map<Kelvary::UUID, std::string> saved;
    std::vector<Kelvary::UUID> deletions;
    std::optional<std::string> saveFailure;
    std::optional<std::string> deleteFailure;
};

// While it lives, no file of this process may grow beyond `bytes`: writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

// A folder where a file should be: replacing it fails, whoever runs the test.
inline void blockFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::create_directory(path);
    writeFile(path + "/keep", "");
}

inline void unblockFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

inline std::string dataFile(const std::string& name)
{
    return std::string(CORVANE_TEST_DATA_DIR) + "/hosts/" + name;
}

// Collects the warning lines the code under test logs.
class LogCapture {
public:
    LogCapture() : previous_(qInstallMessageHandler(&LogCapture::handle)) { current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current() != nullptr) current()->lines_.push_back(message.toStdString());
    }

    QtMessageHandler previous_;
    std::vector<std::string> lines_;
};

class HostStoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetRoot(); }
    void TearDown() override { Kelvary::AppPaths::releaseRoot(); }

    // The root with `contents` as hosts.json, before a store is made.
    static void installInventory(const std::string& contents)
    {
        ASSERT_TRUE(Kelvary::AppPaths::prepare().ok());
        writeFile(rootFile("hosts.json"), contents);
    }

    std::unique_ptr<Kelvary::HostStore> makeStore() { return std::make_unique<Kelvary::HostStore>(passwords); }

    static Kelvary::HostProfile host(const std::string& name, const std::string& hostname = "example.com")
    {
        Kelvary::HostProfile profile;
        profile.name = name;
        profile.hostname = hostname;
        return profile;
    }

    InMemoryPasswords passwords;
};

} // namespace HostsTest
