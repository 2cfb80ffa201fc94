/*
 * Turns composer texts into mailboxes (a display name and an ASCII address) and keeps the SMTP
 * account the mail composer sends with. The server URL, sender and user name are stored as a
 * dictionary of texts under "MailAccount" in the user defaults. The password is kept in the
 * keychain under the server's host and the user name. Every lookup reads the settings file again
 * first. current() checks that the stored account is valid and that its password can be read.
 * save() writes the keychain first and the settings last, and remove() deletes them in the same
 * order.
 */
#include "MailAccount.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fmt/format.h>

#include "platform/ApplicationHome.h"
#include "platform/UnicodeText.h"
#include "platform/URL.h"
#include "platform/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

namespace platform {
namespace {

// Keys of the stored dictionary; accountFrom(), save() and the error text of current() must all
// use the same ones.
constexpr std::string_view kAccountKey = "MailAccount";
constexpr std::string_view kURLKey = "URL";
constexpr std::string_view kSenderKey = "Sender";
constexpr std::string_view kUserNameKey = "UserName";

// Codes used below: 1 an invalid account or password, 2 no keychain item, 3 a keychain failure, 4
// no application home or unwritable settings, 5 no account stored.
Error accountError(std::int64_t code, std::string text) {
    return Error::withDescription(std::string(kMailAccountErrorDomain), code, std::move(text));
}

// The longest part before the @ and the longest address (RFC 5321).
constexpr std::size_t kLongestLocalPart = 64;
// Compared with the address as sent, after a non-ASCII domain has become A-labels.
constexpr std::size_t kLongestAddress = 254;

// Tabs count as control characters here, so a tab inside an address or a user name is refused.
bool hasControlCharacters(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// U+0080-U+009F in UTF-8 (0xC2 0x80-0x9F): among them CSI (U+009B), which a
// terminal takes as the start of a control sequence.
bool hasC1Controls(std::string_view text) {
    // Looks at each adjacent byte pair: for "\xC2\x9B", 0x9B & 0xE0 is 0x80, so it is refused.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC2 && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
    }
    return false;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The keychain item of the password: the server's host and the user name.
Value passwordItemQuery(const std::string& host, const std::string& userName) {
    // The same query finds, saves and deletes the item, so password(), save() and remove() all
    // reach the same entry.
    return Value::dictionary({{std::string(kSecClass), Value(kSecClassInternetPassword)},
                              {std::string(kSecAttrServer), Value(host)},
                              {std::string(kSecAttrSecurityDomain), Value("")},
                              {std::string(kSecAttrAccount), Value(userName)}});
}

// The value under "MailAccount" as the settings file holds it now: the file
// is read again first, since `lantrel mail-account` (another process) may
// have written it after this process last read it.
Value storedValue() {
    // With no home open this is the null Value, which current() reports as its own error and
    // accountFrom() rejects.
    if (!ApplicationHome::isOpen()) return Value();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.synchronize();
    return defaults.objectForKey(kAccountKey);
}

// The account a stored value describes; nothing when it is no dictionary
// of texts.
std::optional<MailAccount> accountFrom(const Value& stored) {
    if (!stored.isDictionary()) return std::nullopt;
    MailAccount account;
    for (auto [key, field] : {std::pair{kURLKey, &account.url}, std::pair{kSenderKey, &account.sender},
                              std::pair{kUserNameKey, &account.userName}}) {
        const Value* v = stored.get(key);
        // A missing key leaves its field empty, for problem() to refuse later; a key holding
        // anything but text makes the whole value unusable.
        if (v && !v->isString()) return std::nullopt;
        if (v) *field = v->asString();
    }
    return account;
}

std::optional<MailAccount> storedAccount() { return accountFrom(storedValue()); }

// Text for a shell command line: in single quotes, a quote inside as '\''.
std::string shellQuoted(std::string_view text) {
    // For example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::expected<Mailbox, std::string> parseMailbox(std::string_view text) {
    auto trim = [](std::string_view t) {
        auto b = t.find_first_not_of(" \t");
        if (b == std::string_view::npos) return std::string_view();
        return t.substr(b, t.find_last_not_of(" \t") - b + 1);
    };
    const std::unexpected<std::string> notAnAddress("is not a mail address");
    // Spaces and tabs are trimmed at both ends; an all-blank text becomes empty and then fails the
    // @ check below.
    text = trim(text);
    if (hasControlCharacters(text) || hasC1Controls(text)) return std::unexpected("holds a control character");
    Mailbox mailbox;
    // Only a text ending in '>' has a name part; otherwise the whole text is the address.
    if (!text.empty() && text.back() == '>') {
        // The address starts at the first "<" outside a quoted string.
        std::size_t open = std::string_view::npos;
        bool quoted = false;
        for (std::size_t i = 0; i < text.size() && open == std::string_view::npos; ++i) {
            // Inside quotes a backslash skips the next character, so an escaped quote does not end
            // the string; a '>' outside quotes before any '<' refuses the text.
            if (quoted && text[i] == '\\') ++i;
            else if (text[i] == '"') quoted = !quoted;
            else if (!quoted && text[i] == '<') open = i;
            else if (!quoted && text[i] == '>') return notAnAddress;
        }
        if (open == std::string_view::npos) return notAnAddress;
        std::string_view name = trim(text.substr(0, open));
        text = text.substr(open + 1, text.size() - open - 2);
        // A name that is one quoted string is its text.
        bool wholeQuote = name.size() >= 2 && name.front() == '"' && name.back() == '"';
        std::string quotedText;
        for (std::size_t i = 1; wholeQuote && i + 1 < name.size(); ++i) {
            char c = name[i];
            if (c == '\\') {
                // An escape of the closing quote leaves the string open.
                wholeQuote = i + 2 < name.size();
                c = name[++i];
            } else if (c == '"') {
                wholeQuote = false;
            }
            quotedText += c;
        }
        mailbox.displayName = wholeQuote ? std::move(quotedText) : std::string(name);
    }
    // The last @ splits the address, and the domain must be non-empty, so domain.front() below is
    // always valid.
    auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return notAnAddress;
    // Quotes and brackets are refused outright, so quoted local parts and address literals never
    // parse.
    if (text.find_first_of(" \t<>,;()[]\\\"") != std::string_view::npos) return notAnAddress;
    std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return notAnAddress;
    // No address goes out with SMTPUTF8: the part before the @ is sent as
    // it is, so it must be ASCII; a domain beyond ASCII goes as A-labels.
    if (!isASCII(local))
        return std::unexpected("has characters beyond ASCII before the @ (an address Lantrel cannot send: it would need SMTPUTF8)");
    if (local.size() > kLongestLocalPart)
        return std::unexpected(fmt::format("has {} bytes before the @, more than the {} an address may have", local.size(),
                                           kLongestLocalPart));
    std::string sentDomain(domain);
    // An ASCII domain passes unchanged, case included.
    if (!isASCII(domain)) {
        auto ascii = domainToASCII(domain);
        if (!ascii) return std::unexpected("has a domain after the @ that is no valid domain name");
        sentDomain = std::move(*ascii);
    }
    mailbox.address = std::string(local) + "@" + sentDomain;
    // Checked after conversion, because A-labels are longer than the UTF-8 they stand for.
    if (mailbox.address.size() > kLongestAddress)
        return std::unexpected(fmt::format("is {} bytes long as sent, more than the {} an address may have",
                                           mailbox.address.size(), kLongestAddress));
    return mailbox;
}

// The refusal reason is dropped; callers that need it call parseMailbox().
std::optional<std::string> mailAddress(std::string_view text) {
    auto mailbox = parseMailbox(text);
    if (!mailbox) return std::nullopt;
    return std::move(mailbox->address);
}

bool MailAccount::isLoopbackHost(std::string_view host) {
    std::string h = lowercased(host);
    if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
    in_addr v4{};
    // inet_pton takes only four dotted decimal parts, so a short form such as 127.1 is not counted
    // as loopback.
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

std::optional<std::string> MailAccount::problem() const {
    // Checks run in order: server URL, then sender, then user name. Only the first problem found
    // is reported.
    auto parsed = URL::parse(url);
    std::string scheme = parsed ? lowercased(parsed->scheme()) : std::string();
    if (!parsed || (scheme != "smtp" && scheme != "smtps") || parsed->host().empty())
        return fmt::format("\"{}\" is no smtp:// or smtps:// address of a mail server", url);
    if (parsed->user() || parsed->query() || parsed->fragment() || (!parsed->path().empty() && parsed->path() != "/") ||
        hasControlCharacters(url))
        return fmt::format("The server address \"{}\" must be smtp[s]://HOST[:PORT], nothing more", url);
    if (auto mailbox = parseMailbox(sender); !mailbox) return fmt::format("The sender \"{}\" {}", sender, mailbox.error());
    if (userName.empty() || hasControlCharacters(userName)) return "The user name must be given, on one line";
    return std::nullopt;
}

std::string MailAccount::host() const {
    auto parsed = URL::parse(url);
    return parsed ? parsed->host() : std::string();
}

bool MailAccount::implicitTLS() const {
    auto parsed = URL::parse(url);
    return parsed && lowercased(parsed->scheme()) == "smtps";
}

// Empty when the sender does not parse.
std::string MailAccount::senderAddress() const { return mailAddress(sender).value_or(std::string()); }

Expected<std::string> MailAccount::password() const {
    Value query = passwordItemQuery(host(), userName);
    query.set(kSecReturnData, true);
    Value result;
    OSStatus status = SecItemCopyMatching(query, &result);
    if (status == errSecItemNotFound)
        return Unexpected(accountError(2, fmt::format("No password is kept in the keychain for {} on {}", userName, host())));
    if (status != errSecSuccess) return Unexpected(accountError(3, fmt::format("The keychain cannot be read ({})", status)));
    // The result is either the password data itself or a dictionary that holds it under
    // kSecValueData.
    const Value* data = result.isData() ? &result : result.get(kSecValueData);
    if (!data || !data->isData()) return Unexpected(accountError(3, "The keychain item holds no password"));
    return toString(data->asData());
}

// Order: a home, a stored value, its shape, its validity, then a readable password. The password
// itself is discarded; only its presence is checked here.
Expected<MailAccount> MailAccount::current() {
    if (!ApplicationHome::isOpen()) return Unexpected(accountError(4, "No application home is open"));
    Value stored = storedValue();
    if (stored.isNull()) return Unexpected(accountError(5, "No mail account is set up"));
    auto account = accountFrom(stored);
    if (!account)
        return Unexpected(accountError(
            1, fmt::format("The settings hold no valid mail account under \"{}\" (a dictionary of the texts {}, {} and {})",
                           kAccountKey, kURLKey, kSenderKey, kUserNameKey)));
    if (auto problem = account->problem())
        return Unexpected(accountError(1, "The stored mail account is not valid: " + *problem));
    if (auto password = account->password(); !password) return Unexpected(password.error());
    return *account;
}

// Any error from current() becomes nothing.
std::optional<MailAccount> MailAccount::configured() {
    auto account = current();
    if (!account) return std::nullopt;
    return *account;
}

std::string MailAccount::setUpCommand() {
    // The home path is shell-quoted, so a path with spaces or quotes stays one word.
    std::string home = ApplicationHome::isOpen() ? " --home " + shellQuoted(ApplicationHome::root().string()) : "";
    return "lantrel" + home + " mail-account set smtps://HOST 'Name <address>' USER";
}

Expected<void> MailAccount::save(const MailAccount& account, std::string_view password) {
    // Everything is validated before anything is written, so a refused account changes neither the
    // keychain nor the settings.
    if (auto problem = account.problem()) return Unexpected(accountError(1, *problem));
    if (password.empty()) return Unexpected(accountError(1, "The password must not be empty"));
    if (!ApplicationHome::isOpen()) return Unexpected(accountError(4, "No application home is open"));
    // The password first: the settings never name an account without one.
    Value attributes = passwordItemQuery(account.host(), account.userName);
    // The attributes are the lookup query without its class, plus protocol, label, accessibility
    // and the password data.
    attributes.remove(kSecClass);
    attributes.set(kSecAttrProtocol, Value(account.implicitTLS() ? "smts" : "smtp"));
    attributes.set(kSecAttrLabel, Value("Mail account " + account.userName + " on " + account.host()));
    attributes.set(kSecAttrAccessible, Value(kSecAttrAccessibleAfterFirstUnlock));
    attributes.set(kSecValueData, Value(toData(std::string(password))));
    if (OSStatus status = Keychain::save(passwordItemQuery(account.host(), account.userName), attributes); status != errSecSuccess)
        return Unexpected(accountError(3, fmt::format("The password cannot be kept in the keychain ({})", status)));
    // An earlier account's password goes.
    if (auto old = storedAccount(); old && !old->problem() && (old->host() != account.host() || old->userName != account.userName))
        SecItemDelete(passwordItemQuery(old->host(), old->userName));
    Value stored = Value::dictionary({{std::string(kURLKey), Value(account.url)},
                                      {std::string(kSenderKey), Value(account.sender)},
                                      {std::string(kUserNameKey), Value(account.userName)}});
    // Written last: if this fails, the password is already in the keychain.
    return UserDefaults::standardUserDefaults().setObject(stored, kAccountKey);
}

Expected<void> MailAccount::remove() {
    // With no home open there is nothing stored, and that counts as success.
    if (!ApplicationHome::isOpen()) return {};
    if (auto old = storedAccount(); old && !old->problem()) SecItemDelete(passwordItemQuery(old->host(), old->userName));
    UserDefaults::standardUserDefaults().removeObjectForKey(kAccountKey);
    // The removal is only written out by synchronize(); its failure is the one error reported.
    if (!UserDefaults::standardUserDefaults().synchronize())
        return Unexpected(accountError(4, "The settings cannot be written"));
    return {};
}

}  // namespace platform
