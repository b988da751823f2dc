#pragma once

// A global test environment that belongs to one test file. The tests of a folder share one executable and
// CTest runs each file's cases on their own; every file's environment is still registered in that
// executable, and two of them (an offscreen application and one on a private X server, say) cannot stand
// in one process. Registered through here, an environment sets up only when a case of its own file is
// selected to run:
//     const auto* fixedFonts = OndrelTest::addFileEnvironment(__FILE__, new FixedFontEnvironment);

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace OndrelTest {

class FileEnvironment : public ::testing::Environment {
public:
    FileEnvironment(const char* file, ::testing::Environment* inner) : file_(file), inner_(inner) {}

    void SetUp() override {
        active_ = ownCaseSelected();
        if (active_) inner_->SetUp();
    }

    void TearDown() override {
        if (active_) inner_->TearDown();
    }

private:
    bool ownCaseSelected() const {
        const auto* unit = ::testing::UnitTest::GetInstance();
        for (int s = 0; s < unit->total_test_suite_count(); ++s) {
            const auto* suite = unit->GetTestSuite(s);
            for (int t = 0; t < suite->total_test_count(); ++t) {
                const auto* info = suite->GetTestInfo(t);
                if (info->should_run() && std::strcmp(info->file(), file_) == 0) return true;
            }
        }
        return false;
    }

    const char* file_;
    std::unique_ptr<::testing::Environment> inner_;
    bool active_ = false;
};

// Takes ownership of `environment`; `file` is the registering file's __FILE__.
inline ::testing::Environment* addFileEnvironment(const char* file, ::testing::Environment* environment) {
    return ::testing::AddGlobalTestEnvironment(new FileEnvironment(file, environment));
}

}  // namespace OndrelTest
