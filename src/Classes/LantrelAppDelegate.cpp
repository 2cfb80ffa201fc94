/*
 * Implements the shared application delegate. Class setup registers the initial defaults once,
 * behind a mutex; the launch steps clear leftovers, start the crash reporter and store the iCloud
 * token; handleOpenURL sends Dropbox sign-in returns to a receiver and copies every other file URL
 * into the root browser's folder, which applicationDidBecomeActive then opens. The rest are
 * services the screens call: URL completion with its own blank trimming, temporary paths, and a
 * counter behind the network indicator.
 */
#include "LantrelAppDelegate.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "OdfConverter.h"
#include "RootViewController.h"
#include "cloud/CloudViewController.h"
#include "cloud/DropboxSignInReceiver.h"
#include "crashreporter/Kravlo.h"
#include "platform/ApplicationHome.h"
#include "platform/Assert.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Guards initialize so that the defaults are registered once even when delegates are made on
// several threads.
std::mutex gInitializeMutex;
bool gInitialized = false;

// The blanks of the platform's whitespace set (not line ends): space, tab
// and the Unicode space separators, as UTF-8.
std::size_t blankLengthAt(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    auto rest = s.substr(i);
    for (std::string_view blank : {"\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (rest.starts_with(blank)) return blank.size();
    // U+2000 to U+200A.
    if (rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
        static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// Leading blanks go one at a time. At the end, suffixes of 1, 2 and 3 bytes are tried, and the
// first that is exactly one blank is removed, until none is. For example "\t x \t" becomes "x". A
// byte inside a multi-byte character starts no blank, so a partial character is never cut.
std::string_view trimBlanks(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        if (std::size_t n = blankLengthAt(s, 0)) {
            s.remove_prefix(n);
            continue;
        }
        break;
    }
    // From the end: the last blank that ends exactly at the end.
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (blankLengthAt(s, s.size() - n) == n) {
                s.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

// Compares byte by byte through std::tolower once the lengths match, so "HTTP" equals "http".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// Every construction goes through initialize, which registers the defaults at most once.
LantrelAppDelegate::LantrelAppDelegate() { initialize(); }
LantrelAppDelegate::~LantrelAppDelegate() = default;

void LantrelAppDelegate::initialize() {
    // The lock is held while checking and registering, so a second caller waits instead of
    // registering again.
    std::lock_guard lock(gInitializeMutex);
    if (gInitialized) return;
    registerInitialDefaults();
    // Set only after registration returns.
    gInitialized = true;
}

void LantrelAppDelegate::registerInitialDefaults() {
    auto initialDefaultsPath = Bundle::main().pathForResource("InitialDefaults", "plist");
    LANTREL_ASSERT_TEXT(initialDefaultsPath.has_value(), "initialDefaultsPath != nil");
    auto registered = UserDefaults::standardUserDefaults().registerDefaultsFromFile(*initialDefaultsPath);
    LANTREL_ASSERT_TEXT(registered.has_value(), "initialDefaults != nil");
}

std::shared_ptr<LantrelAppDelegate> LantrelAppDelegate::sharedAppDelegate() {
    // Null when the application's delegate is not of this class.
    return std::dynamic_pointer_cast<LantrelAppDelegate>(UIApplication::sharedApplication().delegate());
}

// ---- Launch -----------------------------------------------------------------

bool LantrelAppDelegate::didFinishLaunchingWithOptions(UIApplication& application, const Value& options) {
    startCrashReporter();
    // What conversions of an earlier run left behind (a crash, a refused
    // package) is no longer shown by anyone.
    OdfConverter::removeConversionFolders();
    // Nor is the unfinished copy of a mail that a killed run was sending.
    MFMailComposeViewController::removeUnfinishedCopies();
    recordUbiquityIdentityToken();
    // Systems before 4.0 hand a launch URL over only through the options.
    const Value launchURL = options[UIApplicationLaunchOptionsURLKey];
    // Only a string that parses as a URL is handled here, and the launch then reports false. A
    // non-string, an unparsable string or a newer system leaves the result true.
    if (launchURL.isString() && UIDevice::currentDevice().systemMajorVersion() <= 3) {
        if (auto url = URL::parse(launchURL.asString())) {
            handleOpenURL(application, *url);
            return false;
        }
    }
    return true;
}

void LantrelAppDelegate::startCrashReporter() {
    try {
        Kravlo::startWithAPIKey(ServiceSettings::string("Kravlo", "APIKey"));
    } catch (const Exception& e) {  // no key in the settings, or an empty one
        log("The crash reporter is not started: {}", e.reason());
    }
}

void LantrelAppDelegate::recordUbiquityIdentityToken() {
    auto& defaults = UserDefaults::standardUserDefaults();
    Value token = Ubiquity::readIdentityToken();
    // Signed out: the stored token is removed so that none from an earlier account remains.
    if (token.isNull()) {
        defaults.removeObjectForKey(kUbiquityIdentityTokenKey);
        return;
    }
    auto archived = KeyedArchiver::archivedDataWithRootObject(token);
    // When archiving fails, whatever token was stored before stays as it was.
    if (!archived) {
        log("The iCloud identity token cannot be archived: {}", archived.error().localizedDescription());
        return;
    }
    (void)defaults.setObject(Value(*archived), kUbiquityIdentityTokenKey);
}

void LantrelAppDelegate::applicationDidBecomeActive(UIApplication&) {
    // The local copy keeps the root browser alive for both calls.
    auto root = rootViewController_;
    if (!root) return;
    if (auto table = root->tableView()) table->reloadData();
    root->openNewFile();
}

// ---- Open URL ---------------------------------------------------------------

std::optional<bool> LantrelAppDelegate::handleOpenURL(UIApplication&, const URL& url) {
    // Only the scheme's prefix is tested; the whole URL goes to the receiver.
    if (url.scheme().starts_with("db-")) {
        // The Dropbox sign-in return, for the Dropbox browser that the root
        // browser's storage-service chooser made; without one (a link
        // started from another chooser), for the newest first Dropbox
        // screen, whose session the link belongs to.
        auto chooser = rootViewController_ ? rootViewController_->cloudViewController() : nullptr;
        auto browser = chooser ? std::dynamic_pointer_cast<DropboxSignInReceiver>(chooser->dropboxViewController()) : nullptr;
        if (!browser) browser = DropboxSignInReceiver::newestFirstScreen();
        // With no receiver at all the sign-in return is refused.
        if (!browser) return false;
        return browser->configAuthURL(url);
    }
    // Every other scheme comes here; URLs without a file path are refused there.
    return importHandedOverFile(url);
}

bool LantrelAppDelegate::importHandedOverFile(const URL& url) {
    auto root = rootViewController_;
    auto source = url.filePath();
    // Without a root browser, or for a URL with no file path, nothing is copied.
    if (!root || !source) {
        log("Cannot take {}: not a file", url.absoluteString());
        return false;
    }
    std::string name = files::displayName(*source);
    // A name that isPlainName refuses never reaches the file system.
    if (!FileBrowserViewController::isPlainName(name)) {
        log("Cannot take {}: \"{}\" is no file name", url.absoluteString(), name);
        return false;
    }
    fs::path from = *source;
    std::error_code ec;
    if (files::typeOf(from) == files::FileType::SymbolicLink) {
        // The file the link leads to comes in, not the link.
        from = fs::canonical(from, ec);
        if (ec) {
            log("Cannot take {}: {}", url.absoluteString(), ec.message());
            return false;
        }
    }
    // The root level lists the Documents folder, where handed-over files go.
    fs::path folder = root->getCurrentAbsolutePath();
    // When folder/name does not exist, equivalent yields false and the error in ec is not read, so
    // the file is copied.
    if (fs::equivalent(from, folder / name, ec)) {
        // Already in the Documents folder: nothing to copy.
        root->setFileToOpen(name);
        return true;
    }
    // At most nine copies are tried (attempts 0 to 8), with a fresh name asked for each time, so a
    // name taken between picking and copying is replaced. Any error other than EEXIST ends the
    // loop at once.
    for (int attempt = 0;; ++attempt) {
        std::string target = root->freshFilename(name);
        auto copied = files::copy(from, folder / target);
        if (copied) {
            root->setFileToOpen(target);
            return true;
        }
        // Another file took the name meanwhile: number again.
        if (copied.error().code == EEXIST && attempt < 8) continue;
        log("Cannot take {}: {}", url.absoluteString(), copied.error().localizedDescription());
        return false;
    }
}

// ---- Services ---------------------------------------------------------------

std::optional<URL> LantrelAppDelegate::smartURLForString(std::string_view text) {
    std::string_view trimmed = trimBlanks(text);
    // Text made only of blanks gives nothing.
    if (trimmed.empty()) return std::nullopt;
    auto separator = trimmed.find("://");
    if (separator == std::string_view::npos) return URL::parse("http://" + std::string(trimmed));
    std::string_view scheme = trimmed.substr(0, separator);
    if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return std::nullopt;
    return URL::parse(trimmed);
}

fs::path LantrelAppDelegate::pathForTemporaryFileWithPrefix(std::string_view prefix) const {
    // For example the prefix "mail" gives "<tmp>/mail-<uuid>", with a new random UUID on each
    // call.
    return ApplicationHome::temporaryDirectory() / (std::string(prefix) + "-" + UUID::random().string());
}

void LantrelAppDelegate::didStartNetworking() {
    // Each start must be matched by exactly one stop.
    ++networkingCount_;
    UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(true);
}

void LantrelAppDelegate::didStopNetworking() {
    LANTREL_ASSERT_TEXT(networkingCount_ > 0, "self.networkingCount > 0");
    --networkingCount_;
    // For example two starts and one stop leave the count at 1 and the indicator on.
    UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(networkingCount_ != 0);
}

void LantrelAppDelegate::showAlert(const std::string& message) {
    // shared_from_this needs this delegate to be owned by a shared_ptr, as loadMainInterface makes
    // it; the alert reports back to this object.
    UIAlertView::create("Alert", message, std::static_pointer_cast<UIAlertViewDelegate>(shared_from_this()), "OK")->show();
}
