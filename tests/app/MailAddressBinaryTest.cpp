// Mail addresses and names as a user types them into the lantrel binary,
// mailed through an SMTP server of the test's own (aiosmtpd, which offers no
// SMTPUTF8 and counts the connections it takes): an address the server
// cannot take is refused at Send without a connection, and by
// `mail-account set` without storing anything; a domain beyond ASCII goes
// as its A-labels; names of any length keep every line the server receives
// within 998 bytes and read back as typed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "MailServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// This is the whole result line of a successful send, with the alert's "|   " indent and the
// trailing newline, so a partial match cannot pass.
const std::string kSent = "|   Result: sent to Mail app. Please open Mail app to check if it is sent out.\n";

class MailAddressBinary : public ::testing::Test {
protected:
    void SetUp() override { testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n"); }
    // Mails notes.txt to the typed recipients; answers the screen after Send.
    std::string mailTo(const std::string& typed, std::string* log = nullptr) {
        // These steps open the file's actions, choose Email, type the recipients line and press
        // Send. Only the screen after Send is returned, and standard error goes into *log when it
        // is given.
        std::string out = binarytest::runScript(home.path(), "", {"detail notes.txt", "tap Email", "type " + typed, "tap Send"}, log);
        return binarytest::screenAfter(out, "tap Send");
    }
    // `lantrel mail-account set` with the sender (the password on standard
    // input); answers its status and sets what it printed.
    int setSender(const std::string& url, const std::string& sender, std::string& printed) {
        // The password goes in through standard input from a file, so it never appears on the
        // command line; "ann" is the user. A refused sender makes the command exit with 2.
        testsupport::writeFile(home / "password", "pw\n");
        int status = -1;
        printed = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                              "' mail-account set '" + url + "' '" + sender + "' ann < '" +
                                              (home / "password").string() + "' 2>&1",
                                          &status);
        return status;
    }
    // A missing Sent folder and an empty one both count as nothing kept.
    bool nothingKeptAsSent() const { return !fs::exists(home / "Library/Mail/Sent") || fs::is_empty(home / "Library/Mail/Sent"); }

    TempDir home;
};

// 64 + 1 + 190 bytes, no label over 63.
std::string address255() {
    // The domain is 60 + 1 + 60 + 1 + 60 + 8 (".example") = 190 bytes, so 64 + 1 + 190 = 255. That
    // is one over the limit, while every label stays within 63, so only the total length is at
    // fault.
    return std::string(64, 'l') + "@" + std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(60, 'd') + ".example";
}

struct Refused {
    std::string address;
    // logged is what the log line must contain; why is the reason phrase that ends that line.
    std::string logged;  // as the log shows it (control characters escaped)
    std::string why;
};

std::vector<Refused> refusedAddresses() {
    const std::string local65 = std::string(65, 'l') + "@example.org";
    return {
        {"j\xC3\xB6rg@example.org", "j\xC3\xB6rg@example.org",
         "has characters beyond ASCII before the @ (an address Lantrel cannot send: it would need SMTPUTF8)"},
        {"a\xC2\x9B" "b@example.org", "a\\u009Bb@example.org", "holds a control character"},
        {local65, local65, "has 65 bytes before the @, more than the 64 an address may have"},
        {address255(), address255(), "is 255 bytes long as sent, more than the 254 an address may have"},
    };
}

TEST_F(MailAddressBinary, ARecipientTheServerCannotTakeIsRefusedAtSendWithoutAConnection) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password);
    // Every address is wrapped in a display name ("Bob <...>"), and each one gets a send of its
    // own. The checks after the loop prove that all refusals happened before any connection to the
    // server.
    for (const auto& r : refusedAddresses()) {
        SCOPED_TRACE(r.logged);
        std::string log;
        std::string screen = mailTo("Bob <" + r.address + ">", &log);
        EXPECT_NE(screen.find("|   Result: failed\n"), std::string::npos) << screen;
        EXPECT_NE(log.find("Mail not sent: The recipient \"Bob <" + r.logged + ">\" " + r.why + "; the message is not sent.\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(server.connections(), 0) << "nothing went to the server";
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(nothingKeptAsSent());
}

TEST_F(MailAddressBinary, ASenderTheServerCannotTakeIsNotStored) {
    std::string printed;
    // A valid sender is stored first against port 2525, and the settings file is captured. Each
    // refused sender uses port 2526, so it would show in the plist or in "show" if anything were
    // stored.
    ASSERT_EQ(setSender("smtp://127.0.0.1:2525", "Ann <ann@example.org>", printed), 0) << printed;
    const std::string settings = testsupport::readFile(home / "Library/Preferences/com.zentak.quarlo.plist");
    for (const auto& r : refusedAddresses()) {
        SCOPED_TRACE(r.logged);
        EXPECT_EQ(setSender("smtp://127.0.0.1:2526", "Ann <" + r.address + ">", printed), 2) << printed;
        EXPECT_NE(printed.find("lantrel: The sender \"Ann <" + r.logged + ">\" " + r.why + "\n"), std::string::npos) << printed;
        // Only the escaped form may be printed; the raw bytes of the control character must not
        // reach the terminal.
        EXPECT_EQ(printed.find("\xC2\x9B"), std::string::npos) << "no control character reaches the terminal";
        EXPECT_EQ(testsupport::readFile(home / "Library/Preferences/com.zentak.quarlo.plist"), settings) << "nothing is stored";
    }
    int status = -1;
    std::string shown = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                                    "' mail-account show 2>/dev/null",
                                                &status);
    EXPECT_EQ(shown, "server: smtp://127.0.0.1:2525\nsender: Ann <ann@example.org>\nuser: ann\npassword: kept in the keychain\n");
}

TEST_F(MailAddressBinary, ADomainBeyondASCIIGoesAsItsALabels) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password,
                                 "Ann Lee <ann@b\xC3\xBC" "cher.example>");
    // The non-ASCII domains must reach both the envelope (from/to) and the headers as xn--
    // A-labels, with the local parts unchanged. A name given beside an address is read back
    // unchanged.
    std::string screen = mailTo("a@b\xC3\xBC" "cher.example, Zo\xC3\xAB <zoe@\xE6\x97\xA5\xE6\x9C\xAC.example>");
    EXPECT_NE(screen.find(kSent), std::string::npos) << screen;
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from, "ann@xn--bcher-kva.example");
    EXPECT_EQ(received[0].to, (std::vector<std::string>{"a@xn--bcher-kva.example", "zoe@xn--wgv71a.example"}));
    std::string read = testsupport::readAsMailReader(received[0].data);
    EXPECT_TRUE(read.starts_with("defects: none\n")) << read;
    EXPECT_NE(read.find("\nfrom: [Ann Lee] <ann@xn--bcher-kva.example>\n"
                        "to: [] <a@xn--bcher-kva.example> , [Zo\xC3\xAB] <zoe@xn--wgv71a.example>\n"),
              std::string::npos)
        << read;
}

TEST_F(MailAddressBinary, LongNamesKeepEveryLineWithin998BytesAndReadBackAsTyped) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    // The phrase is 17 bytes long, so it is repeated 118 times and then cut to 2000. 2000 = 17·117
    // + 11, and the last 11 bytes end at "\"J", so the cut never splits the two-byte character.
    std::string words;
    while (words.size() < 2000) words += "Lee, Ann \"Jr\" \xC3\xA9 ";
    words.resize(2000);
    for (const std::string& name : {std::string(900, '\\'), words}) {
        SCOPED_TRACE(name.substr(0, 20) + "... (" + std::to_string(name.size()) + " bytes)");
        std::string quoted = "\"";
        // Each '"' and '\\' gets a backslash, so the name types as one quoted string. The 900
        // backslashes become 1800, or 1802 bytes with the quotes.
        for (char c : name) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        quoted += "\"";
        binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password,
                                     quoted + " <ann@example.org>");
        // The same server serves both names, so the count taken before each send checks for
        // exactly one new message.
        std::size_t before = server.messages().size();
        std::string screen = mailTo(quoted + " <bob@example.org>, carl@example.org");
        EXPECT_NE(screen.find(kSent), std::string::npos) << screen;
        auto received = server.messages();
        ASSERT_EQ(received.size(), before + 1);
        const std::string& data = received.back().data;
        for (std::size_t start = 0; start < data.size();) {
            // Lines are split on CRLF and measured without it. The last piece, with no CRLF after
            // it, has find return npos, so min makes it end at data.size().
            std::size_t end = std::min(data.find("\r\n", start), data.size());
            EXPECT_LE(end - start, 998u) << data.substr(start, 80);
            start = end + 2;
        }
        std::string read = testsupport::readAsMailReader(data, {}, true);
        EXPECT_TRUE(read.starts_with("defects: none\n")) << read;
        // The name must come back identical for sender and first recipient. carl, typed without a
        // name, reads back with empty brackets.
        EXPECT_NE(read.find("\nfrom: [" + name + "] <ann@example.org>\nto: [" + name + "] <bob@example.org> , [] <carl@example.org>\n"),
                  std::string::npos)
            << read;
    }
}

}  // namespace
