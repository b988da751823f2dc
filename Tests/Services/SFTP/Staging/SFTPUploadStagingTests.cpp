// Test labels: sftp peer
// The staging folders of uploads, on record in the data folder against the real OpenSSH sftp-server over
// pipes: written before the folder is asked for and forgotten once it is gone; at the next connection to the
// host what an upload left behind is removed while it is still ours, and what cannot be removed is shown
// once. An upload process killed with SIGKILL part-way (Tests/Drivers/SFTPUploadDriver.cpp) leaves its
// folder on the server until the next connection, which removes it; the next run shows that upload as
// interrupted until the user dismisses it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingCleanup.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int typeWrite = 6;
constexpr int typeMkdir = 14;
const UUID hostID = *UUID::parse("6F1C2B0E-8D3A-4B57-9E21-0C4D5A6B7C8D");

class UploadStaging : public SFTPTest::TransferTest {
protected:
    void TearDown() override
    {
        browser.reset();
        // A server the relay stopped would otherwise outlive the test.
        if (fs::exists(relayPid)) {
            const std::string text = SFTPTest::readFile(relayPid);
            if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGKILL);
        }
        SFTPBrowserTest::settle();
    }

    static SFTPUploadStagingRecord::Connection connection(const std::string& username = "tester")
    {
        return {hostID, "127.0.0.1", 22, username};
    }

    std::string stagingPath(const std::string& folder) const
    {
        return folder + "/" + std::string(SFTPUploadStagingRecord::folderPrefix) + UUID::random().uuidString();
    }

    std::vector<std::string> recordFiles() const
    {
        std::vector<std::string> names;
        if (!fs::exists(records)) return names;
        for (const auto& item : fs::directory_iterator(records)) names.push_back(item.path().filename().string());
        return names;
    }

    // What an earlier process left on record: written through a store of its own.
    void recordEarlier(const std::string& path, const std::string& username = "tester")
    {
        SFTPUploadStagingStore earlier(records);
        ASSERT_TRUE(earlier.add({connection(username), path}));
    }

    // The window's remote store over a fresh sftp-server on `remote` with `serverArguments`, connected as the
    // host of the records.
    void connectBrowser(const std::vector<std::string>& serverArguments = {})
    {
        SFTPBrowserTest::application();
        browser.reset();
        SFTPRemoteBrowserStore::Options options;
        options.uploadStaging = &store;
        options.connector = [this, serverArguments](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
            -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
            auto configuration = SFTPTest::sftpServer(remote, clock, serverArguments);
            configuration.cancellation = cancellation;
            auto session = SFTPProcessSession::start(std::move(configuration));
            if (!session) return fail(session.error());
            return SFTPClient::handshake(std::move(session.value()));
        };
        browser = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
        QObject::connect(browser.get(), &SFTPRemoteBrowserStore::errorMessageChanged, [this] {
            if (browser->errorMessage()) shownMessages.push_back(*browser->errorMessage());
        });
        HostProfile host;
        host.id = hostID;
        host.hostname = "127.0.0.1";
        host.port = 22;
        browser->connect(host, "tester");
        ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return browser->state() != SFTPRemoteBrowserStore::State::connecting; }));
        ASSERT_EQ(browser->state(), SFTPRemoteBrowserStore::State::connected) << browser->errorMessage().value_or("");
    }

    // Until the clean-up of the connection has had its turn: a listing asked for after it comes back.
    void waitForCleanup()
    {
        browser->reload();
        ASSERT_TRUE(SFTPBrowserTest::runUntil([&] { return browser->state() == SFTPRemoteBrowserStore::State::connected; }));
    }

    std::string records = scratch.file("data/SFTP Upload Staging");
    SFTPUploadStagingStore store{records};
    std::unique_ptr<SFTPRemoteBrowserStore> browser;
    std::vector<std::string> shownMessages;
};

} // namespace

TEST(SFTPUploadStagingRecords, OnlyTheNameAnUploadGivesItsFolderIsAStagingFolder)
{
    const std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const struct {
        std::string path;
        bool staging;
    } cases[] = {
        {"/srv/.corvane-upload-" + uuid, true},
        {".corvane-upload-" + uuid, true},
        {"/srv/.corvane-upload-" + uuid + "/", false},
        {"/srv/.corvane-upload-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
        {"/srv/.corvane-download-" + uuid, false},
        {"/srv/.corvane-upload-" + uuid + "x", false},
        {"/srv/.corvane-upload-", false},
        {"/srv/notes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SFTPUploadStagingRecord::folderIdentifier(c.path).has_value(), c.staging);
    }

    const SFTPUploadStagingRecord record{{*UUID::parse(uuid), "files.example", 2222, "ann"}, "/srv/.corvane-upload-" + uuid};
    auto decoded = decodeSFTPUploadStagingRecord(encodeJSON(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, record);
    auto other = encodeJSON(record);
    other["path"] = "/srv/notes";
    EXPECT_FALSE(decodeSFTPUploadStagingRecord(other)) << "a record never names anything but a staging folder";
    other = encodeJSON(record);
    other["schemaVersion"] = 2;
    EXPECT_FALSE(decodeSFTPUploadStagingRecord(other));

    // What was being uploaded and the state of its notice are written only when there is something to say.
    EXPECT_FALSE(encodeJSON(record).contains("name"));
    EXPECT_FALSE(encodeJSON(record).contains("settled"));
    EXPECT_FALSE(decoded->name.has_value());
    EXPECT_FALSE(decoded->noticeDismissed);
    SFTPUploadStagingRecord full = record;
    full.name = "report.pdf";
    full.localPath = "/home/ann/report.pdf";
    full.hostName = "Files";
    full.noticeDismissed = true;
    full.settled = true;
    const auto json = encodeJSON(full);
    EXPECT_EQ(json["name"], "report.pdf");
    EXPECT_EQ(json["localPath"], "/home/ann/report.pdf");
    EXPECT_EQ(json["hostName"], "Files");
    EXPECT_EQ(json["noticeDismissed"], true);
    EXPECT_EQ(json["settled"], true);
    auto decodedFull = decodeSFTPUploadStagingRecord(json);
    ASSERT_TRUE(decodedFull);
    EXPECT_EQ(*decodedFull, full);
    other = json;
    other["settled"] = "yes";
    EXPECT_FALSE(decodeSFTPUploadStagingRecord(other));
}

TEST_F(UploadStaging, ARecordIsPrivateAndAFolderInUseIsNoOnesLeftover)
{
    const std::string path = stagingPath(remote);
    ASSERT_TRUE(store.add({connection(), path}));
    ASSERT_EQ(recordFiles().size(), 1u);
    EXPECT_EQ(modeOf(records), 0700u);
    EXPECT_EQ(modeOf(records + "/" + recordFiles().front()), 0600u);

    // This process is using it; a later process (a store of its own on the folder) finds it left behind.
    EXPECT_TRUE(store.leftovers(connection()).empty());
    SFTPUploadStagingStore later(records);
    ASSERT_EQ(later.leftovers(connection()).size(), 1u);
    EXPECT_EQ(later.leftovers(connection()).front().path, path);
    EXPECT_TRUE(later.leftovers(connection("someone-else")).empty()) << "another login's records are not this one's";

    // A file that is not a record is left as it is and hands out nothing.
    writeFile(records + "/" + UUID::random().uuidString() + ".json", "{not json");
    EXPECT_EQ(later.leftovers(connection()).size(), 1u);
    store.remove(path);
    EXPECT_TRUE(later.leftovers(connection()).empty());
    EXPECT_EQ(recordFiles().size(), 1u) << "the unreadable file stays";
}

TEST_F(UploadStaging, AnUploadRecordsItsFolderBeforeAskingForItAndForgetsItOnceItIsGone)
{
    writeFile(local + "/a.bin", pattern(3 * SFTPClient::transferChunkSize + 5));
    // The relay stops the server just before the MKDIR of the staging folder.
    auto client = connectThroughRelay(typeMkdir, 1, {"stop"});
    ASSERT_TRUE(client);
    client->setUploadStaging(store.staging(connection()));
    auto upload = std::async(std::launch::async, [&] {
        return client->uploadItem(local + "/a.bin", remote, false, nullptr, std::nullopt, {});
    });
    ASSERT_TRUE(relayed(typeMkdir));
    ASSERT_EQ(recordFiles().size(), 1u) << "on record before the folder was asked for";
    SFTPUploadStagingStore later(records);
    ASSERT_EQ(later.leftovers(connection()).size(), 1u);
    const std::string recorded = later.leftovers(connection()).front().path;
    EXPECT_EQ(fs::path(recorded).parent_path().string(), remote);
    EXPECT_FALSE(fs::exists(recorded));
    resumeServer();
    ASSERT_EQ(upload.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(upload.get());
    EXPECT_TRUE(recordFiles().empty()) << "the folder is gone, and so is its record";

    // A folder the server refused to make is no leftover either.
    auto refusing = SFTPTest::clientOver(SFTPTest::sftpServer(remote, clock, {"-P", "mkdir"}));
    ASSERT_TRUE(refusing);
    refusing->setUploadStaging(store.staging(connection()));
    EXPECT_FALSE(refusing->uploadItem(local + "/a.bin", remote + "/sub", false, nullptr, std::nullopt, {}));
    EXPECT_TRUE(recordFiles().empty());

    // An upload whose connection is cut while it writes cannot clean up: its folder stays on record.
    fs::remove(relayLog);
    auto cut = connectThroughRelay(typeWrite, 2, {"cut"});
    ASSERT_TRUE(cut);
    cut->setUploadStaging(store.staging(connection()));
    fs::remove(remote + "/a.bin");
    auto failed = cut->uploadItem(local + "/a.bin", remote, false, nullptr, std::nullopt, {});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().as<SFTPTransferError>(), nullptr) << failed.error().localizedDescription();
    ASSERT_EQ(SFTPUploadStagingStore(records).leftovers(connection()).size(), 1u);
    const SFTPUploadStagingRecord kept = SFTPUploadStagingStore(records).leftovers(connection()).front();
    EXPECT_TRUE(fs::is_directory(kept.path));
    EXPECT_EQ(kept.name, std::optional<std::string>("a.bin"));
    EXPECT_EQ(kept.localPath, std::optional<std::string>(local + "/a.bin"));
    // Its error told the user: the next run has no interrupted upload to show for it.
    EXPECT_TRUE(kept.noticeDismissed);
    EXPECT_TRUE(SFTPUploadStagingStore(records).interruptedUploads().empty());
}

TEST_F(UploadStaging, TheNextConnectionRemovesWhatWasLeftWhileItIsOursAndShowsTheRestOnce)
{
    // Left by an upload: a folder with part of a file in it, and one already gone.
    const std::string partial = stagingPath(remote);
    fs::create_directories(partial);
    writeFile(partial + "/big.bin", pattern(1000));
    const std::string gone = stagingPath(remote);
    // No longer ours: a link where the folder was, a folder outside the login's home.
    fs::create_directories(remote + "/target");
    writeFile(remote + "/target/keep.txt", "keep");
    const std::string link = stagingPath(remote);
    fs::create_directory_symlink(remote + "/target", link);
    fs::create_directories(scratch.file("elsewhere"));
    const std::string outside = stagingPath(fs::canonical(scratch.file("elsewhere")).string());
    fs::create_directories(outside);
    // Another login's, which this connection leaves alone.
    const std::string theirs = stagingPath(remote);
    fs::create_directories(theirs);
    for (const auto& path : {partial, gone, link, outside}) recordEarlier(path);
    recordEarlier(theirs, "someone-else");

    connectBrowser();
    waitForCleanup();
    EXPECT_FALSE(SFTPBrowserTest::exists(partial));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(SFTPTest::readFile(remote + "/target/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(outside));
    EXPECT_TRUE(fs::is_directory(theirs));
    // One message, the folders in the order of their paths.
    std::vector<SFTPUploadStagingCleanup::Failure> failures = {
        {link, SFTPUploadStagingCleanup::notOursReason},
        {outside, SFTPUploadStagingCleanup::outsideHomeReason},
    };
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(shownMessages, std::vector<std::string>{SFTPUploadStagingCleanup::message(failures)});
    EXPECT_TRUE(SFTPUploadStagingStore(records).leftovers(connection()).empty());
    EXPECT_EQ(SFTPUploadStagingStore(records).leftovers(connection("someone-else")).size(), 1u);

    // Each upload the earlier run left stands in the queue until dismissed, the other login's as well.
    ASSERT_EQ(browser->transferItems().size(), 5u);
    for (const auto& item : browser->transferItems()) {
        EXPECT_EQ(item.state.kind(), SFTPTransferState::Kind::needsAttention);
        EXPECT_TRUE(browser->isInterruptedTransfer(item.id()));
    }
    EXPECT_FALSE(browser->hasActiveTransfers());
    // Dismissed, the records whose folders were dealt with go; the other login's stays for its connection.
    browser->clearCompletedTransfers();
    EXPECT_TRUE(browser->transferItems().empty());
    EXPECT_EQ(recordFiles().size(), 1u) << "only the other login's record is left";
    EXPECT_EQ(SFTPUploadStagingStore(records).leftovers(connection("someone-else")).size(), 1u);
    EXPECT_TRUE(SFTPUploadStagingStore(records).interruptedUploads().empty());

    // A removal the server refuses is shown once as well; the next connection tries nothing again.
    const std::string refused = stagingPath(remote);
    fs::create_directories(refused);
    writeFile(refused + "/part", "p");
    recordEarlier(refused);
    connectBrowser({"-P", "remove"});
    waitForCleanup();
    ASSERT_EQ(shownMessages.size(), 2u);
    EXPECT_NE(shownMessages.back().find("「" + refused + "」："), std::string::npos) << shownMessages.back();
    EXPECT_TRUE(fs::exists(refused + "/part"));
    connectBrowser();
    waitForCleanup();
    EXPECT_EQ(shownMessages.size(), 2u);
    EXPECT_TRUE(fs::exists(refused + "/part"));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(UploadStaging, AnUploadKilledPartWayLeavesNoStagingFolderOnceTheHostIsConnectedAgain)
{
    writeFile(local + "/big.bin", pattern(40 * SFTPClient::transferChunkSize));
    // The driver's server stops before the third WRITE: the staged file holds the first two chunks.
    auto configuration = throughRelay({"--before", std::to_string(typeWrite), "3", "stop"});
    ChildProcess::Launch launch;
    launch.executable = CORVANE_SFTP_UPLOAD_DRIVER;
    launch.arguments = {"--records", records, "--host-id", hostID.uuidString(), "--file", local + "/big.bin", "--",
                        configuration.executable};
    launch.arguments.insert(launch.arguments.end(), configuration.arguments.begin(), configuration.arguments.end());
    launch.environment = {{"PATH", "/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "offscreen"}};
    auto started = ChildProcess::start(launch);
    ASSERT_TRUE(started) << started.error();
    ChildProcess driver = std::move(started.value().process);
    ASSERT_TRUE(relayed(typeWrite, 3));

    // The fault: killed during the upload, the driver leaves its staging folder with part of the file.
    ASSERT_TRUE(driver.signal(SIGKILL));
    driver.reap();
    const auto left = namesStartingWith(remote, ".corvane-upload-");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(remote + "/" + left.front() + "/big.bin"));
    EXPECT_FALSE(fs::exists(remote + "/big.bin")) << "the final name is untouched";
    ASSERT_EQ(recordFiles().size(), 1u);

    // The mend: the next connection to that host removes it.
    connectBrowser();
    waitForCleanup();
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-upload-").empty());
    EXPECT_FALSE(fs::exists(remote + "/big.bin"));
    EXPECT_TRUE(shownMessages.empty()) << shownMessages.front();

    // And the queue says that the upload did not happen.
    ASSERT_EQ(browser->transferItems().size(), 1u);
    const SFTPTransferItem interrupted = browser->transferItems().front();
    EXPECT_EQ(interrupted.name(), "big.bin");
    EXPECT_EQ(interrupted.direction(), SFTPTransferDirection::upload);
    EXPECT_EQ(interrupted.state, SFTPTransferState::needsAttention(SFTPRemoteBrowserStore::interruptedUploadMessage));
    EXPECT_EQ(interrupted.sourcePath, local + "/big.bin");
    EXPECT_EQ(interrupted.destinationPath, remote + "/big.bin");
    EXPECT_EQ(interrupted.targetDescription, "Driver · tester@127.0.0.1:22") << "the host as the driver named it";
    EXPECT_TRUE(browser->isInterruptedTransfer(interrupted.id()));
    EXPECT_FALSE(browser->canRetryTransfer(interrupted.id()));
    EXPECT_FALSE(browser->hasActiveTransfers());

    // A later run shows it again until it is dismissed; then its record goes.
    ASSERT_EQ(recordFiles().size(), 1u);
    connectBrowser();
    waitForCleanup();
    ASSERT_EQ(browser->transferItems().size(), 1u);
    EXPECT_EQ(browser->transferItems().front().id(), interrupted.id());
    EXPECT_TRUE(shownMessages.empty());
    browser->dismissInterruptedTransfer(interrupted.id());
    EXPECT_TRUE(browser->transferItems().empty());
    EXPECT_TRUE(recordFiles().empty());
    connectBrowser();
    EXPECT_TRUE(browser->transferItems().empty());
}
