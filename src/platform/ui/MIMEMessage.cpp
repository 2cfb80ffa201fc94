#include "MIMEMessage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include "MFMailComposeViewController.h"
#include "MailAccount.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/UUID.h"

namespace platform {
namespace {

// A header line should stay within 78 characters; one may not pass 998.
// Text whose words could not be folded within that bound goes as encoded
// words, which can be cut anywhere between characters.
constexpr std::size_t kLineLength = 78;
constexpr std::size_t kLongestWord = 900;
constexpr std::size_t kEncodedWordLength = 75;
// Base64 lines of 76 characters carry 57 bytes: attachments are encoded a
// whole number of lines at a time.
constexpr std::size_t kBase64Line = 76;
constexpr std::size_t kChunk = 57 * 1024;

Error sendError(std::string description) {
    return Error::withDescription(MFMailComposeErrorDomain, MFMailComposeErrorCodeSendFailed, std::move(description));
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool isPrintableASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// Text a body may carry as 7bit: printable ASCII and tabs.
bool isPlainASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool isUTF8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Words of text that may stand in a header as they are: printable ASCII
// (tabs too), nothing a reader would take for an encoded word, no word too
// long to fold.
bool isPlainHeaderText(std::string_view text) {
    if (!isPlainASCII(text) || text.find("=?") != std::string_view::npos) return false;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = std::min(text.find(' ', start), text.size());
        if (end - start > kLongestWord) return false;
        start = end + 1;
    }
    return true;
}

// One header field, folded: its words separated by single spaces, a line
// break (CRLF, the next line starting with the space) before a word that
// would take the line past 78 characters.
class HeaderField {
public:
    explicit HeaderField(std::string_view name) : text_(std::string(name) + ":"), line_(name.size() + 1) {}

    void word(std::string_view w) {
        if (w.size() > room()) fold();
        text_ += ' ';
        text_ += w;
        line_ += 1 + w.size();
        mayFold_ = true;
    }

    // Unstructured text (a subject): as it is when plain, else encoded words.
    void text(std::string_view t) {
        if (!isPlainHeaderText(t)) return encodedWords(t);
        for (std::size_t start = 0; start <= t.size();) {
            auto end = std::min(t.find(' ', start), t.size());
            word(t.substr(start, end - start));
            start = end + 1;
        }
    }

    // A display name: atoms as they are, other ASCII as a quoted string,
    // anything else as encoded words. A quoted string is one word, which
    // is never folded: one longer than a word may be (its escapes count,
    // a name of backslashes doubles) goes as encoded words too.
    void phrase(std::string_view name) {
        if (!isPrintableASCII(name) || name.find("=?") != std::string_view::npos) return encodedWords(name);
        if (isAtoms(name)) return text(name);
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        if (quoted.size() > kLongestWord) return encodedWords(name);
        word(quoted);
    }

    // RFC 2047 encoded words (UTF-8, Base64), each within what is left of
    // its line and at most 75 characters, cut between characters only.
    // Readers join adjacent encoded words without the space between them.
    void encodedWords(std::string_view text) {
        constexpr std::string_view kOpen = "=?UTF-8?B?", kClose = "?=";
        constexpr std::size_t kSmallest = kOpen.size() + kClose.size() + 8;  // room for a 4-byte character
        std::size_t at = 0;
        do {
            if (room() < kSmallest) fold();
            std::size_t limit = std::min(kEncodedWordLength, std::max(room(), kSmallest));
            std::size_t n = std::min((limit - kOpen.size() - kClose.size()) / 4 * 3, text.size() - at);
            std::size_t whole = n;
            while (whole > 0 && at + whole < text.size() && isUTF8Continuation(text[at + whole])) --whole;
            if (whole > 0) n = whole;  // text that is not UTF-8 is cut where it must be
            word(std::string(kOpen) + base64Encode(text.substr(at, n)) + std::string(kClose));
            at += n;
        } while (at < text.size());
    }

    std::string finish() && { return std::move(text_) + "\r\n"; }

private:
    static bool isAtoms(std::string_view name) {
        if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos) return false;
        return std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' ||
                   std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
        });
    }

    std::size_t room() const { return line_ + 1 < kLineLength ? kLineLength - line_ - 1 : 0; }

    // A line never ends right after a fold: it holds a word first.
    void fold() {
        if (!mayFold_) return;
        text_ += "\r\n";
        line_ = 0;
        mayFold_ = false;
    }

    std::string text_;
    std::size_t line_;
    bool mayFold_ = true;
};

// An address header: each mailbox's name and address, commas between them.
std::string addressField(std::string_view name, const std::vector<Mailbox>& mailboxes) {
    HeaderField field(name);
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        const Mailbox& m = mailboxes[i];
        std::string comma = i + 1 < mailboxes.size() ? "," : "";
        if (m.displayName.empty()) {
            field.word(m.address + comma);
        } else {
            field.phrase(m.displayName);
            field.word("<" + m.address + ">" + comma);
        }
    }
    return std::move(field).finish();
}

std::string textField(std::string_view name, std::string_view value) {
    HeaderField field(name);
    field.text(value);
    return std::move(field).finish();
}

// A MIME type the header can carry: type "/" subtype of token characters.
std::string safeMimeType(std::string_view type) {
    auto token = [](std::string_view t) {
        if (t.empty()) return false;
        for (unsigned char c : t) {
            if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
                return false;
        }
        return true;
    };
    auto slash = type.find('/');
    if (slash == std::string_view::npos || !token(type.substr(0, slash)) || !token(type.substr(slash + 1)))
        return "application/octet-stream";
    return std::string(type);
}

// A field whose value is a MIME type and a file-name parameter: the name
// quoted when it is short plain text, else as RFC 2231 has it (UTF-8,
// percent-encoded), in numbered continuations when it does not fit on a
// line; a continuation never cuts a character, as readers decode each one
// on its own.
std::string fileNameField(std::string_view field, std::string_view value, std::string_view parameter,
                          std::string_view fileName) {
    HeaderField header(field);
    header.word(std::string(value) + ";");
    constexpr std::size_t kWord = kLineLength - 2;
    bool plain = isPrintableASCII(fileName) && fileName.find_first_of("\"\\") == std::string_view::npos;
    std::string quoted = fmt::format("{}=\"{}\"", parameter, fileName);
    if (plain && quoted.size() <= kWord) {
        header.word(quoted);
        return std::move(header).finish();
    }
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < fileName.size();) {
        std::size_t n = 1;
        while (i + n < fileName.size() && isUTF8Continuation(fileName[i + n])) ++n;
        characters.push_back(percentEncode(fileName.substr(i, n), kUnreservedSet));
        i += n;
    }
    std::string whole = fmt::format("{}*=UTF-8''", parameter);
    for (auto& c : characters) whole += c;
    if (whole.size() <= kWord) {
        header.word(whole);
        return std::move(header).finish();
    }
    std::vector<std::string> pieces;
    std::string piece = fmt::format("{}*0*=UTF-8''", parameter);
    bool holdsCharacters = false;
    for (auto& c : characters) {
        if (holdsCharacters && piece.size() + c.size() + 1 > kWord) {
            pieces.push_back(std::move(piece));
            piece = fmt::format("{}*{}*=", parameter, pieces.size());
        }
        piece += c;
        holdsCharacters = true;
    }
    pieces.push_back(std::move(piece));
    for (std::size_t i = 0; i < pieces.size(); ++i) header.word(pieces[i] + (i + 1 < pieces.size() ? ";" : ""));
    return std::move(header).finish();
}

std::string crlfLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The text part: as it is when it is plain ASCII in short lines, else Base64.
std::string textPart(std::string_view body, bool isHTML) {
    std::string part = fmt::format("Content-Type: {}; charset=UTF-8\r\n", isHTML ? "text/html" : "text/plain");
    std::string lines = crlfLines(body);
    bool longLine = false;
    for (std::size_t start = 0; start < lines.size();) {
        auto end = std::min(lines.find("\r\n", start), lines.size());
        if (end - start > 998) longLine = true;
        start = end + 2;
    }
    if (isPlainASCII(body) && !longLine && body.find('\r') == std::string_view::npos)
        return part + "Content-Transfer-Encoding: 7bit\r\n\r\n" + lines + "\r\n";
    return part + "Content-Transfer-Encoding: base64\r\n\r\n" + base64Encode(body, kBase64Line) + "\r\n";
}

// Bytes of an attachment's Base64 lines, each ended by CRLF.
std::uint64_t base64Size(std::uint64_t bytes) {
    std::uint64_t characters = (bytes + 2) / 3 * 4;
    return characters + (characters + kBase64Line - 1) / kBase64Line * 2;
}

}  // namespace

std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

MailAttachment MailAttachment::withData(Data data, std::string mimeType, std::string fileName) {
    MailAttachment a{std::move(mimeType), std::move(fileName), data.size(), nullptr, nullptr};
    a.data = std::make_shared<const Data>(std::move(data));
    return a;
}

Expected<MailAttachment> MailAttachment::withFile(const std::filesystem::path& path, std::string mimeType,
                                                  std::string fileName) {
    // Without blocking: a FIFO would wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Unexpected(Error::posix(errno, path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Unexpected(Error::posix(errno, path.string()));
    if (!S_ISREG(st.st_mode)) return Unexpected(Error::posix(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path.string()));
    MailAttachment a{std::move(mimeType), std::move(fileName), static_cast<std::uint64_t>(st.st_size), nullptr, nullptr};
    a.file = std::make_shared<const UniqueFd>(std::move(fd));
    return a;
}

Expected<std::size_t> MailAttachment::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (data) {
        if (offset >= data->size()) return 0;
        std::size_t n = std::min<std::uint64_t>(out.size(), data->size() - offset);
        std::memcpy(out.data(), data->data() + offset, n);
        return n;
    }
    std::size_t done = 0;
    while (file && done < out.size()) {
        ssize_t n = ::pread(file->get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Unexpected(Error::posix(errno, fileName));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Expected<MIMEMessage> MIMEMessage::make(const MailContents& contents) {
    // A line break in a header value would start a header (or the body) of
    // the sender's choosing.
    auto refuse = [](std::string_view what) {
        return Unexpected(sendError(fmt::format("The {} holds a line break; the message is not sent.", what)));
    };
    if (hasLineBreak(contents.subject)) return refuse("subject");
    for (const auto& a : contents.attachments) {
        if (hasLineBreak(a.fileName)) return refuse("attachment name \"" + oneLine(a.fileName) + "\"");
    }
    MIMEMessage m;
    std::vector<Mailbox> to, cc;
    for (auto [list, into] : {std::pair{&contents.to, &to}, {&contents.cc, &cc}, {&contents.bcc, nullptr}}) {
        for (const auto& text : *list) {
            auto mailbox = parseMailbox(text);
            if (!mailbox)
                return Unexpected(sendError(
                    fmt::format("The recipient \"{}\" {}; the message is not sent.", escapedForTerminal(text), mailbox.error())));
            m.recipients_.push_back(mailbox->address);
            if (into) into->push_back(std::move(*mailbox));
        }
    }
    auto sender = parseMailbox(contents.sender);
    if (!sender)
        return Unexpected(
            sendError(fmt::format("The sender \"{}\" {}; the message is not sent.", escapedForTerminal(contents.sender), sender.error())));

    const std::string boundary = "=_lantrel_" + UUID::random().string();
    std::string head = addressField("From", {*sender});
    if (!to.empty()) head += addressField("To", to);
    if (!cc.empty()) head += addressField("Cc", cc);
    head += textField("Subject", contents.subject);
    head += fmt::format("Date: {}\r\n", DateFormatter::httpDate(Date{Clock::now()}));
    head += fmt::format("Message-ID: <{}@lantrel.localhost>\r\n", UUID::random().string());
    head += "MIME-Version: 1.0\r\nX-Mailer: Lantrel\r\n";
    head += fmt::format("Content-Type: multipart/mixed;\r\n boundary=\"{}\"\r\n", boundary);
    head += "\r\nThis is a multi-part message in MIME format.\r\n";
    head += "\r\n--" + boundary + "\r\n" + textPart(contents.body, contents.isHTML);
    m.segments_.push_back({std::move(head)});

    m.attachments_ = contents.attachments;
    for (std::size_t i = 0; i < m.attachments_.size(); ++i) {
        const auto& a = m.attachments_[i];
        m.segments_.push_back({"\r\n--" + boundary + "\r\n" +
                               fileNameField("Content-Type", safeMimeType(a.mimeType), "name", a.fileName) +
                               fileNameField("Content-Disposition", "attachment", "filename", a.fileName) +
                               "Content-Transfer-Encoding: base64\r\n\r\n"});
        m.segments_.push_back({"", i});
        m.size_ += base64Size(a.size);
    }
    m.segments_.push_back({"\r\n--" + boundary + "--\r\n"});
    for (const auto& s : m.segments_) m.size_ += s.text.size();
    return m;
}

Expected<std::size_t> MIMEMessage::read(std::span<char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (chunkRead_ < chunk_.size()) {
            std::size_t n = std::min(out.size() - done, chunk_.size() - chunkRead_);
            std::memcpy(out.data() + done, chunk_.data() + chunkRead_, n);
            chunkRead_ += n;
            done += n;
            continue;
        }
        if (segment_ == segments_.size()) break;
        const Segment& s = segments_[segment_];
        if (s.attachment == std::string::npos) {
            std::size_t n = std::min<std::uint64_t>(out.size() - done, s.text.size() - offset_);
            std::memcpy(out.data() + done, s.text.data() + offset_, n);
            done += n;
            offset_ += n;
        } else if (const MailAttachment& a = attachments_[s.attachment]; offset_ < a.size) {
            auto unreadable = [&](const Error& e) {
                return Unexpected(sendError(
                    fmt::format("The attachment \"{}\" cannot be read: {}", oneLine(a.fileName), e.localizedDescription())));
            };
            // A file rewritten while it is read would give its old bytes
            // followed by its new ones. A write or a truncation sets the
            // modification time; a rename, a link or an unlink of its name
            // (after which the open file still holds the attached bytes)
            // changes only the change time, so that one is not compared.
            auto version = [&]() -> Expected<FileVersion> {
                struct stat st {};
                if (::fstat(a.file->get(), &st) != 0) return Unexpected(Error::posix(errno, a.fileName));
                return FileVersion{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
            };
            if (a.file && offset_ == 0) {
                auto v = version();
                if (!v) return unreadable(v.error());
                // The message's size counts the bytes attached: a file grown
                // since would go out cut to them.
                if (v->size > a.size)
                    return Unexpected(sendError(fmt::format("The document \"{}\" changed after it was attached: it holds {} bytes, "
                                                            "not the {} attached.",
                                                            oneLine(a.fileName), v->size, a.size)));
                readingFrom_ = *v;
            }
            std::vector<std::uint8_t> raw(std::min<std::uint64_t>(kChunk, a.size - offset_));
            auto got = a.read(offset_, raw);
            if (!got) return unreadable(got.error());
            // Checked once the last byte is read (or the file ends early),
            // before those bytes are handed on: what was handed on is then
            // the file's as it was all along, or the message never ends.
            if (a.file && (*got < raw.size() || offset_ + raw.size() == a.size)) {
                auto v = version();
                if (!v) return unreadable(v.error());
                if (*v != readingFrom_)
                    return Unexpected(sendError(
                        fmt::format("The document \"{}\" changed while it was read into the message.", oneLine(a.fileName))));
            }
            if (*got < raw.size())
                return Unexpected(sendError(fmt::format("The attachment \"{}\" became shorter while the message was written.",
                                                        oneLine(a.fileName))));
            chunk_ = base64Encode(raw, kBase64Line) + "\r\n";
            chunkRead_ = 0;
            offset_ += raw.size();
            continue;
        }
        const std::uint64_t length = s.attachment == std::string::npos ? s.text.size() : attachments_[s.attachment].size;
        if (offset_ == length) {
            ++segment_;
            offset_ = 0;
        }
    }
    return done;
}

}  // namespace platform
