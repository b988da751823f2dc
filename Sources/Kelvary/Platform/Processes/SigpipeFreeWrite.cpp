/*
 * Brackets a single write with a change of the calling thread's signal mask, and hands back the
 * write's own result and errno.
 */
#include "Kelvary/Platform/Processes/SigpipeFreeWrite.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace Kelvary {

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size)
{
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) {
        errno = EINVAL;
        return -1;
    }
    // A SIGPIPE that was already pending is someone else's: it merges with ours and must stay.
    sigset_t pending;
    ::sigpending(&pending);
    const bool alreadyPending = ::sigismember(&pending, SIGPIPE) == 1;

    const ssize_t written = ::write(fd, data, size);
    const int savedErrno = errno;

    // Must happen before the mask is restored, or the pending signal would be delivered then. The
    // zero timeout keeps the call from waiting when nothing is pending.
    if (written < 0 && savedErrno == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    if (::sigismember(&previous, SIGPIPE) != 1) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls since the write may have overwritten errno.
    errno = savedErrno;
    return written;
}

} // namespace Kelvary
