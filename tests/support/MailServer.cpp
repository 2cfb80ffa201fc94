#include "MailServer.h"

#include <filesystem>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

MailServer::MailServer() : MailServer(Options{}) {}

MailServer::MailServer(Options options) : options_(std::move(options)) {
    std::vector<std::string> argv = {python3(), LANTREL_SMTP_SERVER_SCRIPT, dir_.path().string(), "--user", options_.user,
                                     "--password", options_.password};
    for (const auto& r : options_.refused) {
        argv.push_back("--refuse");
        argv.push_back(r);
    }
    try {
        ChildProcess child = spawnWithOutput(argv);
        pid_ = child.pid;
        output_ = child.output;
    } catch (const std::exception& e) {
        failure_ = std::string("cannot start the SMTP server: ") + e.what();
        return;
    }
    // The first line is the port; nothing means it ended (no aiosmtpd).
    std::string line = readLine(output_);
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        failure_ = "the SMTP server did not start (is python3-aiosmtpd installed?)";
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

MailServer::~MailServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
}

std::string MailServer::url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

std::vector<MailServer::Message> MailServer::messages() const {
    std::vector<Message> out;
    for (int n = 1;; ++n) {
        auto base = dir_.path() / ("msg-" + std::to_string(n));
        if (!std::filesystem::exists(base.string() + ".envelope")) break;
        Message m;
        std::istringstream envelope(readFile(base.string() + ".envelope"));
        for (std::string line; std::getline(envelope, line);) {
            if (line.starts_with("user: ")) m.user = line.substr(6);
            else if (line.starts_with("from: ")) m.from = line.substr(6);
            else if (line.starts_with("to: ")) m.to.push_back(line.substr(4));
        }
        m.data = readFile(base.string() + ".eml");
        out.push_back(std::move(m));
    }
    return out;
}

std::string readAsMailReader(const std::string& message, const std::vector<std::filesystem::path>& attachments,
                             bool rfc2047Names) {
    TempDir dir;
    writeFile(dir / "message.eml", message);
    std::string command = python3() + " " + LANTREL_READ_MAIL_SCRIPT + (rfc2047Names ? " --rfc2047-names" : "") + " '" +
                          (dir / "message.eml").string() + "'";
    for (const auto& a : attachments) command += " '" + a.string() + "'";
    int status = 0;
    std::string out = runCommand(command + " 2>&1", &status);
    return status == 0 ? out : "read_mail.py failed: " + out;
}

}  // namespace testsupport
