// The composer's message read out piece by piece: its announced size is the
// bytes it gives, whatever pieces the reader asks for, and each attachment,
// from memory or from a file, is encoded in whole Base64 lines that a mail
// reader decodes back to its bytes. A document rewritten while it is read
// ends the reading with an error before its last bytes are given; one whose
// name is removed or moved meanwhile is read to the end as attached.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <functional>

#include "MailServer.h"
#include "TestSupport.h"
#include "platform/ui/MIMEMessage.h"

using namespace platform;

namespace {

TEST(MIMEMessage, TheSizeIsTheBytesReadAndEveryAttachmentDecodesBack) {
    testsupport::TempDir dir;
    // Sizes around a Base64 group, a line (57 bytes) and a chunk of lines.
    const std::size_t sizes[] = {0, 1, 2, 3, 56, 57, 58, 76, 77, 57 * 1024 - 1, 57 * 1024, 57 * 1024 + 1, 200003};
    MailContents contents{"Ann Lee <ann@example.org>", {"bob@example.org"}, {}, {"carl@example.org"}, "Sizes", "Body", false, {}};
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes;
        for (std::size_t b = 0; b < sizes[i]; ++b) bytes += static_cast<char>((b * 131 + i) ^ (b >> 9));
        auto path = dir / fmt::format("part{}.bin", i);
        testsupport::writeFile(path, bytes);
        files.push_back(path);
        if (i % 2) {
            auto attachment = MailAttachment::withFile(path, "application/octet-stream", path.filename().string());
            ASSERT_TRUE(attachment);
            contents.attachments.push_back(*attachment);
        } else {
            contents.attachments.push_back(
                MailAttachment::withData(Data(bytes.begin(), bytes.end()), "application/octet-stream", path.filename().string()));
        }
    }
    for (std::size_t piece : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        auto message = MIMEMessage::make(contents);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->recipients(), (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
        std::string text;
        std::vector<char> buffer(piece);
        for (;;) {
            auto n = message->read(buffer);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            text.append(buffer.data(), *n);
        }
        EXPECT_EQ(text.size(), message->size());
        EXPECT_EQ(text.find("Bcc"), std::string::npos);
        std::string expected = "defects: none\nfrom: [Ann Lee] <ann@example.org>\nto: [] <bob@example.org>\ncc: (none)\nsubject: [Sizes]\n";
        for (const auto& f : files) expected += "attachment: application/octet-stream [" + f.filename().string() + "] same\n";
        std::string read = testsupport::readAsMailReader(text, files);
        EXPECT_EQ(read.substr(0, read.find("lines: ")) + read.substr(read.find('\n', read.find("lines: ")) + 1), expected);
        EXPECT_NE(read.find("lines: longest 76,"), std::string::npos) << read;
    }
}

// Bytes that differ from those of another seed at every position.
std::string documentBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>(((b * 131) ^ (b >> 9)) + seed * 97);
    return bytes;
}

void overwrite(const std::filesystem::path& path, std::string_view bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct Reading {
    std::string text;                  // what was handed on
    std::optional<std::string> error;  // what ended the reading early
};

// Reads the message in 4 KiB pieces; once `after` bytes have been handed
// on, `change` is called once.
Reading readAll(MIMEMessage& message, std::size_t after, const std::function<void()>& change) {
    Reading r;
    std::vector<char> buffer(4096);
    bool changed = false;
    for (;;) {
        if (!changed && r.text.size() >= after) {
            change();
            changed = true;
        }
        auto n = message.read(buffer);
        if (!n) {
            r.error = n.error().localizedDescription();
            return r;
        }
        if (*n == 0) return r;
        r.text.append(buffer.data(), *n);
    }
}

// A document of three chunks of the encoder and a part of a fourth. Its
// modification time is set back when it is written, so that a rewrite
// within the same clock tick still shows.
class ChangedWhileRead : public ::testing::Test {
protected:
    static constexpr std::size_t kLastChunk = 24899;
    static constexpr std::size_t kSize = 3 * 57 * 1024 + kLastChunk;

    // The message of a document written anew (a file of its own) and
    // attached.
    std::optional<MIMEMessage> messageAttachingNewDocument() {
        std::filesystem::remove(path);
        testsupport::writeFile(path, documentBytes(kSize, 0));
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
        auto attachment = MailAttachment::withFile(path, "application/octet-stream", "report.bin");
        if (!attachment) return std::nullopt;
        MailContents contents{"ann@example.org", {"bob@example.org"}, {}, {}, "Report", "Body", false, {*attachment}};
        auto message = MIMEMessage::make(contents);
        if (!message) return std::nullopt;
        return std::move(*message);
    }
    // Reads it, the document changed once 80 KiB have been handed on.
    Reading readChanging(MIMEMessage& message, const std::function<void(const std::filesystem::path&)>& change) {
        return readAll(message, 80 * 1024, [&] { change(path); });
    }

    testsupport::TempDir dir;
    std::filesystem::path path = dir / "report.bin";
};

TEST_F(ChangedWhileRead, ARewriteEndsTheReadingBeforeTheLastChunkIsHandedOn) {
    const std::string again = documentBytes(kSize, 1);
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"rewritten in place, same size", [&](const auto& p) { overwrite(p, again, 0); }},
        {"truncated and written again", [&](const auto& p) { overwrite(p, again, O_TRUNC); }},
        {"written again longer", [&](const auto& p) { overwrite(p, again + "more", O_TRUNC); }},
        {"appended to", [&](const auto& p) { overwrite(p, "more", O_APPEND); }},
        {"truncated shorter", [&](const auto& p) { overwrite(p, again.substr(0, kSize / 2), O_TRUNC); }},
        {"its last bytes rewritten", [&](const auto& p) {
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "xyz", 3, kSize - 3), 3);
             ::close(fd);
         }},
    };
    // The encoded bytes of the last chunk: none of them may have been
    // handed on when the change is seen.
    const std::size_t encoded = (kLastChunk + 2) / 3 * 4, tail = encoded + (encoded + 75) / 76 * 2;
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        auto message = messageAttachingNewDocument();
        ASSERT_TRUE(message);
        auto read = readChanging(*message, change);
        ASSERT_TRUE(read.error) << "read to the end: " << read.text.size() << " of " << message->size() << " bytes";
        EXPECT_EQ(*read.error, "The document \"report.bin\" changed while it was read into the message.");
        EXPECT_LE(read.text.size() + tail, message->size());
    }
}

// Before its reading begins, a document rewritten to the size it was
// attached with goes out as it now is, whole; one grown since would go out
// cut to the size the message counts, and is refused.
TEST_F(ChangedWhileRead, BeforeItsReadingADocumentMayChangeButNotGrow) {
    auto message = messageAttachingNewDocument();
    ASSERT_TRUE(message);
    overwrite(path, "more", O_APPEND);
    auto read = readAll(*message, 0, [] {});
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, fmt::format("The document \"report.bin\" changed after it was attached: it holds {} bytes, not the {} attached.",
                                       kSize + 4, kSize));
    EXPECT_EQ(read.text.find("Content-Transfer-Encoding: base64\r\n\r\n"), std::string::npos) << "nothing of it was given";

    message = messageAttachingNewDocument();
    ASSERT_TRUE(message);
    const std::filesystem::path again = dir / "again.bin";
    testsupport::writeFile(again, documentBytes(kSize, 1));
    overwrite(path, documentBytes(kSize, 1), 0);
    read = readAll(*message, 0, [] {});
    ASSERT_FALSE(read.error) << *read.error;
    std::string mail = testsupport::readAsMailReader(read.text, {again});
    EXPECT_NE(mail.find("attachment: application/octet-stream [report.bin] same\n"), std::string::npos) << mail;
}

TEST_F(ChangedWhileRead, ANameRemovedOrMovedLeavesTheAttachmentAsAttached) {
    const std::filesystem::path original = dir / "original.bin";
    testsupport::writeFile(original, documentBytes(kSize, 0));
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"deleted", [](const auto& p) { std::filesystem::remove(p); }},
        {"renamed", [](const auto& p) { std::filesystem::rename(p, p.parent_path() / "moved.bin"); }},
        {"replaced by a rename", [](const auto& p) {
             testsupport::writeFile(p.parent_path() / "new.bin", documentBytes(kSize, 1));
             std::filesystem::rename(p.parent_path() / "new.bin", p);
         }},
        {"linked and its permissions changed", [](const auto& p) {
             std::filesystem::create_hard_link(p, p.parent_path() / "link.bin");
             std::filesystem::permissions(p, std::filesystem::perms::owner_read);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        auto message = messageAttachingNewDocument();
        ASSERT_TRUE(message);
        auto read = readChanging(*message, change);
        ASSERT_FALSE(read.error) << *read.error;
        EXPECT_EQ(read.text.size(), message->size());
        std::string mail = testsupport::readAsMailReader(read.text, {original});
        EXPECT_NE(mail.find("attachment: application/octet-stream [report.bin] same\n"), std::string::npos) << mail;
    }
}

// Names that quoting lengthens (every backslash and quote doubles) or that
// are too long for one line, in From, To and Cc and several to a list: no
// line of the message passes 998 bytes, the lists fold between addresses,
// and a mail reader reads every name back as typed.
TEST(MIMEMessage, NoHeaderLinePasses998BytesWhateverTheNames) {
    std::string specials, words, accents;
    while (specials.size() < 2000) specials += "Lee, Ann \"Jr\" \\ ";
    specials.resize(2000);
    for (int i = 0; i < 400; ++i) words += "word ";
    words += "end";
    for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
    const std::string names[] = {
        std::string(900, '\\'), std::string(900, '"'), std::string(449, '\\'), std::string(450, '\\'),
        specials, std::string(2000, 'x'), words, accents,
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 40) + "... (" + std::to_string(name.size()) + " bytes)");
        // Typed as a quoted string, its quotes and backslashes escaped.
        std::string quoted = "\"";
        for (char c : name) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        quoted += "\" ";
        MailContents contents{quoted + "<ann@example.org>", {quoted + "<bob@example.org>", quoted + "<carl@example.org>"},
                              {quoted + "<dora@example.org>"}, {}, "Names", "Body", false, {}};
        auto message = MIMEMessage::make(contents);
        ASSERT_TRUE(message) << message.error().description();
        std::string text(message->size(), '\0');
        ASSERT_EQ(message->read(text), text.size());
        std::size_t longest = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = std::min(text.find("\r\n", start), text.size());
            longest = std::max(longest, end - start);
            start = end + 2;
        }
        EXPECT_LE(longest, 998u);
        std::string read = testsupport::readAsMailReader(text, {}, true);
        EXPECT_TRUE(read.starts_with("defects: none\n")) << read;
        const std::string n = "[" + name + "] ";
        EXPECT_NE(read.find("\nfrom: " + n + "<ann@example.org>\nto: " + n + "<bob@example.org> , " + n +
                            "<carl@example.org>\ncc: " + n + "<dora@example.org>\n"),
                  std::string::npos)
            << read;
    }
}

}  // namespace
