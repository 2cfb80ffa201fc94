#pragma once

// Sends one MIME message through the mail account's SMTP server (libcurl),
// reading it piece by piece as the transfer goes (libcurl does the SMTP dot
// stuffing), so the whole message is never held.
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

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "MailAccount.h"
#include "platform/Error.h"

namespace platform {

inline constexpr std::string_view kSMTPErrorDomain = "SMTP";

class SMTPMailSender {
public:
    // Gives the next bytes of the message into `out` and answers how many,
    // 0 at its end; called on the sending thread as the transfer goes. An
    // error stops the transfer before the end of the message (the server
    // keeps nothing), and send() answers that error.
    using MessageReader = std::function<Expected<std::size_t>(std::span<char> out)>;

    // `recipients` are bare addresses (envelope recipients: To, Cc and Bcc);
    // the message (CRLF line ends, `size` bytes, told to a server that asks)
    // is read from `read` as it is sent.
    static Expected<void> send(const MailAccount& account, const std::string& password,
                               const std::vector<std::string>& recipients, std::uint64_t size, const MessageReader& read);
};

}  // namespace platform
