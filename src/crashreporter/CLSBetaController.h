#pragma once

// Offers testers a newer test build. A check asks the update endpoint of the
// server settings (through CLSBetaClient); an answer with a "url" becomes the
// current update and an alert offers it ("Install" opens the URL, "Cancel"
// forgets the update). After any answer checks are suspended for the
// settings' update_suspend_duration; after a failure exactly one retry is
// scheduled 900 s later and calls in between do nothing.
//
// Install opens only an https URL. Requests and state changes run on the
// serial queue "com.kravlo.beta"; the suspension timer, the alert and the
// URL opening run on the main queue. Timers run on the clock seam.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "CLSBetaClient.h"
#include "CLSBetaUpdate.h"
#include "CLSSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/ui/UIAlertView.h"

class CLSBetaController : public platform::UIAlertViewDelegate,
                          public std::enable_shared_from_this<CLSBetaController> {
public:
    static constexpr double kRetryDelay = 900;

    CLSBetaController();

    void setBetaClient(std::shared_ptr<CLSBetaClient> client);
    void setSettings(std::shared_ptr<CLSSettings> settings);
    std::shared_ptr<CLSSettings> settings() const;

    void checkForUpdate();
    void applicationWillEnterForeground();
    // Loads the update (when checks are allowed) and then runs the block.
    void maybeGetUpdate(std::function<void()> block);
    bool shouldGetUpdates() const;
    // Shows the alert for an update with a URL (main queue).
    void didGetUpdate(std::shared_ptr<CLSBetaUpdate> update);
    void temporarilySuspendChecks();
    void allowChecks();

    bool checksSuspended() const;
    bool isRetrying() const;
    std::shared_ptr<CLSBetaUpdate> currentUpdate() const;
    std::shared_ptr<platform::UIAlertView> updateAlert() const;
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    void clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) override;
    bool alertViewCancel(platform::UIAlertView&) override { return true; }

private:
    void checkThenShow();

    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<CLSBetaClient> client_;
    std::shared_ptr<CLSSettings> settings_;
    std::shared_ptr<CLSBetaUpdate> update_;
    std::shared_ptr<platform::UIAlertView> alert_;
    bool suspended_ = false;
    bool retrying_ = false;
    std::uint64_t suspension_ = 0;  // the running suspension timer's number
};
