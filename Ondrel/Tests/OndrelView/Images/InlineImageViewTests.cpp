// Test labels: view
// Pictures in the terminal view on the offscreen platform: real streams from chafa and img2sixel, PNG and
// JPEG files made here, Kitty placements and Unicode placeholders, fed to a TerminalView, rendered into a
// QImage and probed where the picture must be. Also the decoding limits and the stripe budget.

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Terminal.h"
#include "Support/FileEnvironment.h"
#include "Support/GraphicsTestImages.h"
#include "OndrelView/Images/InlineImageDecoder.h"
#include "OndrelView/Images/InlineImageStripe.h"
#include "OndrelView/Images/InlineImageStripeBudget.h"
#include "OndrelView/View/TerminalView.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QWindow>

#include "Support/View/FixedFontEnvironment.h"

namespace {

using namespace Ondrel;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const auto* inlineImageViewFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// The file Qt writes, at 72 dpi (one pixel per logical pixel) unless the picture says otherwise.
Bytes encoded(QImage image, const char* format, bool keepDensity = false) {
    if (!keepDensity) {
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 95));
    return Bytes(data.begin(), data.end());
}

// Quadrants: red top left, green top right, blue bottom left, white bottom right.
QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.setPixel(x, y, !bottom ? (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)) : (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255)));
        }
    }
    return image;
}

QImage solid(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

std::string osc1337(const Bytes& file, const std::string& arguments = "") {
    return "\x1b]1337;File=inline=1" + arguments + ":" + OndrelTest::base64Encode(file) + "\x07";
}

std::string kittyCommand(const std::string& control, const Bytes& payload) {
    return "\x1b_G" + control + ";" + OndrelTest::base64Encode(payload) + "\x1b\\";
}

Bytes runTool(const std::vector<std::string>& argv) {
    OndrelTest::TemporaryDirectory folder;
    const std::string out = folder.file("out");
    EXPECT_EQ(OndrelTest::runProgram(argv, "", out), 0) << argv[0];
    return OndrelTest::readFileBytes(out);
}

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) CharData::appendUtf8(out, c);
    return out;
}

class InlineImageView : public ::testing::Test {
protected:
    void SetUp() override { makeView(TerminalOptions()); }

    void makeView(TerminalOptions options) {
        view = std::make_unique<TerminalView>(nullptr, QFont("DejaVu Sans Mono", 12), options);
        view->resize(640, 400);
        view->show();
        // No caret over the pictures being probed.
        view->feed(std::string_view("\x1b[?25l"));
        QCoreApplication::processEvents();
        cell = *view->cellDimension();
        const QWindow* window = view->window()->windowHandle();
        scale = window ? window->devicePixelRatio() : 1.0;
    }

    void feed(const std::string& bytes) { view->feed(bytes); }
    void feed(const Bytes& bytes) { view->feed(std::span<const uint8_t>(bytes)); }

    QImage render() {
        QImage shot(view->size(), QImage::Format_ARGB32);
        view->render(&shot);
        return shot;
    }

    // The colour in the middle of cell (col, row), or at a point inside the view.
    static QColor at(const QImage& shot, double x, double y) { return shot.pixelColor(int(x), int(y)); }
    QColor cellColor(const QImage& shot, double col, double row) const {
        return at(shot, (col + 0.5) * cell.width(), (row + 0.5) * cell.height());
    }

    Terminal& terminal() { return view->getTerminal(); }
    Buffer& buffer() { return terminal().getBuffer(); }

    std::vector<const InlineImageStripe*> stripesOnRow(int64_t row) {
        std::vector<const InlineImageStripe*> stripes;
        const BufferLineRef& line = buffer().lines()[row];
        if (!line || !line->images) return stripes;
        for (const auto& image : *line->images) {
            if (auto* stripe = dynamic_cast<const InlineImageStripe*>(image.get())) stripes.push_back(stripe);
        }
        return stripes;
    }

    std::unique_ptr<TerminalView> view;
    QSizeF cell;
    // Device pixels per logical pixel: a picture's own size counts device pixels.
    double scale = 1;
};

void expectNear(const QColor& actual, const QColor& expected, int tolerance, const std::string& where) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << where;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << where;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << where;
}

const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), white(255, 255, 255);

} // namespace

TEST_F(InlineImageView, RealSixelAndKittyStreamsAreDrawnWhereTheyLand) {
    OndrelTest::TemporaryDirectory folder;
    const std::string file = folder.file("halves.png");
    QImage halves(64, 32, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 32; y++) {
        for (int x = 32; x < 64; x++) halves.setPixel(x, y, qRgb(0, 0, 255));
    }
    ASSERT_TRUE(halves.save(QString::fromStdString(file)));

    // img2sixel keeps the pixel size: 64 x 32 device pixels from the top-left corner.
    feed(runTool({"/usr/bin/img2sixel", file}));
    EXPECT_EQ(buffer().x(), 0);
    const int64_t sixelRows = int64_t(std::ceil(32 / scale / cell.height()));
    EXPECT_EQ(buffer().y(), sixelRows);
    QImage shot = render();
    expectNear(at(shot, 10 / scale, 10 / scale), QColor(247, 0, 0), 3, "img2sixel left");
    expectNear(at(shot, 54 / scale, 20 / scale), QColor(0, 0, 247), 3, "img2sixel right");

    // chafa's Kitty stream: chunked raw RGBA stretched over 8 x 2 cells, at the cursor below the sixel.
    const Bytes kitty = runTool({"/usr/bin/chafa", "-f", "kitty", "--size", "8x4", file});
    const double kittyTop = double(sixelRows);
    feed(kitty);
    shot = render();
    expectNear(cellColor(shot, 1, kittyTop), red, 3, "chafa kitty left");
    expectNear(cellColor(shot, 6, kittyTop + 1), blue, 3, "chafa kitty right");

    // chafa's sixels, further down.
    feed("\r\n");
    const double sixelTop = double(buffer().y());
    feed(runTool({"/usr/bin/chafa", "-f", "sixels", "--size", "8x4", file}));
    shot = render();
    expectNear(at(shot, 8 / scale, sixelTop * cell.height() + 4 / scale), red, 3, "chafa sixel left");
    expectNear(at(shot, 56 / scale, sixelTop * cell.height() + 4 / scale), blue, 3, "chafa sixel right");
}

TEST_F(InlineImageView, EncodedFilesThroughOsc1337AndKitty) {
    const QImage picture = quadrants(int(cell.width() * 4 * scale), int(cell.height() * 2 * scale));
    struct Case {
        const char* what;
        std::string stream;
    };
    const Case cases[] = {
        {"OSC 1337 PNG", osc1337(encoded(picture, "PNG"))},
        {"OSC 1337 JPEG", osc1337(encoded(picture, "JPEG"))},
        {"Kitty PNG", kittyCommand("a=T,f=100,i=3", encoded(picture, "PNG"))},
        // Not PNG: the engine asks the view's decoder to check it when it arrives.
        {"Kitty JPEG", kittyCommand("a=T,f=100,i=4", encoded(picture, "JPEG"))},
    };
    const QColor background = at(render(), view->width() / 2, view->height() / 2);
    for (const Case& c : cases) {
        feed("\x1b[2J\x1b[H");
        feed(c.stream);
        const QImage shot = render();
        expectNear(cellColor(shot, 0, 0), red, 12, c.what);
        expectNear(cellColor(shot, 3, 0), green, 12, c.what);
        expectNear(cellColor(shot, 0, 1), blue, 12, c.what);
        expectNear(cellColor(shot, 3, 1), white, 12, c.what);
        // Nothing spills past the picture's four columns.
        expectNear(cellColor(shot, 4, 0), background, 0, c.what);
    }
    // An inline picture leaves the cursor in its column on the row below it; a Kitty one right of it.
    feed("\x1b[2J\x1b[1;3H" + osc1337(encoded(picture, "PNG")));
    EXPECT_EQ(buffer().x(), 2);
    EXPECT_EQ(buffer().y(), 2);
    feed("\x1b[1;3H" + kittyCommand("a=T,f=100,i=5,q=2", encoded(picture, "PNG")));
    EXPECT_EQ(buffer().x(), 6);
    EXPECT_EQ(buffer().y(), 2);
}

TEST_F(InlineImageView, OneAlphaConventionForEveryKindOfPicture) {
    // Half-transparent red over the view's background: premultiplying twice would darken it.
    const QColor background = render().pixelColor(view->width() / 2, view->height() - 2);
    const QColor expected((255 + background.red()) / 2, background.green() / 2, background.blue() / 2);
    const Bytes raw = {255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128};
    const QImage translucent = solid(2, 2, QColor(255, 0, 0, 128));
    const std::string streams[] = {
        kittyCommand("a=T,f=32,s=2,v=2,c=2,r=1", raw),
        kittyCommand("a=T,f=100,c=2,r=1", encoded(translucent, "PNG")),
        // Cropping makes the engine decode the PNG itself before handing the pixels on.
        kittyCommand("a=T,f=100,c=2,r=1,x=0,y=0,w=1,h=1", encoded(translucent, "PNG")),
        osc1337(encoded(translucent, "PNG"), ";width=2;height=1;preserveAspectRatio=0"),
    };
    for (const std::string& stream : streams) {
        feed("\x1b[2J\x1b[H" + stream);
        expectNear(cellColor(render(), 1, 0), expected, 4, stream.substr(0, 40));
    }
}

TEST_F(InlineImageView, NaturalSizeCountsDevicePixels) {
    // 200 x 100 pixels at 72 dpi: 200 x 100 logical pixels at scale 1, 100 x 50 at scale 2.
    feed("\x1b[1;4H" + osc1337(encoded(quadrants(200, 100), "PNG")));
    const auto stripes = stripesOnRow(buffer().yBase());
    ASSERT_EQ(stripes.size(), 1u);
    EXPECT_EQ(stripes[0]->pixelWidth(), int64_t(std::ceil(200 / scale)));
    EXPECT_EQ(stripes[0]->image.devicePixelRatio(), scale);
    EXPECT_EQ(buffer().x(), 3);
    EXPECT_EQ(buffer().y(), int64_t(std::ceil(100 / scale / cell.height())));
    const QImage shot = render();
    expectNear(at(shot, 3 * cell.width() + 190 / scale, 90 / scale), white, 3, "bottom right corner");
    expectNear(at(shot, 3 * cell.width() + 210 / scale, 90 / scale), at(shot, view->width() / 2, view->height() / 2),
               0, "past the right edge");
}

TEST_F(InlineImageView, SizeRequestsLetterboxOrStretch) {
    const Bytes wideRed = encoded(solid(200, 100, Qt::red), "PNG");
    feed(osc1337(wideRed, ";width=10;height=5"));
    QImage shot = render();
    const QColor background = at(shot, view->width() / 2, view->height() - 2);
    // 10 x 5 cells: the picture fitted into them, centred, transparent around it.
    const QRectF box(0, 0, 10 * cell.width(), 5 * cell.height());
    const QRectF fitted = kittyAspectFitRect(QSizeF(200, 100), box);
    ASSERT_GT(fitted.top(), 4);
    EXPECT_EQ(at(shot, box.center().x(), fitted.top() / 2), background);
    expectNear(at(shot, box.center().x(), box.center().y()), red, 3, "letterboxed middle");
    EXPECT_EQ(buffer().y(), 5);
    EXPECT_EQ(buffer().x(), 0);

    feed("\x1b[2J\x1b[H" + osc1337(wideRed, ";width=10;height=5;preserveAspectRatio=0"));
    shot = render();
    expectNear(at(shot, box.center().x(), 2), red, 3, "stretched top");
    expectNear(at(shot, box.right() - 2, box.bottom() - 2), red, 3, "stretched corner");

    // Sixels wider than the view are shown at the view's width.
    feed("\x1b[2J\x1b[H");
    std::string wide = "\x1bPq#1;2;0;0;100#1!" + std::to_string(view->width() * 2) + "~\x1b\\";
    feed(wide);
    const auto stripes = stripesOnRow(buffer().yBase());
    ASSERT_EQ(stripes.size(), 1u);
    EXPECT_EQ(stripes[0]->pixelWidth(), view->width());
}

TEST_F(InlineImageView, DisplayLimitsShrinkOrDropInlinePictures) {
    // 10000 x 10 logical pixels: held to 4096 wide, keeping the aspect ratio or not.
    const Bytes wide = OndrelTest::encodeRgbaPng({Bytes(10000 * 10 * 4, 200), 10000, 10});
    feed(osc1337(wide));
    auto stripes = stripesOnRow(buffer().yBase());
    ASSERT_EQ(stripes.size(), 1u);
    EXPECT_EQ(stripes[0]->pixelWidth(), 4096);
    feed("\x1b[2J\x1b[H" + osc1337(wide, ";preserveAspectRatio=0"));
    EXPECT_EQ(buffer().y(), int64_t(std::ceil(10 / scale / cell.height())));

    // More rows than allowed: nothing is attached and the cursor stays.
    TerminalOptions options;
    options.inlineImages.setMaximumDisplayRows(3);
    makeView(options);
    feed("\x1b[2;5H" + osc1337(encoded(solid(20, int(4 * cell.height() * scale), Qt::red), "PNG")));
    EXPECT_FALSE(buffer().hasAnyImages());
    EXPECT_EQ(buffer().x(), 4);
    EXPECT_EQ(buffer().y(), 1);
    feed(osc1337(encoded(solid(20, int(3 * cell.height() * scale), Qt::red), "PNG")));
    EXPECT_TRUE(buffer().hasAnyImages());
}

class ReplyRecorder : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t> data) override { replies.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    std::string replies;
};

TEST_F(InlineImageView, KittyPlacementsTheViewRefusesAreAnsweredAndLeaveNoTrace) {
    auto recorder = std::make_shared<ReplyRecorder>();
    view->terminalDelegate = recorder;
    // A PNG whose header is sound but whose pixels are not: stored, then refused when it is to be shown.
    Bytes damaged = encoded(solid(16, 16, Qt::red), "PNG");
    damaged.resize(damaged.size() - 20);
    feed("\x1b[2;3H" + kittyCommand("a=T,f=100,i=9", damaged));
    EXPECT_FALSE(buffer().hasAnyImages());
    EXPECT_NE(recorder->replies.find("i=9;E"), std::string::npos) << recorder->replies;
    EXPECT_EQ(buffer().x(), 2);
    EXPECT_EQ(buffer().y(), 1);

    recorder->replies.clear();
    feed(kittyCommand("a=T,f=100,i=10", encoded(solid(16, 16, Qt::red), "PNG")));
    EXPECT_NE(recorder->replies.find("i=10;OK"), std::string::npos) << recorder->replies;
    EXPECT_TRUE(buffer().hasAnyImages());
}

TEST_F(InlineImageView, VirtualPlacementsAreShownThroughPlaceholderCells) {
    const int cols = 4, rows = 2;
    const QImage picture = quadrants(int(cell.width() * cols), int(cell.height() * rows));
    feed(kittyCommand("a=T,U=1,i=42,c=4,r=2,f=100,q=2", encoded(picture, "PNG")));
    // Nothing is drawn for a virtual placement by itself; its record waits for placeholder cells.
    EXPECT_FALSE(buffer().hasAnyImages());
    ASSERT_EQ(terminal().kittyGraphicsState().placementsByKey.size(), 1u);

    const std::u32string p(1, KittyPlaceholder::placeholderCharacter);
    const auto diacritic = [](int n) { return std::u32string(1, KittyPlaceholder::diacritics()[size_t(n)]); };
    // Row 0 starts with explicit row and column, row 1 with its row only; the rest continue the run.
    feed("\x1b[3;3H\x1b[38;5;42m" + utf8(p + diacritic(0) + diacritic(0) + p + p + p));
    feed("\x1b[4;3H" + utf8(p + diacritic(1) + p + p + p) + "\x1b[m");
    QImage shot = render();
    expectNear(cellColor(shot, 2, 2), red, 8, "top left");
    expectNear(cellColor(shot, 5, 2), green, 8, "top right");
    expectNear(cellColor(shot, 2, 3), blue, 8, "bottom left");
    expectNear(cellColor(shot, 5, 3), white, 8, "bottom right");

    // A single cell showing grid cell (1, 3) elsewhere shows only that piece, clipped to the cell.
    feed("\x1b[8;10H\x1b[38;5;42m" + utf8(p + diacritic(1) + diacritic(3)) + "\x1b[m");
    shot = render();
    expectNear(cellColor(shot, 9, 7), white, 8, "lone piece");
    EXPECT_NE(cellColor(shot, 8, 7), white);

    // A placeholder for an image without a virtual placement draws nothing.
    feed("\x1b[10;1H\x1b[38;5;43m" + utf8(p + diacritic(0) + diacritic(0)) + "\x1b[m");
    shot = render();
    EXPECT_NE(cellColor(shot, 0, 9), red);
}

TEST_F(InlineImageView, StripeBudgetEvictsTheOldestPictures) {
    // The same sixel drawn again and again at one place must not pile up without end.
    const auto sixel = [](int colour) {
        return "\x1b[H\x1bPq#1;2;" + std::to_string(colour) + ";0;0#1!40~\x1b\\";
    };
    feed(sixel(1));
    InlineImageStripeBudget& budget = view->inlineImageBudget();
    const int64_t one = budget.usedBytes();
    ASSERT_GT(one, 0);
    budget.limitBytes = 3 * one;
    for (int i = 0; i < 20; i++) feed(sixel(i * 5));
    EXPECT_EQ(budget.pictureCount(), 3u);
    EXPECT_LE(budget.usedBytes(), budget.limitBytes);
    EXPECT_EQ(stripesOnRow(buffer().yBase()).size(), 3u);
    EXPECT_EQ(buffer().linesWithImagesCount(), 1);
    // The newest picture is the one on top.
    expectNear(at(render(), 10, 2), QColor(242, 0, 0), 2, "newest sixel");

    // A picture larger than the whole budget is refused and evicts nothing.
    feed("\x1b[5;1H\x1bPq#1;2;0;100;0#1!400~-!400~-!400~\x1b\\");
    EXPECT_EQ(budget.pictureCount(), 3u);
    EXPECT_EQ(buffer().linesWithImagesCount(), 1);

    // Pictures that scroll out of the history stop counting by themselves.
    budget.limitBytes = InlineImageStripeBudget::defaultLimitBytes;
    feed("\x1b[2J\x1b[H");
    for (int i = 0; i < 700; i++) feed("\r\n");
    EXPECT_EQ(budget.usedBytes(), 0);
    EXPECT_EQ(budget.pictureCount(), 0u);
}

TEST_F(InlineImageView, EvictedKittyPlacementsLoseTheirRecords) {
    const Bytes picture = encoded(solid(8, 8, Qt::green), "PNG");
    feed(kittyCommand("a=T,f=100,i=7,p=1,c=1,r=1,q=2", picture));
    InlineImageStripeBudget& budget = view->inlineImageBudget();
    budget.limitBytes = budget.usedBytes();
    auto& records = terminal().kittyGraphicsState().placementsByKey;
    ASSERT_TRUE(records.contains(KittyPlacementKey{7, 1}));
    feed("\x1b[H" + kittyCommand("a=p,i=7,p=2,c=1,r=1,q=2", {}));
    EXPECT_FALSE(records.contains(KittyPlacementKey{7, 1}));
    EXPECT_TRUE(records.contains(KittyPlacementKey{7, 2}));
    EXPECT_EQ(budget.pictureCount(), 1u);
}

TEST(InlineImageDecoding, LimitsAreCheckedFromTheHeaderBeforeDecoding) {
    const InlineImageLimits defaults{10000, 0x4000000, true};
    // Too wide by its header, whatever the format; a real and decodable file at the limit passes.
    EXPECT_FALSE(decodeInlineImage(OndrelTest::craftPngHeader(10001, 1, 8, 6), defaults));
    EXPECT_FALSE(decodeInlineImage(encoded(solid(10001, 1, Qt::red), "PNG"), defaults));
    EXPECT_FALSE(decodeInlineImage(encoded(solid(10001, 1, Qt::red), "JPEG"), defaults));
    EXPECT_TRUE(decodeInlineImage(encoded(solid(10000, 1, Qt::red), "PNG"), defaults));
    // A header that promises more bytes than the budget is refused though no pixel data follows it.
    EXPECT_FALSE(decodeInlineImage(OndrelTest::craftPngHeader(9000, 9000, 8, 6), defaults));

    // Above the byte budget but within four times it: a JPEG is shrunk while decoding, a PNG is refused.
    const InlineImageLimits small{10000, 40000, true};
    const QImage picture = quadrants(200, 150); // 120000 decoded bytes
    const QByteArray jpeg = [&] {
        const Bytes b = encoded(picture, "JPEG");
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }();
    const int before = QImageReader::allocationLimit();
    auto shrunk = decodeInlineImage(Bytes(jpeg.begin(), jpeg.end()), small);
    ASSERT_TRUE(shrunk);
    EXPECT_LE(int64_t(shrunk->image.width()) * shrunk->image.height() * 4, 40000);
    EXPECT_EQ(shrunk->pointSize, QSizeF(200, 150)); // the natural size stays the file's
    EXPECT_EQ(QImageReader::allocationLimit(), before);
    EXPECT_FALSE(decodeInlineImage(encoded(picture, "PNG"), small));
    EXPECT_FALSE(decodeInlineImage(Bytes(jpeg.begin(), jpeg.end()), InlineImageLimits{10000, 40000, false}));
    EXPECT_FALSE(decodeInlineImage(Bytes(jpeg.begin(), jpeg.end()), InlineImageLimits{10000, 10000, true}));

    // Formats outside the accepted raster types, and data that is no image at all.
    EXPECT_FALSE(decodeInlineImage(encoded(solid(4, 4, Qt::red), "PPM"), defaults));
    EXPECT_FALSE(decodeInlineImage(Bytes{'h', 'e', 'l', 'l', 'o'}, defaults));
    EXPECT_FALSE(decodeInlineImage(Bytes{}, defaults));
}

TEST(InlineImageDecoding, DensityDecidesTheNaturalSize) {
    QImage picture = solid(144, 72, Qt::blue);
    // A file that declares no density counts 72 dpi.
    const Bytes undeclared = OndrelTest::encodeRgbaPng({Bytes(144 * 72 * 4, 255), 144, 72});
    auto plain = decodeInlineImage(undeclared, InlineImageLimits{10000, 0x4000000, true});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pointSize, QSizeF(144, 72));
    picture.setDotsPerMeterX(5669); // 144 dpi
    picture.setDotsPerMeterY(5669);
    for (const char* format : {"PNG", "JPEG"}) {
        auto dense = decodeInlineImage(encoded(picture, format, true), InlineImageLimits{10000, 0x4000000, true});
        ASSERT_TRUE(dense) << format;
        EXPECT_NEAR(dense->pointSize.width(), 72, 0.1) << format;
        EXPECT_NEAR(dense->pointSize.height(), 36, 0.1) << format;
        EXPECT_EQ(dense->image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(dense->image.size(), QSize(144, 72));
    }
}

// A JPEG whose EXIF block says it is stored turned by a quarter (orientation 6): inserted after the JFIF
// segment as an APP1 "Exif" segment holding one IFD entry.
Bytes withExifOrientation(Bytes jpeg, uint16_t orientation) {
    const Bytes exif = {0xFF, 0xE1, 0x00, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                        0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(orientation >> 8), uint8_t(orientation), 0, 0,
                        0, 0, 0, 0};
    const size_t afterApp0 = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(afterApp0), exif.begin(), exif.end());
    return jpeg;
}

TEST(InlineImageDecoding, ExifOrientationTurnsThePictureAndSwapsItsSize) {
    const Bytes turned = withExifOrientation(encoded(quadrants(80, 40), "JPEG"), 6);
    auto decoded = decodeInlineImage(turned, InlineImageLimits{10000, 0x4000000, true});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pointSize, QSizeF(40, 80));
    EXPECT_EQ(decoded->image.size(), QSize(40, 80));
    // Turned clockwise: the stored top-left red quadrant ends up top right.
    EXPECT_GT(decoded->image.pixelColor(30, 10).red(), 200);
    EXPECT_LT(decoded->image.pixelColor(10, 10).red(), 60);

    // Shrunk while decoding, the picture keeps its turned proportions.
    auto shrunk = decodeInlineImage(turned, InlineImageLimits{10000, 3200, true});
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->pointSize, QSizeF(40, 80));
    EXPECT_LT(shrunk->image.width(), shrunk->image.height());
    EXPECT_LE(int64_t(shrunk->image.width()) * shrunk->image.height() * 4, 3200);

    const auto properties = QtKittyImageDecoder().inspect(turned);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->pixelWidth, 40);
    EXPECT_EQ(properties->pixelHeight, 80);
    EXPECT_EQ(QtKittyImageDecoder().decodeFirstImage(turned)->width, 40);
}

TEST(InlineImageDecoding, KittyDecoderReportsHeadersAndHandsStraightPixels) {
    QtKittyImageDecoder decoder;
    const QImage translucent = solid(3, 2, QColor(200, 100, 50, 64));
    const auto properties = decoder.inspect(encoded(translucent, "PNG"));
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->typeIdentifier, "public.png");
    EXPECT_EQ(properties->pixelWidth, 3);
    EXPECT_EQ(properties->pixelHeight, 2);
    EXPECT_EQ(properties->depth, 8);
    const auto decoded = decoder.decodeFirstImage(encoded(translucent, "PNG"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ((Bytes(decoded->bytes.begin(), decoded->bytes.begin() + 4)), (Bytes{200, 100, 50, 64}));
    EXPECT_EQ(decoder.inspect(encoded(solid(5, 7, Qt::red), "JPEG"))->typeIdentifier, "public.jpeg");
    EXPECT_EQ(decoder.inspect(encoded(solid(5, 7, Qt::red), "BMP"))->typeIdentifier, "com.microsoft.bmp");
    EXPECT_FALSE(decoder.inspect(encoded(solid(5, 7, Qt::red), "PPM")));
    EXPECT_FALSE(decoder.inspect(Bytes{1, 2, 3}));
}

TEST(InlineImageDecoding, AspectFit) {
    EXPECT_EQ(kittyAspectFitRect(QSizeF(200, 100), QRectF(10, 20, 100, 100)), QRectF(10, 45, 100, 50));
    EXPECT_EQ(kittyAspectFitRect(QSizeF(100, 200), QRectF(0, 0, 100, 100)), QRectF(25, 0, 50, 100));
    EXPECT_EQ(kittyAspectFitRect(QSizeF(0, 200), QRectF(0, 0, 100, 100)), QRectF(0, 0, 100, 100));
}

TEST_F(InlineImageView, ScreenshotWithPictures) {
    OndrelTest::TemporaryDirectory folder;
    const std::string file = folder.file("q.png");
    ASSERT_TRUE(quadrants(96, 48).save(QString::fromStdString(file)));
    feed("\x1b[1;31mCorvane\x1b[m pictures:\r\n");
    feed(runTool({"/usr/bin/img2sixel", file}));
    feed("\x1b[3;20H");
    feed(runTool({"/usr/bin/chafa", "-f", "kitty", "--size", "12x6", file}));
    feed("\x1b[10;1H" + osc1337(encoded(quadrants(160, 60), "JPEG")));
    const QImage shot = render();
    // Each scale writes its own file: both runs may go at once.
    const std::string name = scale == 1 ? "inline-images-view.png" : "inline-images-view-scale2.png";
    EXPECT_TRUE(shot.save(QString::fromStdString((fs::current_path() / name).string())));
}
