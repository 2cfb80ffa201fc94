/*
 * Checks the iCloud emulation's file rules: where its root comes from, how the identity token file
 * maps to signing in and out, and which paths count as ubiquitous. It also checks how items move
 * in and out of the container, that file versions follow moves and removals, and how publishing
 * links are built. Every test except the root test runs in the fixture's private home and root,
 * signed in as account-1 with the default container and its Documents folder ready. modeOf reads
 * only the permission bits so tests can check that private files and folders are owner-only.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "UbiquityTestSupport.h"
#include "platform/Clock.h"
#include "platform/icloud/NSFileVersion.h"

using platform::Ubiquity;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class UbiquityTest : public icloudtest::UbiquityFixture {};

std::uint32_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits; a failed stat leaves st zeroed, so the mode reads 0.
    return st.st_mode & 07777;
}

// Precedence runs from a root set in code, to the LANTREL_ICLOUD environment variable, to an
// iCloud folder in the application home.
TEST(UbiquityRootTest, SettingThenEnvironmentThenHome) {
    testsupport::TempDir temp;
    platform::ApplicationHomeScope home(temp / "home");
    {
        testsupport::EnvScope env("LANTREL_ICLOUD", nullptr);
        EXPECT_EQ(Ubiquity::root(), platform::ApplicationHome::root() / "iCloud");
    }
    testsupport::EnvScope env("LANTREL_ICLOUD", (temp / "from-env").c_str());
    EXPECT_EQ(Ubiquity::root(), temp / "from-env");
    Ubiquity::setRoot(temp / "set" / "." / "here");
    // The set root comes back normalised, without the "." component.
    EXPECT_EQ(Ubiquity::root(), temp / "set" / "here");
    // Clearing the setting falls back to the environment variable again.
    Ubiquity::setRoot(std::nullopt);
    EXPECT_EQ(Ubiquity::root(), temp / "from-env");
}

TEST_F(UbiquityTest, TokenFollowsTheTokenFile) {
    EXPECT_EQ(Ubiquity::ubiquityIdentityToken(), platform::Value("account-1"));
    // The token file is readable and writable by its owner only.
    EXPECT_EQ(modeOf(Ubiquity::identityTokenPath()), 0600u);
    // Another program writes the file by hand, with a line end.
    writeFile(Ubiquity::identityTokenPath(), "account-2\n");
    // The trailing newline written by hand is not part of the token.
    EXPECT_EQ(Ubiquity::ubiquityIdentityToken(), platform::Value("account-2"));
    ASSERT_TRUE(Ubiquity::signOut());
    EXPECT_TRUE(Ubiquity::ubiquityIdentityToken().isNull());
    EXPECT_TRUE(Ubiquity::signOut()) << "signing out twice is fine";
    writeFile(Ubiquity::identityTokenPath(), " \n");
    EXPECT_TRUE(Ubiquity::ubiquityIdentityToken().isNull()) << "a blank token is no account";
    // An all-blank account name is refused.
    EXPECT_FALSE(Ubiquity::signIn("  "));
}

TEST_F(UbiquityTest, ContainerNeedsAnAccountAndIsPrivate) {
    EXPECT_EQ(container_, root() / "Container");
    EXPECT_EQ(modeOf(container_), 0700u);
    ASSERT_TRUE(Ubiquity::signOut());
    // Without an account the container lookup answers nothing, yet the folder stays on disk.
    EXPECT_FALSE(Ubiquity::URLForUbiquityContainerIdentifier());
    EXPECT_TRUE(std::filesystem::is_directory(container_)) << "signing out removes nothing";
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    // A named container sits under Containers and exists on disk once looked up.
    EXPECT_EQ(Ubiquity::URLForUbiquityContainerIdentifier("iCloud.com.example"),
              root() / "Containers" / "iCloud.com.example");
    EXPECT_TRUE(std::filesystem::is_directory(root() / "Containers" / "iCloud.com.example"));
}

TEST_F(UbiquityTest, ContainerIdentifiersAreOneComponent) {
    // An identifier must be one path component: separators and dot entries are refused by both
    // calls, and an embedded NUL by containerPath.
    for (const char* bad : {"a/b", ".", "..", "../x"}) {
        EXPECT_FALSE(Ubiquity::containerPath(bad)) << bad;
        EXPECT_FALSE(Ubiquity::URLForUbiquityContainerIdentifier(bad)) << bad;
    }
    EXPECT_FALSE(Ubiquity::containerPath(std::string_view("a\0b", 3)));
}

TEST_F(UbiquityTest, LookupHookRunsOnEveryLookup) {
    int calls = 0;
    Ubiquity::setContainerLookupHook([&] { ++calls; });
    Ubiquity::URLForUbiquityContainerIdentifier();
    Ubiquity::URLForUbiquityContainerIdentifier();
    // The hook runs on each lookup, twice for two calls.
    EXPECT_EQ(calls, 2);
}

TEST_F(UbiquityTest, WhichItemsAreUbiquitous) {
    struct Case {
        std::filesystem::path path;
        bool ubiquitous;
    };
    std::filesystem::create_directories(root() / "Containers" / "other");
    // Only items inside a container count. The container itself does not, with or without a
    // trailing separator. Nor do the Versions store, a path that climbs out with "..", places
    // outside the root, or the local Documents folder.
    const Case cases[] = {
        {container_, false},
        {container_ / "", false},
        {documents_, true},
        {documents_ / "a.txt", true},
        {documents_ / ".." / ".." / "Versions" / "x", false},
        {root() / "Versions" / "x", false},
        {root() / "Containers" / "other", false},
        {root() / "Containers" / "other" / "x", true},
        {temp_ / "elsewhere", false},
        {platform::ApplicationHome::documents() / "a.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Ubiquity::isUbiquitousItem(c.path), c.ubiquitous) << c.path;
}

TEST_F(UbiquityTest, MakingUbiquitousMovesIntoTheContainer) {
    writeFile(local("a.txt"), "local");
    // With true, setUbiquitous moves a local item to its cloud location; with false it moves it
    // back out.
    ASSERT_TRUE(Ubiquity::setUbiquitous(true, local("a.txt"), documents_ / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(local("a.txt")));
    EXPECT_EQ(readFile(documents_ / "a.txt"), "local");

    ASSERT_TRUE(Ubiquity::setUbiquitous(false, documents_ / "a.txt", local("b.txt")));
    EXPECT_EQ(readFile(local("b.txt")), "local");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));
}

TEST_F(UbiquityTest, MovesNeverReplace) {
    writeFile(local("a.txt"), "local");
    writeFile(documents_ / "a.txt", "cloud");
    // Neither direction overwrites an existing destination: both fail with EEXIST and leave both
    // files as they were.
    auto moved = Ubiquity::setUbiquitous(true, local("a.txt"), documents_ / "a.txt");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, EEXIST);
    EXPECT_EQ(readFile(local("a.txt")), "local");
    EXPECT_EQ(readFile(documents_ / "a.txt"), "cloud");

    auto back = Ubiquity::setUbiquitous(false, documents_ / "a.txt", local("a.txt"));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().code, EEXIST);
    EXPECT_EQ(readFile(local("a.txt")), "local");
    EXPECT_EQ(readFile(documents_ / "a.txt"), "cloud");
}

TEST_F(UbiquityTest, MovesAcrossFileSystemsCopy) {
    // Simulated cross-device moves force the copying path; the simulation is switched off before
    // asserting, so a failure can't leave it on for later tests.
    platform::files::testing::simulateCrossDeviceMoves(true);
    writeFile(local("dir/inner.txt"), "inner");
    auto moved = Ubiquity::setUbiquitous(true, local("dir"), documents_ / "dir");
    platform::files::testing::simulateCrossDeviceMoves(false);
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(readFile(documents_ / "dir" / "inner.txt"), "inner");
    // The source is gone afterwards, so the directory was moved, not duplicated.
    EXPECT_FALSE(std::filesystem::exists(local("dir")));
}

TEST_F(UbiquityTest, RefusedMovesLeaveEverythingInPlace) {
    writeFile(local("a.txt"), "local");
    writeFile(documents_ / "c.txt", "cloud");
    struct Case {
        const char* what;
        bool flag;
        std::filesystem::path from, to;
        std::int64_t code;
    };
    // Each refusal fails with the same code and touches neither path. With true, the destination
    // must lie inside a container and not in the Versions store. With false, the source must lie
    // inside a container and the destination outside it.
    const Case cases[] = {
        {"into a folder outside the container", true, local("a.txt"), temp_ / "a.txt", 514},
        {"into the stand-in's own store", true, local("a.txt"), root() / "Versions" / "a.txt", 514},
        {"a local item made local", false, local("a.txt"), local("b.txt"), 514},
        {"out of the container into it again", false, documents_ / "c.txt", documents_ / "d.txt", 514},
    };
    for (const Case& c : cases) {
        auto moved = Ubiquity::setUbiquitous(c.flag, c.from, c.to);
        ASSERT_FALSE(moved) << c.what;
        EXPECT_EQ(moved.error().code, c.code) << c.what;
        EXPECT_TRUE(std::filesystem::exists(c.from)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(c.to)) << c.what;
    }
    ASSERT_TRUE(Ubiquity::signOut());
    // Signed out, moving into iCloud fails with the unavailable error and leaves the file where it
    // was.
    auto signedOut = Ubiquity::setUbiquitous(true, local("a.txt"), documents_ / "a.txt");
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error().code, platform::kUbiquitousFileUnavailableError);
    EXPECT_TRUE(std::filesystem::exists(local("a.txt")));
}

TEST_F(UbiquityTest, VersionsFollowMovesAndRemovals) {
    using platform::NSFileVersion;
    writeFile(documents_ / "a.txt", "now");
    ASSERT_TRUE(NSFileVersion::addVersionOfItemAtURL(documents_ / "a.txt", platform::toData("old"), {1e9}, true, "pad"));
    // moveItem carries the versions to the new name.
    ASSERT_TRUE(Ubiquity::moveItem(documents_ / "a.txt", documents_ / "b.txt"));
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "a.txt").empty());
    ASSERT_EQ(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "b.txt").size(), 1u);

    ASSERT_TRUE(Ubiquity::removeItem(documents_ / "b.txt"));
    writeFile(documents_ / "b.txt", "a new file of the old name");
    // A removed item's versions go with it, so a new file of the same name starts with none.
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "b.txt").empty());

    ASSERT_TRUE(NSFileVersion::addVersionOfItemAtURL(documents_ / "b.txt", platform::toData("x"), {1e9}, true, "pad"));
    ASSERT_TRUE(Ubiquity::setUbiquitous(false, documents_ / "b.txt", local("b.txt")));
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(local("b.txt")).empty()) << "versions stay in iCloud";
}

TEST_F(UbiquityTest, PublishedLinksAreRandomAndExpire) {
    // The clock is fixed at 1.7e9 seconds, so the link expires exactly 30 days later, 2,592,000
    // seconds on.
    platform::ManualTimeScope time(1.7e9);
    writeFile(documents_ / "a.txt", "x");
    auto first = Ubiquity::URLForPublishingUbiquitousItem(documents_ / "a.txt");
    auto second = Ubiquity::URLForPublishingUbiquitousItem(documents_ / "a.txt");
    ASSERT_TRUE(first && second);
    const std::string& text = first->url.absoluteString();
    ASSERT_TRUE(text.starts_with(Ubiquity::kDefaultPublishingBase)) << text;
    std::string token = text.substr(Ubiquity::kDefaultPublishingBase.size());
    EXPECT_EQ(token.size(), 32u);
    // The token after the base is 32 lowercase hex digits, and it differs on each call.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_NE(first->url, second->url);
    EXPECT_EQ(first->expirationDate.secondsSince1970, 1.7e9 + 30 * 24 * 3600);

    // A custom base gets a separator before the token, and an unparsable base makes publishing
    // fail; the base is reset before asserting so later tests see the default.
    Ubiquity::setPublishingBase("http://127.0.0.1:8080/shared");
    auto local = Ubiquity::URLForPublishingUbiquitousItem(documents_ / "a.txt");
    Ubiquity::setPublishingBase("not a url");
    auto broken = Ubiquity::URLForPublishingUbiquitousItem(documents_ / "a.txt");
    Ubiquity::setPublishingBase(std::nullopt);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->url.absoluteString().starts_with("http://127.0.0.1:8080/shared/"));
    EXPECT_FALSE(broken);
}

TEST_F(UbiquityTest, PublishingRefusesMissingAndLocalItems) {
    writeFile(local("a.txt"), "x");
    // A missing item fails with the no-such-file code, while an existing item outside iCloud fails
    // as unavailable.
    auto missing = Ubiquity::URLForPublishingUbiquitousItem(documents_ / "none.txt");
    auto notInCloud = Ubiquity::URLForPublishingUbiquitousItem(local("a.txt"));
    ASSERT_FALSE(missing);
    ASSERT_FALSE(notInCloud);
    EXPECT_EQ(missing.error().code, platform::kFileNoSuchFileError);
    EXPECT_EQ(notInCloud.error().code, platform::kUbiquitousFileUnavailableError);
}

}  // namespace
