// Test labels: ui
// The overwrite question and the edit-work rows' information column offscreen, with light and dark
// screenshots next to the test executable; the uri-list reading and the own-process rule of SFTP drops.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Kelvary/Views/SFTP/SFTPDragAndDrop.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkInformation.h"
#include "Kelvary/Views/SFTP/SFTPOverwriteConfirmationSheet.h"

using namespace Kelvary;
using namespace UITest;

namespace {

// The variable is there for its initializer: it registers the offscreen environment under this
// file's path during static initialization, before the tests run.
const auto* const sFTPTransferSheetsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Counts from 1, so namesOf(2) gives report-1.txt and report-2.txt. The list test builds its
// expected names the same way.
std::vector<std::string> namesOf(int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("report-" + std::to_string(i) + ".txt");
    return names;
}

// Reads the tooltip and not the label's text, because the text may be shortened with an ellipsis
// to fit while the comparison needs the whole name.
QStringList labelTexts(const QWidget& widget, const char* name)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>(QString::fromLatin1(name))) texts << label->toolTip();
    return texts;
}

// The fixed host, user, port and path are what the information column test expects to read back. A
// message is left out unless the test asks for one.
SFTPEditWork work(SFTPEditWork::State state, std::optional<std::string> message = std::nullopt)
{
    SFTPEditWork work;
    work.id = UUID::random();
    work.hostName = "Build Lab";
    work.target.username = "alice";
    work.target.hostname = "build.example.com";
    work.target.port = 2222;
    // The column shows the last part of this path as the name and the whole path on its own line.
    work.remotePath = "/srv/www/config/site.conf";
    work.state = state;
    work.message = std::move(message);
    return work;
}

} // namespace

TEST(SFTPOverwriteSheetTest, ListsAtMostSixNamesAndCountsTheRest)
{
    using Direction = SFTPOverwriteRequest::Direction;
    // Six and seven are the two sides of the limit: six names are listed with no remainder, seven
    // list six and count 7 - 6 = 1. With 100 names the remainder is 94. A null remainder stands
    // for no such label.
    const struct {
        Direction direction;
        int names;
        const char* subtitle;
        int listed;
        const char* remainder;
    } cases[] = {
        {Direction::download, 1, "這次下載包含 1 個同名項目。", 1, nullptr},
        {Direction::upload, 6, "這次上傳包含 6 個同名項目。", 6, nullptr},
        {Direction::upload, 7, "這次上傳包含 7 個同名項目。", 6, "以及其他 1 個項目…"},
        {Direction::download, 100, "這次下載包含 100 個同名項目。", 6, "以及其他 94 個項目…"},
    };
    for (const auto& example : cases) {
        // The callbacks stay empty, as this test only reads labels and never presses a button.
        SFTPOverwriteConfirmationSheet sheet(SFTPOverwriteRequest(example.direction, namesOf(example.names)), {}, {});
        const auto* subtitle = sheet.findChild<QLabel*>(QStringLiteral("subtitle"));
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_NE(subtitle, nullptr);
        EXPECT_EQ(subtitle->text(), text(example.subtitle));
        const QStringList listed = labelTexts(sheet, "name");
        // Must stop the test on a wrong count, since the loop below indexes the list up to the
        // expected number.
        ASSERT_EQ(listed.size(), example.listed) << example.names;
        for (int i = 0; i < example.listed; ++i) EXPECT_EQ(listed[i], text(("report-" + std::to_string(i + 1) + ".txt").c_str()));
        const auto* remainder = sheet.findChild<QLabel*>(QStringLiteral("remainder"));
        if (example.remainder) {
            ASSERT_NE(remainder, nullptr) << example.names;
            EXPECT_EQ(remainder->text(), text(example.remainder));
        } else {
            // The label must not exist at all; one that is merely hidden or empty would still be
            // found and fail here.
            EXPECT_EQ(remainder, nullptr) << example.names;
        }
    }
}

TEST(SFTPOverwriteSheetTest, ALongNameStaysOnOneLineAndTheSheetKeepsItsWidth)
{
    // 304 characters, far more than a sheet 520 wide can show on one line.
    const std::string longName = std::string(300, 'x') + ".log";
    SFTPOverwriteConfirmationSheet sheet(SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::upload, {longName, "b"}),
                                         {}, {});
    // The sizes read below are settled only once the sheet is shown and its pending layout events
    // have run.
    sheet.show();
    QApplication::processEvents();
    EXPECT_EQ(sheet.width(), 520);
    const auto names = sheet.findChildren<QLabel*>(QStringLiteral("name"));
    ASSERT_EQ(names.size(), 2);
    // The one-letter name is the yardstick: if the long name wrapped, its label would be taller.
    EXPECT_EQ(names[0]->height(), names[1]->height());
    // Measures the text the label really holds, so this fails if the full name was set and merely
    // clipped at the edge.
    EXPECT_LE(names[0]->fontMetrics().horizontalAdvance(names[0]->text()), names[0]->width());
    // U+2026 is the ellipsis, the proof that the name was shortened and not cut.
    EXPECT_TRUE(names[0]->text().contains(QChar(0x2026)));
}

// Cancel, Escape and closing the window count as a cancel, and the overwrite button runs its own
// action. Return and dismiss() run neither, so code that takes the sheet away with dismiss() gets
// no answer from it.
TEST(SFTPOverwriteSheetTest, EachWayOfClosingRunsOneActionOnce)
{
    int cancels = 0;
    int overwrites = 0;
    // A function and not a shared value, so each case starts from a fresh request.
    const auto request = [] { return SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::upload, {"a"}); };
    const struct {
        // The lambdas take the sheet as auto, which makes findChild a dependent name. That is why
        // the calls need the word template.
        const char* how;
        std::function<void(SFTPOverwriteConfirmationSheet&)> close;
        int cancels;
        int overwrites;
    } cases[] = {
        {"cancel button", [](auto& sheet) { sheet.template findChild<QPushButton*>(QStringLiteral("cancel"))->click(); }, 1, 0},
        {"overwrite button", [](auto& sheet) { sheet.template findChild<QPushButton*>(QStringLiteral("overwrite"))->click(); }, 0, 1},
        {"escape", [](auto& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }, 1, 0},
        // Neither button is the default one.
        {"return", [](auto& sheet) { QTest::keyClick(&sheet, Qt::Key_Return); }, 0, 0},
        {"close", [](auto& sheet) { sheet.close(); }, 1, 0},
        {"dismissed", [](auto& sheet) { sheet.dismiss(); }, 0, 0},
    };
    for (const auto& example : cases) {
        // The counters outlive the sheets, so they are cleared for each case.
        cancels = overwrites = 0;
        SFTPOverwriteConfirmationSheet sheet(request(), [&] { ++cancels; }, [&] { ++overwrites; });
        sheet.show();
        QApplication::processEvents();
        example.close(sheet);
        // Events run once more before counting, so an action that arrives late or a second time
        // shows up as a wrong number.
        QApplication::processEvents();
        EXPECT_EQ(cancels, example.cancels) << example.how;
        EXPECT_EQ(overwrites, example.overwrites) << example.how;
    }
}

TEST(SFTPOverwriteSheetTest, Screenshots)
{
    // Seven names are the fewest that bring up the remainder line, so this picture holds the full
    // list and that line together.
    SFTPOverwriteConfirmationSheet seven(SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::upload,
                                                              {"Makefile", "README.md", "app.conf", "backup-2025-06-01.tar.gz",
                                                               "index.html", "logo.png", "notes.txt"}),
                                         {}, {});
    seven.show();
    QApplication::processEvents();
    screenshots(seven, "sftp", "overwrite-sheet-7-names");
    // The download wording with a single name, for comparison. The pictures are for the eye;
    // nothing here checks them.
    SFTPOverwriteConfirmationSheet one(SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::download, {"site.conf"}), {}, {});
    one.show();
    QApplication::processEvents();
    screenshots(one, "sftp", "overwrite-sheet-1-name");
}

TEST(SFTPEditWorkRowTest, InformationColumnShowsStateConnectionPathAndMessage)
{
    using State = SFTPEditWork::State;
    // stateText is called without a column, so the wording of all these states is checked before
    // any widget is built.
    const std::pair<State, const char*> labels[] = {
        {State::paused, "已暫停"},    {State::watching, "監看中"},  {State::waiting, "等待回存"},
        {State::uploading, "回存中"}, {State::failed, "回存失敗"},  {State::conflict, "需確認"},
        {State::unknown, "結果待確認"}, {State::stopped, "已停止回存"}, {State::cleanup, "清理待完成"},
    };
    for (const auto& [state, label] : labels) EXPECT_EQ(SFTPEditWorkInformation::stateText(state), text(label));

    SFTPEditWorkInformation column;
    // Starts without a message, which gives the height to compare with further down.
    column.setWork(work(State::watching));
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(column.nameText(), text("site.conf"));
    EXPECT_EQ(column.stateLabelText(), text("監看中"));
    EXPECT_EQ(column.connectionLineText(), text("Build Lab · alice@build.example.com:2222"));
    EXPECT_EQ(column.pathText(), text("/srv/www/config/site.conf"));
    EXPECT_FALSE(column.showsMessage());
    // Taken before the message arrives; the second half of the test needs it as the lower bound.
    const int threeLines = column.sizeHint().height();

    // The same column gets the new work, so this also covers a row that changes in place: the
    // message part must appear and the wanted height must grow.
    column.setWork(work(State::failed, "連線已中斷"));
    // Lets the layout take in the new message before the size hint is read.
    QApplication::processEvents();
    EXPECT_TRUE(column.showsMessage());
    EXPECT_EQ(column.messageText(), text("連線已中斷"));
    EXPECT_GT(column.sizeHint().height(), threeLines);
}

TEST(SFTPEditWorkRowTest, Screenshots)
{
    using State = SFTPEditWork::State;
    // The holder lives on the stack and owns the layout and the columns made with new below, so
    // they go when the test ends.
    QWidget holder;
    // A fixed width gives the long messages a definite room to fit in, the same for each picture.
    holder.setFixedWidth(460);
    auto* rows = new QVBoxLayout(&holder);
    rows->setSpacing(12);
    // Rows with and without a message stand together, so the picture shows the spacing of both
    // heights.
    const std::pair<State, std::optional<std::string>> states[] = {
        {State::watching, std::nullopt},
        {State::uploading, std::nullopt},
        {State::conflict, "遠端檔案已變更或不存在，請確認後再回存。本機副本已保留。"},
        {State::stopped, std::nullopt},
        {State::cleanup, "檔案仍在變更、暫時不存在或已不是一般檔案，尚未回存。"},
    };
    for (const auto& [state, message] : states) {
        auto* column = new SFTPEditWorkInformation(&holder);
        column->setWork(work(state, message));
        rows->addWidget(column);
    }
    holder.show();
    QApplication::processEvents();
    screenshots(holder, "sftp", "edit-work-rows");
}

TEST(SFTPDropReadingTest, UriListKeepsLocalFilesOnceInOrder)
{
    // Lines end in CRLF except the last, which has a bare newline. The comment, the web address,
    // the file on another host, the bare path and the empty line are dropped, while localhost
    // counts as this machine. %20 becomes a space, the second line is the first one again once
    // "./" is resolved, and "d/../e.txt" comes out as /tmp/e.txt.
    const QByteArray list = "# dragged from a file manager\r\n"
                            "file:///tmp/a%20b/report.txt\r\n"
                            "file:///tmp/./a%20b/report.txt\r\n"
                            "https://example.com/report.txt\r\n"
                            "file://otherhost/etc/passwd\r\n"
                            "file://localhost/tmp/c.txt\r\n"
                            "/tmp/bare-path.txt\r\n"
                            "\r\n"
                            "file:///tmp/d/../e.txt\n";
    const std::vector<std::filesystem::path> expected = {"/tmp/a b/report.txt", "/tmp/c.txt", "/tmp/e.txt"};
    EXPECT_EQ(SFTPDragAndDrop::externalFileURLs(list), expected);
    // A list with nothing usable gives an empty result.
    EXPECT_TRUE(SFTPDragAndDrop::externalFileURLs("# only a comment\r\nhttps://example.com/\r\n").empty());
    // Paths are compared in their standardized form, but the first spelling is what is returned:
    // "/x/./y" stays as written and the two later forms of it are dropped.
    EXPECT_EQ(SFTPDragAndDrop::uniquedByStandardizedPath({"/x/./y", "/x/y", "/x/z/../y", "/w"}),
              (std::vector<std::filesystem::path>{"/x/./y", "/w"}));
}

TEST(SFTPDropReadingTest, PrivatePayloadsAreTakenOnlyFromThisProcess)
{
    SFTPLocalDragPayload payload{{"/tmp/one", "/tmp/two"}};
    // The caller owns what provider() returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(SFTPDragAndDrop::provider(payload));
    ASSERT_TRUE(data->hasFormat(QString::fromLatin1(SFTPLocalDragPayload::mimeType)));
    // One format means that the paths are not offered as plain text or as a uri-list as well.
    EXPECT_EQ(data->formats().size(), 1);
    // A drop with no source object came from another client.
    QDropEvent foreign(QPointF(1, 1), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Read only at the end of the test, after events have been processed twice, so a completion
    // that came late would be noticed too.
    bool ran = false;
    // The written-out std::function type tells load which payload to look for; a bare lambda
    // taking auto would not.
    EXPECT_FALSE(SFTPDragAndDrop::load(foreign, std::function<void(SFTPLocalDragPayload)>([&](auto) { ran = true; })));
    EXPECT_FALSE(SFTPDragAndDrop::offersOwn(foreign, SFTPLocalDragPayload::mimeType));

    // The uri-list loader runs its completion later, once, also with nothing to take.
    QMimeData files;
    // The format is there but holds no local file, which is enough for the loader to accept the
    // drop and report an empty list.
    files.setData(QStringLiteral("text/uri-list"), "https://example.com/\r\n");
    int runs = 0;
    // The starting entry makes the empty result mean something: the list is empty later only
    // because the completion replaced it.
    std::vector<std::filesystem::path> received = {"/sentinel"};
    EXPECT_TRUE(SFTPDragAndDrop::loadExternalFileURLs(&files, [&](auto urls) {
        ++runs;
        received = urls;
    }));
    // Still zero right after the call, so the completion did not run inside it.
    EXPECT_EQ(runs, 0);
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(received.empty());
    // Without the uri-list format the loader refuses and must not run the completion later either,
    // so the count stays at 1.
    QMimeData none;
    EXPECT_FALSE(SFTPDragAndDrop::loadExternalFileURLs(&none, [&](auto) { ++runs; }));
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ran);
}

TEST(SFTPDropReadingTest, OwnPayloadArrivesAfterTheDropAndBadDataIsTakenButGoesNowhere)
{
    // Names with a space and more than one entry go through the encoding and back before they are
    // compared at the end.
    const SFTPRemoteDragPayload payload{*UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "/srv/data", {"a b", "c"}};
    std::unique_ptr<QMimeData> data(SFTPDragAndDrop::provider(payload));
    std::vector<SFTPRemoteDragPayload> received;
    const std::function<void(SFTPRemoteDragPayload)> collect = [&](SFTPRemoteDragPayload got) { received.push_back(got); };

    // The flag says whether the drag is the program's own; the same data with false is refused
    // further down.
    EXPECT_TRUE(SFTPDragAndDrop::load(data.get(), true, collect));
    EXPECT_TRUE(received.empty()) << "never from inside the drop";
    // The other pane's payload type is not this one's; a drag from elsewhere is not taken at all.
    EXPECT_FALSE(SFTPDragAndDrop::load(data.get(), true, std::function<void(SFTPLocalDragPayload)>([](auto) {})));
    EXPECT_FALSE(SFTPDragAndDrop::load(data.get(), false, collect));
    QMimeData broken;
    // The right format with JSON that breaks off. The drop is accepted by its format alone, and
    // the decoding failure shows only in that nothing is delivered.
    broken.setData(QString::fromLatin1(SFTPRemoteDragPayload::mimeType), "{\"names\": [");
    EXPECT_TRUE(SFTPDragAndDrop::load(&broken, true, collect));
    QApplication::processEvents();
    // Exactly one payload, equal to the one sent. A delivery from the refused or the broken load
    // would make the list longer.
    EXPECT_EQ(received, std::vector<SFTPRemoteDragPayload>{payload});
}
