/*
 * Connects a terminal to a child process and acts as the delegate of both. Child output arrives in
 * dataReceived and is fed to the terminal, whose replies return through the send overload that
 * takes a Terminal. User input takes its own path: it goes straight to the child, while a queued
 * task updates the terminal's record of submitted input. Objects must come from create, since the
 * constructor alone leaves terminal and process null.
 */
#include "Ondrel/HeadlessTerminal.h"

#include "Ondrel/Process/Pty.h"

#include <algorithm>
#include <utility>

namespace Ondrel {

std::shared_ptr<HeadlessTerminal> HeadlessTerminal::create(std::shared_ptr<Executor> queue, TerminalOptions options,
                                                           EndHandler onEnd)
{
    auto self = std::make_shared<HeadlessTerminal>(Token {}, queue, std::move(onEnd));
    // The delegates need weak pointers to this object, which exist only once a shared pointer owns
    // it; hence the second stage after construction.
    self->terminal = std::make_unique<Terminal>(std::weak_ptr<TerminalDelegate>(self), std::move(options));
    self->process = std::make_unique<LocalProcess>(std::weak_ptr<LocalProcessDelegate>(self), std::move(queue));
    return self;
}

HeadlessTerminal::HeadlessTerminal(Token, std::shared_ptr<Executor> queue, EndHandler onEnd)
    : onEnd(std::move(onEnd)), queue(std::move(queue))
{
}

// The process host goes first: it may still hand over output, which needs the terminal.
HeadlessTerminal::~HeadlessTerminal()
{
    process.reset();
    terminal.reset();
}

void HeadlessTerminal::send(std::span<const std::uint8_t> data)
{
    // The task may run after the caller's span is gone, so it shares ownership of a copy.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
    // A weak reference keeps a waiting task from prolonging the terminal's life.
    std::weak_ptr<HeadlessTerminal> weak = weak_from_this();
    queue->post([weak, bytes] {
        auto self = weak.lock();
        if (!self || !self->terminal) return;
        Buffer& active = self->terminal->getBuffer();
        // The scan stands first in the condition so that it sees all user input, even while the
        // state is not armed.
        if (self->terminal->scanUserInputForSubmission(std::span<const std::uint8_t>(*bytes))
            && active.semanticInput == SemanticInputState::armed) {
            active.semanticInput = SemanticInputState::submitted;
        }
    });
    if (process && process->running()) process->send(*bytes);
}

void HeadlessTerminal::send(std::string_view text)
{
    send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HeadlessTerminal::changeScrollback(std::optional<std::int64_t> scrollback)
{
    terminal->getNormalBuffer().changeHistorySize(scrollback);
    terminal->options.scrollback = scrollback.value_or(0);
    terminal->updateRange(0);
    terminal->updateRange(terminal->rows - 1);
}

void HeadlessTerminal::resize(std::int64_t cols, std::int64_t rows)
{
    // The terminal must change first, because getWindowSize reads the new dimensions from it.
    terminal->resize(cols, rows);
    if (!process || !process->running()) return;
    int fd = process->childfd();
    if (fd >= 0) PseudoTerminalHelpers::setWinSize(fd, getWindowSize());
}

void HeadlessTerminal::processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode)
{
    if (onEnd) onEnd(exitCode);
}

void HeadlessTerminal::dataReceived(std::span<const std::uint8_t> slice)
{
    terminal->feed(slice);
}

winsize HeadlessTerminal::getWindowSize()
{
    winsize size {};
    size.ws_row = static_cast<unsigned short>(terminal->rows);
    size.ws_col = static_cast<unsigned short>(terminal->cols);
    size.ws_xpixel = 16;
    size.ws_ypixel = 16;
    return size;
}

void HeadlessTerminal::processStartFailed(LocalProcess&, int errorNumber)
{
    startError = errorNumber;
}

void HeadlessTerminal::send(Terminal&, std::span<const std::uint8_t> data)
{
    // Replies skip the submission scan, as the user did not type them.
    if (process && process->running()) process->send(data);
}

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source)
{
    dir = source.hostCurrentDirectory;
}

void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<std::uint8_t>& bytes, std::int64_t width,
                                             std::int64_t height)
{
    // Copies the pixels, so the caller's vector stays intact. The list grows with each bitmap
    // until its owner empties it.
    images.push_back(Image {bytes, width, height});
}

}  // namespace Ondrel
