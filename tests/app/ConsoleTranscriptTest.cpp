// The console over the sample screens: each script's transcript (the
// screens printed after every command) is compared with its golden file in
// tests/app/golden/ (GoldenSupport.h). The same scripts piped into the real
// lantrel binary must print the same transcripts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "BinarySupport.h"
#include "CupsDaemon.h"
#include "GoldenSupport.h"
#include "MailServer.h"
#include "TestSupport.h"
#include "demo/DemoScreens.h"
#include "platform/Files.h"
#include "platform/ui/Console.h"
#include "platform/ApplicationHome.h"
#include "platform/UserDefaults.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/MailAccount.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

using namespace platform;
using goldentest::compareWithGolden;
using testsupport::TempDir;

namespace {

// One transcript case: its name picks the golden file and, with hyphens turned to underscores, the
// test's name. Its flags come in pairs, and the in-process run reads only the --idiom pair.
struct Script {
    const char* name;
    std::vector<std::string> flags;  // as given to lantrel
    std::vector<std::string> commands;
};

// Each entry runs twice, in process and through the binary, against the same golden file. "errors"
// feeds the console commands it rejects, so its transcript carries error lines and its expected
// status is 1.
const Script kScripts[] = {
    {"phone-files",
     {},
     {"tap Files", "detail Notes.txt", "tap Rename", "edit", "delete #1", "edit", "tap +", "back", "show"}},
    {"phone-web",
     {},
     {"tap Web page", "tap sample document", "back", "back", "tap Web page", "tap Nowhere"}},
    {"phone-alert-form-tabs",
     {},
     {"tap Question", "tap Report.odt", "back", "tap Yes", "tap Form", "type Photos", "tap Save", "tap OK", "tap Downloads",
      "tap History", "back"}},
    {"phone-mail-print",
     {},
     {"tap Mail", "tap Send", "type someone@example.org", "tap Send", "tap OK", "tap Mail", "tap Cancel", "tap Delete Draft",
      "tap OK", "tap Print", "tap Print"}},
    {"pad-split",
     {"--idiom", "pad"},
     {"tap Samples", "tap Files", "detail Budget.ods", "tap Delete", "detail Notes.txt", "back", "back", "back", "rotate",
      "tap Help", "tap Question", "tap No", "rotate"}},
    {"errors",
     {},
     {"frobnicate", "tap", "tap Nothing here", "tap #99", "detail Files", "delete Files", "type hello", "back", "edit",
      "pull", "hold 5", "hold 9000 9000", "wait soon", "rotate upside", "help", "hold 10 10", "wait 0"}},
};

// The sample file's folder differs from run to run; transcripts name it <tmp>.
std::string stable(std::string text, const std::filesystem::path& dir) {
    // The file URL is replaced before the plain path because it contains the path. If the path
    // went first, the URL would be left as a scheme prefix before <tmp>. Dropping the URL's
    // trailing slash keeps the slash before the file name in the text.
    std::string url = URL::fileURL(dir).absoluteString();
    if (!url.empty() && url.back() == '/') url.pop_back();
    for (const std::string& needle : {url, dir.string()}) {
        // The search resumes at the start of each replacement, so every occurrence is caught, and
        // the loop ends because "<tmp>" holds neither needle.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) text.replace(at, needle.size(), "<tmp>");
    }
    return text;
}

// One command per line, each ended by a newline. Both Console::run and the binary's standard input
// read this form.
std::string commandsText(const Script& s) {
    std::string text;
    for (auto& c : s.commands) text += c + "\n";
    return text;
}

// The demo's Mail and Print rows need a mail account on a server and a
// printer: the scripts that tap them get both, of the test's own.
class Transcripts : public ::testing::TestWithParam<Script> {
protected:
    void SetUp() override {
        const auto& commands = GetParam().commands;
        // Only an exact "tap Mail" or "tap Print" command starts the print and mail daemons. Every
        // other script runs without them, and cups and mail stay empty.
        needsServices = std::find(commands.begin(), commands.end(), "tap Mail") != commands.end() ||
                        std::find(commands.begin(), commands.end(), "tap Print") != commands.end();
        if (!needsServices) return;
        cups.emplace();
        mail.emplace();
        LANTREL_NEED_DAEMON(*cups, "cupsd");
        LANTREL_NEED_DAEMON(*mail, "aiosmtpd");
    }
    void TearDown() override {
        // The application, the user defaults and the home are shared process state. Resetting them
        // here keeps one parameter's run from leaking into the next.
        UIApplication::resetForTesting();
        UserDefaults::resetStandardUserDefaults();
        home_.reset();
    }
    // The application home of the in-process run, with the account.
    void openHome(const std::filesystem::path& path) {
        home_.emplace(path);
        // The defaults are reset after the new home scope is in place, so they are not carried
        // over from an earlier home.
        UserDefaults::resetStandardUserDefaults();
        if (needsServices) {
            // The in-process run saves the account directly. The binary run gets the same server,
            // user and address written into its home by setUpAccountOf.
            ASSERT_TRUE(MailAccount::save({mail->url(), "ann@example.org", "ann"}, mail->options().password));
        }
    }
    void setUpAccountOf(const std::filesystem::path& home) {
        if (needsServices) binarytest::setUpMailAccount(home, mail->url(), "ann", mail->options().password, "ann@example.org");
    }

    bool needsServices = false;
    std::optional<testsupport::CupsDaemon> cups;
    std::optional<testsupport::MailServer> mail;
    std::optional<ApplicationHomeScope> home_;
};

TEST_P(Transcripts, InProcessMatchesGolden) {
    const Script& s = GetParam();
    TempDir dir;
    demo::writeSampleFiles(dir.path());
    UIApplication::resetForTesting();
    openHome(dir / "home");
    MFMailComposeViewController::setSentFolder(dir / "Sent");
    MFMailComposeViewController::setDraftsFolder(dir / "Drafts");
    // Flags are read two at a time, so a trailing unpaired flag is ignored. Any --idiom value
    // other than "pad" selects the phone idiom.
    for (std::size_t i = 0; i + 1 < s.flags.size(); i += 2) {
        if (s.flags[i] == "--idiom") UIDevice::currentDevice().setUserInterfaceIdiom(
            s.flags[i + 1] == "pad" ? UIUserInterfaceIdiom::Pad : UIUserInterfaceIdiom::Phone);
    }
    auto& app = UIApplication::sharedApplication();
    app.setDelegate(demo::makeDemoDelegate(dir.path()));
    app.launch();
    Console console;
    std::istringstream in(commandsText(s));
    std::ostringstream out;
    int status = console.run(in, out, true);
    // The expected status is 1 exactly when some output line begins with "error: ", and 0
    // otherwise. The same rule is applied to the binary.
    EXPECT_EQ(status, out.str().find("\nerror: ") != std::string::npos ? 1 : 0) << out.str();
    // Paths under the temporary folder are replaced by <tmp> before comparing. The binary test
    // instead takes home/tmp as its sample folder.
    compareWithGolden(s.name, stable(out.str(), dir.path()));
}

TEST_P(Transcripts, BinaryThroughAPipeMatchesGolden) {
    const Script& s = GetParam();
    TempDir home;
    setUpAccountOf(home.path());
    testsupport::writeFile(home / "commands", commandsText(s));
    std::string flags;
    for (auto& f : s.flags) flags += " " + f;
    int status = 0;
    // Standard error is thrown away so only the printed screens reach the comparison. The paths
    // are quoted in single quotes for the shell.
    std::string out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() + "' --demo" +
                                                  flags + " < '" + (home / "commands").string() + "' 2>/dev/null",
                                              &status);
    EXPECT_EQ(status, out.find("\nerror: ") != std::string::npos ? 1 : 0);
    compareWithGolden(s.name, stable(out, home.path() / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(Console, Transcripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& c : n) c = c == '-' ? '_' : c;
                             return n;
                         });

TEST(Binary, ScriptFlagAndTheSentFolderInTheHome) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    TempDir home;
    binarytest::setUpMailAccount(home.path(), server.url(), "ann", server.options().password);
    // The script has "quit" before "tap Print". If the prompt for Print ever appears in the
    // output, quit did not end the script.
    testsupport::writeFile(home / "mail.script", "tap Mail\ntype someone@example.org\ntap Send\nquit\ntap Print\n");
    int status = 0;
    std::string out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                                  "' --demo --script '" + (home / "mail.script").string() + "' 2>&1",
                                              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("|   Result: sent\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("> tap Print"), std::string::npos) << "quit ends the script";
    // Exactly one message must reach the server, and the one .eml in the home's Library/Mail/Sent
    // must equal its bytes.
    ASSERT_EQ(server.messages().size(), 1u);
    auto sentFolder = home / "Library/Mail/Sent";
    ASSERT_TRUE(std::filesystem::is_directory(sentFolder)) << out;
    std::vector<std::filesystem::path> sent(std::filesystem::directory_iterator(sentFolder), {});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].extension(), ".eml");
    std::string eml = testsupport::readFile(sent[0]);
    EXPECT_NE(eml.find("To: someone@example.org\r\n"), std::string::npos);
    EXPECT_NE(eml.find("filename=\"Demo sample.txt\""), std::string::npos);
    EXPECT_EQ(eml, server.messages()[0].data);
}

// Both an unknown --idiom value and an unreadable --script file end the binary with status 2 and a
// message on its output.
TEST(Binary, BadFlagsAndMissingScript) {
    TempDir home;
    int status = 0;
    std::string out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                                  "' --demo --idiom watch 2>&1",
                                              &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--idiom takes phone or pad"), std::string::npos) << out;
    out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                      "' --demo --script '" + (home / "none").string() + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("cannot read the script"), std::string::npos) << out;
}

}  // namespace
