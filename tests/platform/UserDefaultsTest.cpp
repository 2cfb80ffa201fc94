/*
 * Checks UserDefaults. Values stored in a binary property list file shadow registered defaults,
 * typed getters convert or refuse stored kinds, and values are copied in and out. A file that is
 * unreadable, oversized or nested too deep is replaced by the next write. A helper process started
 * on a temporary home shows that values persist across processes and that changes from two
 * processes merge. The shared instance follows ApplicationHomeScope only after
 * resetStandardUserDefaults.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PlistInterop.h"
#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

using namespace platform;
using testsupport::EnvScope;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the helper process against a home; answers its output.
std::string child(const fs::path& home, const std::string& commands, int* status = nullptr) {
    // s starts at -1 so a status that is never filled in would read as a failure.
    int s = -1;
    std::string out =
        testsupport::runCommand(std::string(LANTREL_DEFAULTS_CHILD) + " " + home.string() + " " + commands, &s);
    if (status) *status = s;
    return out;
}

// The file the shared instance uses under a given home, checked after the instance is reset.
fs::path prefsFile(const fs::path& home) { return home / "Library" / "Preferences" / "com.zentak.quarlo.plist"; }

}  // namespace

TEST(UserDefaults, PersistentValuesShadowRegisteredOnes) {
    TempDir dir;
    UserDefaults d(dir / "prefs.plist");
    d.registerDefaults(Value::dictionary({{"a", Value(1)}, {"b", Value("registered")}}));
    EXPECT_EQ(d.objectForKey("b"), Value("registered"));
    ASSERT_TRUE(d.setObject(Value("persistent"), "b"));
    EXPECT_EQ(d.objectForKey("b"), Value("persistent"));
    d.registerDefaults(Value::dictionary({{"b", Value("registered again")}}));
    EXPECT_EQ(d.objectForKey("b"), Value("persistent")) << "a later registration must not override a stored value";
    // Removing the stored value uncovers the latest registration, not the first.
    d.removeObjectForKey("b");
    EXPECT_EQ(d.objectForKey("b"), Value("registered again"));
    EXPECT_EQ(d.integerForKey("a"), 1);
    // Registered values live in memory only.
    UserDefaults fresh(dir / "prefs.plist");
    // A new instance on the same file sees neither value: a was only registered and b was removed.
    EXPECT_TRUE(fresh.objectForKey("a").isNull());
    EXPECT_TRUE(fresh.objectForKey("b").isNull());
}

TEST(UserDefaults, TypedGetters) {
    TempDir dir;
    UserDefaults d(dir / "prefs.plist");
    d.registerDefaults(Value::dictionary({
        {"yesText", Value("YES")},
        {"number", Value(42)},
        {"real", Value(2.5)},
        {"numericText", Value("17")},
        {"bytes", Value(Data{1, 2})},
        {"list", Value::array({Value("x")})},
        {"map", Value::dictionary({{"k", Value("v")}})},
        {"flag", Value(true)},
    }));
    // Text "YES" and a nonzero number both read as true; a missing key reads as false.
    EXPECT_TRUE(d.boolForKey("yesText"));
    EXPECT_TRUE(d.boolForKey("number"));
    EXPECT_TRUE(d.boolForKey("flag"));
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_EQ(d.integerForKey("number"), 42);
    // Numeric text converts to an integer, and a number converts to text, but a list has no string
    // form.
    EXPECT_EQ(d.integerForKey("numericText"), 17);
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_DOUBLE_EQ(d.doubleForKey("real"), 2.5);
    EXPECT_DOUBLE_EQ(d.doubleForKey("number"), 42.0);
    EXPECT_EQ(d.stringForKey("number"), "42");
    EXPECT_EQ(d.stringForKey("list"), std::nullopt);
    EXPECT_EQ(d.dataForKey("bytes"), (Data{1, 2}));
    EXPECT_EQ(d.dataForKey("yesText"), std::nullopt);
    EXPECT_EQ(d.arrayForKey("list"), Value::array({Value("x")}));
    // A value of the wrong kind gives null or nullopt rather than a conversion.
    EXPECT_TRUE(d.arrayForKey("map").isNull());
    EXPECT_EQ(d.dictionaryForKey("map")["k"], Value("v"));
    EXPECT_TRUE(d.dictionaryForKey("list").isNull());
}

TEST(UserDefaults, ValuesGoInAndOutAsCopies) {
    TempDir dir;
    UserDefaults d(dir / "prefs.plist");
    Value list = Value::array({Value(1)});
    ASSERT_TRUE(d.setObject(list, "list"));
    // Changing the value after setObject, or changing the copy that arrayForKey returns, leaves
    // the stored list at one item.
    list.append(Value(2));
    Value out = d.arrayForKey("list");
    out.append(Value(3));
    EXPECT_EQ(d.arrayForKey("list"), Value::array({Value(1)}));
}

TEST(UserDefaults, ValuesWithoutPlistFormAreRefused) {
    TempDir dir;
    UserDefaults d(dir / "prefs.plist");
    // A null inside a list has no property list form, so the whole value is refused and nothing is
    // stored; a null on its own removes the key instead.
    auto r = d.setObject(Value::array({Value()}), "bad");
    ASSERT_FALSE(r);
    EXPECT_TRUE(d.objectForKey("bad").isNull());
    ASSERT_TRUE(d.setObject(Value("x"), "k"));
    ASSERT_TRUE(d.setObject(Value(), "k")) << "null removes";
    EXPECT_TRUE(d.objectForKey("k").isNull());
}

// The file is an ordinary binary property list that another reader sees.
TEST(UserDefaults, FileIsABinaryPlistOthersCanRead) {
    TempDir dir;
    fs::path file = dir / "prefs.plist";
    {
        UserDefaults d(file);
        d.setInteger(7, "count");
        d.setBool(true, "HasLaunchedOnce");
        ASSERT_TRUE(d.setObject(Value(Data{0xde, 0xad}), "token"));
    }
    // The file starts with the binary property list header.
    EXPECT_TRUE(testsupport::readFile(file).starts_with("bplist00"));
    EXPECT_EQ(plistinterop::check(dir.path(), file, R"({"count": 7, "HasLaunchedOnce": True, "token": b"\xde\xad"})"),
              "OK");
    // And a file that another writer made (XML here) is read.
    ASSERT_EQ(plistinterop::write(dir.path(), file, R"({"userCloudPref": True, "name": "x"})", true), "OK");
    UserDefaults again(file);
    EXPECT_TRUE(again.boolForKey("userCloudPref"));
    EXPECT_EQ(again.stringForKey("name"), "x");
}

// Written by one process that ends abruptly (no synchronize, no clean-up),
// read by the next.
TEST(UserDefaults, ValuesSurviveARestartOfTheProcess) {
    TempDir dir;
    fs::path home = dir / "home";
    int status = -1;
    // The helper sets, removes and then aborts without synchronize, so the writes must already be
    // on disk; "gone" reading as none shows the removal was written too.
    child(home, "set name Alice setint count 7 set gone x remove gone abort", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(child(home, "get name get count get gone", &status), "name=Alice\ncount=7\ngone=<none>\n");
    EXPECT_EQ(status, 0);
    // And in this process, through the shared instance of the same home.
    ApplicationHomeScope scope(home);
    // The shared instance is reset so it is made again for this home, and reset again at the end
    // so later tests do not get this temporary home.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("name"), "Alice");
    EXPECT_EQ(UserDefaults::standardUserDefaults().filePath(), prefsFile(home));
    UserDefaults::resetStandardUserDefaults();
}

// Two processes changing different keys of one file lose neither change.
TEST(UserDefaults, ChangesOfAnotherProcessAreMergedNotOverwritten) {
    TempDir dir;
    fs::path home = dir / "home";
    ApplicationHomeScope scope(home);
    UserDefaults::resetStandardUserDefaults();
    UserDefaults& mine = UserDefaults::standardUserDefaults();
    mine.setInteger(1, "mine");
    int status = -1;
    child(home, "setint theirs 2", &status);
    ASSERT_EQ(status, 0);
    // Another process's change is not read in until synchronize.
    EXPECT_TRUE(mine.objectForKey("theirs").isNull()) << "not seen before synchronize";
    mine.setInteger(3, "mine");
    // The helper sees mine=3 and theirs=2, so this process's write merged with the file rather
    // than replacing it.
    EXPECT_EQ(child(home, "get mine get theirs"), "mine=3\ntheirs=2\n");
    ASSERT_TRUE(mine.synchronize());
    EXPECT_EQ(mine.integerForKey("theirs"), 2);
    UserDefaults::resetStandardUserDefaults();
}

TEST(UserDefaults, RegisteredDefaultsComeFromTheBundlesPlist) {
    TempDir dir;
    auto path = Bundle::main().pathForResource("InitialDefaults", "plist");
    ASSERT_TRUE(path) << "the bundle must ship InitialDefaults.plist";
    UserDefaults d(dir / "prefs.plist");
    ASSERT_TRUE(d.registerDefaultsFromFile(*path));
    // The bundle's value is stored as a boolean, not as text.
    EXPECT_TRUE(d.objectForKey("userCloudPref").isBool());
    EXPECT_FALSE(d.boolForKey("userCloudPref"));
    // Across processes: registration is per process, the stored value wins.
    fs::path home = dir / "home";
    // Each helper is a new process, so the registration is made again each time; once YES is
    // stored, it wins over the registered value.
    EXPECT_EQ(child(home, "register " + path->string() + " get HasLaunchedOnce"), "HasLaunchedOnce=0\n");
    child(home, "set HasLaunchedOnce YES");
    EXPECT_EQ(child(home, "register " + path->string() + " get HasLaunchedOnce"), "HasLaunchedOnce=YES\n");
    auto missing = d.registerDefaultsFromFile(dir / "none.plist");
    EXPECT_FALSE(missing);
}

TEST(UserDefaults, AppleLanguagesComeFromTheEnvironment) {
    TempDir dir;
    EnvScope language("LANGUAGE", "de_DE:fr");
    // LC_ALL and LC_MESSAGES are given nullptr so only LANGUAGE and LANG feed the list.
    EnvScope all("LC_ALL", nullptr);
    EnvScope messages("LC_MESSAGES", nullptr);
    EnvScope lang("LANG", "en_US.UTF-8");
    UserDefaults d(dir / "prefs.plist");
    // LANGUAGE's colon-separated entries come first and LANG last, with "_" turned into "-" and
    // the encoding after "." dropped.
    EXPECT_EQ(d.arrayForKey("AppleLanguages"), Value::array({Value("de-DE"), Value("fr"), Value("en-US")}));
    // A stored list replaces the one from the environment.
    ASSERT_TRUE(d.setObject(Value::array({Value("it")}), "AppleLanguages"));
    EXPECT_EQ(d.arrayForKey("AppleLanguages").at(0), Value("it"));
    EXPECT_TRUE(d.dictionaryRepresentation().contains("AppleLanguages"));
}

TEST(UserDefaults, UnreadableFileIsReplacedByTheNextWrite) {
    // Garbage, a file far beyond the size a defaults file may have (sparse:
    // it takes no room, and is refused from its size without being read),
    // and a list nested deeper than any reader allows.
    std::string deep = "<plist>";
    // 300000 opening tags, none of them closed.
    for (int i = 0; i < 300000; ++i) deep += "<array>";
    struct Case {
        const char* what;
        std::string contents;
        std::uint64_t size;
        const char* logged;
    };
    const Case cases[] = {
        {"garbage", "garbage, not a plist", 0, "cannot read"},
        {"oversized", "", std::uint64_t{1} << 30, "File too large"},
        {"300,000 levels deep", deep, 0, "nested deeper than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path file = dir / "prefs.plist";
        testsupport::writeFile(file, c.contents);
        // resize_file extends the empty file to 1 GiB without writing data.
        if (c.size) fs::resize_file(file, c.size);
        LogCapture capture;
        UserDefaults d(file);
        // Every case logs the general message as well as its own reason.
        EXPECT_TRUE(capture.contains("cannot read"));
        EXPECT_TRUE(capture.contains(c.logged));
        EXPECT_TRUE(d.objectForKey("x").isNull());
        ASSERT_TRUE(d.setObject(Value("y"), "x"));
        // After one write the file holds only the new key; nothing of the bad contents survives.
        EXPECT_EQ(PropertyList::read(file).value(), Value::dictionary({{"x", Value("y")}}));
    }
}

TEST(UserDefaults, FailedWriteIsRetriedBySynchronize) {
    TempDir dir;
    // A regular file stands where the folder should be, so no file can be made under it.
    testsupport::writeFile(dir / "blocked", "a file where the folder should be");
    fs::path file = dir / "blocked" / "prefs.plist";
    LogCapture capture;
    UserDefaults d(file);
    auto r = d.setObject(Value("kept"), "k");
    EXPECT_FALSE(r);
    EXPECT_EQ(d.stringForKey("k"), "kept") << "the value stays set in memory";
    EXPECT_FALSE(d.synchronize());
    // Once the blocking file is gone, synchronize writes the kept value, making the folder on the
    // way.
    fs::remove(dir / "blocked");
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(PropertyList::read(file).value(), Value::dictionary({{"k", Value("kept")}}));
}

TEST(UserDefaults, ConcurrentWritersAndReaders) {
    TempDir dir;
    fs::path file = dir / "prefs.plist";
    {
        UserDefaults d(file);
        std::vector<std::thread> threads;
        // Four threads of ten keys each give 40 distinct keys, from t0-0 to t3-9.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 10; ++i) {
                    std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                    d.setInteger(i, key);
                    EXPECT_EQ(d.integerForKey(key), i);
                    (void)d.dictionaryRepresentation();
                }
            });
        }
        // The threads are joined before the instance ends, since each holds a reference to it.
        for (auto& th : threads) th.join();
    }
    Value stored = PropertyList::read(file).value();
    EXPECT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored["t3-9"], Value(9));
}

TEST(UserDefaults, SharedInstanceFollowsTheHomeAfterReset) {
    TempDir a, b;
    {
        ApplicationHomeScope scope(a.path());
        UserDefaults::resetStandardUserDefaults();
        UserDefaults::standardUserDefaults().setInteger(1, "where");
    }
    {
        ApplicationHomeScope scope(b.path());
        UserDefaults::resetStandardUserDefaults();
        // The reset instance for home b does not see the value set under home a.
        EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey("where").isNull());
        EXPECT_EQ(UserDefaults::standardUserDefaults().filePath(), prefsFile(b.path()));
    }
    UserDefaults::resetStandardUserDefaults();
    // The value set under home a stayed in a's file.
    EXPECT_EQ(PropertyList::read(prefsFile(a.path())).value()["where"], Value(1));
}
