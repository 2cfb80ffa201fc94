#pragma once

// What the application's open-URL entry needs of the Dropbox browser: it
// takes the Dropbox sign-in return, a URL whose scheme begins with "db-".

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/URL.h"

class DropboxSignInReceiver {
public:
    virtual ~DropboxSignInReceiver() = default;
    // configAuthURL: hands the URL to the Dropbox session; answers whether
    // the session accepted it.
    virtual bool configAuthURL(const platform::URL& url) = 0;

    // The newest first Dropbox screen (one that set up the shared session)
    // that is still alive, or nothing: where a return goes that no chooser
    // kept by the Documents browser can take. Main thread only.
    static std::shared_ptr<DropboxSignInReceiver> newestFirstScreen() {
        auto& screens = firstScreens();
        std::erase_if(screens, [](const auto& s) { return s.expired(); });
        return screens.empty() ? nullptr : screens.back().lock();
    }

protected:
    // A first screen joins (it is the newest from now on).
    static void addFirstScreen(std::weak_ptr<DropboxSignInReceiver> screen) {
        auto& screens = firstScreens();
        std::erase_if(screens, [](const auto& s) { return s.expired(); });
        screens.push_back(std::move(screen));
    }

private:
    static std::vector<std::weak_ptr<DropboxSignInReceiver>>& firstScreens() {
        static std::vector<std::weak_ptr<DropboxSignInReceiver>> screens;
        return screens;
    }
};
