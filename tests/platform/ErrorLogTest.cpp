/*
 * Tests errors and logging: the generic description an Error falls back to, the POSIX helper and
 * Expected, an Error carried inside a Value and read back, LogCapture across threads and nested
 * scopes, escaping of control characters and invalid UTF-8 in each line, one line per call on
 * standard error, and redaction of secrets in headers, bodies and queries. Each test stands alone
 * and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/ErrorValue.h"
#include "platform/Log.h"
#include "TestSupport.h"

using namespace platform;

TEST(Error, DescriptionsFallBackToTheGenericSentence) {
    Error plain("com.example", 7);
    // With no description given, the sentence is built from the domain and the code.
    EXPECT_EQ(plain.localizedDescription(), "The operation couldn\u2019t be completed. (com.example error 7.)");
    Error described = Error::withDescription("com.example", 3, "Disk full");
    EXPECT_EQ(described.localizedDescription(), "Disk full");
    EXPECT_EQ(Error::posix(ENOENT, "/x").userInfo[kFilePathErrorKey].asString(), "/x");
    EXPECT_EQ(Error::posix(ENOENT).domain, kPOSIXErrorDomain);

    // An Expected that holds an error converts to false, and error() gives back the Error it was
    // built from.
    Expected<int> failed = Unexpected(plain);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 7);
}

TEST(Error, TravelsInsideAValueAndComesBack) {
    Error error("com.example", -42, Value::dictionary({{"reason", "why"}}));
    // errorAsValue turns the Error into a Value, so it can sit under the underlying-error key of
    // another dictionary and compare equal once read back.
    Value info = Value::dictionary({{std::string(kUnderlyingErrorKey), errorAsValue(error)}});
    EXPECT_EQ(errorFromValue(info[kUnderlyingErrorKey]), error);
    EXPECT_EQ(errorFromValue(Value("text")), std::nullopt);
    // A code given as the string "7" is not converted, so the result is nullopt, the same as for a
    // Value that is not a dictionary.
    EXPECT_EQ(errorFromValue(Value::dictionary({{"domain", "d"}, {"code", "7"}})), std::nullopt);
    EXPECT_EQ(errorFromValue(Value::dictionary({{"domain", "d"}, {"code", 7}})), Error("d", 7));
}

TEST(Log, CaptureCollectsLinesFromAllThreadsAndNests) {
    // While the inner capture exists it takes every line, so the outer one ends up with only its
    // own two lines and none of the four below.
    LogCapture outer;
    log("outer {}", 1);
    {
        LogCapture inner;
        std::vector<std::thread> threads;
        // Lines logged from other threads still reach the capture that is active.
        for (int i = 0; i < 4; ++i) threads.emplace_back([i] { log("line {}", i); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(inner.lines().size(), 4u);
        EXPECT_TRUE(inner.contains("line 3"));
    }
    log("outer {}", 2);
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"outer 1", "outer 2"}));
}

// Every log line is written with its control characters escaped, so that a
// name from outside can neither start a line of its own nor drive the
// terminal that shows the log.
TEST(Log, ControlCharactersInALineAreWrittenEscaped) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"\x1b[31mred", "\\x1B[31mred"},                                  // ESC: a colour sequence
        {"job\nFAKE LOG LINE accepted", "job\\nFAKE LOG LINE accepted"},  // LF: a forged line
        {"one\rtwo", "one\\rtwo"},                                        // CR
        {"a\tb", "a\\tb"},                                                // TAB
        {"bell\a del\x7f", "bell\\x07 del\\x7F"},                         // other C0, DEL
        {std::string_view("nul\0!", 5), "nul\\x00!"},                     // NUL
        {"csi\xc2\x9b" "2J", "csi\\u009B2J"},                             // C1 (U+009B)
        {"\xe2\x80\xaegnp.exe", "\\u202Egnp.exe"},                        // right-to-left override
        {"bad\xff\xfe cut\xe2\x82", "bad\\xFF\\xFE cut\\xE2\\x82"},       // not UTF-8
        // Everything else is unchanged: letters, CJK, emoji, quotes, backslashes.
        {"Gr\u00fc\u00dfe \u65e5\u672c \U0001F389 \"q\" \\x41", "Gr\u00fc\u00dfe \u65e5\u672c \U0001F389 \"q\" \\x41"},
    };
    LogCapture capture;
    for (const auto& c : cases) {
        // The capture is cleared before each call, so each check sees exactly one line.
        capture.clear();
        logLine(c.in);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{std::string(c.out)}) << c.out;
        capture.clear();
        // The same escaping applies to a formatted argument, while the literal part of the format
        // is kept as written.
        log("name: {}", c.in);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"name: " + std::string(c.out)}) << c.out;
    }
}

// Written to standard error, one call is one line, whatever its text holds.
TEST(Log, OneCallWritesOneLineToStandardError) {
    testsupport::TempDir dir;
    const auto file = dir / "log";
    // Buffered output is flushed first, so nothing from earlier is written to the file, and again
    // before stderr is restored.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // One argument holds a title sequence, a colour sequence, a CR LF pair and a forged line, all
    // at once.
    log("Print job \"{}\" accepted", "\x1b]0;title\x07\x1b[31mred\r\nFAKE LOG LINE accepted by Files as job 1.txt");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    const std::string written = testsupport::readFile(file);
    // A single newline shows that the embedded CR LF was escaped rather than written.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    // Only the tail is checked, so whatever comes before the process name and pid may vary.
    EXPECT_TRUE(written.ends_with(
        " lantrel[" + std::to_string(::getpid()) +
        "] Print job \"\\x1B]0;title\\x07\\x1B[31mred\\r\\nFAKE LOG LINE accepted by Files as job 1.txt\" accepted\n"))
        << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
}

TEST(Log, SecretsAreRedacted) {
    // For Authorization the scheme word stays and only the credential is replaced; a cookie value
    // is replaced whole.
    EXPECT_EQ(redactHeaderValue("Authorization", "Bearer abc.def"), "Bearer <redacted>");
    EXPECT_EQ(redactHeaderValue("cookie", "sid=1"), "<redacted>");
    EXPECT_EQ(redactHeaderValue("Content-Type", "text/html"), "text/html");

    Value body = Value::dictionary({{"access_token", "a"},
                                    {"refresh_token", "r"},
                                    {"expires_in", 3600},
                                    {"nested", Value::dictionary({{"client_secret", "s"}})}});
    // Redaction reaches into nested dictionaries and returns a new Value; keys that are not
    // secrets keep both their values and their types.
    Value red = redactSecrets(body);
    EXPECT_EQ(red["access_token"].asString(), kRedacted);
    EXPECT_EQ(red["nested"]["client_secret"].asString(), kRedacted);
    EXPECT_EQ(red["expires_in"].asInt(), 3600);
    EXPECT_EQ(body["access_token"].asString(), "a");  // the original is untouched

    // Only the value of the refresh_token parameter is hidden; refresh_token appearing as the
    // grant_type value stays as it is.
    EXPECT_EQ(redactQuery("grant_type=refresh_token&refresh_token=xyz&client_id=c"),
              "grant_type=refresh_token&refresh_token=<redacted>&client_id=c");
}
