// The mail account's checks: the server address, the sender, the user
// name; which addresses the composer takes; which hosts are this machine
// (the only ones spoken to without TLS).

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/UserDefaults.h"
#include "platform/ui/MailAccount.h"

using namespace platform;

namespace {

// mailAddress gives the bare address only for a text that is an address alone, trimmed of
// surrounding spaces, or one address in angle brackets with or without a name before it. Anything
// else gives nullopt: a second address, a CR LF that would add an SMTP command, unbalanced
// brackets, or brackets inside an unquoted name.
TEST(MailAccount, TheComposerTakesBareAndNamedAddressesOnly) {
    // Each pair is the typed text and the address expected from it, with nullopt where the text
    // must be refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"ann@example.org", "ann@example.org"},
        {"  ann@example.org ", "ann@example.org"},
        {"Ann Lee <ann@example.org>", "ann@example.org"},
        {"<ann@example.org>", "ann@example.org"},
        {"first.last+tag@sub.example.org", "first.last+tag@sub.example.org"},
        {"ann", std::nullopt},
        {"@example.org", std::nullopt},
        {"ann@", std::nullopt},
        {"ann@example..org", std::nullopt},
        {"ann smith@example.org", std::nullopt},
        {"ann@example.org\r\nRCPT TO:<x@example.org>", std::nullopt},
        {"ann@example.org>", std::nullopt},
        {"Ann <ann@example.org", std::nullopt},
        {"a<b>c <ann@example.org>", std::nullopt},
        {"ann@example.org, bob@example.org", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(mailAddress(text), expected) << text;
}

// parseMailbox splits a text into display name and address. An unquoted name keeps its own
// characters, even quotes, commas and an address, with the spaces around it trimmed. A quoted
// string gives its text with the backslash escapes undone. A quote left open, a DEL byte or a
// stray ">" refuses the whole text.
TEST(MailAccount, ANamesTextIsWhatWasTypedOrTheQuotedStringsText) {
    struct Case {
        const char* text;
        std::optional<Mailbox> expected;
    };
    const Case cases[] = {
        {"ann@example.org", Mailbox{"", "ann@example.org"}},
        {"  Ann Lee   <ann@example.org> ", Mailbox{"Ann Lee", "ann@example.org"}},
        {"Ann, eve@evil.test <ann@example.org>", Mailbox{"Ann, eve@evil.test", "ann@example.org"}},
        {"\"Lee, Ann\" <ann@example.org>", Mailbox{"Lee, Ann", "ann@example.org"}},
        {"\"a \\\"b\\\" \\\\ c\" <ann@example.org>", Mailbox{"a \"b\" \\ c", "ann@example.org"}},
        {"\"a <b@c>\" <ann@example.org>", Mailbox{"a <b@c>", "ann@example.org"}},
        {"\"\" <ann@example.org>", Mailbox{"", "ann@example.org"}},
        {"Ann \"The Boss\" Lee <ann@example.org>", Mailbox{"Ann \"The Boss\" Lee", "ann@example.org"}},
        {"\"Ann\\\" <ann@example.org>", std::nullopt},
        {"\"Ann <ann@example.org>", std::nullopt},
        {"\xC3\x84nn L\xC3\xA9" "e <ann@example.org>", Mailbox{"\xC3\x84nn L\xC3\xA9" "e", "ann@example.org"}},
        {"Ann\x7F <ann@example.org>", std::nullopt},
        {"Ann > Bob <ann@example.org>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseMailbox(c.text);
        // Comparing presence first means c.expected is dereferenced below only when it holds a
        // value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->displayName, c.expected->displayName);
            EXPECT_EQ(parsed->address, c.expected->address);
        }
    }
}

TEST(MailAccount, OnlyThisMachineIsLoopback) {
    for (const char* host : {"localhost", "LOCALHOST", "mail.localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(MailAccount::isLoopbackHost(host)) << host;
    for (const char* host : {"example.org", "localhost.example.org", "128.0.0.1", "10.0.0.1", "::2", "1270.0.0.1"})
        EXPECT_FALSE(MailAccount::isLoopbackHost(host)) << host;
}

// problem() gives nullopt for an account that can be used and otherwise a message; each case names
// a fragment that message must hold.
TEST(MailAccount, ProblemsNameWhatIsWrong) {
    struct Case {
        MailAccount account;
        std::optional<std::string> problemPart;
    };
    // The scheme matches in any case, and a bracketed IPv6 host with a port and a trailing slash
    // passes. A user name may itself be an address. Refused are credentials, a path or a query in
    // the URL, a scheme with no host, a sender without an @, a sender's local part beyond ASCII,
    // and a user name that is empty or holds a line break.
    const Case cases[] = {
        {{"smtps://mail.example.org", "ann@example.org", "ann"}, std::nullopt},
        {{"smtp://mail.example.org:2525", "Ann <ann@example.org>", "ann@example.org"}, std::nullopt},
        {{"SMTPS://[::1]:465/", "ann@example.org", "ann"}, std::nullopt},
        {{"http://mail.example.org", "ann@example.org", "ann"}, "no smtp:// or smtps://"},
        {{"smtp://", "ann@example.org", "ann"}, "no smtp:// or smtps://"},
        {{"smtp://bob:pw@mail.example.org", "ann@example.org", "ann"}, "nothing more"},
        {{"smtp://mail.example.org/relay", "ann@example.org", "ann"}, "nothing more"},
        {{"smtp://mail.example.org?x=1", "ann@example.org", "ann"}, "nothing more"},
        {{"smtp://mail.example.org", "ann", "ann"}, "The sender \"ann\" is not a mail address"},
        {{"smtp://mail.example.org", "Ann <j\xC3\xB6rg@example.org>", "ann"}, "The sender \"Ann <j\xC3\xB6rg@example.org>\" has characters beyond ASCII before the @"},
        {{"smtp://mail.example.org", "ann@example.org", ""}, "user name"},
        {{"smtp://mail.example.org", "ann@example.org", "ann\nbob"}, "user name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account.url + " " + c.account.sender + " " + c.account.userName);
        auto problem = c.account.problem();
        // value_or keeps the failure message printable when a problem came where none was
        // expected.
        ASSERT_EQ(problem.has_value(), c.problemPart.has_value()) << problem.value_or("");
        if (problem) {
            EXPECT_NE(problem->find(*c.problemPart), std::string::npos) << *problem;
        }
    }
    MailAccount named{"smtps://Mail.Example.org:465", "Ann Lee <ann@example.org>", "ann"};
    EXPECT_EQ(named.host(), "Mail.Example.org");
    EXPECT_TRUE(named.implicitTLS());
    EXPECT_EQ(named.senderAddress(), "ann@example.org");
    // The sender's domain goes out as its A-label, so the address as sent is ASCII throughout.
    EXPECT_EQ((MailAccount{"smtps://mail.example.org", "Ann <ann@b\xC3\xBC" "cher.example>", "ann"}.senderAddress()),
              "ann@xn--bcher-kva.example");
}

// What goes out is ASCII: a domain beyond ASCII as its A-labels; a local part
// beyond ASCII (it would need SMTPUTF8), a control character anywhere (C1
// too) and addresses longer than SMTP allows are refused, each with why.
TEST(MailAccount, AnAddressGoesOutInASCIIOrIsRefusedWithWhy) {
    // 64 bytes is the most a local part may hold, so every case built on this string sits exactly
    // at that bound.
    const std::string local64(64, 'l');
    // 64 + 1 + 189 and 64 + 1 + 190 bytes, no label over 63.
    const std::string domain189 = std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(60, 'd') + ".exampl";
    // One more byte makes 64 + 1 + 190 = 255 bytes, one past the 254 an address may have.
    const std::string domain190 = domain189 + "e";
    // 16 labels "b\u00fcch" (5 bytes, "xn--bch-hoa" as sent): 168 bytes typed, 264 as sent.
    std::string grows = local64 + "@";
    // Each label with its dot is 6 bytes typed and 12 as sent ("xn--bch-hoa."). That gives 65 + 16
    // × 6 + 7 = 168 typed and 65 + 16 × 12 + 7 = 264 sent, so only the form as sent passes the
    // bound.
    for (int i = 0; i < 16; ++i) grows += "b\xC3\xBC" "ch.";
    grows += "example";
    struct Case {
        std::string text;
        std::string sent;     // the address as it goes out, or
        std::string refused;  // the reason's words
    };
    // The domain is lowercased on the way to its A-labels while the local part keeps its case. C1
    // controls such as U+009B and U+0085 are refused like ESC. So are an underscore in the domain,
    // an invalid UTF-8 byte, and a label too long once encoded.
    const Case cases[] = {
        {"a@b\xC3\xBC" "cher.example", "a@xn--bcher-kva.example", ""},
        {"Zo\xC3\xAB <Zoe@B\xC3\xBC" "cher.Example>", "Zoe@xn--bcher-kva.example", ""},
        {"x@\xE6\x97\xA5\xE6\x9C\xAC.example", "x@xn--wgv71a.example", ""},
        {local64 + "@example.org", local64 + "@example.org", ""},
        {local64 + "@" + domain189, local64 + "@" + domain189, ""},
        {"j\xC3\xB6rg@example.org", "", "has characters beyond ASCII before the @ (an address Lantrel cannot send: it would need SMTPUTF8)"},
        {"J\xC3\xB6rg <j\xC3\xB6rg@b\xC3\xBC" "cher.example>", "", "has characters beyond ASCII before the @"},
        {"a\xC2\x9B" "b@example.org", "", "holds a control character"},
        {"a@exa\xC2\x85mple.org", "", "holds a control character"},
        {"Ann\xC2\x9B <ann@example.org>", "", "holds a control character"},
        {"Ann\x1B[2J <ann@example.org>", "", "holds a control character"},
        {"l" + local64 + "@example.org", "", "has 65 bytes before the @, more than the 64 an address may have"},
        {local64 + "@" + domain190, "", "is 255 bytes long as sent, more than the 254 an address may have"},
        {grows, "", "is 264 bytes long as sent"},
        {"a@b\xC3\xBC_cher.example", "", "has a domain after the @ that is no valid domain name"},
        {"a@b\xC3\xBC" "cher.\xFF" "example", "", "no valid domain name"},
        {"a@" + std::string(64, 'b') + "\xC3\xBC.example", "", "no valid domain name"},
        {"nobody at all", "", "is not a mail address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseMailbox(c.text);
        // An empty reason marks a case that must be accepted.
        if (c.refused.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->address, c.sent);
            // mailAddress must agree with parseMailbox on each text, giving the same address or
            // nullopt.
            EXPECT_EQ(mailAddress(c.text), c.sent);
        } else {
            // The streamed address is evaluated only when the assertion fails, that is, only when
            // parsed does hold a value.
            ASSERT_FALSE(parsed) << parsed->address;
            EXPECT_TRUE(parsed.error().contains(c.refused)) << parsed.error();
            EXPECT_EQ(mailAddress(c.text), std::nullopt);
        }
    }
}

// A refused save, whether for an empty password or for a URL of another scheme, leaves the account
// saved before it in place.
TEST(MailAccount, ABadAccountIsNotSavedAndTheOldOneStays) {
    testsupport::TempDir dir;
    ApplicationHomeScope home(dir / "home");
    // Resetting after the home has moved makes the settings be read again from there; the reset at
    // the end keeps this test's account out of later tests.
    UserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(MailAccount::save({"smtps://a.example.org", "ann@example.org", "ann"}, "one"));
    EXPECT_FALSE(MailAccount::save({"smtps://b.example.org", "ann@example.org", "ann"}, ""));
    EXPECT_FALSE(MailAccount::save({"ftp://b.example.org", "ann@example.org", "ann"}, "two"));
    auto account = MailAccount::configured();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->url, "smtps://a.example.org");
    // A new server: the old server's password goes with it.
    ASSERT_TRUE(MailAccount::save({"smtps://b.example.org", "ann@example.org", "bob"}, "two"));
    EXPECT_EQ(MailAccount::configured()->password(), std::string("two"));
    // The account of the old server and user finds no password any more.
    EXPECT_FALSE((MailAccount{"smtps://a.example.org", "ann@example.org", "ann"}.password()));
    UserDefaults::resetStandardUserDefaults();
}

}  // namespace
