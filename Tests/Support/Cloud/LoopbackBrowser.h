#pragma once

// The browser of the sign-in tests: opens an address on 127.0.0.1 and follows every redirect it is given to
// the next address on 127.0.0.1, as the user's browser follows the provider's 302 to the loopback listener.
// It speaks HTTP itself, so that no test depends on a program that a fresh system may lack; an address
// anywhere else is refused.

#include <QUrl>

namespace TestSupport {

// Whether each address on the way answered with a complete reply (whatever its status), at most `maximumHops`
// of them. Blocks until the last reply.
bool visitFollowingRedirects(const QUrl& address, int maximumHops = 10);

} // namespace TestSupport
