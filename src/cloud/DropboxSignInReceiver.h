#pragma once

// What the application's open-URL entry needs of the Dropbox browser: it
// takes the Dropbox sign-in return, a URL whose scheme begins with "db-".

#include "platform/URL.h"

class DropboxSignInReceiver {
public:
    virtual ~DropboxSignInReceiver() = default;
    // configAuthURL: hands the URL to the Dropbox session; answers whether
    // the session accepted it.
    virtual bool configAuthURL(const platform::URL& url) = 0;
};
