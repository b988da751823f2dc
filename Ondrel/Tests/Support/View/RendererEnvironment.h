#pragma once

// A QApplication for renderer tests, with a fontconfig that sees only DejaVu plus Debian's Noto Arabic, Noto
// Color Emoji and Droid fallback (for CJK), so fallback, wide glyphs, colour emoji and right-to-left rows
// meet the same real faces on every machine. On request it runs on a private X server (Xvfb), either with
// the offscreen platform (which then makes OpenGL contexts through GLX) or with xcb for real windows.
// Header only: the tree's Support sources are linked into tests without Qt. Register it per file:
//     const auto* environment = OndrelTest::addFileEnvironment(__FILE__, new RendererEnvironment);

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "Support/XvfbServer.h"

namespace OndrelViewTest {

class RendererEnvironment : public ::testing::Environment {
public:
    enum class Platform {
        offscreen,            // no X server
        offscreenWithDisplay, // offscreen widgets, OpenGL through GLX on Xvfb
        xcb,                  // real X11 windows on Xvfb
    };

    explicit RendererEnvironment(Platform platform = Platform::offscreen, std::string screen = "1600x1200x24")
        : platform_(platform), screen_(std::move(screen)) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "ondrel-renderfonts-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ / "fonts");
        const std::pair<const char*, const char*> files[] = {
            {"/usr/share/fonts/truetype/dejavu", "DejaVuSansMono.ttf"},
            {"/usr/share/fonts/truetype/dejavu", "DejaVuSansMono-Bold.ttf"},
            {"/usr/share/fonts/truetype/dejavu", "DejaVuSans.ttf"},
            {"/usr/share/fonts/truetype/noto", "NotoSansArabic-Regular.ttf"},
            {"/usr/share/fonts/truetype/noto", "NotoColorEmoji.ttf"},
            {"/usr/share/fonts/truetype/droid", "DroidSansFallbackFull.ttf"},
        };
        for (const auto& [dir, file] : files) {
            const fs::path source = fs::path(dir) / file;
            ASSERT_TRUE(fs::exists(source))
                << source << " is missing: install fonts-dejavu-core, fonts-noto-core, fonts-noto-color-emoji and "
                             "fonts-droid-fallback (scripts/setup)";
            fs::create_symlink(source, folder_ / "fonts" / file);
        }
        const fs::path config = folder_ / "fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                 "<fontconfig>\n"
                              << "  <dir>" << (folder_ / "fonts").string() << "</dir>\n"
                              << "  <cachedir>" << (folder_ / "cache").string() << "</cachedir>\n"
                              << "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family>"
                                 "</prefer></alias>\n"
                                 // As desktop configurations do: emoji come from the colour face, before
                                 // DejaVu Sans, whose black-and-white smileys would otherwise win.
                                 "  <match target=\"pattern\"><test name=\"family\"><string>DejaVu Sans Mono</string>"
                                 "</test><edit name=\"family\" mode=\"append\" binding=\"strong\">"
                                 "<string>Noto Color Emoji</string></edit></match>\n"
                                 "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        if (platform_ == Platform::offscreen) {
            unsetenv("DISPLAY");
        } else {
            server_ = std::make_unique<OndrelTest::XvfbServer>(screen_);
            ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start: install xvfb (scripts/setup)";
            display = server_->display();
            setenv("DISPLAY", display.c_str(), 1);
        }
        setenv("QT_QPA_PLATFORM", platform_ == Platform::xcb ? "xcb" : "offscreen", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        keepOpenGLDriversLoaded();
        application_.reset();
        awaitWorkerThreadsEnded();
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static inline std::string display;

    // Mesa keeps a few allocations for the life of the process. Its libraries stay mapped until the leak
    // check at exit, so that check can name them (and the suppressions for them apply) instead of reporting
    // frames of unloaded code.
    static void keepOpenGLDriversLoaded() {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                const char* name = info->dlpi_name;
                if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libGLX_mesa") ||
                             std::strstr(name, "libgallium") || std::strstr(name, "libLLVM"))) {
                    dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                }
                return 0;
            },
            nullptr);
    }

    // Mesa's rasteriser and shader-cache threads end when the application and its display go, and for a moment
    // after their join they still exist as tasks. The leak check at exit stops and scans every task the process
    // has, and on a busy machine a thread caught in its own exit took that check down with it ("Tracer caught
    // signal 11"): wait, a little while at most, until they are gone. Qt's own threads stay until exit.
    static void awaitWorkerThreadsEnded() {
        for (int attempt = 0; attempt < 400 && anyMesaWorkerThread(); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static bool anyMesaWorkerThread() {
        namespace fs = std::filesystem;
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name.starts_with("llvmpipe-") || name.find(":disk$") != std::string::npos) return true;
        }
        return false;
    }

private:
    Platform platform_;
    std::string screen_;
    std::filesystem::path folder_;
    std::unique_ptr<OndrelTest::XvfbServer> server_;
    int argc_ = 1;
    char name_[16] = "ondrel-render";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// An OpenGL 3.3 core context made current on an offscreen surface.
class CurrentGLContext {
public:
    CurrentGLContext() {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface_.setFormat(format);
        surface_.create();
        context_.setFormat(format);
        ok_ = context_.create() && context_.format().version() >= qMakePair(3, 3) &&
              context_.format().profile() == QSurfaceFormat::CoreProfile && context_.makeCurrent(&surface_);
    }
    ~CurrentGLContext() {
        if (ok_) context_.doneCurrent();
    }

    bool ok() const { return ok_; }
    QOpenGLContext& context() { return context_; }
    static constexpr const char* missing =
        "no OpenGL 3.3 core context on Xvfb: install libgl1-mesa-dri and libglx-mesa0 (scripts/setup)";

private:
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    bool ok_ = false;
};

} // namespace OndrelViewTest
