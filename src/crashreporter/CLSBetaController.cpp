/*
 * Drives the beta update cycle. checkForUpdate and applicationWillEnterForeground both go through
 * checkThenShow, which runs maybeGetUpdate and, once an answer is stored, hands the current update
 * to didGetUpdate to show the alert. Every field is guarded by mutex_. Network replies are moved
 * back onto the serial queue before they change state, while the suspension timer and the alert
 * run on the main queue. suspension_ numbers each suspension timer so that allowChecks or a newer
 * suspension disarms older timers without removing them, and retrying_ stops new checks while a
 * retry is scheduled.
 */
#include "CLSBetaController.h"

#include <fmt/format.h>

#include "Kravlo.h"
#include "platform/ui/UIApplication.h"

CLSBetaController::CLSBetaController() : queue_(platform::DispatchQueue::createSerial("com.kravlo.beta")) {}

void CLSBetaController::setBetaClient(std::shared_ptr<CLSBetaClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
}

void CLSBetaController::setSettings(std::shared_ptr<CLSSettings> settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

std::shared_ptr<CLSSettings> CLSBetaController::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

bool CLSBetaController::checksSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

bool CLSBetaController::isRetrying() const {
    std::lock_guard lock(mutex_);
    return retrying_;
}

std::shared_ptr<CLSBetaUpdate> CLSBetaController::currentUpdate() const {
    std::lock_guard lock(mutex_);
    return update_;
}

std::shared_ptr<platform::UIAlertView> CLSBetaController::updateAlert() const {
    std::lock_guard lock(mutex_);
    return alert_;
}

void CLSBetaController::checkForUpdate() { checkThenShow(); }
void CLSBetaController::applicationWillEnterForeground() { checkThenShow(); }

void CLSBetaController::checkThenShow() {
    // shared_from_this requires the controller to be owned by a shared_ptr; the captured pointer
    // keeps it alive until the queued work ends.
    auto self = shared_from_this();
    // currentUpdate is read when the block runs. It is the update just stored, or an earlier one
    // still kept when the answer had no url.
    maybeGetUpdate([self] { self->didGetUpdate(self->currentUpdate()); });
}

bool CLSBetaController::shouldGetUpdates() const {
    std::lock_guard lock(mutex_);
    // This system has no application extensions.
    return !suspended_ && settings_ != nullptr;
}

void CLSBetaController::maybeGetUpdate(std::function<void()> block) {
    // This test runs on the calling thread; the retrying_ test happens later on the queue.
    if (!shouldGetUpdates()) return;
    auto self = shared_from_this();
    queue_->async([self, block] {
        std::shared_ptr<CLSBetaClient> client;
        std::shared_ptr<CLSSettings> settings;
        {
            std::lock_guard lock(self->mutex_);
            // While a retry is scheduled, a new check ends here without sending a request and its
            // block never runs.
            if (self->retrying_) return;
            client = self->client_;
            settings = self->settings_;
        }
        // Without a client or settings nothing is sent and the block is dropped.
        if (!client || !settings) return;
        Kravlo::debugLog("[Kravlo] Loading beta update");
        // This completion can run off the serial queue, so both branches return to queue_ before
        // touching state.
        client->getUpdateWithURL(settings->betaUpdateEndpoint(), [self, block](platform::Expected<platform::Value> answer) {
            if (answer) {
                self->queue_->async([self, block, body = std::move(*answer)] {
                    // A suspension is scheduled for every successful answer, with or without an
                    // update, so even an empty answer holds off further checks for the settings'
                    // duration.
                    self->temporarilySuspendChecks();
                    {
                        std::lock_guard lock(self->mutex_);
                        self->retrying_ = false;
                        // A body without "url" leaves the previous update_ in place rather than
                        // clearing it.
                        if (body.get("url")) self->update_ = std::make_shared<CLSBetaUpdate>(body);
                    }
                    Kravlo::debugLog("[Kravlo] Beta update loaded");
                    if (block) block();
                });
                return;
            }
            Kravlo::debugLog("[Kravlo] Failed to load beta update");
            Kravlo::debugLog(fmt::format("[Kravlo] Beta update load scheduled ({})", static_cast<long long>(kRetryDelay)));
            // sync waits for queue_ to be free, so this completion must not itself be running on
            // queue_.
            self->queue_->sync([self, block] {
                // The retry is planned before the flag shows: whoever sees
                // the flag knows the retry's time is already counting.
                // (It cannot run before this block ends: it runs on this
                // queue.)
                self->queue_->after(kRetryDelay, [self, block] {
                    {
                        std::lock_guard lock(self->mutex_);
                        // The flag is cleared first so that the retry's own pass through
                        // maybeGetUpdate is not rejected at the retrying_ test.
                        self->retrying_ = false;
                    }
                    // The retry keeps the original block and still passes shouldGetUpdates, so it
                    // does nothing if checks were suspended or settings were removed in the
                    // meantime.
                    self->maybeGetUpdate(block);
                });
                std::lock_guard lock(self->mutex_);
                self->retrying_ = true;
            });
        });
    });
}

void CLSBetaController::temporarilySuspendChecks() {
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self] {
        std::uint64_t number = 0;
        double duration = 0;
        {
            std::lock_guard lock(self->mutex_);
            // Without settings there is no duration, so no suspension is made.
            if (!self->settings_) return;
            self->suspended_ = true;
            // Two suspensions in a row set the counter to 1 and then 2. Timer 1 then finds 2 and
            // does nothing, and only timer 2 ends the suspension. An allowChecks before then
            // raises the counter to 3, so timer 2 is ignored too.
            number = ++self->suspension_;
            duration = self->settings_->betaUpdateSuspendDurationSecs();
        }
        platform::DispatchQueue::main().after(duration, [self, number] {
            bool current = false;
            {
                std::lock_guard lock(self->mutex_);
                current = self->suspension_ == number;
            }
            if (current) self->allowChecks();
        });
    });
}

void CLSBetaController::allowChecks() {
    std::lock_guard lock(mutex_);
    suspended_ = false;
    ++suspension_;  // the timer is dropped
}

void CLSBetaController::didGetUpdate(std::shared_ptr<CLSBetaUpdate> update) {
    // No alert is shown for an absent update or one whose url was missing or did not parse.
    if (!update || !update->url()) return;
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self, update] {
        // The controller is the alert's delegate, so its buttons reach clickedButtonAtIndex. The
        // message is the prompt, a newline, then the version, for example "...available for
        // testing.\n1.2".
        auto alert = platform::UIAlertView::create(update->promptTitle(),
                                                   fmt::format("{}\n{}", update->promptMessage(), update->version()),
                                                   self, update->cancelLabel(), {update->installLabel()});
        {
            std::lock_guard lock(self->mutex_);
            // Kept so clicks can be matched to this alert; a newer alert replaces it, and clicks
            // on the older one are then ignored.
            self->alert_ = alert;
        }
        alert->show();
    });
}

void CLSBetaController::clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) {
    std::shared_ptr<CLSBetaUpdate> update;
    {
        std::lock_guard lock(mutex_);
        // A click from any alert other than the latest one shown is ignored, and alert_ is left as
        // it is.
        if (alert_.get() != &alert) return;
        update = update_;
    }
    // Cancel forgets the update, so no alert appears again until an answer with a url arrives.
    if (buttonIndex == alert.cancelButtonIndex()) {
        std::lock_guard lock(mutex_);
        update_.reset();
    } else if (update && update->url()) {
        // Only an https download is opened.
        if (update->url()->scheme() == "https") platform::UIApplication::sharedApplication().openURL(*update->url());
        else Kravlo::debugLog("[Kravlo] Beta update URL is not https; not opened");
    }
    // Every handled button, Install included, drops the alert reference; update_ stays after
    // Install.
    std::lock_guard lock(mutex_);
    alert_.reset();
}
