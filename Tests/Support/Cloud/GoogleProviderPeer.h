#pragma once

// oauth2-mock-server as Google's authorization page and code exchange, for the tests that sign in through
// the browser: started on the first call and kept for the rest of the test program, beside the Firebase
// emulators (Support/FirebaseEmulators.h) that the sign-in goes on to.

#include <memory>
#include <string>

#include "peers/OAuthProviderPeer.h"

namespace TestSupport {

class GoogleProviderPeer {
public:
    static GoogleProviderPeer& shared()
    {
        static GoogleProviderPeer provider;
        return provider;
    }

    // Why it did not start.
    std::string failure;
    std::unique_ptr<TestPeers::OAuthProviderPeer> peer;

private:
    GoogleProviderPeer() : peer(TestPeers::OAuthProviderPeer::start({}, &failure)) {}
};

} // namespace TestSupport
