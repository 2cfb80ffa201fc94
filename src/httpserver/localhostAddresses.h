#pragma once

// The addresses under which this machine can be reached: the IPv4 address
// of each network interface that is up, and the address an external
// address-echo service sees (when one is configured), announced by the
// notification "LocalhostAdressesResolved" (spelled so).

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Posted by list() from its own thread; the notification's userInfo is the
// address dictionary: interface name -> dotted decimal IPv4 address (when an
// interface has several, the last one listed), and "www" -> the text the
// address-echo service answered, when it answered.
inline constexpr std::string_view LocalhostAdressesResolvedNotification = "LocalhostAdressesResolved";

class localhostAddresses {
public:
    // Looks the addresses up on the calling thread, logs them ("IP addresses:
    // ...") and posts the notification on this thread.
    static void list();
    // list() on a background thread of its own.
    static void listInBackground();

    // The IPv4 addresses of the interfaces that are up, by interface name.
    static platform::Value interfaceAddresses();

    // The address-echo service: a plain page whose body is the caller's
    // public address. Fetched only when configured: by
    // setAddressEchoURL(), else the environment variable
    // LANTREL_ADDRESS_ECHO_URL. None: the fetch is skipped.
    static std::optional<std::string> addressEchoURL();
    static void setAddressEchoURL(std::optional<std::string> url);
    static constexpr std::string_view kAddressEchoEnvironmentVariable = "LANTREL_ADDRESS_ECHO_URL";
    // How long the fetch may take, in seconds.
    static constexpr double kAddressEchoTimeout = 10;
};
