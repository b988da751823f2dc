#pragma once

// The data, configuration and home folders of an application test process, set before anything fixes the
// application-support root or the preferences file, and removed at its end.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace AppTest {

class DataFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<TestSupport::TemporaryDirectory>();
        for (const char* name : {"data", "config", "home"}) std::filesystem::create_directories(folder_->file(name));
        ::setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", folder_->file("config").c_str(), 1);
        ::setenv("HOME", folder_->file("home").c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
    }
    void TearDown() override
    {
        Kelvary::AppPaths::releaseRoot();
        folder_.reset();
    }

private:
    std::unique_ptr<TestSupport::TemporaryDirectory> folder_;
};

} // namespace AppTest
