#include "google/GTLServiceDrive.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "google/GTLDriveConstants.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/URL.h"

namespace {

// "host" or "host:port" of an address, the port left out when it is https's own.
std::string hostAndPort(const platform::URL& url) {
    std::string host = platform::asciiLowercase(url.host());
    auto port = url.port();
    return port && *port != 443 ? fmt::format("{}:{}", host, *port) : host;
}

// Whether an entry of the download hosts admits the host: the same name
// (and port), or for an entry beginning with "." any name below it.
bool hostMatches(const std::string& entry, const std::string& host) {
    std::string wanted = platform::asciiLowercase(entry);
    if (wanted.size() > 1 && wanted.front() == '.')
        return host.size() > wanted.size() && host.ends_with(wanted) && host.find(':') == std::string::npos;
    if (wanted.ends_with(":443")) wanted.resize(wanted.size() - 4);
    return !wanted.empty() && wanted == host;
}

}  // namespace

GTLServiceDrive::GTLServiceDrive() {
    const std::string host = platform::ServiceSettings::string("Google", "APIsHost");
    setApiVersion("v2");
    setRpcURL(platform::URL::parse("https://" + host + "/rpc?prettyPrint=false"));
    setRpcUploadURL(platform::URL::parse("https://" + host + "/upload/rpc?uploadType=resumable&prettyPrint=false"));
}

bool GTLServiceDrive::isDownloadURL(std::string_view text) {
    auto url = platform::URL::parse(text);
    if (!url || platform::asciiLowercase(url->scheme()) != "https" || url->host().empty()) return false;
    std::string host = hostAndPort(*url);
    std::vector<std::string> hosts{platform::ServiceSettings::string("Google", "APIsHost")};
    if (auto more = platform::ServiceSettings::value("Google", "DownloadHosts"); more && more->isString()) {
        std::istringstream words(more->asString());
        for (std::string word; words >> word;) hosts.push_back(word);
    }
    return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& entry) { return hostMatches(entry, host); });
}
