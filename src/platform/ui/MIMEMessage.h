#pragma once

// The mail composer's message as MIME text (CRLF line ends), written from
// one place for what is sent, what is saved as a draft and what tests read,
// so that the three never differ.
//
// The message is read out piece by piece: headers and the text part are
// laid out when it is made; an attachment is read from its bytes (in memory
// or an open file) and Base64-encoded a chunk at a time as the reader asks
// for more, so a large document is never held whole.
//
// Headers are mail as RFC 5322, 2045, 2047 and 2231 have it: display names
// with specials as quoted strings, non-ASCII names and subjects as encoded
// words (at most 75 characters each, cut only between UTF-8 characters),
// attachment names as RFC 2231 parameters (continued over several lines when
// long, control bytes percent-encoded), and every header folded (at the
// spaces between words, the commas between addresses) so that its lines stay
// within 78 characters where a word allows and never pass 998 bytes (a name
// or subject with a word too long to fold goes as encoded words). Addresses
// go as parseMailbox() gives them (MailAccount.h: ASCII, a domain beyond
// ASCII as A-labels). Making the message refuses a subject or an attachment
// name with a line break (it would start a header of the sender's choosing)
// and a sender or recipient that parseMailbox() refuses, naming it and why.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/UniqueFd.h"
#include "platform/Value.h"

namespace platform {

// An attachment: its bytes given in memory, or a file opened when it was
// attached (its first `size` bytes are the attachment: they are that file's
// even when its name is moved meanwhile, and are read only as the message
// is written).
struct MailAttachment {
    std::string mimeType;
    std::string fileName;
    std::uint64_t size = 0;
    std::shared_ptr<const Data> data;
    std::shared_ptr<const UniqueFd> file;

    static MailAttachment withData(Data data, std::string mimeType, std::string fileName);
    // A regular file opened for reading, or the POSIX error that says why it
    // cannot be (a folder is EISDIR).
    static Expected<MailAttachment> withFile(const std::filesystem::path& path, std::string mimeType,
                                             std::string fileName);

    // Up to out.size() bytes from `offset` (fewer only at the end of the
    // file); any thread, several at once.
    Expected<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) const;
};

// What the composer holds. The sender and the recipients are texts as
// parseMailbox() takes them (MailAccount.h).
struct MailContents {
    std::string sender;
    std::vector<std::string> to, cc, bcc;
    std::string subject;
    std::string body;
    bool isHTML = false;
    std::vector<MailAttachment> attachments;
};

class MIMEMessage {
public:
    // The message of these contents (no Bcc header), or why it cannot be
    // sent, as an error of the composer's domain (MFMailComposeViewController.h).
    static Expected<MIMEMessage> make(const MailContents& contents);

    // The bare addresses of To, Cc and Bcc (the envelope's recipients).
    const std::vector<std::string>& recipients() const { return recipients_; }
    // The length of the whole message in bytes.
    std::uint64_t size() const { return size_; }
    // Copies the next bytes into out and answers how many; 0 at the end. An
    // error when an attachment's file cannot be read, is not the size it was
    // attached with, or changed while it was read (its size or modification
    // time, once its last byte is read, is not what it was when its reading
    // began): that error comes instead of its last bytes, so a message whose
    // end is reached never splices two versions of a document. One reader,
    // one thread at a time.
    Expected<std::size_t> read(std::span<char> out);

private:
    // Text, or (attachment != npos) the Base64 lines of one attachment.
    struct Segment {
        std::string text;
        std::size_t attachment = std::string::npos;
    };

    std::vector<MailAttachment> attachments_;
    std::vector<std::string> recipients_;
    std::vector<Segment> segments_;
    std::uint64_t size_ = 0;
    // Where reading is: the segment, how far into it (text bytes, or
    // attachment bytes encoded), and the encoded chunk not given out yet.
    std::size_t segment_ = 0;
    std::uint64_t offset_ = 0;
    std::string chunk_;
    std::size_t chunkRead_ = 0;
    // The size and modification time of the attachment file being read, as
    // they were when its reading began.
    struct FileVersion {
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const FileVersion&) const = default;
    };
    FileVersion readingFrom_;
};

// Text on one line, its line ends shown as spaces (for the screen and for
// error texts).
std::string oneLine(std::string_view text);

}  // namespace platform
