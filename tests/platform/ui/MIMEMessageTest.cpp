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

}  // namespace
