#include "FrontEnd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <sys/stat.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Classes/LantrelAppDelegate.h"
#include "Classes/MainInterface.h"
#include "demo/DemoScreens.h"
#include "httpserver/DDNumber.h"
#include "httpserver/HttpServerViewController.h"
#include "platform/ApplicationHome.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/Console.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIPasteboard.h"

extern char** environ;

namespace frontend {

using platform::Error;
using platform::Unexpected;

std::string usage() {
    return "  --open FILE          hand FILE over to the application at launch, as another\n"
           "                       application would\n"
           "  --demo               show the sample screens of the console instead of the\n"
           "                       application\n"
           "  --script FILE        read console commands from FILE instead of standard input\n"
           "  --idiom phone|pad    the device the screens take their road for (default phone;\n"
           "                       iphone and ipad are taken too)\n"
           "  --system-version V   the system version the screens see (default 7.1)\n"
           "  --landscape          start in landscape\n"
           "  --log FILE|-         where the system log goes (- : standard error); default for a\n"
           "                       person at a terminal: Library/Logs/lantrel.log of the home,\n"
           "                       else standard error\n"
           "  --live               print the screen again whenever it changes, also when the\n"
           "                       commands come from a pipe (always on at a terminal)\n"
           "  --wifi-port [ADDRESS:]PORT\n"
           "                       the port of the Wi-Fi server (default 80, which needs\n"
           "                       privileges; 0: any free port, shown on its screen) and the\n"
           "                       address it listens on (default: every interface;\n"
           "                       127.0.0.1 keeps it on this machine)\n";
}

platform::Expected<Options> parseOptions(int argc, const char* const* argv) {
    Options o;
    auto bad = [](std::string text) { return Unexpected(Error::withDescription("lantrel", 1, std::move(text))); };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::optional<std::string> {
            std::string prefix = std::string(flag) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            if (arg == flag && i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (arg == "--home" || arg.rfind("--home=", 0) == 0) {
            if (arg == "--home") ++i;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--landscape") {
            o.landscape = true;
        } else if (arg == "--live") {
            o.live = true;
        } else if (arg == "--log" || arg.rfind("--log=", 0) == 0) {
            auto v = value("--log");
            if (!v || v->empty()) return bad("--log needs a file (or - for standard error)");
            o.log = *v;
        } else if (arg == "--script" || arg.rfind("--script=", 0) == 0) {
            auto v = value("--script");
            if (!v || v->empty()) return bad("--script needs a file");
            o.script = *v;
        } else if (arg == "--open" || arg.rfind("--open=", 0) == 0) {
            auto v = value("--open");
            if (!v || v->empty()) return bad("--open needs a file");
            o.open = *v;
        } else if (arg == "--idiom" || arg.rfind("--idiom=", 0) == 0) {
            auto v = value("--idiom");
            // The device's own names are taken too.
            if (v == "iphone") v = "phone";
            if (v == "ipad") v = "pad";
            if (!v || (*v != "phone" && *v != "pad")) return bad("--idiom takes phone or pad");
            o.idiom = *v;
        } else if (arg == "--system-version" || arg.rfind("--system-version=", 0) == 0) {
            auto v = value("--system-version");
            if (!v || v->empty() || !std::isdigit(static_cast<unsigned char>((*v)[0]))) return bad("--system-version takes a version such as 8.0");
            o.systemVersion = *v;
        } else if (arg == "--wifi-port" || arg.rfind("--wifi-port=", 0) == 0) {
            auto v = value("--wifi-port");
            if (!v) return bad("--wifi-port needs a port");
            std::string port = *v;
            if (auto colon = port.rfind(':'); colon != std::string::npos) {
                o.wifiAddress = port.substr(0, colon);
                port = port.substr(colon + 1);
                if (o.wifiAddress->empty()) return bad("--wifi-port: an address before \":\" is needed");
            }
            std::uint64_t number = 0;
            if (!DDNumber::parseDigits(port, number) || number > 65535)
                return bad("--wifi-port takes a port from 0 (any free one) to 65535, optionally after an address and \":\"");
            o.wifiPort = static_cast<std::uint16_t>(number);
        } else {
            return bad("unknown option " + arg);
        }
    }
    return o;
}

namespace {

// Hands a web address to the desktop's browser (only http and https, only
// when a person sits at the console).
void openInDesktopBrowser(const platform::URL& url) {
    std::string scheme = url.scheme();
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return;
    std::string text = url.absoluteString();
    const char* args[] = {"xdg-open", text.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(args), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// Makes the folder and the missing folders above it, private to the user.
void makePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::exists(folder, ec)) return;
    makePrivateFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

// A person sits at the console: commands come from a terminal.
bool interactive(const Options& options) { return !options.script && isatty(STDIN_FILENO); }

// SIGTERM ends lantrel as "quit" does: the console stops reading commands,
// the application terminates (a send in flight is abandoned, a print job
// stopped) and main returns. The handler only writes to a pipe that the
// console watches and takes standard input away, so that a read of a
// command, under way or about to start, ends at once: with SA_RESTART the
// interrupted read starts again on /dev/null and finds the end of the input.
// The signal may come to any thread; only the main thread's read is
// interrupted by it, so another thread passes it on.
int gTerminationPipe[2] = {-1, -1};
int gNoInput = -1;
volatile sig_atomic_t gTerminated = 0;

void onTermination(int) {
    int saved = errno;
    if (!gTerminated) {
        gTerminated = 1;
        (void)!::write(gTerminationPipe[1], "T", 1);
        ::dup2(gNoInput, STDIN_FILENO);
    }
    if (::gettid() != ::getpid()) ::tgkill(::getpid(), ::getpid(), SIGTERM);
    errno = saved;
}

// Answers the descriptor that becomes readable on SIGTERM, or -1 (the
// reason logged) when the signal keeps its default action.
int endOnTermination() {
    if (::pipe2(gTerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (gNoInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        platform::log("SIGTERM ends lantrel at once: {}", std::strerror(errno));
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onTermination;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    return gTerminationPipe[0];
}

}  // namespace

platform::Expected<std::optional<std::filesystem::path>> startLog(const Options& options,
                                                                  const std::filesystem::path& home) {
    std::optional<std::filesystem::path> file = options.log;
    if (!file && interactive(options)) file = home / "Library/Logs/lantrel.log";
    if (!file || *file == "-") return std::optional<std::filesystem::path>();
    makePrivateFolders(file->parent_path());
    int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return Unexpected(Error::posix(errno, file->string()));
    std::fflush(stderr);
    int moved = ::dup2(fd, STDERR_FILENO);
    int error = errno;
    ::close(fd);
    if (moved < 0) return Unexpected(Error::posix(error));
    return file;
}

int run(const Options& options, const std::optional<std::filesystem::path>& logFile) {
    using namespace platform;
    auto& device = UIDevice::currentDevice();
    if (options.idiom) device.setUserInterfaceIdiom(*options.idiom == "pad" ? UIUserInterfaceIdiom::Pad : UIUserInterfaceIdiom::Phone);
    if (options.systemVersion) device.setSystemVersion(*options.systemVersion);
    auto& app = UIApplication::sharedApplication();
    if (options.landscape) app.setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    UIPasteboard::setStorageFolder(ApplicationHome::library() / "Pasteboard");
    if (options.wifiPort) HttpServerViewController::setPort(*options.wifiPort);
    if (options.wifiAddress) HttpServerViewController::setListenAddress(*options.wifiAddress);

    std::ifstream script;
    std::istream* in = &std::cin;
    if (options.script) {
        script.open(*options.script);
        if (!script) {
            std::fprintf(stderr, "lantrel: cannot read the script %s\n", options.script->c_str());
            return 2;
        }
        in = &script;
    }
    bool person = interactive(options);
    if (person) app.setURLOpener(openInDesktopBrowser);
    int terminationFd = endOnTermination();

    Value launchOptions = Value::dictionary();
    if (options.demo) {
        std::filesystem::path samples = ApplicationHome::temporaryDirectory();
        demo::writeSampleFiles(samples);
        app.setDelegate(demo::makeDemoDelegate(samples));
    } else {
        app.setDelegate(loadMainInterface());
        // A file handed over at launch comes in the launch options, as the
        // platform delivers it.
        if (options.open) {
            std::error_code ec;
            auto path = std::filesystem::absolute(*options.open, ec);
            launchOptions.set(UIApplicationLaunchOptionsURLKey, URL::fileURL(ec ? *options.open : path).absoluteString());
        }
    }
    // The application starts on the main run loop, as the platform's
    // application loop starts it.
    RunLoop::main().post([&app, launchOptions] { app.launch(launchOptions); });
    RunLoop::main().runFor(0);
    Console console;
    console.setQuitDescriptor(terminationFd);
    if (logFile) console.setHelpNote("the log: " + logFile->string() + "\n");
    // A person at a terminal sees the screen follow the application; a
    // script gets one screen per command unless it asks for --live.
    bool live = person || (options.live && !options.script);
    console.setLive(live);
    if (person) {
        std::cout << "Lantrel: your documents are in " << ApplicationHome::documents().string()
                  << " (copy files there, or: open FILE).\n"
                     "Type help for the commands, quit to end. The log goes to "
                  << (logFile ? logFile->string() : std::string("standard error")) << ".\n\n";
    }
    int status = live ? console.serve(STDIN_FILENO, std::cout) : console.run(*in, std::cout, true);
    if (gTerminated) log("SIGTERM: lantrel ends as on quit");
    app.terminate();
    return status;
}

}  // namespace frontend
