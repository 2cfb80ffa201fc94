/*
 * Collects the addresses this machine can be reached at and announces them. list() builds a
 * dictionary from the interfaces that are up, adds the echo service's answer under "www" when a
 * URL is configured and the fetch succeeds, then logs the dictionary and posts it. The echo URL
 * lives in one process-wide setting guarded by a mutex, so setAddressEchoURL() and
 * addressEchoURL() may be called from different threads.
 */
#include "localhostAddresses.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/BackgroundThreads.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

namespace {

// The echo URL chosen in code; `set` tells a deliberate none apart from no choice, so a none set
// here still hides the environment variable.
struct EchoSetting {
    std::mutex mutex;
    bool set = false;
    std::optional<std::string> url;
};

EchoSetting& echoSetting() {
    static EchoSetting setting;
    return setting;
}

// The echo service's answer as text, when it gives one.
std::optional<std::string> fetchPublicAddress(const std::string& address) {
    const auto url = platform::URL::parse(address);
    if (!url) {
        platform::log("Address echo: {} is no URL", address);
        return std::nullopt;
    }
    // The local cache is bypassed so each listing asks the service again, and the request gives up
    // after kAddressEchoTimeout seconds.
    platform::URLRequest request(*url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 localhostAddresses::kAddressEchoTimeout);
    const auto result = platform::URLConnection::sendSynchronousRequest(request);
    if (!result) {
        platform::log("Address echo: {} failed: {}", address, result.error().description());
        return std::nullopt;
    }
    const int status = result->response.statusCode();
    // Any status outside 200 to 299 is logged and yields none, so an error page never becomes the
    // "www" address.
    if (status < 200 || status > 299) {
        platform::log("Address echo: {} answered {}", address, status);
        return std::nullopt;
    }
    return platform::toString(result->data);
}

}  // namespace

platform::Value localhostAddresses::interfaceAddresses() {
    platform::Value addresses = platform::Value::dictionary();
    ifaddrs* list = nullptr;
    // When the interfaces cannot be read, the result is an empty dictionary rather than a failure.
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        // Entries without an address, non-IPv4 entries and interfaces that are down are skipped.
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET || !(item->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        // Keyed by interface name, so an interface with several IPv4 addresses keeps the last one.
        addresses.set(item->ifa_name, std::string(text));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::optional<std::string> localhostAddresses::addressEchoURL() {
    EchoSetting& setting = echoSetting();
    std::lock_guard lock(setting.mutex);
    // A value set in code wins over the environment, even when it is none.
    if (setting.set) return setting.url;
    const char* fromEnvironment = std::getenv(std::string(kAddressEchoEnvironmentVariable).c_str());
    // An empty environment value counts as unset.
    if (fromEnvironment && *fromEnvironment) return std::string(fromEnvironment);
    return std::nullopt;
}

void localhostAddresses::setAddressEchoURL(std::optional<std::string> url) {
    EchoSetting& setting = echoSetting();
    std::lock_guard lock(setting.mutex);
    setting.set = true;
    setting.url = std::move(url);
}

void localhostAddresses::list() {
    platform::Value addresses = interfaceAddresses();
    if (const auto echo = addressEchoURL())
        if (auto seen = fetchPublicAddress(*echo)) addresses.set("www", std::move(*seen));
    platform::log("IP addresses: {}", addresses.description());
    platform::NotificationCenter::defaultCenter().post(std::string(LocalhostAdressesResolvedNotification), nullptr,
                                                       addresses);
}

// Joined when the application ends (UIApplication::terminate): the listing
// uses statics of the process (the echo setting, the network thread).
void localhostAddresses::listInBackground() { platform::BackgroundThreads::start([] { list(); }); }
