#pragma once

// The Wi-Fi server screen: while it is on screen the HTTP server serves the
// Documents folder (MyHTTPConnection) and the screen shows the address to
// type into a browser on the same network, with the user name and the
// password that the server asks for. The password is made anew each time
// the server starts.
//
// Rows: the two lines of instructions, the address (or "Initializing...",
// "No WiFi Connection", "Error starting web server"), "User: ..." and
// "Password: ...".
//
// The server listens on port 80, or on the port setPort() chose (lantrel
// --wifi-port), on every interface or the address setListenAddress() chose.
//
// A server on every interface shows the address of the interface "en0",
// else "en1", else (as Linux has no such names) of the first interface by
// name that is up and not loopback. The lookup runs on a background thread
// (localhostAddresses); its result reaches the screen on the main thread,
// never after the screen left. A server bound to one address can be reached
// there only, so that address is shown, from the start.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HTTPServer.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UITableViewController.h"

class HttpServerViewController : public platform::UITableViewController {
public:
    explicit HttpServerViewController(platform::UITableViewStyle style = platform::UITableViewStyle::Plain);
    ~HttpServerViewController() override;

    const std::shared_ptr<HTTPServer>& httpServer() const { return httpServer_; }
    void setHttpServer(std::shared_ptr<HTTPServer> server) { httpServer_ = std::move(server); }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    // Starts the server with a new password; on failure the address row
    // says "Error starting web server".
    void startServer();
    // Shows the address of an address dictionary (as localhostAddresses
    // posts it); nothing without one.
    void displayInfoUpdate(const platform::Value* addresses);
    // Stops the server and posts "DismissModalViewOK" with the screen.
    void doneClicked();

    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override { return 1; }
    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t) override { return 5; }
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView&, const platform::NSIndexPath&) override {}

    // What the screen shows: the address row's text, the user and the
    // password of the running server (empty while it does not run).
    const std::string& addressText() const { return addressText_; }
    const std::string& userName() const { return userName_; }
    const std::string& password() const { return password_; }

    // The address shown for an address dictionary: "en0", else "en1", else
    // the first interface by name whose address is not a loopback one.
    static std::optional<std::string> addressToShow(const platform::Value& addresses);
    // The URL shown for a server listening on `listening` (as
    // HTTPServer::listeningAddress() gives it) at `port`: on every interface
    // ("0.0.0.0") the one of addressToShow(addresses), none without one;
    // bound to one address, that address whatever the dictionary holds.
    static std::optional<std::string> urlToShow(const platform::Value& addresses, std::string_view listening,
                                                std::uint16_t port);

    // Process-wide settings of the server the screen starts.
    static std::uint16_t port();
    static void setPort(std::uint16_t port);
    static std::string listenAddress();
    static void setListenAddress(std::string address);

    static constexpr std::uint16_t kDefaultPort = 80;
    static constexpr std::string_view kUserName = "lantrel";
    // A new password: 12 letters and digits that cannot be mistaken for
    // each other, from the system's strong random source.
    static std::string makePassword();

private:
    void setRowText(std::int64_t row, const std::string& text);
    void stopObserving();

    std::shared_ptr<HTTPServer> httpServer_;
    platform::NotificationCenter::Token observer_;
    bool running_ = false;
    bool failed_ = false;
    bool departed_ = false;
    std::string addressText_;
    std::string userName_;
    std::string password_;
};
