// Test labels: ui
// The host editor offscreen over a real host store and the real local vault: refused saves keep the sheet
// open with the store's text and every input intact, passwords reach the vault only when typed, the group
// and the opening time of a new host, the key-file chooser, the post-quantum switch from every mode, the
// check of the real /usr/bin/ssh and of stand-ins (failing, or held at a gate while the sheet closes), and
// light and dark screenshots of each method and mode.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Views/Hosts/HostEditorView.h"

using namespace Kelvary;
using UITest::text;
using UITest::waitUntil;

namespace {

// Drives the host editor through its widgets over a real store and vault, while the ssh it checks
// is an executable chosen by the test. The fixture's open() waits for the first check to end, so
// its answer cannot arrive in the middle of a later step. The two tests about a running check
// build the editor themselves, because their ssh is held at a gate. From there the tests edit
// fields found by object name, save or close, and compare the sheet with what the store and the
// vault hold. The editor works on its own copy of the host, so a stored result is read back from
// the store by id.
const auto* const hostEditorViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Compared whole with errorMessage() and with the visible label, so a change of wording has to be
// repeated here.
const QString hostnameMessage = text("主機位址格式不正確。");
const QString usernameMessage = text("使用者名稱格式不正確。");
const QString portMessage = text("連接埠必須介於 1 到 65535。");
const QString keyMessage = text("請選擇私鑰檔案。");
const QString conflictMessage = text("已有自訂演算法設定。請先自行調整，Corvane 不會直接覆蓋。");
// The exact text the switch writes into the key-exchange list. Order and commas count, since it is
// compared as one string.
const std::string allPostQuantum = "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com";

// Time stands still for the probe, so a stand-in held at its gate is never cut off; after two minutes of
// real time it moves on, so that a broken test cannot hang.
class FrozenClock final : public MonotonicClock {
public:
    // Gives 0 s until 120 real seconds have passed since construction, then 1 h. A deadline
    // reckoned from the first reading is not reached before that, and any shorter than an hour is
    // passed at once afterwards.
    std::chrono::nanoseconds now() override
    {
        using namespace std::chrono_literals;
        return std::chrono::steady_clock::now() - created_ > 120s ? 1h : 0s;
    }
    // A real pause, so a caller that polls between readings of the clock does not spin.
    void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

using TestSupport::readFile;

// Also makes the key files for the tests, which need a file that exists and not a real key.
std::string writeScript(const TestSupport::TemporaryDirectory& folder, const std::string& name, const std::string& body)
{
    const std::string path = folder.file(name);
    // The stream is a temporary and closes at the end of this statement. The file is thus complete
    // before it is run, and Linux refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// An ssh stand-in that notes each run and waits until the test opens its gate.
class GatedSSH {
public:
    // The script writes its line before it waits, so runCount() rises when a run starts, not when
    // it ends. One check makes two runs, -V and then -Q: the count stands at 1 while the gate is
    // shut and reaches 2 once it opens. The version goes to standard error, where ssh itself
    // prints it, and the -Q answer names one post-quantum exchange beside an ordinary one.
    GatedSSH()
    {
        executable_ = writeScript(folder_, "ssh",
                                  "echo \"$1\" >> '" + runs() + "'\n"
                                  "while [ ! -e '" + gate() + "' ]; do sleep 0.02; done\n"
                                  "case \"$1\" in\n"
                                  "  -V) echo 'OpenSSH_9.9p1 Stand-in' >&2 ;;\n"
                                  "  -Q) printf 'curve25519-sha256\\nmlkem768x25519-sha256\\n' ;;\n"
                                  "esac\n");
        // Created in the body because the options need the path of the script written just above.
        service_ = std::make_unique<SSHCapabilityService>(
            SSHCapabilityService::Options{executable_, std::make_shared<FrozenClock>()});
    }

    SSHCapabilityService& service() { return *service_; }
    // Each run appends one line, so the line breaks are the count. Before the first run the log
    // does not exist yet, and the tests expect 0 then.
    int runCount() const
    {
        const std::string lines = readFile(runs());
        return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    }
    // The gate is open while the file exists; its content does not matter.
    void open() const { std::ofstream(gate()) << ""; }
    // Removing a file that is not there is no error, so this may be called before the gate was
    // ever opened. A run that has already passed the gate is not called back.
    void close() const { std::filesystem::remove(gate()); }

    // Once this returns, every probe queued before it has finished and handed its answer to the GUI thread.
    void drain()
    {
        // The gate has to open first, or the query below would wait behind a probe that cannot
        // end.
        open();
        // Queued behind the earlier probes, so its end marks theirs. It starts no ssh of its own
        // after a check that succeeded: in ClosingTheSheetWhileTheProbeRunsDropsTheAnswer the
        // count is still 2 after the first drain.
        auto later = service_->query(false);
        EXPECT_TRUE(waitUntil([&] { return later.isFinished(); }));
        QCoreApplication::processEvents();
        // A second pass for events that handling the first ones may have posted.
        QCoreApplication::processEvents();
    }

private:
    std::string runs() const { return folder_.file("runs"); }
    std::string gate() const { return folder_.file("gate"); }

    // Declared first and so destroyed last: the service goes before the folder that holds its
    // script, log and gate.
    TestSupport::TemporaryDirectory folder_;
    std::string executable_;
    std::unique_ptr<SSHCapabilityService> service_;
};

// Every Qt message while it lives.
class MessageCapture {
public:
    // Qt takes a plain function as handler, so the object is reached through the static pointer.
    // The handler can be called before that pointer is set, which is why it checks for null.
    MessageCapture() : previous_(qInstallMessageHandler(&MessageCapture::handle)) { current() = this; }
    // Hands Qt's messages back to the earlier handler. Captures must not be nested: the inner one
    // would leave the pointer null, and the outer one would record nothing more.
    ~MessageCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    static MessageCapture*& current()
    {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        // Messages are kept here and not passed on to the earlier handler, so they do not appear
        // in the test's output.
        if (current() != nullptr) current()->lines_.push_back(message.toStdString());
    }

    QtMessageHandler previous_;
    std::vector<std::string> lines_;
};

// By default the editor is given an ssh that exits with 1 at once. The answer comes quickly and
// does not depend on the ssh of the machine; a test that needs another answer passes its own
// service to open().
class HostEditorTest : public UITest::HostSheetTest {
protected:
    using Editor = std::unique_ptr<HostEditorView>;

    // Shown, and with its first check of the local ssh finished.
    Editor open(const std::optional<HostProfile>& profile, const std::optional<UUID>& group = std::nullopt,
                SSHCapabilityService* service = nullptr)
    {
        auto editor = std::make_unique<HostEditorView>(
            HostEditorView::Services{*store, *passwords, service ? *service : failingProbe}, profile, group);
        editor->show();
        QCoreApplication::processEvents();
        // The wait follows show() because showing the sheet is what starts the check; constructing
        // it does not.
        EXPECT_TRUE(waitUntil([&] { return !editor->isCheckingCapability(); }));
        return editor;
    }

    // A missing widget is reported by name and null is still returned, so the name is in the log
    // even if the caller then crashes on it.
    template <typename Widget = QLineEdit>
    static Widget* find(HostEditorView& editor, const char* name)
    {
        auto* widget = editor.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    static QLineEdit* field(HostEditorView& editor, const char* name) { return find<QLineEdit>(editor, name); }
    static QComboBox* picker(HostEditorView& editor, const char* name) { return find<QComboBox>(editor, name); }
    static QCheckBox* requirement(HostEditorView& editor) { return find<QCheckBox>(editor, "postQuantumRequired"); }
    static QString status(HostEditorView& editor) { return find<QLabel>(editor, "capabilityStatus")->text(); }

    // Takes the first button with this caption. ADD_FAILURE is used because an ASSERT cannot stand
    // in a function that returns a value.
    static QPushButton* button(HostEditorView& editor, const QString& title)
    {
        for (auto* candidate : editor.findChildren<QPushButton*>()) {
            if (candidate->text() == title) return candidate;
        }
        ADD_FAILURE() << title.toStdString();
        return nullptr;
    }

    // The visibility test matters: the form holds labels that are hidden by method, mode or login
    // name, and their text must not count as shown.
    static bool showsLabel(HostEditorView& editor, const QString& content)
    {
        for (auto* label : editor.findChildren<QLabel*>()) {
            if (label->text() == content && label->isVisible()) return true;
        }
        return false;
    }

    // The form's label of a field ("密碼", "私鑰檔案", ...), when its row is shown.
    static QString rowTitle(HostEditorView& editor, QWidget* fieldWidget)
    {
        // The label is tied to its field as its buddy, so the title is found without knowing its
        // text. A hidden row gives an empty string, which the tests use as the sign that the row
        // is not shown.
        for (auto* label : editor.findChildren<QLabel*>()) {
            if (label->buddy() == fieldWidget && label->isVisible()) return label->text();
        }
        return {};
    }

    static void pressReturn(QWidget* target) { QTest::keyClick(target, Qt::Key_Return); }

    // The first pass of events lets the layout settle after the latest edits, so the target's
    // position is right when it is scrolled to. The second applies the scrolling before a picture
    // is taken.
    static void scrollTo(HostEditorView& editor, QWidget* target)
    {
        auto* scroll = editor.findChild<QScrollArea*>(QStringLiteral("form"));
        QApplication::processEvents();
        scroll->ensureWidgetVisible(target, 0, 40);
        QApplication::processEvents();
    }

    void shoot(HostEditorView& editor, QWidget* target, const std::string& name)
    {
        scrollTo(editor, target);
        UITest::screenshots(editor, "host-editor", name);
    }

    // A new host filled in the way most cases start from.
    Editor openFilledIn()
    {
        // Every value set here is acceptable, so an edit made on top of it is what causes a
        // refusal. The login name is set before the password because the password belongs to a
        // login name and its field is hidden without one.
        auto editor = open(std::nullopt);
        field(*editor, "name")->setText(QStringLiteral("Build"));
        field(*editor, "hostname")->setText(QStringLiteral("build.example.net"));
        field(*editor, "port")->setText(QStringLiteral("2222"));
        field(*editor, "username")->setText(QStringLiteral("ops"));
        field(*editor, "password")->setText(QStringLiteral("s3cret"));
        return editor;
    }

    // Returns the stored version, not the one built here, since the store may keep a value in
    // another form, such as dates in whole seconds.
    HostProfile savedHost(const std::string& hostname = "build.example.net")
    {
        auto host = HostProfile();
        host.name = "Build";
        host.hostname = hostname;
        host.username = "ops";
        EXPECT_TRUE(store->save(host));
        return *store->profile(host.id);
    }

    // The order of these three counts: the script is written into the folder and the probe is
    // given the script's path. Members are initialised in the order they are declared and
    // destroyed in reverse.
    TestSupport::TemporaryDirectory scratch;
    const std::string failingSSH = writeScript(scratch, "failing-ssh", "exit 1\n");
    SSHCapabilityService failingProbe{SSHCapabilityService::Options{failingSSH, MonotonicClock::system()}};
};

} // namespace

// A refusal has to leave five things alone: the open sheet, each input, the editor's working copy,
// the host list and the vault.
TEST_F(HostEditorTest, RefusedSavesKeepTheSheetOpenWithEveryInput)
{
    struct Case {
        const char* title;
        std::function<void(HostEditorView&)> edit;
        QString message;
    };
    // Ports 0 and 65536 lie just outside the range from 1 to 65535. The last case breaks two rules
    // at once, a semicolon in the host key list and a blank in Ciphers, and expects the message
    // about the host keys: the first list found wrong is the one reported.
    const std::vector<Case> cases = {
        {"address beginning with a hyphen", [](HostEditorView& e) { field(e, "hostname")->setText("-oProxyCommand=x"); },
         hostnameMessage},
        {"address of a hyphen and a name", [](HostEditorView& e) { field(e, "hostname")->setText("-db"); }, hostnameMessage},
        {"port 0", [](HostEditorView& e) { field(e, "port")->setText("0"); }, portMessage},
        {"port 65536", [](HostEditorView& e) { field(e, "port")->setText("65536"); }, portMessage},
        {"port that is no number", [](HostEditorView& e) { field(e, "port")->setText("ssh"); }, portMessage},
        {"empty port", [](HostEditorView& e) { field(e, "port")->setText(""); }, portMessage},
        {"private key without a path",
         [](HostEditorView& e) { picker(e, "authenticationMethod")->setCurrentIndex(1); }, keyMessage},
        {"private key path of blanks",
         [](HostEditorView& e) {
             // In the authentication picker, index 0 is the password, 1 the private key and 2 the
             // agent. In the algorithm picker, 0 is the system default, 1 RSA compatibility and 2
             // custom.
             picker(e, "authenticationMethod")->setCurrentIndex(1);
             field(e, "privateKeyPath")->setText("   ");
         },
         keyMessage},
        // The sheet empties the password whenever the login name goes blank, so only a password put into the
        // hidden field behind its back reaches the store's rule; the rule's text must still come through.
        {"password without a login name",
         [](HostEditorView& e) {
             // The name first: a password set before it would be emptied when the name goes blank.
             field(e, "username")->setText("  ");
             field(e, "password")->setText("s3cret");
         },
         usernameMessage},
        {"login name with a space", [](HostEditorView& e) { field(e, "username")->setText("o ps"); }, usernameMessage},
        {"custom cipher list with a blank",
         [](HostEditorView& e) {
             picker(e, "algorithmMode")->setCurrentIndex(2);
             field(e, "Ciphers")->setText("aes128-ctr aes256-ctr");
         },
         text("Ciphers 含有不允許的字元。")},
        {"custom host key list with a semicolon",
         [](HostEditorView& e) {
             picker(e, "algorithmMode")->setCurrentIndex(2);
             field(e, "Host Key Algorithms")->setText("ssh-ed25519;rm");
             field(e, "Ciphers")->setText("aes128 ctr");
         },
         text("Host Key Algorithms 含有不允許的字元。")},
    };
    // Fields whose rows are hidden are included, since they too must keep their text through a
    // refusal.
    const std::vector<const char*> inputs = {"name",     "hostname",         "port",    "username",
                                             "password", "privateKeyPath",   "Ciphers", "Host Key Algorithms"};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.title);
        auto editor = openFilledIn();
        item.edit(*editor);
        std::vector<QString> before;
        // Taken after the edit and before the save, so the comparison is with what the user left
        // in the fields.
        for (const char* name : inputs) before.push_back(field(*editor, name)->text());
        // The working copy must not be trimmed or otherwise changed by a save that fails. Its id
        // also serves to look in the vault.
        const HostProfile working = editor->profile();

        pressReturn(field(*editor, "hostname"));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->errorMessage(), item.message);
        EXPECT_TRUE(showsLabel(*editor, item.message));
        for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(field(*editor, inputs[i])->text(), before[i]) << inputs[i];
        EXPECT_EQ(editor->profile(), working);
        EXPECT_TRUE(store->hosts().empty());
        // The vault is checked apart from the host list: a password stored before the host was
        // refused would be left there without a host.
        EXPECT_EQ(savedPassword(working.id), "<none>");

        // Pressing again shows the same line and still saves nothing.
        button(*editor, text("儲存"))->click();
        EXPECT_EQ(editor->errorMessage(), item.message);
        EXPECT_TRUE(store->hosts().empty());
    }
}

// The counterpart of the refusals: values at the edge of the rules, which have to be stored and
// close the sheet.
TEST_F(HostEditorTest, BoundaryPortsAndListsOutsideCustomModeAreSaved)
{
    struct Case {
        const char* title;
        std::function<void(HostEditorView&)> edit;
        std::int64_t port;
    };
    // Ports 1 and 65535 are the ends of the range, and " 8022 " is read as 8022. The last case
    // fills Ciphers in custom mode and then leaves it: the same text that is refused under custom
    // is stored as it stands under another mode. Its port is the 2222 from openFilledIn().
    const std::vector<Case> cases = {
        {"port 1", [](HostEditorView& e) { field(e, "port")->setText("1"); }, 1},
        {"port 65535", [](HostEditorView& e) { field(e, "port")->setText("65535"); }, 65535},
        {"port with blanks around it", [](HostEditorView& e) { field(e, "port")->setText(" 8022 "); }, 8022},
        {"bad custom list while the mode is not custom",
         [](HostEditorView& e) {
             picker(e, "algorithmMode")->setCurrentIndex(2);
             field(e, "Ciphers")->setText("aes128-ctr aes256-ctr");
             picker(e, "algorithmMode")->setCurrentIndex(1);
         },
         2222},
    };
    // Outlives the loop. The checks after it are about the host of the last case, so a case added
    // at the end would break them.
    UUID last;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.title);
        auto editor = openFilledIn();
        item.edit(*editor);
        // A new host has its id before it is saved, and the store keeps it under that id.
        last = editor->profile().id;
        pressReturn(field(*editor, "hostname"));
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->result(), QDialog::Accepted);
        EXPECT_FALSE(editor->errorMessage());
        const auto saved = store->profile(last);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->port, item.port);
        // Saving also selects the host.
        EXPECT_EQ(store->selectedHostID(), last);
        // The sheet let go of the typed password when it closed.
        EXPECT_TRUE(field(*editor, "password")->text().isEmpty());
    }
    EXPECT_EQ(store->profile(last)->algorithmMode, AlgorithmMode::rsaCompatibility);
    EXPECT_EQ(store->profile(last)->customAlgorithms.ciphers, "aes128-ctr aes256-ctr");

    // The field shows and reads numbers in the user's locale, group separators included.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
    HostProfile host = *store->profile(last);
    // Changed in the copy alone; the store still has 2222. The sheet shows the host it is given,
    // here as "65,535".
    host.port = 65535;
    auto editor = open(host);
    EXPECT_EQ(field(*editor, "port")->text(), QStringLiteral("65,535"));
    field(*editor, "port")->setText(QStringLiteral("10,022"));
    editor->save();
    // Put back before the ASSERT, which leaves the test when it fails and would carry the Taiwan
    // locale into the tests that follow.
    QLocale::setDefault(previous);
    ASSERT_FALSE(editor->isVisible()) << editor->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(store->profile(last)->port, 10022);
}

// One host goes through four saves, and its vault entry is read after each: stored, kept on an
// empty field, kept on a change to a key, and replaced by a newly typed password.
TEST_F(HostEditorTest, APasswordReachesTheVaultOnlyWhenTyped)
{
    auto editor = openFilledIn();
    EXPECT_EQ(rowTitle(*editor, field(*editor, "password")), text("密碼"));
    EXPECT_TRUE(showsLabel(*editor, text("密碼會由這台電腦的加密保管庫保存；保管庫根金鑰存放於系統金鑰圈。")));
    const UUID id = editor->profile().id;
    editor->save();
    ASSERT_FALSE(editor->isVisible()) << editor->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(savedPassword(id), "s3cret");
    // Never in the clear in the vault's file.
    const std::string vaultFile = HostsTest::readFile(vault->fileURL());
    // Without this check a missing or empty file would let the search below pass for nothing.
    EXPECT_FALSE(vaultFile.empty());
    EXPECT_EQ(vaultFile.find("s3cret"), std::string::npos);

    // Editing: the title is the only sign of the saved password, which is never loaded into the field.
    editor = open(store->profile(id));
    EXPECT_EQ(rowTitle(*editor, field(*editor, "password")), text("輸入新密碼；留空保留原密碼"));
    EXPECT_TRUE(field(*editor, "password")->text().isEmpty());
    // Something other than the password is changed, so the stored notes prove that the save took
    // place while the empty field left the password alone.
    find<QPlainTextEdit>(*editor, "notes")->setPlainText(QStringLiteral("rack 4"));
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_EQ(store->profile(id)->notes, "rack 4");
    EXPECT_EQ(savedPassword(id), "s3cret");

    // Switching to a key keeps the saved password.
    editor = open(store->profile(id));
    picker(*editor, "authenticationMethod")->setCurrentIndex(1);
    EXPECT_TRUE(rowTitle(*editor, field(*editor, "password")).isEmpty());
    // The label belongs to the widget that holds the path field, so the parent is asked for and
    // not the field itself.
    EXPECT_EQ(rowTitle(*editor, field(*editor, "privateKeyPath")->parentWidget()), text("私鑰檔案"));
    field(*editor, "privateKeyPath")->setText(QStringLiteral("  /home/ops/.ssh/id_ed25519 "));
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_EQ(store->profile(id)->authenticationMethod, AuthenticationMethod::privateKey);
    // The path was trimmed of the blanks around it. The password below is not.
    EXPECT_EQ(store->profile(id)->privateKeyPath, "/home/ops/.ssh/id_ed25519");
    EXPECT_EQ(savedPassword(id), "s3cret");

    // A password typed under password login and then a switch to the agent is still handed over, as typed.
    editor = open(store->profile(id));
    // The host uses a key by now, so the method goes back to the password first, as a user would
    // have to do before typing one.
    picker(*editor, "authenticationMethod")->setCurrentIndex(0);
    // Blanks at both ends and letters beyond ASCII are part of a password and have to arrive
    // unchanged, here as UTF-8.
    field(*editor, "password")->setText(text(" nëu 密碼 "));
    picker(*editor, "authenticationMethod")->setCurrentIndex(2);
    EXPECT_TRUE(rowTitle(*editor, field(*editor, "password")).isEmpty());
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_EQ(store->profile(id)->authenticationMethod, AuthenticationMethod::sshAgent);
    EXPECT_EQ(savedPassword(id), text(" nëu 密碼 ").toStdString());
}

// Saved: the field is empty before the sheet goes, and the buffer that held the typed password was
// overwritten where it stood rather than freed as typed. A refused save keeps what was typed.
TEST_F(HostEditorTest, ASavedPasswordIsOverwrittenInItsFieldBeforeTheSheetCloses)
{
    auto editor = openFilledIn();
    QLineEdit* password = field(*editor, "password");
    // Emptied and then typed key by key, so that the field builds a text buffer of its own instead
    // of sharing the string given to setText().
    password->setText(QString());
    QTest::keyClicks(password, QStringLiteral("typed-secret"));
    // Port 0 makes the first save fail, which must leave the typed password in place for another
    // try.
    field(*editor, "port")->setText(QStringLiteral("0"));
    editor->save();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(password->text(), QStringLiteral("typed-secret"));

    field(*editor, "port")->setText(QStringLiteral("22"));
    // QString shares its buffer between copies, so this one looks at the field's own memory. An
    // ordinary write to the field's text would first make a separate copy and leave this one as
    // typed; zeros appear here only if the shared buffer itself is overwritten. Nothing may modify
    // this copy before the check.
    QString held = password->text();
    ASSERT_EQ(held, QStringLiteral("typed-secret"));
    const UUID id = editor->profile().id;
    // Notes whether the field was empty at the first Hide event. A check after save() could not
    // tell whether it was emptied before or after the sheet went. Returning false lets the event
    // go on to the editor.
    struct HideWatch : QObject {
        QLineEdit* field = nullptr;
        std::optional<bool> emptyAtHide;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide && !emptyAtHide) emptyAtHide = field->text().isEmpty();
            return false;
        }
    } watch;
    watch.field = password;
    editor->installEventFilter(&watch);
    editor->save();
    ASSERT_FALSE(editor->isVisible()) << editor->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(savedPassword(id), "typed-secret");
    EXPECT_EQ(watch.emptyAtHide, true);
    EXPECT_TRUE(password->text().isEmpty());
    // The length of the copy does not change, only its characters: the 12 of "typed-secret" become
    // 12 null characters.
    EXPECT_EQ(held, QString(held.size(), QChar(u'\0'))) << "the field's own buffer is overwritten";
    // The watcher is declared after the editor and so is destroyed before it; it is taken off
    // while both still exist.
    editor->removeEventFilter(&watch);
}

// With password login, a non-blank name shows the password field and a blank one shows the hint
// instead. One sheet goes through the changes in turn, so each step starts from the text left by
// the one before.
TEST_F(HostEditorTest, TheLoginNameDecidesWhatTheAuthenticationSectionShows)
{
    const QString hint = text("未設定預設使用者時，連線時輸入本次帳號與密碼；不會自動套用其他帳號的密碼。");
    auto editor = open(std::nullopt);
    EXPECT_TRUE(showsLabel(*editor, hint));
    EXPECT_FALSE(field(*editor, "password")->isVisible());

    // A login name of blanks is no login name.
    field(*editor, "username")->setText(QStringLiteral("   "));
    EXPECT_TRUE(showsLabel(*editor, hint));
    EXPECT_FALSE(field(*editor, "password")->isVisible());

    // Typed behind the three blanks already there, so the field holds "   ops". One letter that is
    // not blank is enough.
    QTest::keyClicks(field(*editor, "username"), QStringLiteral("ops"));
    EXPECT_FALSE(showsLabel(*editor, hint));
    ASSERT_TRUE(field(*editor, "password")->isVisible());
    QTest::keyClicks(field(*editor, "password"), QStringLiteral("typed"));
    EXPECT_EQ(field(*editor, "password")->text(), QStringLiteral("typed"));

    // Down to blanks again: the typed password goes with the name.
    field(*editor, "username")->setText(QStringLiteral(" \t"));
    EXPECT_TRUE(field(*editor, "password")->text().isEmpty());
    EXPECT_TRUE(showsLabel(*editor, hint));
    field(*editor, "username")->setText(QStringLiteral("ops"));
    // The name coming back does not bring the password back: it was dropped, not hidden.
    EXPECT_TRUE(field(*editor, "password")->text().isEmpty());

    // Another non-blank name keeps it.
    field(*editor, "password")->setText(QStringLiteral("typed"));
    field(*editor, "username")->setText(QStringLiteral("deploy"));
    // A change from one name to another is no reason to drop the password; only a blank name is.
    EXPECT_EQ(field(*editor, "password")->text(), QStringLiteral("typed"));

    picker(*editor, "authenticationMethod")->setCurrentIndex(2);
    EXPECT_FALSE(field(*editor, "password")->isVisible());
    EXPECT_FALSE(field(*editor, "privateKeyPath")->isVisible());
    EXPECT_FALSE(showsLabel(*editor, hint));

    // Escape closes the sheet and drops everything.
    QTest::keyClick(editor.get(), Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    // Cancelling empties the field as saving does, although the closed sheet still exists here and
    // could have kept the text.
    EXPECT_TRUE(field(*editor, "password")->text().isEmpty());
    EXPECT_TRUE(store->hosts().empty());
}

// One host is followed through creation, the loss of its group, a change made elsewhere and its
// own deletion, each while a sheet is open or between two sheets.
TEST_F(HostEditorTest, ANewHostStartsInItsGroupAtTheTimeTheSheetOpened)
{
    const HostGroup production = makeGroup("Production");
    const HostGroup web = makeGroup("web", production.id);
    const HostGroup staging = makeGroup("Staging");

    // Taken on both sides of the opening, so the creation time has to fall between them if it is
    // set when the sheet opens.
    const Date before = Date::now();
    auto editor = open(std::nullopt, web.id);
    const Date after = Date::now();
    EXPECT_TRUE(editor->isNew());
    EXPECT_TRUE(showsLabel(*editor, text("新增主機")));
    EXPECT_EQ(field(*editor, "port")->text(), QStringLiteral("22"));
    EXPECT_EQ(picker(*editor, "authenticationMethod")->currentText(), text("密碼"));
    EXPECT_EQ(picker(*editor, "algorithmMode")->currentText(), text("系統預設（推薦）"));
    auto* groups = picker(*editor, "group");
    // Three groups and the entry for no group, which comes first.
    ASSERT_EQ(groups->count(), 4);
    EXPECT_EQ(groups->itemText(0), text("未分類"));
    EXPECT_EQ(groups->itemText(1), QStringLiteral("Production"));
    EXPECT_EQ(groups->itemText(2), QStringLiteral("Production / web"));
    EXPECT_EQ(groups->itemText(3), QStringLiteral("Staging"));
    EXPECT_EQ(groups->currentText(), QStringLiteral("Production / web"));

    field(*editor, "name")->setText(QStringLiteral("  Web 1 \n"));
    field(*editor, "hostname")->setText(QStringLiteral(" web1.example.net\n"));
    field(*editor, "username")->setText(QStringLiteral(" deploy "));
    // The host list keeps whole seconds: the save must fall in a later second than the opening.
    ASSERT_TRUE(waitUntil([&] { return Date::now().truncatedToSeconds() > after; }));
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    const HostProfile saved = store->hosts().at(0);
    EXPECT_EQ(saved.name, "Web 1");
    EXPECT_EQ(saved.hostname, "web1.example.net");
    EXPECT_EQ(saved.username, "deploy");
    EXPECT_EQ(saved.groupID, web.id);
    EXPECT_EQ(saved.port, 22);
    EXPECT_EQ(saved.authenticationMethod, AuthenticationMethod::password);
    // The stored time has lost its fraction, so the lower bound loses its own: opened at 10.7 s it
    // is stored as 10, which is not below 10 but is below 10.7. The change time is compared with
    // the full value: after an opening at 10.9 s the wait lasts until 11, and 11 is above 10.9.
    EXPECT_GE(saved.createdAt, before.truncatedToSeconds());
    EXPECT_LE(saved.createdAt, after);
    EXPECT_GT(saved.updatedAt, after);

    // Editing ignores the default group; the picker shows the host's own. A group that goes away while the
    // sheet is open leaves the menu at once, and the host is saved without one.
    editor = open(saved, staging.id);
    EXPECT_FALSE(editor->isNew());
    EXPECT_TRUE(showsLabel(*editor, text("編輯主機")));
    EXPECT_EQ(picker(*editor, "group")->currentText(), QStringLiteral("Production / web"));
    ASSERT_TRUE(store->deleteGroup(web));
    EXPECT_EQ(picker(*editor, "group")->findText(QStringLiteral("Production / web")), -1);
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    // A group that is gone is no error for a host, unlike a missing parent for a group in the
    // group editor: the host simply ends up without one.
    EXPECT_EQ(store->profile(saved.id)->groupID, std::nullopt);
    EXPECT_EQ(store->profile(saved.id)->createdAt, saved.createdAt);

    // A change made elsewhere meanwhile is not shown, and saving replaces it; a host deleted meanwhile comes
    // back with the save. "未分類" takes it out of its group.
    ASSERT_TRUE(store->moveHost(saved.id, staging.id));
    editor = open(store->profile(saved.id));
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::debian, saved.id));
    picker(*editor, "group")->setCurrentIndex(0);
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    // The open sheet still had the host without a platform, and saving writes the whole profile,
    // so the platform recorded meanwhile is lost.
    EXPECT_EQ(store->profile(saved.id)->detectedPlatform, std::nullopt);
    EXPECT_EQ(store->profile(saved.id)->groupID, std::nullopt);

    editor = open(store->profile(saved.id));
    // Saving an id the store no longer knows adds the host again.
    ASSERT_TRUE(store->deleteHost(*store->profile(saved.id)));
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_TRUE(store->profile(saved.id));
}

// The chooser is opened twice from one sheet: rejected, it must leave the path as it was, and
// accepted, it must replace it.
TEST_F(HostEditorTest, TheKeyFileChooserKeepsOnlyAPickedPath)
{
    auto editor = openFilledIn();
    picker(*editor, "authenticationMethod")->setCurrentIndex(1);
    auto* path = field(*editor, "privateKeyPath");
    path->setText(QStringLiteral("/keep/me"));
    // The file has to exist, as a chooser for existing files does not accept any other.
    const std::string key = writeScript(scratch, "id_test", "not a key\n");

    button(*editor, text("選擇…"))->click();
    ASSERT_TRUE(editor->isShowingKeyPicker());
    auto* chooser = editor->findChild<QFileDialog*>();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    chooser->reject();
    QApplication::processEvents();
    EXPECT_FALSE(editor->isShowingKeyPicker());
    EXPECT_EQ(path->text(), QStringLiteral("/keep/me"));

    button(*editor, text("選擇…"))->click();
    // The first chooser may still be a child of the editor at this point, so the visible one is
    // looked for.
    chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* candidate : editor->findChildren<QFileDialog*>())
            if (candidate->isVisible()) chooser = candidate;
        return chooser != nullptr;
    }));
    chooser->selectFile(QString::fromStdString(key));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so through
    // the base class it still runs the chooser's own version.
    static_cast<QDialog*>(chooser)->accept();
    QApplication::processEvents();
    EXPECT_FALSE(editor->isShowingKeyPicker());
    EXPECT_EQ(path->text(), QString::fromStdString(key));
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_EQ(store->hosts().at(0).privateKeyPath, key);
}

// Uses the ssh installed on the machine, so the expected lines follow its version and have to
// change when it is upgraded.
TEST_F(HostEditorTest, TheRealSSHOffersItsPostQuantumKeyExchange)
{
    SSHCapabilityService localSSH;
    auto editor = open(std::nullopt, std::nullopt, &localSSH);
    ASSERT_TRUE(editor->capability());
    ASSERT_TRUE(editor->capability()->isAvailable());
    EXPECT_EQ(status(*editor), text("本機支援後量子金鑰交換"));
    EXPECT_TRUE(button(*editor, text("重新檢查"))->isEnabled());

    auto* group = find<QWidget>(*editor, "supportInformation");
    ASSERT_TRUE(group->isVisible());
    auto* toggle = group->findChild<QToolButton*>();
    EXPECT_EQ(toggle->text(), text("支援資訊"));
    EXPECT_FALSE(toggle->isChecked());
    std::vector<QString> rows;
    // Read while the section is still folded: its labels are filled in already and only hidden.
    for (auto* label : group->findChildren<QLabel*>()) rows.push_back(label->text());
    ASSERT_FALSE(rows.empty());
    for (auto* label : group->findChildren<QLabel*>()) EXPECT_FALSE(label->isVisible());

    toggle->click();
    for (auto* label : group->findChildren<QLabel*>()) {
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // Debian 12's OpenSSH 9.2: the two Streamlined NTRU Prime names, and no ML-KEM yet.
    ASSERT_EQ(rows.size(), 3u);
    // Compares the beginning, so the patch level and what follows it may differ.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("OpenSSH_9.2"))) << rows[0].toStdString();
    EXPECT_EQ(rows[1], QStringLiteral("sntrup761x25519-sha512"));
    EXPECT_EQ(rows[2], QStringLiteral("sntrup761x25519-sha512@openssh.com"));
    for (const auto& row : rows) EXPECT_FALSE(row.contains(QStringLiteral("mlkem")));
    const auto labels = group->findChildren<QLabel*>();
    // QFontInfo describes the font really in use, not the one asked for. The version is set in an
    // ordinary font, the algorithm names in one of fixed width.
    EXPECT_FALSE(QFontInfo(labels[0]->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(labels[1]->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(labels[2]->font()).fixedPitch());

    field(*editor, "hostname")->setText(QStringLiteral("pq.example.net"));
    requirement(*editor)->click();
    ASSERT_TRUE(editor->requiresPostQuantumKeyExchange());
    shoot(*editor, group, "post-quantum-on");
}

// The check informs the user and does not decide: with no answer about the local ssh, the switch
// still turns on and the host is stored with the full list.
TEST_F(HostEditorTest, AProbeThatFailsShowsItCannotCheckAndSavingStillWorks)
{
    auto editor = openFilledIn();
    ASSERT_TRUE(editor->capability());
    EXPECT_FALSE(editor->capability()->isAvailable());
    EXPECT_EQ(status(*editor), text("暫時無法檢查本機能力"));
    EXPECT_FALSE(find<QWidget>(*editor, "supportInformation")->isVisible());
    requirement(*editor)->click();
    ASSERT_TRUE(editor->requiresPostQuantumKeyExchange());
    const UUID id = editor->profile().id;
    editor->save();
    ASSERT_FALSE(editor->isVisible());
    EXPECT_EQ(store->profile(id)->customAlgorithms.keyExchangeAlgorithms, allPostQuantum);
}

// Turning the switch on means custom mode with the post-quantum list. It is refused where that
// would overwrite a key-exchange list or bring leftover lists into use.
TEST_F(HostEditorTest, TheRequirementSwitchFromEveryMode)
{
    // Of the four lists, the first is for host keys, the third for the key exchange and the fourth
    // for ciphers.
    struct Case {
        const char* title;
        AlgorithmMode mode;
        CustomAlgorithms lists;
        // The lists after switching on; none when the switch is refused.
        std::optional<CustomAlgorithms> switchedOn;
    };
    // From RSA compatibility, "+ssh-rsa" is written into the first two lists, so the change to
    // custom mode does not lose it. A cipher list is kept if the mode was custom already but is a
    // conflict under the system default. A key-exchange list of one blank counts as a list and is
    // refused.
    const std::vector<Case> cases = {
        {"system default", AlgorithmMode::systemDefault, {}, CustomAlgorithms{"", "", allPostQuantum, ""}},
        {"RSA compatibility", AlgorithmMode::rsaCompatibility, {},
         CustomAlgorithms{"+ssh-rsa", "+ssh-rsa", allPostQuantum, ""}},
        {"custom with ciphers", AlgorithmMode::custom, {"", "", "", "aes256-gcm@openssh.com"},
         CustomAlgorithms{"", "", allPostQuantum, "aes256-gcm@openssh.com"}},
        {"system default with a leftover cipher list", AlgorithmMode::systemDefault, {"", "", "", "aes128-ctr"},
         std::nullopt},
        {"RSA compatibility with a host key list", AlgorithmMode::rsaCompatibility, {"ssh-ed25519", "", "", ""},
         std::nullopt},
        {"custom with a key-exchange list", AlgorithmMode::custom, {"", "", "curve25519-sha256", ""}, std::nullopt},
        {"custom with a key-exchange list of blanks", AlgorithmMode::custom, {"", "", " ", ""}, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.title);
        HostProfile host = savedHost();
        // Set in the copy given to the sheet; the stored host keeps its defaults and is not saved
        // again here.
        host.algorithmMode = item.mode;
        host.customAlgorithms = item.lists;
        auto editor = open(host);
        auto* mode = picker(*editor, "algorithmMode");
        auto* keyExchange = field(*editor, "Key Exchange Algorithms");
        EXPECT_FALSE(requirement(*editor)->isChecked());
        EXPECT_TRUE(mode->isEnabled());

        // The click checks the box before the sheet has decided, so on a refusal the sheet has to
        // uncheck it again, which is tested below.
        requirement(*editor)->click();
        if (!item.switchedOn) {
            EXPECT_EQ(editor->errorMessage(), conflictMessage);
            EXPECT_TRUE(showsLabel(*editor, conflictMessage));
            EXPECT_FALSE(requirement(*editor)->isChecked());
            EXPECT_EQ(editor->profile().algorithmMode, item.mode);
            EXPECT_EQ(editor->profile().customAlgorithms, item.lists);
            EXPECT_TRUE(mode->isEnabled());
            continue;
        }
        EXPECT_FALSE(editor->errorMessage());
        EXPECT_TRUE(requirement(*editor)->isChecked());
        EXPECT_EQ(editor->profile().algorithmMode, AlgorithmMode::custom);
        EXPECT_EQ(mode->currentText(), text("自訂"));
        EXPECT_EQ(editor->profile().customAlgorithms, *item.switchedOn);
        EXPECT_EQ(keyExchange->text(), QString::fromStdString(allPostQuantum));
        EXPECT_EQ(field(*editor, "Host Key Algorithms")->text(), QString::fromStdString(item.switchedOn->hostKeyAlgorithms));
        // While the switch is on, the mode is locked to custom and the list is shown but cannot be
        // edited, so neither can drift away from what the switch says.
        EXPECT_FALSE(mode->isEnabled());
        EXPECT_TRUE(keyExchange->isVisible());
        EXPECT_FALSE(keyExchange->isEnabled());

        // Off again: the key-exchange list goes, the mode stays custom and can be chosen again.
        requirement(*editor)->click();
        EXPECT_FALSE(requirement(*editor)->isChecked());
        EXPECT_EQ(editor->profile().algorithmMode, AlgorithmMode::custom);
        EXPECT_TRUE(editor->profile().customAlgorithms.keyExchangeAlgorithms.empty());
        EXPECT_TRUE(keyExchange->text().isEmpty());
        EXPECT_TRUE(mode->isEnabled());
        EXPECT_TRUE(keyExchange->isEnabled());
    }
}

// The switch follows the text of the list as well as the other way round, so both directions are
// tried here, together with the error line they share.
TEST_F(HostEditorTest, TypedPostQuantumListsAndMessagesTheSwitchClears)
{
    HostProfile host = savedHost();
    host.algorithmMode = AlgorithmMode::custom;
    auto editor = open(host);
    auto* keyExchange = field(*editor, "Key Exchange Algorithms");

    // Only a list of nothing but post-quantum names counts.
    for (const char* list : {"sntrup761x25519-sha512,curve25519-sha256", "sntrup761x25519-sha512, mlkem768x25519-sha256",
                             "sntrup761x25519-sha512,", ",mlkem768x25519-sha256", "sntrup761x25519-sha512,,mlkem768x25519-sha256"}) {
        // Each list fails on one item: an ordinary name, a name with a blank in front, or an empty
        // name left by a comma at the end, at the start or doubled.
        keyExchange->setText(QString::fromLatin1(list));
        EXPECT_FALSE(requirement(*editor)->isChecked()) << list;
        EXPECT_TRUE(keyExchange->isEnabled()) << list;
    }
    // Checked as it is typed: the switch turns on with the keystroke that completes such a list, and the
    // field is disabled from then on.
    keyExchange->clear();
    keyExchange->setFocus();
    // One character short, so the list still holds a name that is not known; the "2" below
    // completes it.
    QTest::keyClicks(keyExchange, QStringLiteral("sntrup761x25519-sha51"));
    EXPECT_FALSE(requirement(*editor)->isChecked());
    QTest::keyClick(keyExchange, Qt::Key_2);
    EXPECT_TRUE(requirement(*editor)->isChecked());
    EXPECT_FALSE(keyExchange->isEnabled());
    EXPECT_FALSE(picker(*editor, "algorithmMode")->isEnabled());
    // One name is enough, and the list stays as typed: it is not replaced by the full one.
    EXPECT_EQ(editor->profile().customAlgorithms.keyExchangeAlgorithms, "sntrup761x25519-sha512");

    // A failed save's message stays until a switch succeeds.
    field(*editor, "hostname")->setText(QStringLiteral("-x"));
    editor->save();
    ASSERT_EQ(editor->errorMessage(), hostnameMessage);
    // The switch was on, so this click turns it off. That succeeds and clears the message,
    // although the address is still wrong.
    requirement(*editor)->click();
    EXPECT_FALSE(editor->errorMessage());
    EXPECT_FALSE(showsLabel(*editor, hostnameMessage));
    EXPECT_TRUE(keyExchange->isEnabled());

    // A refused switch replaces the message with its own and changes nothing.
    keyExchange->setText(QStringLiteral("curve25519-sha256"));
    editor->save();
    ASSERT_EQ(editor->errorMessage(), hostnameMessage);
    // The switch is off now and the list holds an ordinary name, so this click tries to turn it on
    // and is refused.
    requirement(*editor)->click();
    EXPECT_EQ(editor->errorMessage(), conflictMessage);
    EXPECT_EQ(keyExchange->text(), QStringLiteral("curve25519-sha256"));

    // The lists keep their text away from custom mode.
    picker(*editor, "algorithmMode")->setCurrentIndex(0);
    EXPECT_FALSE(keyExchange->isVisible());
    picker(*editor, "algorithmMode")->setCurrentIndex(2);
    EXPECT_EQ(keyExchange->text(), QStringLiteral("curve25519-sha256"));
}

TEST_F(HostEditorTest, TheCheckRunsOnOpeningAndOnRequestOneAtATime)
{
    GatedSSH ssh;
    // Built here and not through open(), which would wait for a check that cannot end while the
    // gate is shut.
    auto editor = std::make_unique<HostEditorView>(HostEditorView::Services{*store, *passwords, ssh.service()},
                                                   std::nullopt, std::nullopt);
    // Constructing the sheet starts nothing; the check belongs to showing it.
    EXPECT_EQ(ssh.runCount(), 0);
    editor->show();
    EXPECT_TRUE(editor->isCheckingCapability());
    EXPECT_EQ(status(*editor), text("正在檢查本機能力…"));
    EXPECT_FALSE(button(*editor, text("重新檢查"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return ssh.runCount() == 1; }));
    // Asked again while it runs: nothing new starts.
    editor->refreshCapability();

    ssh.open();
    ASSERT_TRUE(waitUntil([&] { return !editor->isCheckingCapability(); }));
    // The -V and the -Q of one check. Had the second request started a check of its own, there
    // would be more.
    EXPECT_EQ(ssh.runCount(), 2);
    EXPECT_EQ(status(*editor), text("本機支援後量子金鑰交換"));
    EXPECT_TRUE(button(*editor, text("重新檢查"))->isEnabled());
    EXPECT_TRUE(find<QWidget>(*editor, "supportInformation")->isVisible());

    // "重新檢查" always probes again: the cache of the service is not asked.
    ssh.close();
    button(*editor, text("重新檢查"))->click();
    EXPECT_EQ(status(*editor), text("正在檢查本機能力…"));
    EXPECT_FALSE(button(*editor, text("重新檢查"))->isEnabled());
    // The last answer stays while the new check runs.
    EXPECT_TRUE(find<QWidget>(*editor, "supportInformation")->isVisible());
    // The -V of the second check, now held at the gate. An answer from the cache would have left
    // the count at 2.
    ASSERT_TRUE(waitUntil([&] { return ssh.runCount() == 3; }));
    // Saving does not wait for the check.
    field(*editor, "hostname")->setText(QStringLiteral("db.example.net"));
    editor->save();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(store->hosts().size(), 1u);
    ssh.drain();
}

// Three ways for a sheet to go while ssh is running: cancelled, destroyed and hidden. In each the
// late answer must change nothing and cause no Qt message.
TEST_F(HostEditorTest, ClosingTheSheetWhileTheProbeRunsDropsTheAnswer)
{
    GatedSSH ssh;
    // Shuts the gate before the sheet is shown and waits for the new line in the log, so ssh is
    // known to be running when the sheet goes. Each round adds two runs, hence the starting counts
    // 0, 2 and 4.
    auto openWhileTheProbeWaits = [&](int runsBefore) {
        ssh.close();
        auto editor = std::make_unique<HostEditorView>(HostEditorView::Services{*store, *passwords, ssh.service()},
                                                       std::nullopt, std::nullopt);
        editor->show();
        EXPECT_TRUE(waitUntil([&] { return ssh.runCount() == runsBefore + 1; }));
        EXPECT_TRUE(editor->isCheckingCapability());
        return editor;
    };
    // Collected over all three rounds and checked at the end.
    std::vector<std::string> messages;

    // Closed, but still there when the answer comes.
    auto editor = openWhileTheProbeWaits(0);
    {
        // Set up before the sheet goes and kept until the probe has drained, so a warning from a
        // late answer is caught too.
        MessageCapture capture;
        button(*editor, text("取消"))->click();
        EXPECT_FALSE(editor->isVisible());
        ssh.drain();
        messages.insert(messages.end(), capture.lines().begin(), capture.lines().end());
    }
    // The probe runs to its end although nobody waits for it: -V and -Q make two.
    EXPECT_EQ(ssh.runCount(), 2);
    EXPECT_FALSE(editor->capability());
    EXPECT_FALSE(editor->isCheckingCapability());
    EXPECT_FALSE(editor->errorMessage());

    // Gone before the answer comes.
    editor = openWhileTheProbeWaits(2);
    {
        MessageCapture capture;
        // The editor is destroyed with the answer still on its way, so the answer must not reach
        // for it any more.
        editor.reset();
        ssh.drain();
        messages.insert(messages.end(), capture.lines().begin(), capture.lines().end());
    }
    EXPECT_EQ(ssh.runCount(), 4);

    // Hidden by its presenter: dropped as well.
    editor = openWhileTheProbeWaits(4);
    {
        MessageCapture capture;
        // hide() does not go through accept() or reject(), so dropping the answer cannot depend on
        // those two.
        editor->hide();
        ssh.drain();
        messages.insert(messages.end(), capture.lines().begin(), capture.lines().end());
    }
    EXPECT_FALSE(editor->capability());
    EXPECT_FALSE(editor->errorMessage());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(store->hosts().empty());
}

// One sheet is taken through the methods and modes in turn, and each picture shows what the steps
// before it left behind.
TEST_F(HostEditorTest, ScreenshotsOfEachMethodAndMode)
{
    const std::string key = writeScript(scratch, "id_ed25519", "not a key\n");
    auto editor = openFilledIn();
    auto* method = picker(*editor, "authenticationMethod");
    shoot(*editor, field(*editor, "password"), "password");
    // The empty name brings up the hint and also drops the password, so the later pictures carry
    // none.
    field(*editor, "username")->setText(QString());
    shoot(*editor, method, "password-without-login-name");
    method->setCurrentIndex(1);
    field(*editor, "privateKeyPath")->setText(QString::fromStdString(key));
    shoot(*editor, method, "private-key");
    method->setCurrentIndex(2);
    shoot(*editor, method, "ssh-agent");

    auto* mode = picker(*editor, "algorithmMode");
    shoot(*editor, mode, "system-default");
    mode->setCurrentIndex(1);
    shoot(*editor, mode, "rsa-compatibility");
    mode->setCurrentIndex(2);
    field(*editor, "Ciphers")->setText(QStringLiteral("aes256-gcm@openssh.com,chacha20-poly1305@openssh.com"));
    shoot(*editor, field(*editor, "Ciphers"), "custom");

    field(*editor, "port")->setText(QStringLiteral("65536"));
    editor->save();
    // Stops here if the error line is not there, as the red-pixel counts below depend on it.
    ASSERT_EQ(editor->errorMessage(), portMessage);
    shoot(*editor, mode, "error-line");
    for (const bool dark : {false, true}) {
        // The palette belongs to the whole application; processing the events lets the sheet
        // repaint with it before the grab.
        QApplication::setPalette(dark ? UITest::darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        EXPECT_GT(UITest::redPixels(editor->grab().toImage()), 20) << (dark ? "dark" : "light");
    }
    // Without this the dark palette from the last round would stay for later tests.
    UITest::useLightPalette();
    // Measured after all modes and with the error line showing: the sheet keeps its size and the
    // form scrolls inside it.
    EXPECT_EQ(editor->width(), 580);
    EXPECT_EQ(editor->height(), 700);
}

TEST_F(HostEditorTest, TheNotesGrowFromTwoToFiveLines)
{
    auto editor = open(std::nullopt);
    auto* notes = find<QPlainTextEdit>(*editor, "notes");
    // The height of the empty field is the lower limit, so one line of text does not change it.
    const int twoLines = notes->height();
    notes->setPlainText(QStringLiteral("one"));
    // Lets the new height take effect before it is measured, here and after each text below.
    QApplication::processEvents();
    EXPECT_EQ(notes->height(), twoLines);
    notes->setPlainText(QStringLiteral("one\ntwo\nthree"));
    QApplication::processEvents();
    const int threeLines = notes->height();
    EXPECT_GT(threeLines, twoLines);
    notes->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
    QApplication::processEvents();
    const int fiveLines = notes->height();
    EXPECT_GT(fiveLines, threeLines);
    // Each line adds the same height: if one line were 17 high, going from three to five would add
    // 34, twice the 17 from two to three.
    EXPECT_EQ(fiveLines - threeLines, 2 * (threeLines - twoLines));
    notes->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    QApplication::processEvents();
    // Eight lines get no more room than five. The limit is on the height alone, and the whole text
    // still reaches the profile.
    EXPECT_EQ(notes->height(), fiveLines);
    EXPECT_EQ(editor->profile().notes, "1\n2\n3\n4\n5\n6\n7\n8");
}
