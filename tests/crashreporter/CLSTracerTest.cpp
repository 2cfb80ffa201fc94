// The diagnostic tracer: its file, the notifications it logs from its own
// queue in debug mode, the sampling once a minute on the manual clock, and
// nothing more once it is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "TestSupport.h"
#include "crashreporter/CLSTracer.h"
#include "crashreporter/Kravlo.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

namespace fs = std::filesystem;

namespace {

// Each test runs with debug mode on, with the clock moving only on advance, a temporary directory
// for the trace file, and the log captured line by line.
class CLSTracerTest : public ::testing::Test {
protected:
    void SetUp() override { Kravlo::setDebugMode(true); }
    void TearDown() override { Kravlo::setDebugMode(false); }

    // Lets what is due run on the tracer's queue (a 0 s delayed block waits
    // behind every due fire and runs behind its handler).
    static void flush(const std::shared_ptr<CLSTracer>& tracer) {
        std::promise<void> done;
        auto f = done.get_future();
        // The promise lives on this stack frame, and the block completes it. The wait gives up
        // after 30 s with a fatal failure of the helper.
        tracer->queue()->after(0, [&] { done.set_value(); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    // Counts only lines equal to the text, not lines that contain it.
    std::size_t linesWith(const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : log.lines()) n += line == text;
        return n;
    }

    platform::ManualTimeScope manual;
    testsupport::TempDir dir;
    platform::LogCapture log;
};

}  // namespace

TEST_F(CLSTracerTest, SamplesEveryMinuteAndLogsNotificationsOnItsQueue) {
    testsupport::writeFile(dir / "trace", "old contents");
    // An existing file at the path is emptied rather than appended to.
    auto tracer = CLSTracer::initWithPath(dir / "trace");
    ASSERT_NE(tracer, nullptr);
    EXPECT_EQ(fs::file_size(dir / "trace"), 0u) << "emptied";
    flush(tracer);
    EXPECT_EQ(linesWith("[Kravlo] Tracer: sampling"), 1u) << "the first sample comes at once";
    // Sampling comes every 60 s: at 59 s still one sample, at 60 s the second.
    platform::Clock::advance(59);
    flush(tracer);
    EXPECT_EQ(linesWith("[Kravlo] Tracer: sampling"), 1u);
    platform::Clock::advance(1);
    flush(tracer);
    EXPECT_EQ(linesWith("[Kravlo] Tracer: sampling"), 2u);

    auto& center = platform::NotificationCenter::defaultCenter();
    // The two known notifications are logged by name. A name the tracer does not observe leaves no
    // line.
    center.post(platform::UIApplicationDidEnterBackgroundNotification, &platform::UIApplication::sharedApplication());
    center.post(platform::UIDeviceBatteryLevelDidChangeNotification, &platform::UIDevice::currentDevice());
    center.post("SomethingElseEntirely");
    // The logging runs on the tracer's queue, so an empty synchronous block waits for it to
    // finish.
    tracer->queue()->sync([] {});
    EXPECT_EQ(linesWith("[Kravlo] Tracer: UIApplicationDidEnterBackgroundNotification"), 1u);
    EXPECT_EQ(linesWith("[Kravlo] Tracer: UIDeviceBatteryLevelDidChangeNotification"), 1u);
    EXPECT_EQ(linesWith("[Kravlo] Tracer: SomethingElseEntirely"), 0u);

    // Gone: no observer, no timer.
    auto queue = tracer->queue();
    tracer.reset();
    log.clear();
    center.post(platform::UIApplicationDidEnterBackgroundNotification, nullptr);
    // 600 s would be ten sampling periods if the timer were still alive.
    platform::Clock::advance(600);
    std::promise<void> done;
    auto f = done.get_future();
    queue->after(0, [&] { done.set_value(); });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CLSTracerTest, QuietOutsideDebugMode) {
    // Debug mode is turned off before the tracer exists. With it off, neither notifications nor
    // samples are logged.
    Kravlo::setDebugMode(false);
    auto tracer = CLSTracer::initWithPath(dir / "trace");
    ASSERT_NE(tracer, nullptr);
    platform::NotificationCenter::defaultCenter().post(platform::UIApplicationWillTerminateNotification);
    flush(tracer);
    tracer->queue()->sync([] {});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CLSTracerTest, NoTracerWithoutItsFile) {
    testsupport::writeFile(dir / "elsewhere", "keep me");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    // The link is refused, and its target keeps its contents instead of being emptied.
    EXPECT_EQ(CLSTracer::initWithPath(dir / "link"), nullptr) << "a link is not followed";
    EXPECT_EQ(testsupport::readFile(dir / "elsewhere"), "keep me");
    // A path whose directory does not exist also gives no tracer.
    EXPECT_EQ(CLSTracer::initWithPath(dir / "missing" / "trace"), nullptr);
}
