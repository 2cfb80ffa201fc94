#pragma once

// Where the library's URL connections are made: every token and API
// request starts here, at once, with its delegate; callbacks arrive on the
// calling thread's run loop. Tests may install a creator of their own.
// TLS is always verified against the system roots (and the additional CA
// file of the platform's trust settings).

#include <functional>
#include <memory>

#include "platform/net/URLConnection.h"

class LiveConnectionHelper {
public:
    using Creator = std::function<std::shared_ptr<platform::URLConnection>(
        const platform::URLRequest&, std::shared_ptr<platform::URLConnectionDelegate>)>;

    static std::shared_ptr<platform::URLConnection> createConnectionWithRequest(
        const platform::URLRequest& request, std::shared_ptr<platform::URLConnectionDelegate> delegate);
    // setLiveConnectCreator: an empty function puts the default back.
    static void setLiveConnectCreator(Creator creator);
};
