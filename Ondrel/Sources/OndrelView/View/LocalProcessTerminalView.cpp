/*
 * Joins a terminal view to a child process on a pseudo-terminal by acting as both the view's
 * delegate and the process's. Output from the child arrives in `dataReceived` and is fed to the
 * terminal; input and terminal replies go back through `send`, which drops them while no child
 * runs. Size, title, directory and exit reports are passed on to `processDelegate`, held weakly,
 * so they vanish once the owner is gone.
 */
#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>

#include "Ondrel/Process/Pty.h"
#include "OndrelView/Runtime/QtExecutor.h"

namespace Ondrel {

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent, std::optional<QFont> font,
                                                   TerminalOptions options)
    : TerminalView(parent, std::move(font), std::move(options)) {
    // Both delegate roles point back at this view through the anchor, so neither forms an owning
    // cycle, and the weak `terminalDelegate` expires once destruction begins.
    terminalDelegate = anchored<TerminalViewDelegate>(this);
    process_ = std::make_unique<LocalProcess>(anchored<LocalProcessDelegate>(this), QtExecutor::main());
}

// The process host goes first: it may still hand over output, which needs the terminal.
LocalProcessTerminalView::~LocalProcessTerminalView() { process_.reset(); }

void LocalProcessTerminalView::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                            const std::optional<std::vector<std::string>>& environment,
                                            const std::optional<std::string>& execName,
                                            const std::optional<std::string>& currentDirectory) {
    // A second start while a child runs is ignored; after it has ended the same view can start
    // another.
    if (process_->running()) return;
    process_->startProcess(executable, args, environment, execName, currentDirectory);
}

void LocalProcessTerminalView::terminate() { process_->terminate(); }

void LocalProcessTerminalView::setHostLogging(const std::optional<std::string>& directory) {
    process_->setHostLogging(directory);
}

// Before a child runs, resizes are neither applied nor reported. The size written to the pty is
// read afresh from the terminal, not built from the arguments, because it also needs pixel
// dimensions.
void LocalProcessTerminalView::sizeChanged(TerminalView&, int64_t newCols, int64_t newRows) {
    if (!process_->running()) return;
    const int fd = process_->childfd();
    if (fd >= 0) PseudoTerminalHelpers::setWinSize(fd, getWindowSize());
    if (auto d = processDelegate.lock()) d->sizeChanged(*this, newCols, newRows);
}

void LocalProcessTerminalView::setTerminalTitle(TerminalView&, const std::string& title) {
    if (auto d = processDelegate.lock()) d->setTerminalTitle(*this, title);
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(TerminalView& source,
                                                          const std::optional<std::string>& directory) {
    if (auto d = processDelegate.lock()) d->hostCurrentDirectoryUpdate(source, directory);
}

void LocalProcessTerminalView::send(TerminalView&, std::span<const uint8_t> data) {
    if (process_->running()) process_->send(data);
}

// Gives the echo of a key up to `echoWait` to arrive. A miss suspends the wait for the next
// `keysWithoutEchoWait` keys, so a program that doesn't echo won't delay each one: were that 3,
// three keys would return at once and the fourth would wait again.
void LocalProcessTerminalView::keyInputSent() {
    if (!process_->running()) return;
    process_->noteUserInput();
    if (keysWithoutEchoWaitLeft_ > 0) {
        --keysWithoutEchoWaitLeft_;
        return;
    }
    if (!process_->deliverOutputWithin(echoWait)) keysWithoutEchoWaitLeft_ = keysWithoutEchoWait;
}

void LocalProcessTerminalView::showEvent(QShowEvent* event) {
    TerminalView::showEvent(event);
    process_->setBackground(false);
}

void LocalProcessTerminalView::hideEvent(QHideEvent* event) {
    TerminalView::hideEvent(event);
    process_->setBackground(true);
}

void LocalProcessTerminalView::clipboardCopy(TerminalView&, const std::vector<uint8_t>& content) {
    // Stateless decoding makes a sequence cut off at the end an error instead of holding it for
    // more input. The conversion runs on assignment to `text`, so `hasError` is meaningful only
    // after that; malformed UTF-8 leaves the clipboard untouched.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(content.data(), qsizetype(content.size())));
    if (decoder.hasError()) return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

std::optional<std::vector<uint8_t>> LocalProcessTerminalView::clipboardRead(TerminalView&) {
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // An empty clipboard and one holding no text both count as nothing to read.
    if (text.isEmpty()) return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

void LocalProcessTerminalView::processTerminated(LocalProcess&, std::optional<int32_t> exitCode) {
    if (auto d = processDelegate.lock()) d->processTerminated(*this, exitCode);
}

void LocalProcessTerminalView::dataReceived(std::span<const uint8_t> slice) { feed(slice); }

winsize LocalProcessTerminalView::getWindowSize() {
    const double s = backingScale();
    // An unmeasured cell gives zero pixel sizes, while rows and columns stay valid. An 8 by 16
    // cell at scale 2 with 80 columns and 24 rows gives 1280 by 768 device pixels.
    const QSizeF cell = cellDimension().value_or(QSizeF(0, 0));
    const Terminal& t = getTerminal();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(std::clamp<int64_t>(t.rows, 0, 0xFFFF));
    size.ws_col = static_cast<unsigned short>(std::clamp<int64_t>(t.cols, 0, 0xFFFF));
    // Sizes past 16 bits are clamped rather than wrapped around to a small number.
    size.ws_xpixel = static_cast<unsigned short>(std::clamp<double>(cell.width() * double(t.cols) * s, 0, 0xFFFF));
    size.ws_ypixel = static_cast<unsigned short>(std::clamp<double>(cell.height() * double(t.rows) * s, 0, 0xFFFF));
    return size;
}

// A child that never ran looks to the owner like one that exited at once with the shell's "cannot
// execute" status, so the pane does not wait for output that never comes.
void LocalProcessTerminalView::processStartFailed(LocalProcess&, int) {
    // Laid out as a wait status, with the exit code in the second byte and no signal in the low
    // bits: the value is 32512, from which WEXITSTATUS yields 127.
    if (auto d = processDelegate.lock()) d->processTerminated(*this, int32_t(127) << 8);
}

}  // namespace Ondrel
