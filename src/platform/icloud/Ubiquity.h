#pragma once

// The iCloud stand-in: one folder, the iCloud root, plays the user's iCloud
// account on this machine.
//
//   <root>/IdentityToken     the signed-in account's identity token (text);
//                            no file: signed out
//   <root>/Container/        the application's default ubiquity container,
//                            with its "Documents" folder
//   <root>/Containers/<id>/  containers named by an identifier
//   <root>/Versions/         stored versions of ubiquitous files (NSFileVersion.h)
//   <root>/Locks/            lock files of file coordination (NSFileCoordinator.h)
//
// The root is, in this order: the folder given to setRoot(); the folder
// named by the environment variable LANTREL_ICLOUD; "iCloud" in the open
// application home. Another program changes the same folder as another
// device would (the command-line tool lantrel-icloud signs in and out, writes
// files into the container and leaves versions behind); this process notices
// by looking again (UbiquityMonitor.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

// Posted (on the main thread) when the signed-in account changes: sign-in,
// sign-out or another account.
inline constexpr std::string_view kUbiquityIdentityDidChangeNotification = "NSUbiquityIdentityDidChangeNotification";

// Error codes of the Cocoa domain used by the stand-in.
inline constexpr std::int64_t kFileNoSuchFileError = 4;
inline constexpr std::int64_t kFileReadUnknownError = 256;
inline constexpr std::int64_t kFileWriteInvalidFileNameError = 514;
inline constexpr std::int64_t kFileWriteFileExistsError = 516;
inline constexpr std::int64_t kUbiquitousFileUnavailableError = 4353;

class Ubiquity {
public:
    using Path = std::filesystem::path;

    static constexpr std::string_view kRootVariable = "LANTREL_ICLOUD";
    static constexpr std::string_view kPublishingBaseVariable = "LANTREL_ICLOUD_SHARE_BASE";
    // Shared links point below this address unless a setting names another.
    static constexpr std::string_view kDefaultPublishingBase = "https://share.lantrel.invalid/icloud/";
    // Shared links stay valid this long (seconds).
    static constexpr double kPublishingLifetime = 30 * 24 * 3600.0;

    // Settings. Nothing given: back to the environment and the home.
    static void setRoot(std::optional<Path> root);
    // Nothing when no setting names a root and no application home is open;
    // everything then behaves as signed out.
    static std::optional<Path> root();
    static void setPublishingBase(std::optional<std::string> base);
    static std::string publishingBase();

    // The account. The token is the text of the token file (a string value),
    // null when signed out. Asking for it starts the iCloud monitor, which
    // posts kUbiquityIdentityDidChangeNotification when the token changes.
    // readIdentityToken() reads the file and starts nothing. signIn writes
    // the file atomically (an empty token is refused); signOut removes it
    // (signed out already is fine).
    static Path identityTokenPath();
    static Value ubiquityIdentityToken();
    static Value readIdentityToken();
    static Expected<void> signIn(std::string_view token);
    static Expected<void> signOut();
    // Why no account is signed in, in a sentence for the log (no iCloud
    // folder, or no identity token in it, and how to sign one in); nothing
    // while one is.
    static std::optional<std::string> whySignedOut();

    // The folder of a container (identifier empty: the application's
    // default one), whether or not it exists and whoever is signed in.
    // Nothing for an identifier that is not one plain path component.
    static std::optional<Path> containerPath(std::string_view identifier = {});
    // The ubiquity container as the application asks for it: nothing while
    // signed out; else the folder, created (private to the user) when
    // missing; nothing when it cannot be made. The look-up may take a while
    // on a real device, so callers run it away from the main thread; tests
    // make it slow with the hook, which runs at the start of every look-up.
    static std::optional<Path> URLForUbiquityContainerIdentifier(std::string_view identifier = {});
    static void setContainerLookupHook(std::function<void()> hook);

    // True for an item inside a container (not the container itself).
    static bool isUbiquitousItem(const Path& path);

    // Makes an item ubiquitous (moves it into a container) or local (moves it
    // out of one). The destination must not exist: nothing is replaced
    // (EEXIST). Across file systems the item is copied and the source removed
    // afterwards. Refused while signed out (kUbiquitousFileUnavailableError),
    // for a destination outside every container when making ubiquitous, and
    // for an item outside every container when making local
    // (kFileWriteInvalidFileNameError). Versions stored for the item leave
    // with it when it becomes local.
    static Expected<void> setUbiquitous(bool flag, const Path& item, const Path& destination);

    // File-manager operations that keep the stored versions in step: a
    // removed item loses its versions, a moved one takes them along. The
    // move never replaces an existing destination.
    static Expected<void> removeItem(const Path& path);
    static Expected<void> moveItem(const Path& from, const Path& to);

    // A link for sharing a ubiquitous item: the publishing base followed by
    // a random token, valid for kPublishingLifetime from now. Refused for a
    // missing item (kFileNoSuchFileError) and for an item outside every
    // container (kUbiquitousFileUnavailableError).
    struct PublishedLink {
        URL url;
        Date expirationDate;
    };
    static Expected<PublishedLink> URLForPublishingUbiquitousItem(const Path& item);

    // Changes made by others are noticed by the iCloud monitor
    // (UbiquityMonitor.h): through inotify and a look every few seconds.
    // pollNow() looks at once, on the calling thread; what changed is then
    // posted to the main thread as usual. Tests call it instead of waiting.
    static void pollNow();
    // Looks on the monitor's own thread (on by default).
    static void setAutomaticPolling(bool on);
    // Seconds between looks when inotify reports nothing (default 2).
    static void setPollInterval(double seconds);
};

}  // namespace platform
