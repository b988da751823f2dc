#pragma once

// A terminal view joined to a child program in a pseudo-terminal: the child's output is fed to the view,
// the user's input and the terminal's replies go to the child, the pseudo-terminal follows the grid, OSC 52
// is served from the desktop clipboard, and the child's end, the title, the directory and size changes are
// reported to a `LocalProcessTerminalViewDelegate`. Process reports arrive on the GUI thread.

#include <chrono>
#include <memory>

#include "Ondrel/Process/LocalProcess.h"
#include "Ondrel/Process/Pty.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

class LocalProcessTerminalView;

class LocalProcessTerminalViewDelegate {
public:
    virtual ~LocalProcessTerminalViewDelegate() = default;
    // The grid changed while the child was running.
    virtual void sizeChanged(LocalProcessTerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(LocalProcessTerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    // The raw wait status of the child.
    virtual void processTerminated(TerminalView& source, std::optional<int32_t> exitCode) = 0;
};

class LocalProcessTerminalView : public TerminalView, public TerminalViewDelegate, public LocalProcessDelegate {
    Q_OBJECT

public:
    explicit LocalProcessTerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                                      TerminalOptions options = TerminalOptions());
    ~LocalProcessTerminalView() override;

    std::weak_ptr<LocalProcessTerminalViewDelegate> processDelegate;

    LocalProcess& process() { return *process_; }

    // Does nothing while a child runs. Without `environment` the child gets the default terminal one.
    void startProcess(const std::string& executable, const std::vector<std::string>& args = {},
                      const std::optional<std::vector<std::string>>& environment = std::nullopt,
                      const std::optional<std::string>& execName = std::nullopt,
                      const std::optional<std::string>& currentDirectory = std::nullopt);
    void terminate();
    void setHostLogging(const std::optional<std::string>& directory);

    // TerminalViewDelegate
    void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) override;
    void setTerminalTitle(TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) override;
    void send(TerminalView& source, std::span<const uint8_t> data) override;
    void scrolled(TerminalView& source, double position) override {}
    // The terminal's own scroll notice, which the view still receives.
    using TerminalView::scrolled;
    void clipboardCopy(TerminalView& source, const std::vector<uint8_t>& content) override;
    std::optional<std::vector<uint8_t>> clipboardRead(TerminalView& source) override;
    void rangeChanged(TerminalView& source, int64_t startY, int64_t endY) override {}

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode) override;
    void dataReceived(std::span<const uint8_t> slice) override;
    winsize getWindowSize() override;
    void processStartFailed(LocalProcess& source, int errorNumber) override;

    using TerminalView::send;
    using TerminalView::sizeChanged;
    using TerminalView::setTerminalTitle;
    using TerminalView::clipboardCopy;
    using TerminalView::clipboardRead;

    // How long a key press waits for the program's echo before the view lets the I/O thread hand it over.
    std::chrono::microseconds echoWait{2000};
    // After a key whose echo did not come in time (a remote shell, a program that draws nothing), this many
    // keys go by without waiting.
    static constexpr int keysWithoutEchoWait = 8;

protected:
    // The echo of the key is read, parsed and painted in the key's own turn of the event loop, and the
    // terminals in the background make way while the user types.
    void keyInputSent() override;
    // A hidden view's program takes the GUI thread in shorter slices.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<LocalProcess> process_;
    int keysWithoutEchoWaitLeft_ = 0;
};

}  // namespace Ondrel
