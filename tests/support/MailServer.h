#pragma once

// An SMTP server of the test's own: aiosmtpd (Debian's python3-aiosmtpd)
// on 127.0.0.1, run by support/smtp_server.py. Clients must sign in with
// the user and password given; the recipients listed in `refused` are
// refused (550). Every message it accepts is kept with its envelope. The
// server ends with the object. LANTREL_NEED_DAEMON (CupsDaemon.h) fails or
// skips a test whose server did not start.

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

class MailServer {
public:
    struct Options {
        std::string user = "ann";
        std::string password = "s3cret pass";
        std::vector<std::string> refused;
    };
    struct Message {
        std::string user;  // who signed in
        std::string from;
        std::vector<std::string> to;
        std::string data;  // the message as received
    };

    MailServer();
    explicit MailServer(Options options);
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    // smtp://127.0.0.1:PORT
    std::string url() const;
    const Options& options() const { return options_; }
    // The messages accepted so far, in order.
    std::vector<Message> messages() const;

private:
    Options options_;
    TempDir dir_;
    int pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string failure_;
};

// How a mail reader reads a message (support/read_mail.py: Python's email
// package with policy=email.policy.default): its defects, the longest
// lines, the addresses, the subject and the attachments (compared with the
// files given, in order), a line for each. With rfc2047Names the display
// names are decoded as RFC 2047 has it, which that package's address parser
// does not do between two encoded words (it keeps the space between them).
std::string readAsMailReader(const std::string& message, const std::vector<std::filesystem::path>& attachments = {},
                             bool rfc2047Names = false);

}  // namespace testsupport
