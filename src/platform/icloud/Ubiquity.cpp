/*
 * Keeps the iCloud account and its containers as one folder tree on disk. The settings (root,
 * publishing base, look-up hook) live in globals behind one mutex, and each getter tries the
 * setting first, then an environment variable, then a default. An account is signed in when the
 * token file holds non-blank text. Whether a path lies in a container is decided by comparing
 * normalized paths, without touching the disk. Moves and removals run the file operation first and
 * move or forget the item's stored versions only after it succeeds.
 */
#include "Ubiquity.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

#include "NSFileVersion.h"
#include "UbiquityMonitor.h"
#include "UbiquityPaths.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/Random.h"

namespace platform {

namespace {

// Guards the three settings below; readers copy a value out under it and use the copy after
// unlocking.
std::mutex gMutex;
std::optional<std::filesystem::path> gRoot;
std::optional<std::string> gPublishingBase;
std::function<void()> gLookupHook;

// The file path goes into the user info only when one is given; the empty default adds none.
Error cocoaError(std::int64_t code, std::string description, const std::filesystem::path& path = {}) {
    Error error = Error::withDescription(std::string(kCocoaErrorDomain), code, std::move(description));
    if (!path.empty()) error.userInfo.set(kFilePathErrorKey, path.string());
    return error;
}

Error signedOutError() {
    return cocoaError(kUbiquitousFileUnavailableError, "No iCloud account is signed in on this device.");
}

using ubiquity::normalPath;

// True when `inner` lies strictly inside `outer` (both normal paths).
bool isStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // When outer is not used up, inner either goes elsewhere or is shorter; for example outer
    // /r/Container and inner /r/Container/a leave o at the end and i at "a", giving true.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    if (o != outer.end()) return false;
    // A trailing "/" of outer shows up as an empty last element.
    for (; i != inner.end(); ++i) {
        // Empty leftover elements are skipped, so inner "/r/Container/" against outer
        // "/r/Container" leaves only "" and gives false: a folder is never inside itself.
        if (!i->empty()) return true;
    }
    return false;
}

// Refuses empty, ".", "..", slashes and NUL, so an identifier names exactly one folder directly
// under Containers.
bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string trimmed(std::string text) {
    // The cast to unsigned char keeps isspace defined for bytes above 127; an all-blank string
    // ends up empty.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

}  // namespace

void Ubiquity::setRoot(std::optional<Path> root) {
    std::lock_guard lock(gMutex);
    // Stored normalized, so root() hands back the same form that isUbiquitousItem and the monitor
    // compare against.
    gRoot = root ? std::optional<Path>(normalPath(*root)) : std::nullopt;
}

std::optional<Ubiquity::Path> Ubiquity::root() {
    {
        std::lock_guard lock(gMutex);
        if (gRoot) return gRoot;
    }
    // An empty variable counts as unset and falls through to the application home.
    if (const char* named = std::getenv(std::string(kRootVariable).c_str()); named && *named)
        return normalPath(named);
    // Asked on the monitor's thread too, while a test may close the home.
    if (auto home = ApplicationHome::currentRoot()) return *home / "iCloud";
    // With no root the token path is empty, so every caller sees the account as signed out.
    return std::nullopt;
}

void Ubiquity::setPublishingBase(std::optional<std::string> base) {
    std::lock_guard lock(gMutex);
    gPublishingBase = std::move(base);
}

std::string Ubiquity::publishingBase() {
    {
        std::lock_guard lock(gMutex);
        if (gPublishingBase) return *gPublishingBase;
    }
    // Same order as root(): setting, non-empty variable, then the built-in default.
    if (const char* named = std::getenv(std::string(kPublishingBaseVariable).c_str()); named && *named) return named;
    return std::string(kDefaultPublishingBase);
}

Ubiquity::Path Ubiquity::identityTokenPath() {
    auto folder = root();
    // An empty path means no root; readIdentityToken and signOut check for it before touching the
    // disk.
    return folder ? *folder / "IdentityToken" : Path();
}

Value Ubiquity::ubiquityIdentityToken() {
    // Starting the monitor first records the current token as its baseline, so later changes get
    // announced.
    UbiquityMonitor::shared().start();
    return readIdentityToken();
}

Value Ubiquity::readIdentityToken() {
    Path file = identityTokenPath();
    if (file.empty()) return Value();
    auto bytes = files::readFile(file);
    if (!bytes) return Value();
    // Strips the newline that signIn appends; a file of only whitespace counts as signed out.
    std::string token = trimmed(toString(*bytes));
    if (token.empty()) return Value();
    return Value(std::move(token));
}

Expected<void> Ubiquity::signIn(std::string_view token) {
    std::string text = trimmed(std::string(token));
    if (text.empty()) return Unexpected(Error::posix(EINVAL));
    auto folder = root();
    if (!folder) return Unexpected(signedOutError());
    // The root folder is created with mode 0700 before the token is written into it.
    if (auto made = files::createDirectory(*folder, true, 0700); !made) return made;
    return files::writeAtomically(identityTokenPath(), text + "\n", 0600);
}

Expected<void> Ubiquity::signOut() {
    Path file = identityTokenPath();
    if (file.empty()) return {};
    // A token file that is already missing still counts as signed out; any other removal error is
    // returned.
    if (auto removed = files::remove(file); !removed && removed.error().code != ENOENT) return removed;
    return {};
}

std::optional<std::string> Ubiquity::whySignedOut() {
    if (!readIdentityToken().isNull()) return std::nullopt;
    if (!root())
        return fmt::format("there is no iCloud folder (no application home is open and {} names none)", kRootVariable);
    return fmt::format("no iCloud account is signed in on this machine: {} holds no identity token "
                       "(lantrel-icloud signin signs one in)",
                       identityTokenPath().string());
}

std::optional<Ubiquity::Path> Ubiquity::containerPath(std::string_view identifier) {
    auto folder = root();
    if (!folder) return std::nullopt;
    if (identifier.empty()) return *folder / "Container";
    if (!isPlainComponent(identifier)) return std::nullopt;
    return *folder / "Containers" / std::string(identifier);
}

std::optional<Ubiquity::Path> Ubiquity::URLForUbiquityContainerIdentifier(std::string_view identifier) {
    // The hook is copied under the lock and run after releasing it, so a slow hook never holds up
    // the other settings.
    std::function<void()> hook;
    {
        std::lock_guard lock(gMutex);
        hook = gLookupHook;
    }
    if (hook) hook();
    // Goes through ubiquityIdentityToken, so a look-up also starts the monitor.
    if (ubiquityIdentityToken().isNull()) return std::nullopt;
    auto container = containerPath(identifier);
    if (!container) return std::nullopt;
    if (!files::createDirectory(*container, true, 0700)) return std::nullopt;
    return container;
}

void Ubiquity::setContainerLookupHook(std::function<void()> hook) {
    std::lock_guard lock(gMutex);
    gLookupHook = std::move(hook);
}

bool Ubiquity::isUbiquitousItem(const Path& path) {
    auto folder = root();
    if (!folder) return false;
    Path item = normalPath(path);
    Path base = normalPath(*folder);
    if (isStrictlyInside(item, base / "Container")) return true;
    Path named = base / "Containers";
    if (!isStrictlyInside(item, named)) return false;
    // Inside <root>/Containers/<id>/, not the container folder itself.
    auto rest = item.lexically_relative(named);
    // For example, /r/Containers/app/Documents leaves "app/Documents", two elements, which is
    // true; /r/Containers/app leaves only "app", which is false.
    return std::distance(rest.begin(), rest.end()) >= 2;
}

Expected<void> Ubiquity::setUbiquitous(bool flag, const Path& item, const Path& destination) {
    if (readIdentityToken().isNull()) return Unexpected(signedOutError());
    // When making an item ubiquitous only the destination is checked; when making it local, the
    // item must be inside a container and the destination outside every one.
    if (flag && !isUbiquitousItem(destination))
        return Unexpected(cocoaError(kFileWriteInvalidFileNameError,
                                     "The destination does not lie in an iCloud container.", destination));
    if (!flag && !isUbiquitousItem(item))
        return Unexpected(cocoaError(kFileWriteInvalidFileNameError, "The item does not lie in an iCloud container.", item));
    if (!flag && isUbiquitousItem(destination))
        return Unexpected(cocoaError(kFileWriteInvalidFileNameError,
                                     "The destination lies in an iCloud container.", destination));
    if (auto moved = files::move(item, destination, false); !moved) return moved;
    if (flag) {
        (void)NSFileVersion::moveVersionsOfItem(item, destination);
    } else {
        // Making an item local forgets the versions stored under both its old and its new path.
        NSFileVersion::forgetVersionsOfItem(item);
        NSFileVersion::forgetVersionsOfItem(destination);
    }
    return {};
}

Expected<void> Ubiquity::removeItem(const Path& path) {
    if (auto removed = files::remove(path); !removed) return removed;
    // Versions are forgotten only when the file itself was removed.
    NSFileVersion::forgetVersionsOfItem(path);
    return {};
}

Expected<void> Ubiquity::moveItem(const Path& from, const Path& to) {
    if (auto moved = files::move(from, to, false); !moved) return moved;
    (void)NSFileVersion::moveVersionsOfItem(from, to);
    return {};
}

Expected<Ubiquity::PublishedLink> Ubiquity::URLForPublishingUbiquitousItem(const Path& item) {
    // Existence is checked before the account, so a missing item reports kFileNoSuchFileError even
    // while signed out.
    if (!files::exists(item)) return Unexpected(cocoaError(kFileNoSuchFileError, "The item does not exist.", item));
    if (readIdentityToken().isNull()) return Unexpected(signedOutError());
    if (!isUbiquitousItem(item))
        return Unexpected(cocoaError(kUbiquitousFileUnavailableError, "The item does not lie in iCloud.", item));
    std::string base = publishingBase();
    // The separator makes the token the last path segment of the link.
    if (!base.ends_with('/')) base += '/';
    std::string token;
    // Sixteen random bytes as two hex digits each give a 32-character token.
    for (std::uint8_t byte : Random::bytes(16)) token += fmt::format("{:02x}", byte);
    auto url = URL::parse(base + token);
    if (!url || !url->hasAuthority())
        return Unexpected(cocoaError(kFileReadUnknownError, "The address for shared items is not a URL: " + base));
    // Expiry is now plus kPublishingLifetime, 30 × 24 × 3600 = 2,592,000 seconds.
    return PublishedLink{*url, Date{Date::now().secondsSince1970 + kPublishingLifetime}};
}

void Ubiquity::pollNow() { UbiquityMonitor::shared().pass(); }
void Ubiquity::setAutomaticPolling(bool on) { UbiquityMonitor::shared().setAutomatic(on); }
void Ubiquity::setPollInterval(double seconds) { UbiquityMonitor::shared().setPollInterval(seconds); }

}  // namespace platform
