// A document changed while the lantrel binary mails it. The SMTP server of
// the test holds the message after its first 64 KiB until the test has
// changed the document, then takes the rest. A rewrite of the document's
// bytes fails the send before the end of the message: the server delivers
// nothing and the sent folder keeps nothing. A delete or rename of its name
// leaves the file lantrel opened, which goes out whole as it was attached.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BinarySupport.h"
#include "MailServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::StallingMailServer;
using testsupport::TempDir;

namespace {

// The document's end is still unread when it is changed: lantrel can have
// read ahead of what the holding server took only as much as its socket's
// send buffer holds (at most the kernel's tcp_wmem maximum) and the
// transfer's buffers (some 150 KiB), while the document's Base64 lines are a
// third longer than the document itself.
std::size_t documentSize() {
    std::size_t least = 0, initial = 0, most = 4 << 20;
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    in >> least >> initial >> most;
    return most + (1 << 20);
}

// Bytes that differ from those of another seed at every position.
std::string documentBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>(((b * 131) ^ (b >> 9)) + seed * 97);
    return bytes;
}

void overwrite(const fs::path& path, std::string_view bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

using Change = std::function<void(const fs::path& document)>;

// One round: a home whose Documents hold report.bin, mailed through a
// server of its own that holds the message while the document is changed.
struct Round {
    TempDir home;
    StallingMailServer server{StallingMailServer::Stage::Hold};
    std::string result;  // the screen after "tap Send"
    std::string log;
    bool changedWhileHeld = false;

    // Writes the document (its modification time set back, so that a
    // rewrite shows within the same clock tick too; a copy beside as
    // original.bin) and mails it to friend@example.org, calling change()
    // while the server holds the message.
    void mail(const std::string& document, const Change& change) {
        const fs::path path = home / "Documents/report.bin";
        testsupport::writeFile(path, document);
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
        testsupport::writeFile(home / "original.bin", document);
        binarytest::setUpMailAccount(home.path(), server.url(), "ann", "pw");
        std::atomic<bool> ended = false;
        std::thread changer([&] {
            testsupport::waitFor([&] { return server.held() || ended; }, 120);
            if (server.held()) {
                change(path);
                changedWhileHeld = true;
            }
            server.release();
        });
        std::string out = binarytest::runScript(home.path(), "", {"detail report.bin", "tap Email", "type friend@example.org", "tap Send"},
                                                &log);
        ended = true;
        changer.join();
        result = binarytest::screenAfter(out, "tap Send");
    }

    bool sentFolderIsEmpty() const { return !fs::exists(home / "Library/Mail/Sent") || fs::is_empty(home / "Library/Mail/Sent"); }
};

class MailDocumentChangedBinary : public ::testing::Test {
protected:
    const std::size_t size = documentSize();
    const std::string original = documentBytes(size, 0);
};

// A rewrite of its bytes fails the send: the log says so, the connection
// ends without the end of the message, nothing is delivered and nothing is
// kept in Sent. A delete or rename of its name sends it whole as attached,
// and the sent folder keeps what was delivered.
TEST_F(MailDocumentChangedBinary, ADocumentRewrittenWhileItIsSentFailsTheSendAndOneMovedAwayGoesOutAsAttached) {
    const std::string again = documentBytes(size, 1);
    struct Case {
        const char* what;
        Change change;
        bool sent;
    };
    const Case cases[] = {
        {"rewritten in place, same size", [&](const fs::path& p) { overwrite(p, again, 0); }, false},
        {"truncated and written again", [&](const fs::path& p) { overwrite(p, again, O_TRUNC); }, false},
        {"truncated and written again longer", [&](const fs::path& p) { overwrite(p, again + "and more", O_TRUNC); }, false},
        {"deleted", [](const fs::path& p) { fs::remove(p); }, true},
        {"renamed", [](const fs::path& p) { fs::rename(p, p.parent_path() / "renamed.bin"); }, true},
        {"replaced by a rename",
         [&](const fs::path& p) {
             testsupport::writeFile(p.parent_path() / ".report.bin.new", again);
             fs::rename(p.parent_path() / ".report.bin.new", p);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Round round;
        LANTREL_NEED_DAEMON(round.server, "python3");
        round.mail(original, c.change);
        EXPECT_TRUE(round.changedWhileHeld) << round.log;
        if (c.sent) {
            EXPECT_NE(round.result.find("|   Result: sent to Mail app. Please open Mail app to check if it is sent out.\n"),
                      std::string::npos)
                << round.result << round.log;
            auto delivered = round.server.message();
            ASSERT_TRUE(delivered);
            std::string read = testsupport::readAsMailReader(*delivered, {round.home / "original.bin"});
            EXPECT_NE(read.find("attachment: application/octet-stream [report.bin] same\n"), std::string::npos) << read;
            std::vector<fs::path> copies(fs::directory_iterator(round.home / "Library/Mail/Sent"), {});
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(testsupport::readFile(copies[0]), *delivered);
            continue;
        }
        EXPECT_NE(round.result.find("|   Result: failed\n"), std::string::npos) << round.result;
        EXPECT_NE(round.log.find("Mail not sent: The document \"report.bin\" changed while it was read into the message.\n"),
                  std::string::npos)
            << round.log;
        ASSERT_TRUE(testsupport::waitFor([&] {
            auto lines = round.server.received();
            return std::find(lines.begin(), lines.end(), "EOF") != lines.end();
        }));
        auto lines = round.server.received();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "."), 0) << "the server got the end of the message";
        EXPECT_FALSE(round.server.message());
        EXPECT_TRUE(round.sentFolderIsEmpty());
    }
}

}  // namespace
