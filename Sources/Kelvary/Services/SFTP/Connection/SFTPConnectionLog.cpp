/*
 * Adapts the SSH diagnostic stream to the log interface of an SFTP connection. The factory wraps a
 * newly created stream in an adapter, which owns it and forwards each call.
 */
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionLog.h"

#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"

namespace Kelvary {

namespace {

class DiagnosticStreamLog final : public SFTPConnectionLog {
public:
    explicit DiagnosticStreamLog(std::unique_ptr<SSHDiagnosticStream> stream) : stream_(std::move(stream)) {}

    std::string logPath() const override { return stream_->url(); }
    // Each call takes a fresh snapshot, so the failure text and the protection may come from
    // different moments.
    std::string failureMessage() override { return stream_->snapshot().failureMessage; }
    SSHNegotiatedProtection protection() override { return stream_->snapshot().protection; }
    void stopRetainingBytes() override { stream_->stopRetainingBytes(); }
    void close() override { stream_->close(); }

private:
    const std::unique_ptr<SSHDiagnosticStream> stream_;
};

} // namespace

Result<std::shared_ptr<SFTPConnectionLog>, FileError> SFTPConnectionLog::diagnosticStream(bool requiresPostQuantum)
{
    auto stream = SSHDiagnosticStream::create(requiresPostQuantum);
    // No adapter exists without a stream; the creation error goes back unchanged.
    if (!stream) return fail(stream.error());
    return std::shared_ptr<SFTPConnectionLog>(std::make_shared<DiagnosticStreamLog>(std::move(stream.value())));
}

} // namespace Kelvary
