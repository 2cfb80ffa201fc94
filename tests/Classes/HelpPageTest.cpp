// The help page: which language's page is shown, the help screen, and the
// pages themselves.

#include "ViewerTestSupport.h"
#include "Classes/HelpPage.h"
#include "Classes/InstructionViewController.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"

using namespace platform;
using namespace shelltest;
using namespace viewertest;

namespace {

class HelpPageTest : public ShellFixture {
protected:
    // LC_ALL is cleared so that LANGUAGE and LANG are the only locale settings left. The scopes
    // are made after the base SetUp, and they are released when the fixture is destroyed.
    void SetUp() override {
        ShellFixture::SetUp();
        // The bundle's own order of localizations follows the environment.
        language_.emplace("LANGUAGE", "en");
        lcAll_.emplace("LC_ALL", nullptr);
        lang_.emplace("LANG", "en_GB.UTF-8");
    }
    // The main bundle path is reset before the base teardown. ABundleWithoutAHelpPageSaysSo points
    // it at a temporary folder, and later tests must see the real bundle again.
    void TearDown() override {
        Bundle::setMainBundlePath(std::nullopt);
        ShellFixture::TearDown();
    }
    // Writes the list to the standard user defaults under "AppleLanguages". The value need not be
    // an array of strings: one case stores the number 42.
    void prefer(Value languages) { UserDefaults::standardUserDefaults().setObject(languages, "AppleLanguages"); }
    // The path where a localization's page is expected, which may not exist. For example, "de"
    // gives <bundle>/de.lproj/help.html.
    static fs::path page(const std::string& localization) {
        return Bundle::main().bundlePath() / (localization + ".lproj") / "help.html";
    }

private:
    // Held in optionals so that the variables are set in SetUp, after the base fixture, rather
    // than when the fixture is constructed.
    std::optional<testsupport::EnvScope> language_, lcAll_, lang_;
};

TEST_F(HelpPageTest, TheFirstPreferredLanguageWinsWhenTheBundleHasIt) {
    struct Case {
        Value languages;
        std::string expected;  // the localization whose page is shown
        std::string logged;    // what "preferredLang=" shows
    };
    // A preference is used only when it names a bundle localization exactly. "de-DE" does not fall
    // back to "de", and "../de" is never treated as a path. An empty list or a non-string entry
    // logs "(null)". In every other case the environment's "en" decides.
    const Case cases[] = {
        {Value::array({"de", "en"}), "de", "de"},
        {Value::array({"en", "de"}), "en", "en"},
        // Not exactly a localization of the bundle: its own order decides.
        {Value::array({"fr", "de"}), "en", "fr"},
        {Value::array({"de-DE"}), "en", "de-DE"},
        {Value::array({"../de"}), "en", "../de"},
        {Value::array({}), "en", "(null)"},
        {Value::array({42}), "en", "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.description());
        prefer(c.languages);
        // A fresh capture for each case, so that the lines hold only this lookup.
        LogCapture log;
        auto path = HelpPage::path();
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, page(c.expected));
        // Each lookup logs "preferredLang=" first and the chosen path last. For {"fr", "de"} there
        // are three lines: preferredLang=fr, the failed exact lookup, then help
        // path=.../en.lproj/help.html.
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), "preferredLang=" + c.logged);
        EXPECT_EQ(log.lines().back(), "help path=" + page(c.expected).string());
        // The exact lookup that found nothing is logged as well.
        EXPECT_EQ(log.lines().size(), c.expected == c.logged ? 2u : 3u);
    }
}

TEST_F(HelpPageTest, TheBundlesOwnOrderFollowsTheUsersLanguages) {
    // Replaces the fixture's "en" until the end of this test. "fr" has no page, so the bundle's
    // own order now puts "de" first.
    testsupport::EnvScope german("LANGUAGE", "de");
    prefer(Value::array({"fr"}));
    EXPECT_EQ(HelpPage::path(), page("de"));
}

// The German page is loaded as a file URL into a transparent, non-opaque web view. The screen's
// own title stays "Help" whichever page is shown, and every orientation is allowed.
TEST_F(HelpPageTest, TheHelpScreenShowsThePageOnAClearBackground) {
    prefer(Value::array({"de"}));
    PhoneStage phone;
    auto screen = std::make_shared<InstructionViewController>();
    phone.push(screen);
    finishLoads(*screen->webView());
    EXPECT_EQ(shownURL(*screen->webView()), URL::fileURL(page("de")).absoluteString());
    EXPECT_EQ(screen->webView()->page().title(), "Lantrel-Hilfe");
    EXPECT_EQ(screen->webView()->backgroundColor(), UIColor::clearColor());
    EXPECT_FALSE(screen->webView()->isOpaque());
    EXPECT_EQ(screen->title(), "Help");
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeRight));
    EXPECT_EQ(screen->supportedInterfaceOrientations(), UIInterfaceOrientationMaskAll);
}

TEST_F(HelpPageTest, ABundleWithoutAHelpPageSaysSo) {
    // The temporary bundle holds only Info.plist and no .lproj folders, so no localization has a
    // page.
    testsupport::TempDir bundle;
    fs::copy_file(Bundle::main().bundlePath() / "Info.plist", bundle / "Info.plist");
    Bundle::setMainBundlePath(bundle.path());
    prefer(Value::array({"en"}));
    LogCapture log;
    EXPECT_FALSE(HelpPage::path());
    // Both lookups fail: the exact one for "en" and the fallback. Each logs a null path, and
    // path() returns an empty optional.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"preferredLang=en", "help path=(null)", "help path=(null)"}));

    PhoneStage phone;
    auto screen = std::make_shared<InstructionViewController>();
    phone.push(screen);
    finishLoads(*screen->webView());
    // With no page, the help screen shows a fixed sentence instead.
    EXPECT_EQ(screen->webView()->page().text(), "No help is available.");
}

// Every translation of the help page says what the English one says: the
// same sections, a title, and nothing that reaches outside the page.
TEST_F(HelpPageTest, EveryLocalizationHasACompleteHelpPage) {
    auto localizations = Bundle::main().localizations();
    // At least two localizations are required; English is among them and is also compared with
    // itself.
    ASSERT_GE(localizations.size(), 2u);
    auto count = [](const std::string& html, std::string_view what) {
        std::size_t n = 0;
        // The search resumes one character after each match, so overlapping matches all count:
        // "aaa" holds "aa" twice. Only the bare "<p>" tag is counted, not "<p" followed by
        // attributes.
        for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
        return n;
    };
    std::string english = testsupport::readFile(page("en"));
    for (const auto& localization : localizations) {
        SCOPED_TRACE(localization);
        ASSERT_TRUE(fs::exists(page(localization)));
        std::string html = testsupport::readFile(page(localization));
        EXPECT_TRUE(isValidUTF8(html));
        EXPECT_EQ(count(html, "<h2>"), count(english, "<h2>"));
        EXPECT_EQ(count(html, "<p>"), count(english, "<p>"));
        // Nothing that reaches outside the page.
        for (std::string_view outside : {"src=", "href=", "<script", "<link", "url("}) EXPECT_EQ(count(html, outside), 0u) << outside;
        // Each page must declare its own localization as its lang attribute, for example lang="de"
        // in de.lproj.
        EXPECT_NE(html.find("lang=\"" + localization + "\""), std::string::npos);
    }
}

}  // namespace
