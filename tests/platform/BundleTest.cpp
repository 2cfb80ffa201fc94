/*
 * Tests resource bundles: finding the main bundle, looking up resource files with and without
 * localization folders, reading string tables in their several forms, and deriving preferred
 * languages from the locale variables. Each test builds a throwaway bundle with makeBundle under a
 * TempDir. Languages pins the locale variables, so lookups depend only on what the test sets.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

using namespace platform;
using testsupport::EnvScope;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Pins the language variables for the life of the object.
struct Languages {
    // LC_ALL and LC_MESSAGES are always unset so that only LANGUAGE and LANG decide; a null LANG
    // unsets that variable too.
    EnvScope language, all, messages, lang;
    explicit Languages(const char* languageList, const char* langValue = nullptr)
        : language("LANGUAGE", languageList), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
          lang("LANG", langValue) {}
};

// A small bundle: Info.plist, an unlocalized file, help pages in two
// languages, string tables in both forms.
void makeBundle(const fs::path& root) {
    fs::create_directories(root);
    // The development region en is where lookups fall back when no preferred language has a
    // folder.
    ASSERT_TRUE(PropertyList::write(root / "Info.plist",
                                    Value::dictionary({{"CFBundleIdentifier", Value("com.example.test")},
                                                       {"CFBundleDevelopmentRegion", Value("en")}}),
                                    PropertyList::Format::XML));
    writeFile(root / "InitialDefaults.plist", "<plist/>");
    writeFile(root / "xslt" / "all-in-one.xsl", "xsl");
    writeFile(root / "xslt" / "catenate.xsl", "xsl");
    writeFile(root / "en.lproj" / "help.html", "english help");
    writeFile(root / "de.lproj" / "help.html", "deutsche Hilfe");
    writeFile(root / "de.lproj" / "images" / "logo.png", "de logo");
    // The English table holds a key the German one lacks, for the fall-through case.
    writeFile(root / "en.lproj" / "Localizable.strings",
              "/* English table */\n\"Options\" = \"Options\";\n\"Only English\" = \"Only English\";\n");
    // The German table mixes a line comment, escaped quotes, a \U escape, a \n escape and a
    // trailing block comment, all of which the parser must accept.
    writeFile(root / "de.lproj" / "Localizable.strings",
              "// German\n\"Options\" = \"Optionen\";\n\"Quote \\\"x\\\"\" = \"Zitat \\U00e4\\n\";\n"
              "\"Yes\" = \"Ja\"; /* trailing */\n");
}

}  // namespace

TEST(Bundle, MainBundleIsTheSourceResourcesWithTheAppIdentity) {
    // Reads the real resources kept with the sources. It checks that they carry a display name,
    // non-empty version strings, an array of URL types and a dictionary of initial defaults that
    // parses.
    Bundle& main = Bundle::main();
    EXPECT_TRUE(fs::exists(main.bundlePath() / "Info.plist"));
    EXPECT_EQ(main.bundleIdentifier(), "com.zentak.quarlo");
    EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleDisplayName"), Value("Lantrel"));
    EXPECT_FALSE(main.objectForInfoDictionaryKey("CFBundleShortVersionString").toString().empty());
    EXPECT_FALSE(main.objectForInfoDictionaryKey("CFBundleVersion").toString().empty());
    EXPECT_TRUE(main.objectForInfoDictionaryKey("CFBundleURLTypes").isArray());
    auto defaults = main.pathForResource("InitialDefaults", "plist");
    ASSERT_TRUE(defaults);
    auto parsed = PropertyList::read(*defaults);
    ASSERT_TRUE(parsed) << parsed.error().description();
    EXPECT_TRUE(parsed->isDictionary());
}

TEST(Bundle, MainBundleCanBeRedirectedAndFoundBesideTheExecutable) {
    TempDir dir;
    makeBundle(dir / "b");
    // An explicit path overrides the search until nullopt clears it again.
    Bundle::setMainBundlePath(dir / "b");
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.example.test");
    Bundle::setMainBundlePath(std::nullopt);
    {
        EnvScope env("LANTREL_BUNDLE", (dir / "b").c_str());
        EXPECT_EQ(Bundle::locateMainBundle(), dir / "b");
    }
    // locateMainBundle takes the variable's folder only when that folder holds an Info.plist;
    // otherwise it answers some other place.
    EnvScope env("LANTREL_BUNDLE", (dir / "nothing-here").c_str());
    EXPECT_NE(Bundle::locateMainBundle(), dir / "nothing-here") << "a folder without Info.plist is no bundle";
}

TEST(Bundle, ResourceLookupPrefersUnlocalizedThenPreferredLanguages) {
    TempDir dir;
    makeBundle(dir.path());
    Bundle b(dir.path());
    {
        // The regional de_DE entry finds the de folder, so the German help page and the
        // German-only logo are found first.
        Languages env("de_DE:en");
        EXPECT_EQ(b.pathForResource("help", "html"), dir / "de.lproj" / "help.html");
        EXPECT_EQ(b.pathForResource("logo", "png", "images"), dir / "de.lproj" / "images" / "logo.png");
        // Files outside any localization folder are found directly in the named subdirectory. The
        // type may be given without a dot or with a leading dot, or left empty when the name
        // already carries it.
        EXPECT_EQ(b.pathForResource("all-in-one", "xsl", "xslt"), dir / "xslt" / "all-in-one.xsl");
        EXPECT_EQ(b.pathForResource("all-in-one.xsl", "", "xslt"), dir / "xslt" / "all-in-one.xsl");
        EXPECT_EQ(b.pathForResource("InitialDefaults", ".plist"), dir / "InitialDefaults.plist");
    }
    {
        // French has no folder, so the help page comes from en. The logo, present only in de, is
        // not found at all.
        Languages env("fr", "fr_FR.UTF-8");
        EXPECT_EQ(b.pathForResource("help", "html"), dir / "en.lproj" / "help.html")
            << "an unknown language falls back to the development region";
        EXPECT_EQ(b.pathForResource("logo", "png", "images"), std::nullopt);
    }
    EXPECT_EQ(b.pathForResource("nothing", "html"), std::nullopt);
    // Listing by type gives every match in the subdirectory, in name order.
    EXPECT_EQ(b.pathsForResourcesOfType("xsl", "xslt"),
              (std::vector<fs::path>{dir / "xslt" / "all-in-one.xsl", dir / "xslt" / "catenate.xsl"}));
}

TEST(Bundle, LookupForOneLocalizationOnly) {
    TempDir dir;
    makeBundle(dir.path());
    Bundle b(dir.path());
    // A fourth argument limits the search to that one localization folder, so an unlocalized file
    // cannot be found through it.
    EXPECT_EQ(b.pathForResource("help", "html", "", "de"), dir / "de.lproj" / "help.html");
    EXPECT_EQ(b.pathForResource("help", "html", "", "en"), dir / "en.lproj" / "help.html");
    EXPECT_EQ(b.pathForResource("help", "html", "", "fr"), std::nullopt);
    EXPECT_EQ(b.pathForResource("all-in-one", "xsl", "xslt", "de"), std::nullopt);
    // Localizations come from the lproj folders, sorted by name.
    EXPECT_EQ(b.localizations(), (std::vector<std::string>{"de", "en"}));
}

TEST(Bundle, LocalizedStringsUseTheEnglishTextAsKey) {
    TempDir dir;
    makeBundle(dir.path());
    Bundle b(dir.path());
    Languages env("de");
    // Lookup tries the German table, then the English table, then the key itself. A second
    // argument replaces the key as the last resort, and naming a table that does not exist also
    // ends in the key.
    EXPECT_EQ(b.localizedString("Options"), "Optionen");
    EXPECT_EQ(b.localizedString("Yes"), "Ja");
    EXPECT_EQ(b.localizedString("Quote \"x\""), "Zitat \u00e4\n");
    EXPECT_EQ(b.localizedString("Only English"), "Only English") << "falls through to the English table";
    EXPECT_EQ(b.localizedString("Not in any table"), "Not in any table");
    EXPECT_EQ(b.localizedString("Not in any table", "Fallback"), "Fallback");
    EXPECT_EQ(b.localizedString("Options", "", "Missing"), "Options");
}

TEST(Bundle, StringTablesInEveryForm) {
    std::map<std::string, std::string> expected{{"a", "b"}, {"c", "d"}};
    EXPECT_EQ(Bundle::parseStringTable("\"a\" = \"b\";\n\"c\" = \"d\";"), expected);
    // Unquoted keys and values, optional spacing around the equals sign, and both comment styles
    // all give the same map.
    EXPECT_EQ(Bundle::parseStringTable("\xEF\xBB\xBF a = b; /* x */ c=d; // end"), expected);
    // UTF-16 little-endian with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is followed by a zero byte, which forms that character's little-endian
    // code unit.
    for (char ch : std::string("\"a\"=\"b\";\"c\"=\"d\";")) utf16 += std::string{ch, '\0'};
    EXPECT_EQ(Bundle::parseStringTable(utf16), expected);
    // A property list dictionary.
    auto xml = PropertyList::serialize(Value::dictionary({{"a", Value("b")}, {"c", Value("d")}}),
                                       PropertyList::Format::XML);
    // A serialized property list dictionary is accepted as a string table too.
    EXPECT_EQ(Bundle::parseStringTable(toString(xml.value())), expected);
    // A key alone maps to itself; a surrogate pair escape becomes one character.
    EXPECT_EQ(Bundle::parseStringTable("\"same\";"), (std::map<std::string, std::string>{{"same", "same"}}));
    // The two escapes form one surrogate pair and decode to a single four-byte UTF-8 character.
    EXPECT_EQ(Bundle::parseStringTable("\"e\" = \"\\UD83D\\UDE00\";")->at("e"), "\U0001F600");
    // Each bad input gives nullopt: a missing semicolon, a missing value, an unterminated string,
    // an unterminated comment, and a stray string after the value.
    for (const char* bad : {"\"a\" = \"b\"", "\"a\" = ;", "\"unterminated", "/* open", "\"a\" = \"b\" \"c\";"})
        EXPECT_EQ(Bundle::parseStringTable(bad), std::nullopt) << bad;
}

TEST(Bundle, PreferredLanguagesFromTheEnvironment) {
    auto from = [](std::map<std::string, std::string> env) {
        // The lookup answers from the lambda's own copy of the map, so the returned pointers stay
        // valid while preferredLanguages runs.
        return Bundle::preferredLanguages([env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(from({}), V{"en"});
    // C, C.UTF-8 and POSIX count as no language and give en.
    EXPECT_EQ(from({{"LANG", "C"}}), V{"en"});
    EXPECT_EQ(from({{"LANG", "C.UTF-8"}}), V{"en"});
    // The codeset and any modifier are dropped, and the underscore becomes a hyphen.
    EXPECT_EQ(from({{"LANG", "de_DE.UTF-8"}}), V{"de-DE"});
    EXPECT_EQ(from({{"LANG", "de_DE.UTF-8@euro"}, {"LC_MESSAGES", "fr_FR"}}), V{"fr-FR"});
    // LC_ALL beats LC_MESSAGES, which in turn beats LANG.
    EXPECT_EQ(from({{"LC_ALL", "pt_BR"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de"}}), V{"pt-BR"});
    // LANGUAGE gives an ordered list with empty and repeated entries dropped, and the LANG value
    // is added after it.
    EXPECT_EQ(from({{"LANGUAGE", "sv:de_AT::sv"}, {"LANG", "en_GB.UTF-8"}}), (V{"sv", "de-AT", "en-GB"}));
    EXPECT_EQ(from({{"LANGUAGE", ""}, {"LANG", "POSIX"}}), V{"en"});
}

TEST(Bundle, RegionalLanguageFindsTheBaseLanguageFolder) {
    TempDir dir;
    makeBundle(dir.path());
    writeFile(dir / "pt_BR.lproj" / "help.html", "ajuda");
    Bundle b(dir.path());
    {
        Languages env(nullptr, "de_AT.UTF-8");
        // A regional language whose base folder alone exists maps to that folder, followed by the
        // development region.
        EXPECT_EQ(b.preferredLocalizations(), (std::vector<std::string>{"de", "en"}));
    }
    Languages env(nullptr, "pt_BR.UTF-8");
    // Where an exact regional folder exists, it is used.
    EXPECT_EQ(b.pathForResource("help", "html"), dir / "pt_BR.lproj" / "help.html");
}

TEST(Bundle, MissingInfoPlistGivesAnEmptyDictionary) {
    TempDir dir;
    // The folder holds no Info.plist, so the dictionary and the identifier are empty and the
    // development localization defaults to en.
    Bundle b(dir.path());
    EXPECT_TRUE(b.infoDictionary().isDictionary());
    EXPECT_EQ(b.infoDictionary().size(), 0u);
    EXPECT_EQ(b.bundleIdentifier(), "");
    EXPECT_EQ(b.developmentLocalization(), "en");
}
