/*
 * Runs the Wi-Fi server screen. viewDidLoad makes the server, subscribes to the address lookup's
 * notification and starts the server. startServer installs a connection factory that shares a new
 * user and password, applies the process-wide port and address, and fills the rows.
 * displayInfoUpdate later replaces the address row using the lookup's dictionary. The port and
 * address live in one static, mutex-guarded settings object, so any thread can set them before the
 * screen opens. failed_ keeps the error text in place, and departed_ makes late lookup results do
 * nothing once the screen has left.
 */
#include "HttpServerViewController.h"

#include <mutex>

#include "MyHTTPConnection.h"
#include "localhostAddresses.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;

namespace {

// These rows show server state; rows 0 and 1 hold the fixed instructions.
constexpr std::int64_t kAddressRow = 2;
constexpr std::int64_t kUserRow = 3;
constexpr std::int64_t kPasswordRow = 4;

struct ServerSettings {
    std::mutex mutex;
    std::uint16_t port = HttpServerViewController::kDefaultPort;
    std::string listenAddress;
};

// A function-local static, built on first use, so the settings exist before any screen does and
// are shared by all screens.
ServerSettings& settings() {
    static ServerSettings s;
    return s;
}

// An empty user or password leaves its row blank instead of showing a bare label.
std::string userRowText(const std::string& user) { return user.empty() ? std::string() : localizedString("User:") + " " + user; }
std::string passwordRowText(const std::string& password) {
    return password.empty() ? std::string() : localizedString("Password:") + " " + password;
}

}  // namespace

HttpServerViewController::HttpServerViewController(UITableViewStyle style) : UITableViewController(style) {}

HttpServerViewController::~HttpServerViewController() {
    stopObserving();
    if (httpServer_) httpServer_->stop();
}

std::uint16_t HttpServerViewController::port() {
    std::lock_guard lock(settings().mutex);
    return settings().port;
}

void HttpServerViewController::setPort(std::uint16_t port) {
    std::lock_guard lock(settings().mutex);
    settings().port = port;
}

std::string HttpServerViewController::listenAddress() {
    std::lock_guard lock(settings().mutex);
    return settings().listenAddress;
}

void HttpServerViewController::setListenAddress(std::string address) {
    std::lock_guard lock(settings().mutex);
    settings().listenAddress = std::move(address);
}

std::string HttpServerViewController::makePassword() {
    static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY2345679";
    std::string password;
    for (int i = 0; i < 12; ++i) password += kAlphabet[Random::uniform(kAlphabet.size())];
    return password;
}

std::optional<std::string> HttpServerViewController::addressToShow(const Value& addresses) {
    if (!addresses.isDictionary()) return std::nullopt;
    // en0, then en1, wins whenever it holds a string, whatever else the dictionary holds.
    for (const char* preferred : {"en0", "en1"})
        if (const Value* v = addresses.get(preferred); v && v->isString()) return v->asString();
    // The dictionary is ordered by name.
    for (const auto& [name, value] : addresses.asDictionary())
        if (name != "www" && value.isString() && !value.asString().starts_with("127.")) return value.asString();
    // Reached when only loopback (127.*) addresses, the entry named www, or non-string values
    // remain.
    return std::nullopt;
}

std::optional<std::string> HttpServerViewController::urlToShow(const Value& addresses, std::string_view listening,
                                                              std::uint16_t port) {
    // An empty interface setting and the wildcard reported while listening everywhere are treated
    // alike.
    const bool everyInterface = listening.empty() || listening == "0.0.0.0";
    const auto host = everyInterface ? addressToShow(addresses) : std::optional<std::string>(listening);
    if (!host) return std::nullopt;
    return fmt::format("http://{}:{}", *host, port);
}

void HttpServerViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(localizedString("WiFi Server"));

    // Any server handed in through setHttpServer() is dropped and a fresh one is made.
    httpServer_.reset();
    httpServer_ = std::make_shared<HTTPServer>();
    // Setting a type makes start() publish the server by Bonjour as an HTTP service.
    httpServer_->setType(std::string("_http._tcp."));
    httpServer_->setDocumentRoot(URL::fileURL(ApplicationHome::documents(), true));
    addressText_ = localizedString("Initializing...");

    // The lookup posts from its own thread; the screen is touched on the
    // main thread only, and only while it still shows the server.
    std::weak_ptr<HttpServerViewController> weak = sharedAs<HttpServerViewController>();
    observer_ = NotificationCenter::defaultCenter().addObserver(
        std::string(LocalhostAdressesResolvedNotification), nullptr,
        [weak](const Notification& notification) {
            // The user info is deep-copied on the posting thread, so the main-thread task owns its
            // own dictionary.
            Value addresses = notification.userInfo.deepCopy();
            // The weak pointer skips a screen destroyed before the task runs; departed_ covers a
            // screen that still exists but has left.
            RunLoop::main().post([weak, addresses] {
                if (auto self = weak.lock()) self->displayInfoUpdate(&addresses);
            });
        },
        this);
    // The result is handled by a task posted to the main run loop, so it arrives after this
    // method, and the startServer() call in it, have finished.
    localhostAddresses::listInBackground();
    startServer();
}

void HttpServerViewController::viewWillDisappear(bool animated) {
    UITableViewController::viewWillDisappear(animated);
    // Set before stopping, so a lookup task already queued leaves the rows alone.
    departed_ = true;
    stopObserving();
    if (httpServer_) httpServer_->stop();
    running_ = false;
}

void HttpServerViewController::stopObserving() {
    if (observer_) NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = {};
}

void HttpServerViewController::startServer() {
    if (!httpServer_) return;
    // Each start makes a new credential. The factory holds it shared and const, so every
    // connection made in this run checks the same user and password.
    auto access = std::make_shared<MyHTTPConnection::Access>();
    access->user = std::string(kUserName);
    access->password = makePassword();
    std::shared_ptr<const MyHTTPConnection::Access> shared = access;
    httpServer_->setConnectionFactory([shared](std::shared_ptr<AsyncSocket> socket, HTTPServer* server) {
        return std::make_shared<MyHTTPConnection>(std::move(socket), server, shared);
    });
    httpServer_->setPort(port());
    httpServer_->setInterface(listenAddress());
    // On failure the credentials are cleared, so the rows show no login for a server that is not
    // there.
    if (auto started = httpServer_->start(); !started) {
        running_ = false;
        failed_ = true;
        userName_.clear();
        password_.clear();
        addressText_ = localizedString("Error starting web server");
    } else {
        running_ = true;
        failed_ = false;
        userName_ = access->user;
        password_ = access->password;
        // Bound to one address, the URL is known without the lookup.
        if (auto url = urlToShow(Value::dictionary(), httpServer_->listeningAddress().value_or(""), httpServer_->port()))
            addressText_ = *url;
    }
    setRowText(kAddressRow, addressText_);
    setRowText(kUserRow, userRowText(userName_));
    setRowText(kPasswordRow, passwordRowText(password_));
    displayInfoUpdate(nullptr);
}

void HttpServerViewController::displayInfoUpdate(const Value* addresses) {
    // A null dictionary, as startServer() passes, changes nothing.
    if (!addresses || departed_) return;
    // A server that did not start keeps saying so: an address would promise
    // a server that is not there.
    if (failed_ || !httpServer_) return;
    // On every interface with no usable address, the row says there is no Wi-Fi connection.
    if (auto url = urlToShow(*addresses, httpServer_->listeningAddress().value_or(""), httpServer_->port()))
        addressText_ = *url;
    else
        addressText_ = localizedString("No WiFi Connection");
    setRowText(kAddressRow, addressText_);
}

void HttpServerViewController::doneClicked() {
    if (httpServer_) httpServer_->stop();
    running_ = false;
    NotificationCenter::defaultCenter().post("DismissModalViewOK", this);
}

void HttpServerViewController::setRowText(std::int64_t row, const std::string& text) {
    // Before the view loads there are no cells; cellForRowAtIndexPath reads the stored texts when
    // the table builds them.
    if (!isViewLoaded()) return;
    // A row without a cell gets its text from the fields when cellForRowAtIndexPath builds it.
    if (auto cell = tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0))) cell->textLabel()->setText(text);
}

std::shared_ptr<UITableViewCell> HttpServerViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                 const NSIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    // A cell the table offers for reuse is taken; otherwise one is made with the same identifier.
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Cell");
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    auto label = cell->textLabel();
    label->setAdjustsFontSizeToFitWidth(true);
    // Both branches set the text, font, alignment and colour, so a reused cell keeps nothing from
    // the row it last held.
    switch (indexPath.row) {
        case 0:
        case 1:
            label->setText(localizedString(indexPath.row == 0 ? "Point your web browser to following address"
                                                              : "to import/export files from Quarlo:"));
            label->setFont(UIFont::systemFontOfSize(13));
            label->setTextAlignment(NSTextAlignment::Left);
            label->setTextColor(UIColor::darkGrayColor());
            break;
        default:
            // Rows 2, 3 and any higher index land here; with five rows, row 4 is the password.
            label->setText(indexPath.row == kAddressRow ? addressText_
                           : indexPath.row == kUserRow  ? userRowText(userName_)
                                                        : passwordRowText(password_));
            label->setFont(UIFont::systemFontOfSize(15));
            label->setTextAlignment(NSTextAlignment::Center);
            label->setTextColor(UIColor::blueColor());
            break;
    }
    return cell;
}
