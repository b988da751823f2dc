#pragma once

// A QApplication on the offscreen platform for the application's view tests, with the Fusion style and a
// fontconfig that sees only Debian's DejaVu core faces and Droid Sans Fallback (for the Chinese texts), so
// layout and screenshots are the same on every machine. Register it before the tests run:
//     const auto* views = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);
// A test of where windows go names its screen: `OffscreenViewEnvironment({1600, 1000})` is one screen of that
// size (the platform's own is 800 by 600), with an optional device pixel ratio.
// Header only, like the engine's environments.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace TestSupport {

class OffscreenViewEnvironment : public ::testing::Environment {
public:
    struct Screen {
        int width = 0;
        int height = 0;
        double devicePixelRatio = 1;
    };

    OffscreenViewEnvironment() = default;
    explicit OffscreenViewEnvironment(Screen screen) : screen_(screen) {}

    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "corvane-fonts-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ / "fonts");
        const std::pair<const char*, const char*> faces[] = {
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"},
            {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"},
            {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback"},
        };
        for (const auto& [face, package] : faces) {
            ASSERT_TRUE(fs::exists(face)) << face << " is missing: install " << package;
            fs::create_symlink(face, folder_ / "fonts" / fs::path(face).filename());
        }
        const fs::path config = folder_ / "fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                 "<fontconfig>\n"
                              << "  <dir>" << (folder_ / "fonts").string() << "</dir>\n"
                              << "  <cachedir>" << (folder_ / "cache").string() << "</cachedir>\n"
                              << "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family>"
                                 "<family>Droid Sans Fallback</family></prefer></alias>\n"
                                 "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
                                 "<family>Droid Sans Fallback</family></prefer></alias>\n"
                                 "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        setenv("QT_QPA_PLATFORM", platform().c_str(), 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    }

    void TearDown() override
    {
        // What the last test left queued (a coroutine resumed once a store it waited on has gone) runs before
        // the application ends, as the app's own event loop would run it; dropped, its frames would leak. Only
        // Qt's own queue: a turn of the whole loop would also let GLib see that a test's session bus has gone,
        // and its bus connection then ends the process.
        QCoreApplication::sendPostedEvents();
        application_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    // The offscreen platform, with a configuration file naming the screen when the test gives one.
    std::string platform() const
    {
        if (screen_.width <= 0 || screen_.height <= 0) return "offscreen";
        const std::filesystem::path file = folder_ / "screens.json";
        std::ofstream(file) << "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": "
                            << screen_.width << ", \"height\": " << screen_.height
                            << ", \"dpr\": " << screen_.devicePixelRatio << "}]}\n";
        return "offscreen:configfile=" + file.string();
    }

    Screen screen_;
    std::filesystem::path folder_;
    int argc_ = 1;
    char name_[16] = "corvane-views";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

} // namespace TestSupport
