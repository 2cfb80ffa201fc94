#pragma once

// A live HTTP server on 127.0.0.1 for tests, served by a run loop of its
// own thread so that the test thread can run real clients (curl, python3)
// against it, and helpers that run those clients and read their answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "httpserver/HTTPServer.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"

namespace httptest {

inline std::string shellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class ServerHarness {
public:
    using Configure = std::function<void(HTTPServer&)>;

    explicit ServerHarness(const Configure& configure = {}) {
        std::filesystem::create_directory(root_);
        // The server's thread is joined at the harness's end: a thread still
        // ending when the test's process exits (the TLS library's per-thread
        // cleanup runs as a thread ends) would race the library's cleanup at
        // exit.
        loop_ = platform::RunLoop::spawn("http-test", thread_);
        try {
            loop_->postAndWait([&] {
                server_ = std::make_unique<HTTPServer>();
                server_->setInterface("localhost");
                server_->setDocumentRoot(platform::URL::fileURL(root_, true));
                if (configure) configure(*server_);
                auto started = server_->start();
                if (!started) throw std::runtime_error("server did not start: " + started.error().description());
                port_ = server_->port();
            });
        } catch (...) {
            end();
            throw;
        }
    }
    ~ServerHarness() { end(); }
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    // Runs work on the server's thread and waits for it.
    void onLoop(const std::function<void()>& work) { loop_->postAndWait(work); }
    HTTPServer& server() { return *server_; }
    std::uint16_t port() const { return port_; }
    // The served folder; its parent folder is the harness's own too, so that
    // tests may put files beside the served folder.
    const std::filesystem::path& root() const { return root_; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::filesystem::path write(const std::string& name, std::string_view contents) const {
        const auto path = root_ / name;
        testsupport::writeFile(path, contents);
        return path;
    }
    std::size_t connections() { return server_->numberOfHTTPConnections(); }

private:
    void end() {
        loop_->postAndWait([&] { server_.reset(); });
        loop_->stop();
        thread_.join();
    }

    testsupport::TempDir dir_;
    std::filesystem::path root_ = dir_ / "Documents";
    std::thread thread_;
    std::shared_ptr<platform::RunLoop> loop_;
    std::unique_ptr<HTTPServer> server_;
    std::uint16_t port_ = 0;
};

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < n.size(); ++i)
                same = same && std::tolower(static_cast<unsigned char>(n[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return v;
        }
        return std::nullopt;
    }
    std::vector<std::string> headerNames() const {
        std::vector<std::string> names;
        for (const auto& [n, v] : headers) names.push_back(n);
        return names;
    }
};

struct CurlResult {
    int exitCode = -1;
    std::vector<Reply> replies;  // every response curl printed, in order
    std::string output;          // everything, for failure messages
    const Reply& last() const {
        if (replies.empty()) throw std::runtime_error("curl printed no response:\n" + output);
        return replies.back();
    }
};

// Parses what `curl -i` prints: header blocks and the last body.
inline std::vector<Reply> parseCurlOutput(std::string_view text) {
    std::vector<Reply> replies;
    while (text.starts_with("HTTP/")) {
        const std::size_t end = text.find("\r\n\r\n");
        if (end == std::string_view::npos) break;
        Reply reply;
        std::string_view head = text.substr(0, end);
        text.remove_prefix(end + 4);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string_view statusLine = head.substr(0, lineEnd);
        reply.status = std::stoi(std::string(statusLine.substr(statusLine.find(' ') + 1, 3)));
        head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
        while (!head.empty()) {
            const std::size_t e = head.find("\r\n");
            const std::string_view line = head.substr(0, e);
            const std::size_t colon = line.find(':');
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            head = e == std::string_view::npos ? std::string_view() : head.substr(e + 2);
        }
        replies.push_back(std::move(reply));
    }
    if (!replies.empty()) replies.back().body = std::string(text);
    return replies;
}

// Runs `curl -sS -i <args>`; args are shell text (quote what needs it).
inline CurlResult curl(const std::string& args) {
    CurlResult result;
    result.output = testsupport::runCommand("curl -sS -i --max-time 20 " + args + " 2>/dev/null", &result.exitCode);
    result.replies = parseCurlOutput(result.output);
    return result;
}

struct RawResult {
    std::vector<Reply> replies;
    std::vector<bool> closed;  // one per closed step
    bool noResponse = false;
    std::string output;
};

// Runs the python3 raw client (tests/httpserver/http_client.py) with steps.
inline RawResult raw(std::uint16_t port, const std::vector<std::string>& steps) {
    std::string command = fmt::format("{} {}/tests/httpserver/http_client.py {}", testsupport::python3(), LANTREL_SOURCE_DIR, port);
    for (const auto& s : steps) command += " " + shellQuote(s);
    RawResult result;
    int status = -1;
    result.output = testsupport::runCommand(command, &status);
    if (status != 0) throw std::runtime_error("http_client.py failed:\n" + result.output);
    std::size_t pos = 0;
    while (pos < result.output.size()) {
        std::size_t nl = result.output.find('\n', pos);
        if (nl == std::string::npos) nl = result.output.size();
        const std::string line = result.output.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.starts_with("STATUS ")) {
            result.replies.push_back(Reply{std::stoi(line.substr(7)), {}, {}});
        } else if (line.starts_with("H ")) {
            const std::size_t colon = line.find(": ", 2);
            result.replies.back().headers.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
        } else if (line.starts_with("BODY")) {
            const std::string hex = line.size() > 5 ? line.substr(5) : "";
            std::string body;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            result.replies.back().body = body;
        } else if (line.starts_with("CLOSED ")) {
            result.closed.push_back(line == "CLOSED yes");
        } else if (line == "NORESPONSE") {
            result.noResponse = true;
        }
    }
    return result;
}

// A request text for the raw client: "GET /x HTTP/1.1" plus fields and the
// empty line, with the escapes the client reads.
inline std::string request(std::string_view startLine, const std::vector<std::string>& fields = {"Host: t"}) {
    std::string out(startLine);
    out += "\\r\\n";
    for (const auto& f : fields) out += f + "\\r\\n";
    return out + "\\r\\n";
}

// A client on a plain socket in this process, for requests curl will not
// send and for many requests in little time (no process per request).
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // False when the bytes could not all be sent (the server closed).
    bool send(std::string_view bytes) {
        while (!bytes.empty() && fd_ >= 0) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return bytes.empty();
    }

    // One response: the header, then Content-Length bytes of body (none
    // with headOnly). Nothing when the connection closed or `seconds`
    // passed first.
    std::optional<Reply> read(bool headOnly = false, double seconds = 10) {
        const auto deadline = deadlineIn(seconds);
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline)) return std::nullopt;
        const std::vector<Reply> parsed = parseCurlOutput(buffer_.substr(0, end + 4));
        if (parsed.empty()) return std::nullopt;
        Reply reply = parsed.front();
        buffer_.erase(0, end + 4);
        std::size_t length = 0;
        if (const auto value = reply.header("Content-Length"); value && !headOnly) length = std::stoull(*value);
        while (buffer_.size() < length)
            if (!fill(deadline)) return std::nullopt;
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }

    // True when the server closes the connection within `seconds` (what it
    // sends meanwhile is kept for read()).
    bool closedWithin(double seconds) {
        const auto deadline = deadlineIn(seconds);
        while (fill(deadline)) {
        }
        return closed_;
    }

private:
    static std::chrono::steady_clock::time_point deadlineIn(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    // Reads what arrives before the deadline; false on the end, an error
    // or the deadline.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0 || closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) return fill(deadline);
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            lastError_ = n < 0 ? errno : 0;
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    int lastError_ = 0;
    std::string buffer_;

public:
    // How the connection ended: 0 for an orderly close, else the errno.
    int lastError() const { return lastError_; }
    bool isClosed() const { return closed_; }
};

}  // namespace httptest
