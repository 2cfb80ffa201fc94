#pragma once

// The account the mail composer sends through: an SMTP server, the sender's
// address and the user name that signs in, kept in the user defaults of the
// application home under "MailAccount" (a dictionary with "URL", "Sender"
// and "UserName"), and the password, kept only in the keychain (an Internet
// password item for the server's host and the user name; never in the
// defaults, never logged).
//
// The URL is smtps://HOST[:PORT] (TLS from the first byte, port 465 by
// default) or smtp://HOST[:PORT] (port 587 by default; the connection must
// turn to TLS with STARTTLS before anything is sent, unless HOST is this
// machine: 127.0.0.0/8, ::1 or localhost). No user, path, query or
// fragment in it. The sender is an address ("ann@example.org") or a name
// with one ("Ann Lee <ann@example.org>") that parseMailbox() takes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace platform {

inline constexpr std::string_view kMailAccountErrorDomain = "MailAccount";

struct MailAccount {
    std::string url;
    std::string sender;
    std::string userName;

    // The account of the open application home, read anew from the
    // settings file and the keychain on every call (`lantrel mail-account`,
    // another process, may have set it up, changed or removed it since), or
    // why none can be used: none is set up, the stored one is not valid, its
    // password is not in the keychain, or the keychain cannot be read.
    static Expected<MailAccount> current();
    // current(), without the reason.
    static std::optional<MailAccount> configured();
    // The command that sets an account up for the open application home,
    // with placeholders: lantrel --home 'DIR' mail-account set smtps://HOST
    // 'Name <address>' USER.
    static std::string setUpCommand();
    // Checks the account and stores it (the settings in the user defaults,
    // the password in the keychain, replacing an earlier account's).
    static Expected<void> save(const MailAccount& account, std::string_view password);
    // Forgets the account and its password.
    static Expected<void> remove();

    // Why the account cannot be used; nothing when it can.
    std::optional<std::string> problem() const;
    // The password from the keychain.
    Expected<std::string> password() const;

    // Parts of the URL (valid accounts only).
    std::string host() const;
    bool implicitTLS() const;
    // The sender's bare address as it goes out ("ann@example.org" of "Ann
    // <ann@example.org>").
    std::string senderAddress() const;
    // True when the host is this machine (no TLS is demanded then).
    static bool isLoopbackHost(std::string_view host);
};

// A mail address in its parts: the display name ("" for a bare address)
// and the bare address as it goes out (a domain beyond ASCII as its IDNA
// A-labels: "a@b\u00fccher.example" is "a@xn--bcher-kva.example").
struct Mailbox {
    std::string displayName;
    std::string address;
};

// Mail addresses as the composer takes them: "a@b.example", "<a@b.example>",
// "Name <a@b.example>" or "\"Name, with specials\" <a@b.example>" (a name
// typed as a quoted string is that string's text, its backslash escapes
// undone; any other name is the text as typed). Otherwise why the text is
// not one that can be sent, as the rest of a sentence that starts with the
// text ("is not a mail address"): a control character (C0, DEL or C1, a
// line break among them) anywhere; spaces, angle brackets, commas and the
// like in the address; characters beyond ASCII before the @ (only a server
// and a client that both speak SMTPUTF8 could carry them, and no address
// goes out that way); a domain that is no valid domain name; more than 64
// bytes before the @, or more than 254 in the address as it goes out.
std::expected<Mailbox, std::string> parseMailbox(std::string_view text);
// The bare address of such a text, as it goes out.
std::optional<std::string> mailAddress(std::string_view text);

}  // namespace platform
