#pragma once

// Sends one MIME message through the mail account's SMTP server (libcurl).
//
// TLS is verified against the system's roots (and the additional CA file
// of ServerTrust.h): smtps:// from the first byte; smtp:// must switch to
// TLS with STARTTLS before signing in, or nothing is sent -- except to a
// server on this machine, which is spoken to as it answers. The user name
// and password sign in when the server offers a way to.
//
// The call blocks until the server has answered the end of the message;
// it answers success only when the server accepted the sender, every
// recipient and the message. Otherwise the error says what the server
// answered (its last reply line) or what failed on the way.

#include <string>
#include <vector>

#include "MailAccount.h"
#include "platform/Error.h"

namespace platform {

inline constexpr std::string_view kSMTPErrorDomain = "SMTP";

class SMTPMailSender {
public:
    // `recipients` are bare addresses (envelope recipients: To, Cc and Bcc);
    // `message` is the whole message with CRLF line ends.
    static Expected<void> send(const MailAccount& account, const std::string& password,
                               const std::vector<std::string>& recipients, const std::string& message);
};

}  // namespace platform
