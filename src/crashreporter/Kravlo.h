#pragma once

// The crash reporter's facade: one process-wide instance, started once at
// launch with the application's API key.
//
// What stands so far is the start and its checks:
// - every start entry ends in initializeWithAPIKey with the delegate (none
//   by default), the delay (1 second by default) and the build description;
// - an empty key raises KravloException ("Kravlo cannot start with the API
//   key ''");
// - a second start in the same process is ignored (logged in debug mode).
// A start records the key, the delegate, the delay and the build
// description. The start-up flow that starts crash capture (crashtime/),
// settings, analytics and report submission are not built yet: nothing runs
// after the start.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crashreporter/crashtime/CLSContext.h"

// What the reporter tells the application. Its callbacks come with the
// rest of the reporter.
class KravloDelegate {
public:
    virtual ~KravloDelegate() = default;
};

// The build description handed to the start (the crash context's).
using KravloEnvironment = CLSBuildDescription;

class Kravlo {
public:
    static constexpr double kDefaultStartDelay = 1.0;

    // The one instance (made on first use, from any thread).
    static std::shared_ptr<Kravlo> sharedInstance();

    // startWithAPIKey:, startWithAPIKey:afterDelay:, startWithAPIKey:delegate:,
    // startWithAPIKey:delegate:afterDelay: and
    // startWithAPIKey:delegate:afterDelay:environment:. Each answers the
    // shared instance. Throws KravloException for an empty key.
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, double delay);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                   double delay);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                   double delay, const KravloEnvironment& environment);

    // The checks and the once-only start (see above).
    void initializeWithAPIKey(std::string_view apiKey, double delay, const KravloEnvironment& environment);

    // Diagnostics beginning with "[Kravlo]" reach the log only in debug mode.
    static void setDebugMode(bool on);
    static bool debugMode();
    // Writes a line to the log when debug mode is on.
    static void debugLog(std::string_view line);
    // Under the Weftal host framework the reporter calls itself "Weftal".
    static void setWeftalPresent(bool present);
    static bool weftalPresent();
    static std::string version() { return "2.2.5"; }

    // What the start recorded ("" and false before it).
    std::string apiKey() const;
    bool isStarted() const;
    double startDelay() const;
    KravloEnvironment environment() const;
    std::shared_ptr<KravloDelegate> delegate() const;

    // A fresh instance and flags, for tests.
    static void resetForTesting();

    Kravlo() = default;

private:
    mutable std::mutex mutex_;
    bool started_ = false;
    std::string apiKey_;
    double delay_ = 0;
    KravloEnvironment environment_;
    std::weak_ptr<KravloDelegate> delegate_;
};
