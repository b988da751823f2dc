#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"

#include "Kelvary/Platform/Processes/NamedPipe.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <utility>

namespace Kelvary {

namespace {

FileError pipeError(const std::string& path)
{
    FileError error;
    error.kind = FileError::Kind::failed;
    error.code = EIO;
    error.operation = "建立連線記錄管道";
    error.path = path;
    return error;
}

// The first `limit` user-perceived characters.
std::string firstCharacters(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    const QString decoded = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded);
    qsizetype position = 0;
    for (std::size_t counted = 0; counted < limit; ++counted) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) return text;
        position = next;
    }
    return decoded.left(position).toStdString();
}

} // namespace

Result<std::unique_ptr<SSHDiagnosticStream>, FileError> SSHDiagnosticStream::create(bool requiresPostQuantum)
{
    return create(requiresPostQuantum, [] { return AppPaths::createSSHConnectionLog(); });
}

Result<std::unique_ptr<SSHDiagnosticStream>, FileError>
SSHDiagnosticStream::create(bool requiresPostQuantum, const LogFileFactory& logFile)
{
    auto created = logFile();
    if (!created) return fail(created.error());
    const std::string path = std::move(created).value();
    if (auto removed = PrivateFile::remove(path); !removed) return fail(removed.error());

    if (!NamedPipe::create(path, PrivateFile::fileMode)) return fail(pipeError(path));
    auto readEnd = NamedPipe::openForReading(path);
    if (!readEnd) {
        AppPaths::removeSSHConnectionLog(path);
        return fail(pipeError(path));
    }
    auto anchor = NamedPipe::openForWriting(path);
    if (!anchor) {
        readEnd.value().reset();
        AppPaths::removeSSHConnectionLog(path);
        return fail(pipeError(path));
    }

    std::unique_ptr<SSHDiagnosticStream> stream(
        new SSHDiagnosticStream(requiresPostQuantum, path, std::move(readEnd).value(), std::move(anchor).value()));
    // Closing the stream closes both ends and removes the FIFO.
    if (!stream->startReading()) return fail(pipeError(path));
    return stream;
}

SSHDiagnosticStream::SSHDiagnosticStream(bool requiresPostQuantum, std::string url, FileDescriptor readEnd,
                                         FileDescriptor anchor)
    : requiresPostQuantum_(requiresPostQuantum), url_(std::move(url)), fd_(readEnd.get())
{
    state_.readEnd = std::move(readEnd);
    state_.anchor = std::move(anchor);
}

SSHDiagnosticStream::~SSHDiagnosticStream()
{
    close();
}

bool SSHDiagnosticStream::startReading()
{
    // Installed under the mutex, so that a first event waits until the stream can cancel its source. The
    // source's thread ends before the stream's members do: close() joins it.
    std::lock_guard lock(mutex_);
    auto source = ReadSource::start(
        std::string(queueLabel), fd_,
        [this] {
            std::lock_guard held(mutex_);
            drain();
        },
        [this] {
            std::lock_guard held(mutex_);
            state_.readEnd.reset();
        });
    if (!source) return false;
    state_.source = std::move(source).value();
    return true;
}

// Under the mutex.
void SSHDiagnosticStream::drain()
{
    if (state_.stopped) return;
    Bytes buffer(readBufferSize);
    for (int attempt = 0; attempt < readsPerDrain; ++attempt) {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count > 0) {
            // Data means ssh holds the log open: from now on end of file is the end of its log.
            state_.anchor.reset();
            take(ByteView(buffer.data(), static_cast<std::size_t>(count)));
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (count < 0 && errno == EINTR) continue;
        endOfStream();
        return;
    }
}

// Under the mutex.
void SSHDiagnosticStream::take(ByteView chunk)
{
    state_.protection.consume(chunk);
    const SSHConnectionLogUpdate update = state_.diagnostic.consume(chunk);
    if (update.failure == SSHConnectionFailureKind::keyExchangeAlgorithm && requiresPostQuantum_) {
        state_.failureSummary = title(SSHConnectionFailureKind::keyExchangeAlgorithm, true) + "。"
                              + recoverySuggestion(SSHConnectionFailureKind::keyExchangeAlgorithm, true);
    }

    auto& lines = state_.errorLines;
    lines.insert(lines.end(), update.technicalLines.begin(), update.technicalLines.end());
    // Kept with them, so that an SFTP connection the server closed for want of the subsystem says so.
    lines.insert(lines.end(), update.subsystemRefusalLines.begin(), update.subsystemRefusalLines.end());
    if (lines.size() > errorLineCount) lines.erase(lines.begin(), lines.end() - errorLineCount);
    for (std::string& line : lines) line = firstCharacters(line, errorLineLength);

    if (!state_.retainBytes) return;
    if (state_.bytes.size() + chunk.size() > retainedByteLimit) {
        // The owner's own parser would see a hole in the log: nothing it derives could be trusted.
        state_.bytes.clear();
        state_.protection.loseObservation();
        return;
    }
    state_.bytes.insert(state_.bytes.end(), chunk.begin(), chunk.end());
}

// Under the mutex.
void SSHDiagnosticStream::endOfStream()
{
    state_.protection.loseObservation();
    state_.stopped = true;
    // Its cancel handler closes the read end once the thread has left the handler.
    if (state_.source) state_.source->cancel();
}

SSHDiagnosticStream::Snapshot SSHDiagnosticStream::snapshot()
{
    {
        std::lock_guard lock(mutex_);
        drain();
    }
    std::lock_guard lock(mutex_);
    Snapshot copy;
    copy.bytes = std::exchange(state_.bytes, {});
    copy.protection = state_.protection.value();
    if (state_.failureSummary) {
        copy.failureMessage = *state_.failureSummary;
    } else {
        for (const std::string& line : state_.errorLines) {
            if (!copy.failureMessage.empty()) copy.failureMessage += '\n';
            copy.failureMessage += line;
        }
    }
    return copy;
}

void SSHDiagnosticStream::stopRetainingBytes()
{
    std::lock_guard lock(mutex_);
    state_.retainBytes = false;
    state_.bytes.clear();
    state_.errorLines.clear();
}

void SSHDiagnosticStream::close()
{
    std::unique_ptr<ReadSource> source;
    {
        std::lock_guard lock(mutex_);
        state_.anchor.reset();
        if (state_.source) state_.source->cancel();
        source = std::move(state_.source);
        state_.stopped = true;
        state_.bytes.clear();
    }
    // Joined outside the mutex: its handler may be waiting for it. Its cancel handler closes the read end.
    source.reset();
    {
        std::lock_guard lock(mutex_);
        state_.readEnd.reset();
    }
    AppPaths::removeSSHConnectionLog(url_);
}

} // namespace Kelvary
