/*
 * Runs Python SMTP server scripts as child processes and reads back what they record. start()
 * launches a script, takes the port from its first line of output, and ends it when no port comes.
 * The scripts write their results into the object's temporary folder as numbered message and
 * envelope files, a connections count, a received log, and held and message.eml files. The
 * accessors parse those files, and release() writes the file the stalling script waits for.
 */
#include "MailServer.h"

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace testsupport {

// Each resource is released only if start() got that far.
MailServerProcess::~MailServerProcess() {
    if (pid_ > 0) endProcess(pid_);
    if (output_ >= 0) ::close(output_);
}

// python3() is argv[0]. If spawning throws, pid_ stays -1, so running() is false.
void MailServerProcess::start(const std::vector<std::string>& arguments, const std::string& missing) {
    std::vector<std::string> argv = {python3()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
        ChildProcess child = spawnWithOutput(argv);
        pid_ = child.pid;
        output_ = child.output;
    } catch (const std::exception& e) {
        failure_ = std::string("cannot start the SMTP server: ") + e.what();
        return;
    }
    // The first line is the port; nothing means it ended.
    try {
        // stoi throws on an empty or non-numeric line, for example when the script exits before
        // printing. Either way the port becomes 0.
        port_ = std::stoi(readLine(output_));
    } catch (const std::exception&) {
        port_ = 0;
    }
    // Any port of zero or below is treated as no server: the caller's message becomes failure_ and
    // the child is ended.
    if (port_ <= 0) {
        failure_ = missing;
        endProcess(pid_);
    }
}

std::string MailServerProcess::url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

MailServer::MailServer() : MailServer(Options{}) {}

MailServer::MailServer(Options options) : options_(std::move(options)) {
    // Each refused recipient gets its own flag pair, for example --refuse a@x --refuse b@x.
    std::vector<std::string> arguments = {LANTREL_SMTP_SERVER_SCRIPT, dir_.path().string(), "--user", options_.user,
                                          "--password", options_.password};
    for (const auto& r : options_.refused) {
        arguments.push_back("--refuse");
        arguments.push_back(r);
    }
    if (!options_.refusal.empty()) {
        arguments.push_back("--refusal");
        arguments.push_back(options_.refusal);
    }
    start(arguments, "the SMTP server did not start (is python3-aiosmtpd installed?)");
}

std::vector<MailServer::Message> MailServer::messages() const {
    std::vector<Message> out;
    // Messages are numbered from 1 without gaps. The loop stops at the first missing envelope, so
    // every message is read in order.
    for (int n = 1;; ++n) {
        auto base = dir_.path() / ("msg-" + std::to_string(n));
        if (!std::filesystem::exists(base.string() + ".envelope")) break;
        Message m;
        std::istringstream envelope(readFile(base.string() + ".envelope"));
        for (std::string line; std::getline(envelope, line);) {
            // The prefixes are six and four characters long. Unknown lines are ignored, and each
            // "to: " line adds one recipient.
            if (line.starts_with("user: ")) m.user = line.substr(6);
            else if (line.starts_with("from: ")) m.from = line.substr(6);
            else if (line.starts_with("to: ")) m.to.push_back(line.substr(4));
        }
        m.data = readFile(base.string() + ".eml");
        out.push_back(std::move(m));
    }
    return out;
}

int MailServer::connections() const {
    auto file = dir_.path() / "connections";
    // A missing file means no connection has been counted yet.
    return std::filesystem::exists(file) ? std::stoi(readFile(file)) : 0;
}

std::string readAsMailReader(const std::string& message, const std::vector<std::filesystem::path>& attachments,
                             bool rfc2047Names) {
    // The message gets a temporary folder of its own, removed when the function returns.
    TempDir dir;
    writeFile(dir / "message.eml", message);
    std::string command = python3() + " " + LANTREL_READ_MAIL_SCRIPT + (rfc2047Names ? " --rfc2047-names" : "") + " '" +
                          (dir / "message.eml").string() + "'";
    for (const auto& a : attachments) command += " '" + a.string() + "'";
    int status = 0;
    // Stderr is merged into the output, so a failing script's traceback appears after the
    // "read_mail.py failed: " prefix.
    std::string out = runCommand(command + " 2>&1", &status);
    return status == 0 ? out : "read_mail.py failed: " + out;
}

StallingMailServer::StallingMailServer(Stage stage) {
    // Indexed by the enum value, so the order must match Stage: Greeting is "greeting" and Hold is
    // "hold".
    static constexpr const char* kStages[] = {"greeting", "rcpt", "upload", "slow", "end", "hold"};
    start({LANTREL_STALLING_SMTP_SERVER_SCRIPT, kStages[static_cast<int>(stage)], (dir_.path() / "received").string()},
          "the stalling SMTP server did not start");
}

std::vector<std::string> StallingMailServer::received() const {
    std::vector<std::string> lines;
    auto file = dir_.path() / "received";
    // A missing file yields an empty list.
    std::istringstream in(std::filesystem::exists(file) ? readFile(file) : std::string());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// held() and release() form a file handshake with the Hold script in the server's folder.
bool StallingMailServer::held() const { return std::filesystem::exists(dir_ / "held"); }

void StallingMailServer::release() const { writeFile(dir_ / "release", ""); }

// The result stays empty until the script has written the whole message.
std::optional<std::string> StallingMailServer::message() const {
    auto file = dir_ / "message.eml";
    if (!std::filesystem::exists(file)) return std::nullopt;
    return readFile(file);
}

}  // namespace testsupport
