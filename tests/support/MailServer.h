#pragma once

// SMTP servers of the test's own on 127.0.0.1, each a python3 script that
// prints its port first and ends with the object. LANTREL_NEED_DAEMON
// (CupsDaemon.h) fails or skips a test whose server did not start.
//
// MailServer: aiosmtpd (Debian's python3-aiosmtpd), run by
// support/smtp_server.py. Clients must sign in with the user and password
// given; the recipients listed in `refused` are refused (550, or the reply
// `refusal` when given). Every message it accepts is kept with its
// envelope, and every connection counted.
//
// StallingMailServer: a server that falls silent at a stage of the
// exchange (support/stalling_smtp_server.py), and tells what it received.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

class MailServerProcess {
public:
    MailServerProcess(const MailServerProcess&) = delete;
    MailServerProcess& operator=(const MailServerProcess&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    // smtp://127.0.0.1:PORT
    std::string url() const;

protected:
    MailServerProcess() = default;
    ~MailServerProcess();
    // Starts the script (argv after python3) and reads its port; `missing`
    // says why when it prints none.
    void start(const std::vector<std::string>& arguments, const std::string& missing);

    TempDir dir_;  // the server's files

private:
    int pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string failure_;
};

class MailServer : public MailServerProcess {
public:
    struct Options {
        std::string user = "ann";
        std::string password = "s3cret pass";
        std::vector<std::string> refused;
        // The whole reply to a refused recipient ("550-...\r\n550 ..."),
        // "%s" standing for the address; empty: a one-line 550.
        std::string refusal;
    };
    struct Message {
        std::string user;  // who signed in
        std::string from;
        std::vector<std::string> to;
        std::string data;  // the message as received
    };

    MailServer();
    explicit MailServer(Options options);

    const Options& options() const { return options_; }
    // The messages accepted so far, in order.
    std::vector<Message> messages() const;
    // The connections taken so far (counted before the greeting).
    int connections() const;

private:
    Options options_;
};

class StallingMailServer : public MailServerProcess {
public:
    // Where it falls silent: no greeting; no reply to RCPT; no more bytes
    // taken after DATA; the message taken in pieces (128 KiB every 0.05 s)
    // and its end never answered; no reply to the end of the message;
    // Hold: no more bytes taken after the first 64 KiB of the message until
    // release(), then the rest taken and its end answered.
    enum class Stage { Greeting, RecipientReply, Upload, SlowUpload, EndOfMessageReply, Hold };

    explicit StallingMailServer(Stage stage);

    // The lines it received so far (a message's end as ".", "EOF" once the
    // client closed the connection).
    std::vector<std::string> received() const;

    // Hold: whether it holds the message (it stays held until release(),
    // then takes the rest); the whole message as sent (dots unstuffed),
    // once its end was taken.
    bool held() const;
    void release() const;
    std::optional<std::string> message() const;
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
