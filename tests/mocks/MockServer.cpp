/*
 * Drives the Python mock server through two pipes. The constructor spawns python3 mock_server.py
 * with its stdin and stdout connected and reads a first JSON line holding the port and settings;
 * every later exchange is one JSON command line answered by one JSON line. Bodies cross as
 * hexadecimal so any bytes survive, and TLS certificates are made once per process. The destructor
 * ends the server by closing its input and kills it if it lingers.
 */
#include "MockServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

extern char** environ;

namespace mocks {

namespace {

const std::filesystem::path kMocksDir = LANTREL_MOCKS_DIR;

// Two lowercase digits per byte, high nibble first: a newline, byte 10, becomes "0a".
std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Inverse of toHex that also accepts uppercase; an odd length or any other character throws, so
// "0a" gives byte 10 and "0g" throws.
std::string fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("mock server: bad hexadecimal body");
    };
    if (hex.size() % 2) throw std::runtime_error("mock server: bad hexadecimal body");
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// ASCII-only comparison: lengths must match, then each byte is lowered before comparing.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Scans headers in recorded order and returns the first name match; nullopt when none matches.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name)) values.push_back(v);
    return values;
}

// The static is built once, on the first call; if the script fails, the exception leaves it
// unbuilt, so a later call runs the script again. The inner static TempDir keeps the folder and
// its files for the rest of the process.
const TestCertificates& TestCertificates::get() {
    static const auto certificates = [] {
        static testsupport::TempDir dir;
        int status = 0;
        std::string script = (kMocksDir / "make_test_certs.sh").string();
        testsupport::runCommand("'" + script + "' '" + dir.path().string() + "' 2>&1", &status);
        if (status != 0) throw std::runtime_error("make_test_certs.sh failed");
        TestCertificates c;
        c.folder = dir.path();
        c.caFile = dir / "ca.pem";
        c.serverCert = dir / "server.pem";
        c.serverKey = dir / "server.key";
        c.wrongHostCert = dir / "wronghost.pem";
        c.wrongHostKey = dir / "wronghost.key";
        c.otherCAFile = dir / "other-ca.pem";
        c.otherCert = dir / "other.pem";
        c.otherKey = dir / "other.key";
        return c;
    }();
    return certificates;
}

MockServer::MockServer() : MockServer(Options{}) {}

MockServer::MockServer(Options options) : tls_(options.tls) {
    std::vector<std::string> args = {testsupport::python3(), (kMocksDir / "mock_server.py").string()};
    if (options.tls) {
        const auto& certs = TestCertificates::get();
        std::filesystem::path cert = certs.serverCert, key = certs.serverKey;
        // WrongHost and OtherCA swap in their own pair; TestCA keeps the test CA's server pair.
        if (options.certificate == Certificate::WrongHost) cert = certs.wrongHostCert, key = certs.wrongHostKey;
        if (options.certificate == Certificate::OtherCA) cert = certs.otherCert, key = certs.otherKey;
        args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    for (const auto& module : options.modules) {
        std::filesystem::path p = module;
        // A relative module name is looked up under the mocks folder.
        args.insert(args.end(), {"--module", (p.is_absolute() ? p : kMocksDir / p).string()});
    }

    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of python3, which gets only the dup2 copies
    // as fds 0 and 1; otherwise the child would hold the write end of its own input and never see
    // it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("mock server: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive until posix_spawnp has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a server that exits makes read return 0 and readLine
    // throw instead of blocking.
    close(in[0]);
    close(out[1]);
    toServer_ = in[1];
    fromServer_ = out[0];
    // posix_spawnp returns the error number itself rather than setting errno, hence strerror(rc).
    if (rc != 0) {
        close(toServer_);
        close(fromServer_);
        throw std::runtime_error(std::string("mock server: cannot start python3: ") + std::strerror(rc));
    }
    // Blocks until the server's first line; settings falls back to an empty object when the server
    // sends none.
    auto hello = nlohmann::json::parse(readLine());
    port_ = hello.at("port").get<int>();
    settings_ = hello.value("settings", nlohmann::json::object());
}

MockServer::~MockServer() {
    if (toServer_ >= 0) close(toServer_);  // end of input stops the server
    // Waits up to 500 polls of 10 ms, about five seconds, for the server to exit after its input
    // closes, then kills and reaps it.
    if (pid_ > 0) {
        int status = 0;
        // Held and silent connections end with the process.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (fromServer_ >= 0) close(fromServer_);
}

std::string MockServer::baseURL() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string MockServer::url(std::string_view pathAndQuery) const {
    return baseURL() + std::string(pathAndQuery);
}

// Returns one line without its newline and keeps whatever followed in buffer_ for the next call; a
// read interrupted by a signal is retried, and end of file or an error throws.
std::string MockServer::readLine() {
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char chunk[65536];
        ssize_t n = read(fromServer_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("mock server: it stopped answering");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// write may send only part of the line, so the loop resumes at off until all of it is out; a reply
// whose "ok" is missing or false throws with the server's "error" text.
nlohmann::json MockServer::command(const nlohmann::json& cmd) {
    std::string line = cmd.dump() + "\n";
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = write(toServer_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("mock server: cannot send a command");
        off += static_cast<std::size_t>(n);
    }
    auto answer = nlohmann::json::parse(readLine());
    if (!answer.value("ok", false))
        throw std::runtime_error("mock server: " + answer.value("error", std::string("command failed")));
    return answer;
}

// Builds the JSON description of the reply; times is left out when 0, so the server keeps the
// route for ever.
int MockServer::route(std::string_view method, std::string_view path, const Reply& reply, int times,
                      bool prefix) {
    nlohmann::json r;
    r["status"] = reply.status;
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [k, v] : reply.headers) headers.push_back({k, v});
    r["headers"] = headers;
    // With generatedSize the server makes the body itself; body and repeat are sent only when
    // repeat is set, as the prefix and the repeated text.
    if (reply.generatedSize) {
        r["body_size"] = *reply.generatedSize;
        if (!reply.repeat.empty()) {
            r["body_hex"] = toHex(reply.body);
            r["repeat_hex"] = toHex(reply.repeat);
        }
    } else {
        r["body_hex"] = toHex(reply.body);  // any bytes survive the JSON line
    }
    if (reply.chunked) {
        r["chunked"] = true;
        r["chunk_size"] = reply.chunkSize;
    }
    if (reply.closeDelimited) r["close_delimited"] = true;
    if (reply.closeAfter) r["close_after"] = *reply.closeAfter;
    if (!reply.hold.empty()) r["hold"] = reply.hold;
    if (reply.holdAfter) r["hold_after"] = *reply.holdAfter;
    if (!reply.holds.empty()) {
        nlohmann::json holds = nlohmann::json::array();
        for (const auto& [after, name] : reply.holds) holds.push_back({{"after", after}, {"name", name}});
        r["holds"] = holds;
    }
    if (!reply.interim.empty()) r["interim"] = reply.interim;
    if (reply.silent) r["silent"] = true;
    if (reply.noReply) r["no_reply"] = true;

    nlohmann::json cmd = {{"cmd", "route"}, {"method", std::string(method)}, {"path", std::string(path)},
                          {"prefix", prefix}, {"reply", r}};
    if (times > 0) cmd["times"] = times;
    // The answer's id names the installed route.
    return command(cmd).at("id").get<int>();
}

// Each recorded request arrives as one JSON object; a null query becomes nullopt, and bodySize
// falls back to the decoded body's length when the server sends no body_size.
std::vector<RecordedRequest> MockServer::requests() {
    auto answer = command({{"cmd", "requests"}});
    std::vector<RecordedRequest> out;
    for (const auto& r : answer.at("requests")) {
        RecordedRequest req;
        req.method = r.at("method").get<std::string>();
        req.path = r.at("path").get<std::string>();
        if (!r.at("query").is_null()) req.query = r.at("query").get<std::string>();
        req.target = r.at("target").get<std::string>();
        for (const auto& h : r.at("headers")) req.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        req.body = fromHex(r.at("body_hex").get<std::string>());
        req.bodySize = r.value("body_size", static_cast<std::uint64_t>(req.body.size()));
        out.push_back(std::move(req));
    }
    return out;
}

// Lets a reply waiting on the named hold go on.
void MockServer::release(std::string_view hold) { command({{"cmd", "release"}, {"hold", std::string(hold)}}); }

void MockServer::clearRequests() { command({{"cmd", "clear"}}); }

void MockServer::reset() { command({{"cmd", "reset"}}); }

}  // namespace mocks
