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
// refused (the sender, a recipient's address, the message) with its whole
// reply (the lines of a multi-line reply joined, control bytes escaped), or
// what failed on the way. Only the server's replies and our own MAIL and
// RCPT lines are looked at, never what goes out while signing in.
//
// A minute of silence ends the send as failed, whatever it waits for: the
// connection and the server's greeting, the reply to a command, the reply
// to the end of the message, the reply to QUIT, or an upload the server
// stopped taking. The connection is then closed at once, nothing more
// waited for, and the error says what was waited for. The whole message
// counts as out once every byte of it is handed to the connection, which
// needs its size (CURLOPT_INFILESIZE_LARGE); without it, once the server
// has taken DATA.
//
// A send can be cancelled (from another thread) until the whole message is
// out: the connection is then closed at once, without the end of the
// message or a QUIT, so that nothing more reaches the server and nothing is
// delivered; the error has the code kSMTPErrorCancelled. Once the whole
// message is out the cancel comes too late: the send waits for the server's
// answer and reports it.
//
// A send can also be abandoned (the application quits): the connection is
// closed at once whatever the send waits for, also the answer to a message
// already wholly out (whether the server delivers it is then not known);
// the error has the code kSMTPErrorAbandoned.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MailAccount.h"
#include "platform/Error.h"

namespace platform {

inline constexpr std::string_view kSMTPErrorDomain = "SMTP";
// The code of the error of a cancelled send.
inline constexpr std::int64_t kSMTPErrorCancelled = -1;
// The code of the error of an abandoned send.
inline constexpr std::int64_t kSMTPErrorAbandoned = -2;

class SMTPMailSender {
public:
    // Gives the next bytes of the message into `out` and answers how many,
    // 0 at its end; called on the sending thread as the transfer goes. An
    // error stops the transfer before the end of the message (the server
    // keeps nothing), and send() answers that error.
    using MessageReader = std::function<Expected<std::size_t>(std::span<char> out)>;

    // How long the server may stay silent before the send fails.
    static constexpr std::chrono::milliseconds kSilenceBound{std::chrono::minutes(1)};
    // Test seam: a shorter bound; nothing restores kSilenceBound.
    static void setSilenceBoundForTesting(std::optional<std::chrono::milliseconds> bound);

    // `recipients` are bare addresses (envelope recipients: To, Cc and Bcc);
    // the message (CRLF line ends, `size` bytes, told to a server that asks)
    // is read from `read` as it is sent. `cancelled` and `abandoned`, when
    // given, are watched while the send lasts (at least once a second):
    // true cancels it, or abandons it.
    static Expected<void> send(const MailAccount& account, const std::string& password,
                               const std::vector<std::string>& recipients, std::uint64_t size, const MessageReader& read,
                               const std::atomic<bool>* cancelled = nullptr, const std::atomic<bool>* abandoned = nullptr);
};

}  // namespace platform
