#include "ServerTrust.h"
#include "CurlTrust.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Log.h"

namespace platform {

namespace {

struct AdditionalRoots {
    std::mutex mutex;
    std::optional<std::filesystem::path> file;  // none: not yet read from the environment
    std::filesystem::path cachedFor;
    std::string cachedPEM;
};

// This and the system bundle's path are never destroyed: transfer threads
// read them, and those threads live until the process ends, past the
// destruction of statics at exit.
AdditionalRoots& additional() {
    static auto* roots = new AdditionalRoots;
    return *roots;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The system bundle libcurl was built to use.
const std::filesystem::path& systemBundle() {
    static const auto* bundle = new std::filesystem::path([] {
        std::filesystem::path path = "/etc/ssl/certs/ca-certificates.crt";
        if (CURL* easy = curl_easy_init()) {
            char* info = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &info) == CURLE_OK && info) path = info;
            curl_easy_cleanup(easy);
        }
        return path;
    }());
    return *bundle;
}

std::filesystem::path currentAdditionalFileLocked(AdditionalRoots& roots) {
    if (!roots.file) {
        const char* env = std::getenv("LANTREL_ADDITIONAL_CA_FILE");
        roots.file = env ? std::filesystem::path(env) : std::filesystem::path();
    }
    return *roots.file;
}

}  // namespace

ServerTrust ServerTrust::anchoredTo(std::vector<Certificate> anchors) {
    ServerTrust t;
    t.pinned_ = true;
    t.anchors_ = std::move(anchors);
    return t;
}

void ServerTrust::setAdditionalCAFile(std::filesystem::path path) {
    auto& roots = additional();
    std::lock_guard lock(roots.mutex);
    roots.file = std::move(path);
}

std::filesystem::path ServerTrust::additionalCAFile() {
    auto& roots = additional();
    std::lock_guard lock(roots.mutex);
    return currentAdditionalFileLocked(roots);
}

std::string ServerTrust::rootsPEM() const {
    if (pinned_) {
        std::string pem;
        for (const auto& c : anchors_) pem += c.pem();
        return pem;
    }
    auto& roots = additional();
    std::lock_guard lock(roots.mutex);
    std::filesystem::path file = currentAdditionalFileLocked(roots);
    if (file.empty()) return {};
    if (roots.cachedFor != file || roots.cachedPEM.empty()) {
        std::string extra = readText(file);
        if (extra.empty()) log("URL loading: the additional CA file {} cannot be read", file.string());
        roots.cachedPEM = readText(systemBundle()) + "\n" + extra;
        roots.cachedFor = file;
    }
    return roots.cachedPEM;
}

}  // namespace platform

namespace platform::detail {

void applyServerTrust(CURL* easy, const ServerTrust& trust) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string roots = trust.rootsPEM();
    if (!trust.isPinned() && roots.empty()) return;  // the system store, as libcurl finds it
    // Only the roots given here count. The blob also keeps connections
    // and TLS sessions of other trust settings from being reused.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    if (trust.isPinned()) curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

}  // namespace platform::detail
