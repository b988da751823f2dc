// Test labels: ui
// The SFTP workspace's pieces offscreen, with light and dark screenshots next to the test executable:
// transfer rows in every state, file rows selected, hovered and highlighted, the column header and its one
// indicator, the search field with and without its clear button, and the path bar at the widths of its
// four candidates. Names are shown as the plain text they are.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/Views/TextFit.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileListHeader.h"
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"
#include "Kelvary/Views/SFTP/SFTPTransferRow.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

using namespace Kelvary;
using UITest::text;

namespace {

// Registered under this file's own path, before its tests run, so that they have the offscreen
// setup when they create widgets.
const auto* const sFTPWorkspaceViewsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Used for both the transfer clock and the file dates, so the texts do not follow the machine's
// own zone.
const QTimeZone taipei("Asia/Taipei");
constexpr double endedAt = 1764940050; // 2025-12-05 21:07:30 in Taipei

// Ten minutes after the fixed end and on the same day, so ended rows show the time without a date.
SFTPTransferRowText::WallClock fixedClock()
{
    SFTPTransferRowText::WallClock clock;
    clock.zone = taipei;
    clock.locale = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    clock.now = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(endedAt) + 600, taipei);
    return clock;
}

// The common base of the transfer rows. The start is uptime 100 and the last sample 104; the tests
// show the rows at 105, when that sample is one second old and still gives a speed of 12,500,000 /
// 4 = 3.1 MB/s.
SFTPTransferItem transfer(const char* name, SFTPTransferState state, SFTPTransferDirection direction)
{
    SFTPTransferItem item(UUID(), direction, name);
    item.state = std::move(state);
    item.targetDescription = "alice@build.example.org:22";
    item.sourcePath = std::string("/home/alice/") + name;
    item.destinationPath = std::string("/srv/drop/") + name;
    item.totalBytes = 48'000'000;
    item.completedBytes = 12'500'000;
    item.timing.startUptime = 100;
    item.timing.samples = {{100, 0}, {104, 12'500'000}};
    // Ended rows get an end on both clocks: 140 - 100 gives a length of 40 seconds, and the wall
    // clock date gives the time of day.
    if (item.state.isFinal()) {
        item.timing.endUptime = 140;
        item.timing.endedAt = Date::fromTimeIntervalSince1970(endedAt);
        // A completed transfer has to show its full size; other ended ones keep the part they had
        // reached.
        if (item.state.kind() == SFTPTransferState::Kind::completed) item.completedBytes = 48'000'000;
    }
    return item;
}

// Pairs a transfer with the name that a failed check prints.
struct TransferCase {
    std::string name;
    SFTPTransferItem item;
};

// The order counts: the adjustments below reach the first and last entry by position, and the row
// test uses 1 for transferring and 2 for cancelling. New cases belong between cancelling and
// preparing.
std::vector<TransferCase> transferCases()
{
    using D = SFTPTransferDirection;
    std::vector<TransferCase> cases = {
        {"waiting", transfer("queued.iso", SFTPTransferState::waiting(), D::upload)},
        {"transferring", transfer("backup-2025-12.tar.gz", SFTPTransferState::transferring(), D::download)},
        {"cancelling", transfer("video.mov", SFTPTransferState::cancelling(), D::upload)},
        {"completed", transfer("report.pdf", SFTPTransferState::completed(), D::download)},
        {"failed", transfer("locked.db", SFTPTransferState::failed("無法寫入遠端檔案：權限不足，請確認帳號對目的資料夾有寫入權限後再試一次"), D::upload)},
        {"needs-attention", transfer("config.yml", SFTPTransferState::needsAttention("遠端檔案已變更"), D::upload)},
        {"cancelled", transfer("old.log", SFTPTransferState::cancelled(), D::download)},
        {"preparing", transfer("main.cpp", SFTPTransferState::transferring(), D::download)},
    };
    // The last case is a download for editing, whose total is not known yet, so it has no progress
    // fraction.
    cases.back().item.preparationPhase = SFTPPreparationPhase::download;
    cases.back().item.totalBytes.reset();
    // A waiting transfer has not begun, so the start, samples and bytes that transfer() filled in
    // are taken out again.
    cases[0].item.timing = {};
    cases[0].item.completedBytes = 0;
    return cases;
}

// Paints the widget anew on each call. The point is used as an image pixel, so it matches widget
// coordinates at scale 1.
QColor pixel(QWidget& widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at);
}

// The mode is a full POSIX mode, file type included: 040755 is a folder, 0100644 a regular file
// and 0120777 a symbolic link.
SFTPDirectoryEntry entry(const char* name, std::uint32_t mode, std::uint64_t size)
{
    SFTPDirectoryEntry made;
    made.name = name;
    made.attributes.permissions = mode;
    made.attributes.size = size;
    made.attributes.modificationTime = Date::fromTimeIntervalSince1970(endedAt);
    return made;
}

// Puts the root in front and gives each step the whole path up to it: {"srv", "www"} becomes "/",
// "/srv" and "/srv/www", so the result has one entry more than the parts.
std::vector<SFTPBreadcrumbComponent> remotePath(const std::vector<const char*>& parts)
{
    std::vector<SFTPBreadcrumbComponent> components = {{QStringLiteral("/"), QStringLiteral("/")}};
    QString path;
    for (const char* part : parts) {
        // The path starts out empty and not as "/", which keeps the first step from beginning with
        // two slashes.
        path += u'/' + text(part);
        components.push_back({text(part), path});
    }
    return components;
}

} // namespace

TEST(SFTPTransferRowView, EveryStateWithItsPartsAndScreenshot)
{
    QWidget list;
    auto* column = new QVBoxLayout(&list);
    column->setSpacing(0);
    std::vector<SFTPTransferRow*> rows;
    int cancels = 0;
    for (const auto& c : transferCases()) {
        auto* row = new SFTPTransferRow(&list);
        // 105 is the present uptime, on the same scale as the samples; the clock is for the time
        // of day alone.
        row->setItem(c.item, 105, fixedClock());
        // All rows share one counter, so the click further down also shows that no other row
        // reacts.
        row->setCancel([&cancels] { ++cancels; });
        column->addWidget(row);
        rows.push_back(row);
    }
    // The height is asked for after the rows are in, so that the list is tall enough for all of
    // them.
    list.resize(720, list.sizeHint().height());
    list.show();
    // isVisible() is true only for widgets whose parents are shown too, so the list has to be on
    // screen before the checks.
    QApplication::processEvents();

    // Built a second time in the same order, which is what lets index i match rows[i].
    const auto cases = transferCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& item = cases[i].item;
        // The expected values come from the item and the row's text functions. This checks that
        // the widget follows them; the functions have their own tests.
        EXPECT_EQ(rows[i]->cancelButton()->isVisible(), item.state.isActive());
        EXPECT_EQ(rows[i]->cancelButton()->isEnabled(), SFTPTransferRowText::cancelEnabled(item));
        EXPECT_EQ(rows[i]->progressBar()->isVisible(), SFTPTransferRowText::progressFraction(item).has_value());
        EXPECT_EQ(rows[i]->toolTip(), SFTPTransferRowText::helpText(item));
        EXPECT_EQ(rows[i]->cancelButton()->accessibleName(), text("取消 ") + QString::fromStdString(item.name()));
    }
    // Cancelling: bar shown, cancel shown but disabled.
    EXPECT_TRUE(rows[2]->progressBar()->isVisible());
    EXPECT_FALSE(rows[2]->cancelButton()->isEnabled());
    // 12.5 of 48 million bytes, the counts transfer() sets.
    EXPECT_DOUBLE_EQ(rows[1]->progressBar()->fraction(), 12.5 / 48);
    EXPECT_EQ(rows[1]->progressBar()->accessibleName(), text("傳輸進度"));
    QTest::mouseClick(rows[1]->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    UITest::screenshotsAtScales(list, "sftp", "transfer-rows");

    // The progress line takes a second line only when one does not hold it.
    EXPECT_FALSE(rows[1]->progressUsesTwoLines());
    // Without height for width the call below would return -1 and the list would get a senseless
    // height.
    ASSERT_TRUE(list.hasHeightForWidth());
    // Width and height change together, as the narrow rows need more height for their second line.
    list.resize(420, list.heightForWidth(420));
    QApplication::processEvents();
    EXPECT_TRUE(rows[1]->progressUsesTwoLines());
    EXPECT_GE(rows[1]->height(), rows[1]->heightForWidth(rows[1]->width())) << "the second line is not cut off";
    // Asks the row for two widths directly, apart from its present size: less width must cost
    // height.
    EXPECT_GT(rows[1]->heightForWidth(400), rows[1]->heightForWidth(900));
    UITest::screenshots(list, "sftp", "transfer-rows-narrow");
}

TEST(SFTPFileListView, RowsSelectedHoveredAndHighlighted)
{
    // The rows are built with a zone but no locale, so the default has to be Taiwan first.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    SFTPFileListView view;
    std::vector<SFTPFileRowContent> rows;
    // Each entry has its own purpose: README.TXT matches the query only if case is ignored, "src"
    // and "latest" do not match, "<b>" and "&" would be changed if names were read as markup, and
    // 0104755 carries the set-user-ID bit.
    for (const auto& e : {entry("src", 040755, 4096), entry("README.TXT", 0100644, 2048), entry("notes.txt", 0100600, 999),
                          entry("<b>x</b>.txt", 0100644, 12), entry("R&D plan.txt", 0104755, 1'500'000),
                          entry("latest", 0120777, 9)}) {
        rows.push_back(SFTPFileRowText::remoteFileRow(e, taipei));
    }
    view.rows().setRows(rows);
    view.rows().setQuery(QStringLiteral("txt"));
    // Exactly six rows high, so row n starts at n * rowHeight and nothing is scrolled. The pixel
    // checks below rely on that.
    view.resize(640, 6 * SFTPFileColumns::rowHeight);
    view.show();
    QApplication::processEvents();

    // The model hands out the name as it is, with the tags as plain characters.
    EXPECT_EQ(view.rows().data(view.rows().index(3), Qt::DisplayRole).toString(), text("<b>x</b>.txt"));
    EXPECT_EQ(view.rows().data(view.rows().index(1), Qt::ToolTipRole).toString(), text("權限：-rw-r--r--（644）"));
    // The spoken text gives the permissions both as letters and as octal digits.
    EXPECT_EQ(view.rows().data(view.rows().index(0), Qt::AccessibleTextRole).toString(),
              text("src，資料夾，權限 drwxr-xr-x，八進位 755"));

    // Row 2 is selected and row 4 hovered, so both colours and the plain one can be read from a
    // single picture.
    view.selectionModel()->select(view.rows().index(2), QItemSelectionModel::ClearAndSelect);
    const QPoint hoverAt(300, 4 * SFTPFileColumns::rowHeight + 5);
    QTest::mouseMove(view.viewport(), hoverAt);
    // Waits for the view to notice the pointer, since the index 4 is what the colour checks take
    // for granted.
    ASSERT_TRUE(UITest::waitUntil([&] { return view.hoveredRow() == 4; }));
    QTest::qWait(150); // the fade

    // Three pixels in from the row's top left corner, clear of icon and text, so that the pixel is
    // pure background.
    auto background = [&](int row) { return pixel(*view.viewport(), QPoint(3, row * SFTPFileColumns::rowHeight + 3)); };
    // Row 0 is neither selected nor hovered and gives the plain surface.
    EXPECT_EQ(background(0).rgb(), AppVisualTheme::raisedSurface.light().rgb());
    EXPECT_EQ(background(2).rgb(), AppVisualTheme::selectedSurface.light().rgb());
    EXPECT_EQ(background(4).rgb(), AppVisualTheme::hoverSurface.light().rgb());
    // Selected and hovered: selection wins.
    view.selectionModel()->select(view.rows().index(4), QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();
    EXPECT_EQ(background(4).rgb(), AppVisualTheme::selectedSurface.light().rgb());
    // Moves the selection off the hovered row again, so the screenshots show the two states side
    // by side.
    view.selectionModel()->select(view.rows().index(2), QItemSelectionModel::ClearAndSelect);

    // The matched TXT of README.TXT is drawn in the highlight colour; with no query nothing is.
    auto highlightPixels = [&](int row, bool dark) {
        const QImage image = view.viewport()->grab().toImage();
        const QColor want = SFTPFileRowText::highlightColor(dark);
        int count = 0;
        for (int y = row * SFTPFileColumns::rowHeight; y < (row + 1) * SFTPFileColumns::rowHeight; ++y) {
            // Stops at 300, which keeps the count to the left part of the row, where the names
            // are.
            for (int x = 0; x < 300; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each channel may be off by up to 23, which lets in slightly blended edge pixels
                // of the glyphs. The comparison adds 1 or 0.
                count += std::abs(c.red() - want.red()) < 24 && std::abs(c.green() - want.green()) < 24
                      && std::abs(c.blue() - want.blue()) < 24;
            }
        }
        return count;
    };
    // Uppercase TXT is found by the query "txt", so the search ignores case.
    EXPECT_GT(highlightPixels(1, false), 10);
    // The counterpart: a row without a match must hold no pixel close to the highlight colour, or
    // the count above would prove nothing.
    EXPECT_EQ(highlightPixels(0, false), 0);
    UITest::screenshotsAtScales(view, "sftp", "file-rows");
    // The view is kept and only the palette changes, so colours stored at the first painting would
    // show up here as wrong.
    QApplication::setPalette(UITest::darkPalette());
    QApplication::processEvents();
    EXPECT_GT(highlightPixels(1, true), 10) << "the runs recolour with the appearance";
    EXPECT_EQ(background(0).rgb(), AppVisualTheme::raisedSurface.dark().rgb());
    // Back to light before the next count, which looks for the light highlight colour.
    UITest::useLightPalette();
    view.rows().setQuery(QString());
    QApplication::processEvents();
    EXPECT_EQ(highlightPixels(1, false), 0);
    // The default locale belongs to the process, so later tests must not inherit Taiwan from here.
    QLocale::setDefault(QLocale::c());
}

// The permission line is painted whole in every row, selected or not, at scales 1 and 2 in both appearances:
// the lowest run of inked pixel rows in the text column is as tall as the line's glyphs.
TEST(SFTPFileListView, ThePermissionLineIsPaintedWholeInEveryRow)
{
    SFTPFileListView view;
    std::vector<SFTPFileRowContent> rows;
    for (const auto& e : {entry("src", 040755, 4096), entry("README.TXT", 0100644, 2048), entry("notes.txt", 0100600, 999),
                          entry("plan.txt", 0100644, 12)}) {
        rows.push_back(SFTPFileRowText::remoteFileRow(e, taipei));
    }
    view.rows().setRows(rows);
    view.resize(640, 4 * SFTPFileColumns::rowHeight);
    view.show();
    // One selected row is enough to cover painting on the other background.
    view.selectionModel()->select(view.rows().index(2), QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();

    const QFont mono = SheetStyle::monospacedCaptionFont(view.font());
    // Where the text column begins. Starting here keeps what is painted to the left of the text
    // from counting as ink.
    const int textLeft = SFTPFileColumns::sideInset + 29;
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? UITest::darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        for (const qreal scale : {1.0, 2.0}) {
            // Image pixels are widget pixels times the scale, which is why each coordinate below
            // is multiplied.
            const QImage image = UITest::renderAtScale(*view.viewport(), scale);
            for (int row = 0; row < 4; ++row) {
                SCOPED_TRACE(testing::Message() << "row " << row << " scale " << scale << (dark ? " dark" : " light"));
                const QString line = rows[static_cast<std::size_t>(row)].permissionLine;
                // The scan covers only the width of this line in its own font, so the columns to
                // the right stay out of it.
                const int lineWidth = QFontMetrics(mono).horizontalAdvance(line);
                const int top = static_cast<int>(row * SFTPFileColumns::rowHeight * scale);
                const int bottom = static_cast<int>((row + 1) * SFTPFileColumns::rowHeight * scale);
                // Taken from the row itself, because selection and appearance both change it.
                const QColor background = image.pixelColor(static_cast<int>(3 * scale), top + static_cast<int>(3 * scale));
                // A pixel counts as ink when its three channels together differ from the
                // background by more than 60. Small blends, such as 15 on each channel, do not
                // count.
                const auto inked = [&](int y) {
                    for (int x = static_cast<int>(textLeft * scale); x < static_cast<int>((textLeft + lineWidth) * scale); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                                + std::abs(c.blue() - background.blue()) > 60)
                            return true;
                    }
                    return false;
                };
                // Walks up from the bottom of the row past the blank pixel rows, which ends at the
                // lowest inked one, the foot of the permission line.
                int last = bottom - 1;
                while (last > top && !inked(last)) --last;
                // Goes on upward while there is ink, so it stops at the gap below the name. In a
                // row with no ink both ends land on the top, the height is 1 and the check fails.
                int first = last;
                while (first > top && inked(first - 1)) --first;
                // The height of this very text's glyphs, not the font's line height, which would
                // include empty space.
                const qreal glyphs = QFontMetricsF(mono).tightBoundingRect(line).height() * scale;
                // Both ends count, hence the + 1: pixel rows 31 to 40 are 10. One widget pixel of
                // slack, two image pixels at scale 2, allows for rounding and faint edges.
                EXPECT_GE(last - first + 1, glyphs - scale) << line.toStdString();
            }
        }
    }
    UITest::useLightPalette();
}

TEST(SFTPFileListHeaderView, ClicksChooseAndTurnTheSortWithOneIndicator)
{
    SFTPFileListHeader header;
    header.resize(640, 40);
    header.show();
    QSignalSpy changes(&header, &SFTPFileListHeader::sortingChanged);
    // Counted over all columns, so an indicator left behind on the previous column makes it 2.
    auto indicators = [&] {
        int count = 0;
        for (const auto column : allSFTPListColumns) count += header.cell(column)->showsIndicator();
        return count;
    };
    // The steps build on each other and cannot be reordered. The first click on the name turns it
    // to descending, so the header starts out sorted by ascending name. A newly chosen date or
    // size column starts descending, the kind column ascending, and a second click on the same
    // column reverses it.
    const struct {
        SFTPListColumn clicked;
        SFTPListColumn column;
        bool ascending;
    } steps[] = {
        {SFTPListColumn::name, SFTPListColumn::name, false},        {SFTPListColumn::name, SFTPListColumn::name, true},
        {SFTPListColumn::modified, SFTPListColumn::modified, false}, {SFTPListColumn::modified, SFTPListColumn::modified, true},
        {SFTPListColumn::size, SFTPListColumn::size, false},         {SFTPListColumn::kind, SFTPListColumn::kind, true},
        {SFTPListColumn::kind, SFTPListColumn::kind, false},
    };
    for (const auto& step : steps) {
        // The point is given because a click without one goes to the middle of the cell.
        QTest::mouseClick(header.cell(step.clicked), Qt::LeftButton, {}, QPoint(5, 20));
        EXPECT_EQ(header.sorting().column, step.column);
        EXPECT_EQ(header.sorting().ascending, step.ascending);
        EXPECT_EQ(indicators(), 1);
        EXPECT_EQ(header.cell(step.column)->accessibleDescription(), step.ascending ? text("遞增") : text("遞減"));
    }
    // One signal for each of the seven clicks: none is lost and none is doubled.
    EXPECT_EQ(changes.count(), 7);
    // Kind is the sorted column by now, so the name column must say that it is not chosen.
    EXPECT_EQ(header.cell(SFTPListColumn::name)->accessibleDescription(), text("未選取"));
    EXPECT_EQ(header.cell(SFTPListColumn::size)->toolTip(), text("依大小排序；再次點擊反轉順序"));
    EXPECT_EQ(header.cell(SFTPListColumn::size)->accessibleName(), text("依大小排序"));
    // A click anywhere in the cell, not only on its title.
    QTest::mouseClick(header.cell(SFTPListColumn::size), Qt::LeftButton, {}, QPoint(2, 38));
    EXPECT_EQ(header.sorting().column, SFTPListColumn::size);
    // Set from code to a fixed state, so the picture does not depend on the clicks before it.
    header.setSorting(SFTPListSort{SFTPListColumn::modified, false});
    UITest::screenshots(header, "sftp", "file-list-header");

    // Narrow enough to show which column gives way: the other three keep their fixed widths.
    header.resize(360, 40);
    QApplication::processEvents();
    EXPECT_EQ(header.cell(SFTPListColumn::modified)->width(), SFTPFileColumns::modifiedWidth);
    EXPECT_EQ(header.cell(SFTPListColumn::size)->width(), SFTPFileColumns::sizeWidth);
    EXPECT_EQ(header.cell(SFTPListColumn::kind)->width(), SFTPFileColumns::kindWidth);
    // The name column gets the rest after two side insets of 12, three gaps of 8 and the three
    // fixed columns: 360 - 24 - 24 - 132 - 78 - 62 = 40.
    EXPECT_EQ(header.cell(SFTPListColumn::name)->width(), 360 - 2 * 12 - 3 * 8 - 132 - 78 - 62);
}

TEST(SFTPFileSearchFieldView, TypingClearingAndWidthBounds)
{
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* field = new SFTPFileSearchField(&holder);
    layout->addWidget(field);
    holder.resize(400, 60);
    holder.show();
    // The spy starts before the first key, and its count runs through the whole test.
    QSignalSpy changes(field, &SFTPFileSearchField::queryChanged);
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_EQ(field->textField()->placeholderText(), text("搜尋此資料夾"));
    EXPECT_EQ(field->textField()->accessibleName(), text("搜尋此資料夾的檔案名稱"));
    UITest::screenshots(holder, "sftp", "search-field-empty");

    QTest::keyClicks(field->textField(), QStringLiteral(" "));
    EXPECT_TRUE(field->clearButton()->isVisible()) << "white space is a query too";
    QTest::keyClicks(field->textField(), QStringLiteral("Txt"));
    // One signal per key: the space and the three letters of "Txt".
    ASSERT_EQ(changes.count(), 4);
    EXPECT_EQ(changes.last().at(0).toString(), QStringLiteral(" Txt")) << "kept untrimmed";
    EXPECT_EQ(field->clearButton()->toolTip(), text("清除搜尋"));
    UITest::screenshots(holder, "sftp", "search-field-query");
    // Clearing empties the field and is reported like typing, which makes it the fifth signal.
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(field->query(), QString());
    EXPECT_EQ(changes.last().at(0).toString(), QString());
    EXPECT_FALSE(field->clearButton()->isVisible());

    // The button appears for a query set from code too, but no signal is sent; otherwise the store
    // would be told of its own value.
    field->setQuery(QStringLiteral("from store"));
    EXPECT_TRUE(field->clearButton()->isVisible());
    EXPECT_EQ(changes.count(), 5) << "a value from the store is not reported back";

    // The holder is 400 wide, so only the field's own limit can keep it at 190 or less.
    EXPECT_LE(field->width(), 190);
    // Asks for less than the field's lower bound of 100, which it must keep all the same.
    holder.resize(60, 60);
    QApplication::processEvents();
    EXPECT_GE(field->width(), 100);
    EXPECT_EQ(field->sizeHint().width(), 155);
}

TEST(SFTPBreadcrumbTrailView, FourCandidatesAtFourWidthsAndTheMenu)
{
    SFTPBreadcrumbTrail trail;
    // Seven steps with the root, enough for the short forms to differ, with an "&" in one name and
    // a last name too long for a narrow bar.
    trail.setComponents(remotePath({"home", "alice", "projects", "R&D", "2025", "a-very-long-folder-name-for-the-final-report"}));
    QSignalSpy navigations(&trail, &SFTPBreadcrumbTrail::navigate);
    const int full = trail.idealWidth(0);
    const int threeTwo = trail.idealWidth(1);
    const int twoOne = trail.idealWidth(2);
    // The widths must fall strictly from one form to the next. The table below is built from them
    // and would choose nothing if two were equal, hence ASSERT.
    ASSERT_GT(full, threeTwo);
    ASSERT_GT(threeTwo, twoOne);
    ASSERT_GT(twoOne, trail.idealWidth(3));
    // Each width is worked out from the measured forms, not fixed, so the table holds for any
    // font. A form that fits exactly, twoOne, must still be chosen. 120 less than that leaves only
    // the last form, which then has to shorten its titles.
    const struct {
        int width;
        int candidate;
        const char* name;
    } widths[] = {
        {full + 10, 0, "trail-full"},
        {threeTwo + 2, 1, "trail-3-2"},
        {twoOne, 2, "trail-2-1"},
        {twoOne - 120, 3, "trail-1-1"},
    };
    trail.show();
    for (const auto& w : widths) {
        SCOPED_TRACE(w.name);
        trail.resize(w.width, trail.sizeHint().height());
        QApplication::processEvents();
        EXPECT_EQ(trail.shownCandidate(), w.candidate);
        const auto shown = trail.stepButtons();
        ASSERT_FALSE(shown.empty());
        // QRect::right() is the last pixel inside, so + 1 gives the real edge.
        EXPECT_LE(shown.back()->geometry().right() + 1, trail.width()) << "the row fits";
        EXPECT_EQ(shown.front()->width(), shown.front()->sizeHint().width()) << "a short title keeps its width";
        UITest::screenshots(trail, "sftp", w.name);
    }
    // The last one truncates the middle of the titles and keeps the menu whole.
    const auto buttons = trail.stepButtons();
    // The root, the menu and the last folder.
    ASSERT_EQ(buttons.size(), 3u);
    // The accessible name is the full title, although the button itself shows a shortened one.
    const QString lastShown = buttons.back()->grab().isNull() ? QString() : buttons.back()->accessibleName();
    EXPECT_EQ(lastShown, text("a-very-long-folder-name-for-the-final-report"));
    // Narrower than it would like to be, so it is the long title that gives way.
    EXPECT_LT(buttons.back()->width(), buttons.back()->sizeHint().width());
    QToolButton* omitted = trail.omittedButton();
    ASSERT_NE(omitted, nullptr);
    EXPECT_EQ(omitted->accessibleName(), text("顯示省略的路徑"));
    EXPECT_EQ(omitted->width(), omitted->minimumWidth());

    // The menu lists the hidden steps in path order, "&" kept as written, each going to its own step.
    const auto actions = omitted->menu()->actions();
    // Seven steps less the first and the last. The ASSERT protects the indexes that follow.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), text("home"));
    // A single "&" in an action's text marks a shortcut letter and is not drawn; doubled, it shows
    // as one.
    EXPECT_EQ(actions[3]->text(), text("R&&D"));
    // Triggers the action without opening the menu, which would wait for input.
    actions[3]->trigger();
    ASSERT_EQ(navigations.count(), 1);
    // The path is made from the real name with one "&", not from the text of the menu entry.
    EXPECT_EQ(navigations.last().at(0).toString(), text("/home/alice/projects/R&D"));
    QTest::mouseClick(buttons.back(), Qt::LeftButton);
    EXPECT_EQ(navigations.last().at(0).toString(), text("/home/alice/projects/R&D/2025/a-very-long-folder-name-for-the-final-report"))
        << "the current folder is a button too";

    // Short paths: every candidate is the full row; three steps collapse only in the last.
    trail.setComponents(remotePath({"srv", "www"}));
    trail.resize(400, trail.sizeHint().height());
    QApplication::processEvents();
    // Three items and three buttons: nothing is hidden and no menu has been added.
    EXPECT_EQ(trail.shownItems().size(), 3u);
    EXPECT_EQ(trail.stepButtons().size(), 3u);
    // An empty path must also remove the buttons of the path before it.
    trail.setComponents({});
    QApplication::processEvents();
    EXPECT_TRUE(trail.stepButtons().empty());
}

TEST(SFTPBreadcrumbTrailView, ShortTitlesShowWholeWhereTheRowHasRoom)
{
    const TestSupport::DesktopTextMetrics desktop;
    // The first two paths have ample room at 600. In the third, 230 is too little for everything,
    // and the long name must be the one that goes.
    const struct {
        const char* name;
        std::vector<SFTPBreadcrumbComponent> components;
        int width;
    } cases[] = {
        {"trail-lcltest", remotePath({"tmp", "lcltest"}), 600},
        {"trail-L1", remotePath({"L1"}), 600},
        // A row too narrow for the whole path: the long step goes into "…", the short ones show whole.
        {"trail-narrow", remotePath({"srv", "L1", "archive-of-the-quarterly-reports", "lcltest"}), 230},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SFTPBreadcrumbTrail trail;
        trail.setComponents(each.components);
        trail.resize(each.width, trail.sizeHint().height());
        trail.show();
        QApplication::processEvents();
        const auto steps = trail.stepButtons();
        ASSERT_FALSE(steps.empty());
        // The blank space to the right of the last button, or 0 if there is none.
        const int free = std::max(0, trail.width() - (steps.back()->geometry().right() + 1));
        for (QWidget* step : steps) {
            // The menu button has no title of its own to fit.
            if (trail.omittedButton() == step) continue;
            // The full title, to be held against what the button really shows. The free space
            // counts as room, so a title shortened while the row still has blank space fails.
            const QString title = step->accessibleName();
            // The title's room: the button less its padding of 2 on each side, and what the row leaves free.
            EXPECT_TRUE(TestSupport::textFitsItsSpace(title.toStdString(), title, SFTPBreadcrumbTrail::shownTitle(*step),
                                                      step->font(), step->width() - 4 + free));
        }
        UITest::screenshotsAtScales(trail, "sftp", each.name);
    }
}

TEST(SFTPBreadcrumbItems, CollapsingAndIdentities)
{
    std::vector<SFTPBreadcrumbComponent> steps;
    for (int i = 0; i < 6; ++i) steps.push_back({QStringLiteral("c%1").arg(i), QStringLiteral("/c%1").arg(i)});
    // Joins the identities into one line, so order and grouping are compared at a glance.
    auto ids = [](const std::vector<SFTPBreadcrumbItem>& items) {
        QStringList out;
        for (const auto& item : items) out.append(item.id());
        return out.join(u' ');
    };
    // The numbers are how many steps stay at the front and at the end: 3 and 2 of six hide only
    // c3. The identity of the omitted item is made of the paths it hides, joined by "|", so it
    // changes when other steps are hidden.
    EXPECT_EQ(ids(SFTPBreadcrumb::compactItems(steps, 3, 2)), QStringLiteral("component:/c0 component:/c1 component:/c2 omitted:/c3 component:/c4 component:/c5"));
    EXPECT_EQ(ids(SFTPBreadcrumb::compactItems(steps, 2, 1)), QStringLiteral("component:/c0 component:/c1 omitted:/c2|/c3|/c4 component:/c5"));
    EXPECT_EQ(ids(SFTPBreadcrumb::compactItems(steps, 1, 1)), QStringLiteral("component:/c0 omitted:/c1|/c2|/c3|/c4 component:/c5"));
    // 3 + 2 covers all five steps, so no omitted item is put in.
    const std::vector<SFTPBreadcrumbComponent> five(steps.begin(), steps.begin() + 5);
    EXPECT_EQ(SFTPBreadcrumb::compactItems(five, 3, 2).size(), 5u);
    const std::vector<SFTPBreadcrumbComponent> three(steps.begin(), steps.begin() + 3);
    // With three steps the full, 3-2 and 2-1 forms all keep everything and must be equal; only 1-1
    // hides the middle one.
    const auto forms = SFTPBreadcrumb::candidates(three);
    EXPECT_EQ(forms[0], forms[1]);
    EXPECT_EQ(forms[1], forms[2]);
    EXPECT_EQ(ids(forms[3]), QStringLiteral("component:/c0 omitted:/c1 component:/c2"));
    EXPECT_TRUE(SFTPBreadcrumb::compactItems({}, 1, 1).empty());
    const std::vector<SFTPBreadcrumbComponent> one(steps.begin(), steps.begin() + 1);
    EXPECT_EQ(SFTPBreadcrumb::compactItems(one, 0, 0).size(), 1u) << "never an empty menu";
}

// A symbol name that cannot be drawn would otherwise just leave an empty spot in a row, the header
// or the path bar.
TEST(SFTPWorkspaceSymbols, EverySymbolOfThesePiecesIsDrawn)
{
    for (const char* name : {"arrow.up.circle.fill", "arrow.down.circle.fill", "xmark.circle", "xmark.circle.fill",
                             "folder.fill", "doc", "arrowshape.turn.up.right.fill", "chevron.up", "chevron.down",
                             "chevron.right", "magnifyingglass"}) {
        SCOPED_TRACE(name);
        const QImage image = SystemSymbol::pixmap(name, Qt::black, 16).toImage();
        ASSERT_FALSE(image.isNull());
        int drawn = 0;
        for (int y = 0; y < 16; ++y) {
            // Counts pixels that are more than half opaque, so a faint haze does not pass for a
            // symbol.
            for (int x = 0; x < 16; ++x) drawn += image.pixelColor(x, y).alpha() > 128;
        }
        // More than 12 of the 256 pixels: low enough for the thin chevrons, yet a blank picture
        // fails.
        EXPECT_GT(drawn, 12);
    }
}

TEST(SFTPTransferRowView, ServerPathsInTheTooltipStayText)
{
    auto item = transfer("<b>x</b>.txt", SFTPTransferState::transferring(), SFTPTransferDirection::download);
    // A download comes from the server, so the path that the other side controls is the source.
    // The destination keeps the path transfer() made from the same name.
    item.sourcePath = "/srv/<b>x</b>.txt";
    SFTPTransferRow row;
    row.setItem(item, 105, fixedClock());
    // Reads the tooltip as rich text, as Qt would show it, and takes the plain text back.
    // Unescaped tags would vanish from the result, and lost line breaks would join the three
    // lines.
    QTextDocument shown;
    shown.setHtml(row.toolTip());
    EXPECT_EQ(shown.toPlainText(), text("來源：/srv/<b>x</b>.txt\n目的地：/srv/drop/<b>x</b>.txt\n傳輸中"));
    // Plain paths keep the plain tooltip.
    SFTPTransferRow plain;
    // A name with no special characters: the tooltip is compared directly, so any markup added
    // around it would fail.
    plain.setItem(transfer("a.txt", SFTPTransferState::waiting(), SFTPTransferDirection::upload), 105, fixedClock());
    EXPECT_EQ(plain.toolTip(), text("來源：/home/alice/a.txt\n目的地：/srv/drop/a.txt\n等待中"));
}
