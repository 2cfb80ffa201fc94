// lantrel-icloud: plays another device of the same iCloud account. It signs
// the account in and out and changes the application's iCloud container the
// way a second device would: writes files with a chosen modification time,
// leaves conflict versions and older versions behind, removes files. It works
// on the same iCloud folder as lantrel (the home's "iCloud" folder, or the
// one --icloud or LANTREL_ICLOUD names).
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ApplicationHome.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/UUID.h"
#include "platform/icloud/NSFileCoordinator.h"
#include "platform/icloud/NSFileVersion.h"
#include "platform/icloud/Ubiquity.h"

namespace {

using platform::Ubiquity;
namespace files = platform::files;
using Path = std::filesystem::path;

// Printed to standard output by --help and appended to the message on standard error by usage().
constexpr const char* kUsage =
    "usage: lantrel-icloud [--home DIR] [--icloud DIR] COMMAND [ARGUMENTS]\n"
    "  --home DIR     the application home, as for lantrel (its iCloud folder is DIR/iCloud)\n"
    "  --icloud DIR   the iCloud folder itself (else LANTREL_ICLOUD, else the home's)\n"
    "commands (NAME is a path inside the container's Documents folder):\n"
    "  signin [TOKEN]           sign in with the account's identity token (default: a new one);\n"
    "                           prints \"signed in: TOKEN\"\n"
    "  signout                  sign out; prints \"signed out\"\n"
    "  status                   the account and the container folder\n"
    "  list                     the entries of the Documents folder: name, size, modification time\n"
    "  write NAME [CONTENT] [--mtime TIME]\n"
    "                           write a file (CONTENT: --text TEXT or --from FILE; default empty)\n"
    "  conflict NAME [CONTENT] [--mtime TIME] [--device NAME]\n"
    "                           leave a conflict version of NAME, as a device that changed it too\n"
    "  version NAME [CONTENT] [--mtime TIME] [--device NAME]\n"
    "                           leave an older version of NAME\n"
    "  versions NAME            list the versions of NAME, the current one first\n"
    "  remove NAME              remove NAME and its versions\n"
    "  hold NAME                hold NAME's file-coordination lock until a line (or the end) on\n"
    "                           standard input; prints \"holding\" once it has the lock\n"
    "TIME is seconds since 1970 (fractions allowed) or an RFC 3339 date-time with a zone.\n";

// Exit status 1 marks a command that failed while running; usage() returns 2 for wrong arguments,
// so a caller can tell the two apart.
int fail(const std::string& message) {
    std::fprintf(stderr, "lantrel-icloud: %s\n", message.c_str());
    return 1;
}

int usage(const std::string& message) {
    std::fprintf(stderr, "lantrel-icloud: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// The whole text must parse as a number for it to be taken as seconds: from_chars has to consume
// every character, so "12.5" becomes Date{12.5} while "12.5Z" stops early and is handed to the RFC
// 3339 parser, whose empty result means not a time.
std::optional<platform::Date> parseTime(std::string_view text) {
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc() && end == text.data() + text.size()) return platform::Date{seconds};
    return platform::DateFormatter::parseRFC3339(text);
}

// A relative path of plain components below the Documents folder.
std::optional<Path> documentPath(const Path& documents, std::string_view name) {
    // Empty and absolute names are refused, and so is any "." or ".." component, so "a/../b" is
    // refused and the result always stays below documents; a trailing slash yields an empty last
    // component and is refused too.
    Path relative(name);
    if (name.empty() || relative.is_absolute()) return std::nullopt;
    for (const Path& part : relative) {
        if (part == "." || part == ".." || part.empty()) return std::nullopt;
    }
    return documents / relative;
}

// text and from are the two content sources, and parseOptions refuses both at once; device is the
// saving computer's name given to versions, this tool's name by default.
struct Options {
    std::optional<std::string> text;
    std::optional<Path> from;
    std::optional<platform::Date> mtime;
    std::string device = "lantrel-icloud";
};

// Parses the options after NAME; an error message when they are wrong.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, std::size_t first, Options& out) {
    // Every option takes a value, so each pass consumes two arguments.
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // For "write a.txt --mtime", i is 2 and args.size() is 3, so this reports "--mtime needs a
        // value".
        if (i + 1 >= args.size()) return arg + " needs a value";
        const std::string& value = args[++i];
        if (arg == "--text") {
            out.text = value;
        } else if (arg == "--from") {
            out.from = value;
        } else if (arg == "--mtime") {
            out.mtime = parseTime(value);
            if (!out.mtime) return "not a time: " + value;
        } else if (arg == "--device") {
            out.device = value;
        } else {
            return "unknown option " + arg;
        }
    }
    // Checked only after the loop, so the order of --text and --from does not matter.
    if (out.text && out.from) return "give --text or --from, not both";
    return std::nullopt;
}

// A --from file is read whole; with neither option the content is empty data.
platform::Expected<platform::Data> contentOf(const Options& options) {
    if (options.from) return files::readFile(*options.from);
    return platform::toData(options.text.value_or(""));
}

std::string describeDate(platform::Date date) { return platform::DateFormatter::rfc3339(date, platform::TimeZone::utc(), 3); }

// The content is read before anything is created, so a missing --from file fails without leaving a
// new folder behind.
int write(const Path& file, const Options& options) {
    auto content = contentOf(options);
    if (!content) return fail(content.error().description());
    if (auto made = files::createDirectory(file.parent_path()); !made) return fail(made.error().description());
    // The block's outcome is kept here because the coordinator's own result says only whether
    // coordination succeeded.
    platform::Expected<void> result;
    platform::NSFileCoordinator coordinator;
    auto coordinated = coordinator.coordinateWritingItemAtURL(
        file, platform::NSFileCoordinator::WritingOptions::ForReplacing, [&](const Path& url) {
            result = files::writeAtomically(url, *content);
            // The modification time is set after the write, and only if it succeeded, so the write
            // itself cannot overwrite the chosen time.
            if (result && options.mtime) result = files::setModificationDate(url, *options.mtime);
        });
    // A coordination failure is reported first; the block's result only means something when the
    // block ran.
    if (!coordinated) return fail(coordinated.error().description());
    if (!result) return fail(result.error().description());
    return 0;
}

int addVersion(const Path& file, const Options& options, bool conflict) {
    auto content = contentOf(options);
    if (!content) return fail(content.error().description());
    // Without --mtime the version is dated now; the conflict flag decides between a conflict
    // version and an older one.
    platform::Date date = options.mtime.value_or(platform::Date::now());
    auto version = platform::NSFileVersion::addVersionOfItemAtURL(file, *content, date, conflict, options.device);
    if (!version) return fail(version.error().description());
    // The identifier is printed so a script can match the version against the "versions" listing.
    std::printf("%s\n", (*version)->persistentIdentifier().c_str());
    return 0;
}

// Fails when there is no current version; otherwise prints the current line and then one
// tab-separated line per other version: identifier, date, kind, resolution state and saving
// computer.
int listVersions(const Path& file) {
    auto current = platform::NSFileVersion::currentVersionOfItemAtURL(file);
    if (!current) return fail("no such file: " + file.string());
    std::printf("current\t%s\n", describeDate(current->modificationDate()).c_str());
    for (const auto& v : platform::NSFileVersion::otherVersionsOfItemAtURL(file)) {
        std::printf("%s\t%s\t%s\t%s\t%s\n", v->persistentIdentifier().c_str(), describeDate(v->modificationDate()).c_str(),
                    v->isConflict() ? "conflict" : "version", v->isResolved() ? "resolved" : "unresolved",
                    v->localizedNameOfSavingComputer().c_str());
    }
    return 0;
}

int list(const Path& documents) {
    auto names = files::contentsOfDirectory(documents);
    // A Documents folder that does not exist yet (ENOENT) is an empty listing and success; other
    // errors fail.
    if (!names) return names.error().code == ENOENT ? 0 : fail(names.error().description());
    for (const std::string& name : *names) {
        auto attributes = files::attributes(documents / name);
        // An entry whose attributes cannot be read is skipped rather than ending the listing.
        if (!attributes) continue;
        bool folder = attributes->type == files::FileType::Directory;
        std::printf("%s%s\t%llu\t%s\n", name.c_str(), folder ? "/" : "",
                    static_cast<unsigned long long>(attributes->size),
                    describeDate(attributes->modificationDate).c_str());
    }
    return 0;
}

// A write coordination with no options, held for as long as the block runs.
int hold(const Path& file) {
    platform::NSFileCoordinator coordinator;
    auto coordinated = coordinator.coordinateWritingItemAtURL(
        file, platform::NSFileCoordinator::WritingOptions::None, [](const Path&) {
            std::printf("holding\n");
            // Flushed so that a parent reading through a pipe sees "holding" at once, before the
            // block waits.
            std::fflush(stdout);
            std::string line;
            // Returns on a line or at the end of input; the block then returns and the lock is
            // released.
            std::getline(std::cin, line);
        });
    if (!coordinated) return fail(coordinated.error().description());
    return 0;
}

}  // namespace

// Options may come anywhere among the arguments; everything that is neither --icloud nor --home
// goes to args, with the command first.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::optional<Path> icloud;
    std::vector<const char*> homeArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // --help wins wherever it appears, even after a command.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--icloud") {
            if (i + 1 >= argc) return usage("--icloud needs a folder");
            icloud = argv[++i];
        } else if (arg == "--home") {
            if (i + 1 >= argc) return usage("--home needs a folder");
            // Each --home is kept with its value next to argv[0], so ApplicationHome::choose sees
            // them as it would in lantrel's own arguments.
            homeArgs.push_back(argv[i]);
            homeArgs.push_back(argv[++i]);
        } else {
            args.emplace_back(arg);
        }
    }
    if (args.empty()) return usage("no command");

    // --icloud sets the root directly; when the variable named by kRootVariable is set the home is
    // not chosen or opened at all; only with neither is the home opened, and its iCloud folder is
    // used.
    if (icloud) {
        Ubiquity::setRoot(*icloud);
    } else if (!std::getenv(std::string(Ubiquity::kRootVariable).c_str())) {
        auto home = platform::ApplicationHome::choose(static_cast<int>(homeArgs.size()), homeArgs.data());
        if (!home) return fail(home.error().localizedDescription());
        if (auto opened = platform::ApplicationHome::open(*home); !opened)
            return fail("cannot open the application home: " + opened.error().localizedDescription());
    }
    auto container = Ubiquity::containerPath();
    if (!container) return fail("no iCloud folder");
    const Path documents = *container / "Documents";

    const std::string& command = args[0];
    if (command == "signin") {
        // "signin" with no token signs in with a random UUID string; the token is printed either
        // way so it can be reused for a later sign-in.
        if (args.size() > 2) return usage("signin takes one token at most");
        std::string token = args.size() == 2 ? args[1] : platform::UUID::random().string();
        if (auto done = Ubiquity::signIn(token); !done) return fail(done.error().description());
        std::printf("signed in: %s\n", token.c_str());
        return 0;
    }
    if (command == "signout") {
        if (auto done = Ubiquity::signOut(); !done) return fail(done.error().description());
        std::printf("signed out\n");
        return 0;
    }
    if (command == "status") {
        // A null identity token means signed out; the container path is printed in both cases.
        platform::Value token = Ubiquity::ubiquityIdentityToken();
        if (token.isNull())
            std::printf("signed out\n");
        else
            std::printf("signed in: %s\n", token.asString().c_str());
        std::printf("container: %s\n", container->c_str());
        return 0;
    }
    if (command == "list") return list(documents);

    // Every command past this point needs NAME, and its options start at index 2.
    if (args.size() < 2) return usage(command + " needs a NAME");
    auto file = documentPath(documents, args[1]);
    if (!file) return usage("NAME must be a relative path of plain names: " + args[1]);
    Options options;
    if (auto wrong = parseOptions(args, 2, options)) return usage(*wrong);
    // Only write, conflict and version take --text, --from or --mtime; --device is not checked
    // here.
    bool takesContent = command == "write" || command == "conflict" || command == "version";
    if (!takesContent && (options.text || options.from || options.mtime))
        return usage(command + " takes no content or time");
    if (command == "write") return write(*file, options);
    if (command == "conflict") return addVersion(*file, options, true);
    if (command == "version") return addVersion(*file, options, false);
    if (command == "versions") return listVersions(*file);
    // Removal goes through Ubiquity::removeItem, and its error is reported.
    if (command == "remove") {
        if (auto removed = Ubiquity::removeItem(*file); !removed) return fail(removed.error().description());
        return 0;
    }
    if (command == "hold") return hold(*file);
    // Reached only after NAME and the options have passed, so "lantrel-icloud foo" alone reports
    // "foo needs a NAME".
    return usage("unknown command " + command);
}
