#pragma once

// Receives the browser's redirect at the end of Google's authorization step, on 127.0.0.1 at a port the
// system picks, path "/oauth2/callback". Any process on this computer can connect to a loopback port, so one
// that connects first must neither end nor stall the sign-in: the listener keeps listening, serves up to 16
// connections at once (each with a 32,768-byte limit and a 10-second time-out), and answers every malformed
// request, wrong Host, wrong path or wrong state with the 400 page, closing that connection only. The wait
// ends only on a redirect that carries the expected state (its code, the provider's error, or a missing code),
// on the time-out, or on cancellation; then every socket is closed and later connects are refused.
//
// Sockets are served by a thread of the listener's own; the result reaches the waiting coroutine on the
// thread that made the listener (the GUI thread).

#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Models/Cloud/LoopbackOAuthError.h"
#include "Kelvary/Models/Cloud/OAuthCallback.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Cloud/CloudError.h"

namespace Kelvary {

class LoopbackOAuthListener {
public:
    static constexpr std::size_t requestLimit = 32'768;
    static constexpr std::size_t readChunk = 4'096;

    struct Options {
        std::chrono::milliseconds connectionTimeout{10'000};
        std::size_t maximumConnections = 16;
    };

    // Binds 127.0.0.1 on an ephemeral port and starts serving.
    static Result<std::unique_ptr<LoopbackOAuthListener>, LoopbackOAuthError> start(std::string expectedState,
                                                                                   Options options);
    static Result<std::unique_ptr<LoopbackOAuthListener>, LoopbackOAuthError> start(std::string expectedState)
    {
        return start(std::move(expectedState), Options{});
    }

    // Stops serving and closes every socket.
    ~LoopbackOAuthListener();
    LoopbackOAuthListener(const LoopbackOAuthListener&) = delete;
    LoopbackOAuthListener& operator=(const LoopbackOAuthListener&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/oauth2/callback"
    std::optional<QUrl> redirectURI() const;

    // The callback, or why the wait ended: `timedOut` after `timeout`, `TaskCancelled` on cancellation (of the
    // token or through `cancel()`), the provider's error, a missing code, or `stoppedBeforeReady` when the
    // result was taken already. A result that arrived before the call is returned at once.
    QCoro::Task<Result<OAuthCallback, CloudError>> waitForCallback(std::chrono::milliseconds timeout,
                                                                  CancellationToken cancellation = CancellationToken());

    // Ends the listener with a cancellation; safe from any thread.
    void cancel();

    // The page the browser is answered with.
    static std::string responsePage(bool success);

private:
    struct Shared;
    LoopbackOAuthListener(int listenFD, std::uint16_t port, std::string expectedState, Options options);

    std::uint16_t port_ = 0;
    std::shared_ptr<Shared> shared_;
};

} // namespace Kelvary
