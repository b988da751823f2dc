#pragma once

// A QApplication on the offscreen platform whose fontconfig sees only the six faces of Debian's
// fonts-dejavu-core package, so font matching, fallback and metrics are the same on every machine. The
// font files are linked into a private folder because other DejaVu packages install into the same system
// folder. Register it before the tests run:
//     const auto* fixedFonts = OndrelTest::addFileEnvironment(__FILE__, new FixedFontEnvironment);

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>

namespace OndrelViewTest {

inline constexpr const char* dejavuCoreFolder = "/usr/share/fonts/truetype/dejavu";
inline constexpr const char* dejavuCoreFiles[] = {
    "DejaVuSans.ttf",          "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
    "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf",     "DejaVuSerif-Bold.ttf",
};

class FixedFontEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "ondrel-fonts-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ / "fonts");
        for (const char* file : dejavuCoreFiles) {
            const fs::path source = fs::path(dejavuCoreFolder) / file;
            ASSERT_TRUE(fs::exists(source)) << source << " is missing: install fonts-dejavu-core";
            fs::create_symlink(source, folder_ / "fonts" / file);
        }
        const fs::path config = folder_ / "fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                 "<fontconfig>\n"
                              << "  <dir>" << (folder_ / "fonts").string() << "</dir>\n"
                              << "  <cachedir>" << (folder_ / "cache").string() << "</cachedir>\n"
                              << "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family>"
                                 "</prefer></alias>\n"
                                 "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
                                 "</prefer></alias>\n"
                                 "  <alias><family>serif</family><prefer><family>DejaVu Serif</family>"
                                 "</prefer></alias>\n"
                                 "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        application_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
    int argc_ = 1;
    char name_[16] = "ondrel-view";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

}  // namespace OndrelViewTest
