// The composer's message read out piece by piece: its announced size is the
// bytes it gives, whatever pieces the reader asks for, and each attachment,
// from memory or from a file, is encoded in whole Base64 lines that a mail
// reader decodes back to its bytes.

#include <gtest/gtest.h>

#include <fmt/format.h>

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
