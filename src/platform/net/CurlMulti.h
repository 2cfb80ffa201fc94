#pragma once

// Internal to URL loading: one libcurl multi handle per thread, driven by
// that thread's run loop.
//
// The sockets libcurl wants watched become FdSources of the run loop, and
// its time-outs a timerfd (libcurl's own timing is about real sockets and
// runs on real time; the time-outs that callers see follow the clock seam
// and are kept by the connections). Every call into libcurl that may run
// transfer callbacks happens here; those callbacks only record what
// happened and ask for work through schedule(), which runs once the call
// into libcurl has returned. So no delegate ever runs inside libcurl.

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform/FdSource.h"
#include "platform/RunLoop.h"

namespace platform::detail {

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
public:
    // What the multi handle tells the owner of a transfer.
    class Client {
    public:
        virtual ~Client() = default;
        // The transfer ended (result CURLE_OK or the failure); called
        // outside libcurl, after the handle left the multi handle.
        virtual void transferDone(CURL* easy, CURLcode result) = 0;
    };

    // The multi handle of the calling thread (made on first use).
    static std::shared_ptr<CurlMulti> forCurrentThread();

    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    RunLoop& loop() const { return *loop_; }

    // Starts a transfer. Its CURLOPT_PRIVATE is set to the client.
    bool add(CURL* easy, Client* client);
    // Takes a transfer out (finished or not); never inside a callback.
    void remove(CURL* easy);
    // Resumes a paused transfer; never inside a callback.
    void unpause(CURL* easy);

    // Runs `work` on the loop's thread after the current call into libcurl
    // returns, or soon when there is none. In the order asked.
    void schedule(std::function<void()> work);

private:
    static int socketCallback(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
    static int timerCallback(CURLM* multi, long timeoutMs, void* userp);

    void onSocket(curl_socket_t fd, int events);
    void onTimeout();
    void action(curl_socket_t fd, int events);
    void afterCurl();
    void runScheduled();
    void postPass();

    CURLM* multi_ = nullptr;
    std::shared_ptr<RunLoop> loop_;
    std::map<curl_socket_t, std::shared_ptr<FdSource>> sockets_;
    int timerFd_ = -1;
    std::shared_ptr<FdSource> timerSource_;
    bool timeoutPosted_ = false;
    int depth_ = 0;  // calls into libcurl in progress
    std::deque<std::function<void()>> scheduled_;
    bool passPosted_ = false;
};

}  // namespace platform::detail
