#pragma once

// The iCloud monitor: looks at the iCloud folder when it changes and tells
// whoever follows it. One per process.
//
// A look (pass) compares the account's identity token with the one seen
// before (kUbiquityIdentityDidChangeNotification is posted on the main
// thread when it differs) and asks every registered follower (running
// metadata queries, open documents) to refresh itself. Looks happen on the
// monitor's thread when inotify reports a change below the iCloud root,
// every pollInterval seconds besides, and whenever someone calls pass()
// (Ubiquity::pollNow()). Looks never overlap.
//
// The thread starts with the first follower or the first look at the
// account, and ends at process exit (or setAutomatic(false)).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Value.h"

namespace platform {

class UbiquityMonitor {
public:
    static UbiquityMonitor& shared();

    // Follows changes while owner lives (or until remove(key)).
    void add(const void* key, std::weak_ptr<void> owner, std::function<void()> refresh);
    void remove(const void* key);

    // Notes the account as it is now (unless already noted for this iCloud
    // root) and starts the thread when automatic looks are on.
    void start();
    // One look, now, on the calling thread.
    void pass();

    void setAutomatic(bool on);
    void setPollInterval(double seconds);

private:
    UbiquityMonitor() = default;
    void noteAccountLocked(bool announce);
    void startThreadLocked();
    void stopThread();
    void run();

    struct Follower {
        const void* key;
        std::weak_ptr<void> owner;
        std::function<void()> refresh;
    };

    std::mutex mutex_;
    std::vector<Follower> followers_;
    bool automatic_ = true;
    double pollInterval_ = 2.0;

    // The account as the last look saw it, per iCloud root.
    std::mutex passMutex_;
    std::optional<std::filesystem::path> lastRoot_;
    bool accountNoted_ = false;
    Value lastToken_;

    std::thread thread_;
    int wakeFd_ = -1;
    bool stopping_ = false;
    bool exitHandlerInstalled_ = false;
};

}  // namespace platform
