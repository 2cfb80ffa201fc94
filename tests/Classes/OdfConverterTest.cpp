// The OpenDocument conversion itself: real packages made by an office suite
// and by pandoc, and hostile or broken variants of them made by
// odfpackages.py (zip slip, external entities, absurd sizes, missing parts).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Classes/OdfConverter.h"
#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Log.h"
#include "platform/StringHash.h"
#include "xml/DDXMLDocument.h"
#include "zip/ZipFile.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Makes one shell word. Each embedded quote closes the quoting, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every file below a folder (links included), as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& folder) {
    // The error_code overloads end the walk quietly on the first error, so a missing folder gives
    // an empty list.
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links, so the symlink test keeps links to folders. The walk itself
        // does not descend into them.
        if (!it->is_directory(ec) || it->is_symlink(ec)) found.push_back(fs::relative(it->path(), folder).string());
    }
    // Sorted so that two listings can be compared or searched directly.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> entriesOf(const fs::path& package, std::string_view prefix) {
    ZipFile zip(package, ZipFileMode::Unzip);
    std::vector<std::string> names;
    for (const auto& info : zip.listFileInZipInfos())
        if (info.name().starts_with(prefix) && !info.name().ends_with('/')) names.push_back(info.name());
    zip.close();
    return names;
}

// Each test gets a fresh temporary folder with an application home inside it, where Documents and
// the temporary directory live.
class OdfConverterTest : public ::testing::Test {
public:
    void SetUp() override { home_.emplace(dir_ / "home"); }
    void TearDown() override {
        // The observer is cleared because a test's observer captures that test's locals and must
        // not run after the test ends.
        OdfConverter::setXMLWorkObserver(nullptr);
        home_.reset();
    }

    fs::path documents() const { return ApplicationHome::documents(); }
    // A fixture copied into Documents under `name`.
    fs::path place(const std::string& fixture, const std::string& name) {
        fs::path target = documents() / name;
        fs::create_directories(target.parent_path());
        fs::copy_file(testsupport::fixture("odf/" + fixture), target, fs::copy_options::overwrite_existing);
        return target;
    }
    // A variant of a fixture made by odfpackages.py, in Documents.
    fs::path make(const std::string& command, const std::string& fixture, const std::string& name,
                  const std::vector<std::string>& arguments = {}) {
        fs::path target = documents() / name;
        std::string line = testsupport::python3() + " " + quoted(std::string(LANTREL_SOURCE_DIR) + "/tests/Classes/odfpackages.py") +
                           " " + command + " " + quoted(testsupport::fixture("odf/" + fixture).string()) + " " +
                           quoted(target.string());
        for (const auto& a : arguments) line += " " + quoted(a);
        int status = -1;
        std::string out = testsupport::runCommand(line + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return target;
    }

    struct Outcome {
        bool result = false;
        fs::path folder;
        fs::path output;
        std::string reason;
    };
    // Sets up a conversion from the file name alone, without its folders. So A/report.odt and
    // B/report.odt get the same temporary folder and output name.
    Outcome convert(const fs::path& document, std::size_t memoryLimit = OdfConverter::kMaximumXMLMemory) {
        std::string name = document.filename().string();
        Outcome outcome;
        outcome.folder = OdfConverter::getTemporaryFolderPath(name);
        Conversion conversion{name, OdfConverter::getOutputFilename(name)};
        outcome.output = outcome.folder / conversion.to;
        OdfConverter converter(document, outcome.folder);
        converter.setXMLMemoryLimit(memoryLimit);
        outcome.result = converter.convertOdf(conversion);
        outcome.reason = converter.failureReason();
        return outcome;
    }

    testsupport::TempDir dir_;

private:
    std::optional<ApplicationHomeScope> home_;
};

TEST_F(OdfConverterTest, OutputNamesAndFoldersComeFromTheExactNameWithoutASign) {
    // stableStringHash("a") is negative: the minus sign goes.
    ASSERT_LT(stableStringHash("a"), 0);
    // The page name is "ztqo", the hash's digits without the sign, and ".htm". The folder is "odf"
    // and the same digits.
    EXPECT_EQ(OdfConverter::getOutputFilename("a"), "ztqo468965076.htm");
    EXPECT_EQ(OdfConverter::getTemporaryFolderPath("a"), ApplicationHome::temporaryDirectory() / "odf468965076");
    EXPECT_EQ(OdfConverter::getOutputFilename("Report.odt"),
              fmt::format("ztqo{}.htm", stableStringHash("Report.odt")));

    // Names that are no URL text get folders of their own like any other,
    // each in the private temporary directory and the same every time.
    std::vector<std::string> names{"Report.odt", "report.odt", " ", "%", "100%.odt", "a b.odt", "über.odt",
                                   "名前.ods", "it's.odp", "#1.odt"};
    std::vector<fs::path> folders;
    for (const auto& name : names) {
        // Asking for the folder also creates it. The checks below rely on that.
        fs::path folder = OdfConverter::getTemporaryFolderPath(name);
        EXPECT_EQ(folder.parent_path(), ApplicationHome::temporaryDirectory()) << name;
        // symlink_status keeps a link to a folder from passing as the folder itself.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << name;
        // Permissions must be exactly rwx for the owner, with nothing for group or others.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << name;
        EXPECT_EQ(OdfConverter::getTemporaryFolderPath(name), folder) << name;
        std::string leaf = folder.filename().string();
        // The leaf must be "odf" followed by digits only: no sign and nothing from the name
        // itself.
        EXPECT_TRUE(leaf.starts_with("odf") && leaf.find_first_not_of("0123456789", 3) == std::string::npos) << leaf;
        folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    // After sorting, any two names sharing a folder sit side by side, and unique would remove one.
    // "Report.odt" and "report.odt" must differ despite differing only in case.
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end()) << "two names share a folder";
}

TEST_F(OdfConverterTest, OnlyOpenDocumentSuffixesCountWhateverTheirCase) {
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {{"a.odt", true},  {"a.ods", true},     {"a.odp", true},      {"Slides.ODP", true}, {"x.OdS", true},
                 {"aodp", false}, {"a.odt.txt", false}, {"a.odg", false},     {"odt", false},       {"", false}};
    // The check ignores case, but only the final suffix counts and it must include the dot. So
    // "a.odt.txt", "aodp" and the drawing suffix "odg" are refused.
    for (const auto& c : cases) EXPECT_EQ(OdfConverter::isOpenDocumentName(c.name), c.expected) << c.name;
}

TEST_F(OdfConverterTest, EveryFixtureBecomesOneHTMLPageWithoutRawXML) {
    const char* fixtures[] = {"lab-notes.odt",     "agenda.odt",      "long-manual.odt",  "onboarding.odt",
                              "expenses.ods",      "inventory.ods",   "kickoff-slides.odp", "beehive-deck.odp",
                              "candy-deck.odp",    "debian-deck.odp"};
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        LogCapture log;
        // The log must name the output file, and the page must be a UTF-8 HTML document with no
        // office: or text: elements left in it.
        auto outcome = convert(place(fixture, fixture));
        ASSERT_TRUE(outcome.result) << testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains(fmt::format("[toFilename={}]", outcome.output.filename().string())));
        std::string page = testsupport::readFile(outcome.output);
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 200);
        EXPECT_NE(page.find("charset=UTF-8"), std::string::npos);
        EXPECT_EQ(page.find("<office:"), std::string::npos);
        EXPECT_EQ(page.find("<text:"), std::string::npos);
        EXPECT_TRUE(fs::exists(outcome.folder / "styles.xml"));
        EXPECT_TRUE(fs::exists(outcome.folder / "meta.xml"));
        // Presentations also leave the joined XML, the stylesheet that joins the parts, and a CSS
        // file that the page links to.
        if (std::string(fixture).ends_with(".odp")) {
            // The joined parts and the style file beside the page.
            EXPECT_NE(testsupport::readFile(outcome.folder / "flat.xml").find("office:document-content"), std::string::npos);
            EXPECT_TRUE(fs::exists(outcome.folder / "catenate.xsl"));
            std::string css = testsupport::readFile(outcome.folder / "ooo-default.css");
            EXPECT_FALSE(css.empty());
            EXPECT_EQ(css.find("<office:"), std::string::npos);
            EXPECT_NE(page.find("ooo-default.css"), std::string::npos);
        }
    }
}

TEST_F(OdfConverterTest, PicturesLandUnderTheFolderAndThePageRefersToThem) {
    for (const char* fixture : {"lab-notes.odt", "kickoff-slides.odp"}) {
        SCOPED_TRACE(fixture);
        fs::path package = place(fixture, fixture);
        auto outcome = convert(package);
        ASSERT_TRUE(outcome.result);
        std::string page = testsupport::readFile(outcome.output);
        // Every picture entry must be unpacked to the same relative path with identical bytes, and
        // the page must quote that path.
        auto pictures = entriesOf(package, "Pictures/");
        ASSERT_FALSE(pictures.empty());
        ZipFile zip(package, ZipFileMode::Unzip);
        for (const auto& name : pictures) {
            ASSERT_TRUE(zip.locateFileInZip(name));
            auto stream = zip.readCurrentFileInZip();
            std::string bytes;
            Data buffer(4096);
            // Reads in 4096-byte chunks until readDataWithBuffer returns 0.
            for (std::size_t n; (n = stream->readDataWithBuffer(buffer)) > 0;) bytes.append(buffer.begin(), buffer.begin() + n);
            stream->finishedReading();
            EXPECT_EQ(testsupport::readFile(outcome.folder / name), bytes) << name;
            EXPECT_NE(page.find("\"" + name + "\""), std::string::npos) << name << " is not referred to";
        }
        zip.close();
        // Thumbnails only need to exist as regular files; the page need not refer to them.
        for (const auto& name : entriesOf(package, "Thumbnails")) EXPECT_TRUE(fs::is_regular_file(outcome.folder / name)) << name;
    }
}

TEST_F(OdfConverterTest, BrokenPackagesFailWithAReasonAndLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::function<fs::path(OdfConverterTest&, const std::string&)> make;
        std::string logged;
        std::string reason;
    };
    // Each case builds its package in Documents and names a substring expected in the log and a
    // prefix expected in the reason. The prefix matters for the not-well-formed cases, whose
    // reason continues after "(" with the parser's message. The "huge" case is one byte over
    // kMaximumPartSize.
    std::vector<Case> cases{
        {"not-a-zip.odt",
         [](OdfConverterTest& t, const std::string& name) {
             testsupport::writeFile(t.documents() / name, "<html>no zip here</html>");
             return t.documents() / name;
         },
         "Exception: ZipException", "The file is no readable OpenDocument package."},
        {"no-styles.odt", [](OdfConverterTest& t, const std::string& n) { return t.make("without", "lab-notes.odt", n, {"styles.xml"}); },
         "has no readable styles.xml", "The package has no readable styles.xml."},
        {"no-styles.odp", [](OdfConverterTest& t, const std::string& n) { return t.make("without", "kickoff-slides.odp", n, {"styles.xml"}); },
         "has no readable styles.xml", "The package has no readable styles.xml."},
        {"no-content.ods", [](OdfConverterTest& t, const std::string& n) { return t.make("without", "expenses.ods", n, {"content.xml"}); },
         "has no readable content.xml", "The package has no readable content.xml."},
        {"styles-not-utf8.odt",
         [](OdfConverterTest& t, const std::string& n) { return t.make("replace", "lab-notes.odt", n, {"styles.xml", "3c613efffe3c2f613e"}); },
         "styles.xml is not UTF-8 text", "The package's styles.xml is not UTF-8 text."},
        {"content-not-xml.odt",
         [](OdfConverterTest& t, const std::string& n) { return t.make("replace", "lab-notes.odt", n, {"content.xml", "3c613e3c623e3c2f613e"}); },
         "Cannot create XML Document: DDXMLErrorDomain", "The package's content.xml is not well-formed XML ("},
        {"content-not-xml.odp",
         [](OdfConverterTest& t, const std::string& n) { return t.make("replace", "kickoff-slides.odp", n, {"content.xml", "3c613e"}); },
         "Cannot create XML Document: DDXMLErrorDomain", "The package's content.xml is not well-formed XML ("},
        {"huge-content.odt",
         [](OdfConverterTest& t, const std::string& n) {
             return t.make("huge", "lab-notes.odt", n, {std::to_string(OdfConverter::kMaximumPartSize + 1)});
         },
         "The package's content.xml is larger than 64 MiB", "The package's content.xml is larger than 64 MiB."},
        {"absurd-claim.odt",
         [](OdfConverterTest& t, const std::string& n) { return t.make("claim", "lab-notes.odt", n, {"styles.xml", "4294967040"}); },
         "The package's styles.xml is larger than 64 MiB", "The package's styles.xml is larger than 64 MiB."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path package = c.make(*this, c.name);
        // A page made earlier under the same name must not survive either.
        fs::path folder = OdfConverter::getTemporaryFolderPath(c.name);
        testsupport::writeFile(folder / OdfConverter::getOutputFilename(c.name), "<html>an earlier page</html>");
        testsupport::writeFile(folder / "Pictures/earlier.png", "an earlier picture");
        LogCapture log;
        auto outcome = convert(package);
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(fs::exists(outcome.output)) << testsupport::readFile(outcome.output).substr(0, 200);
        // A failure removes the whole folder, including files from an earlier run, and not only
        // what this run wrote.
        EXPECT_FALSE(fs::exists(outcome.folder)) << testing::PrintToString(filesBelow(outcome.folder));
        EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        EXPECT_TRUE(outcome.reason.starts_with(c.reason)) << outcome.reason;
    }
}

namespace {

// The bytes this thread has read so far (/proc/thread-self/io): a measure
// of the work of reading a package that does not change with the load of
// the machine.
std::uint64_t bytesReadByThisThread() {
    // Scans the key and value pairs until "rchar". That counter covers every byte passed to read
    // calls on this thread, whether or not it came from the cache.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Without the counter the function reports a failure and returns 0. Both readings are then 0,
    // so the ASSERT_GT on bytesRead stops the test.
    ADD_FAILURE() << "/proc/thread-self/io has no rchar";
    return 0;
}

}  // namespace

// Entries are read in one walk: the pictures of a package with many entries
// are all found without walking the entries again for each of them. So what
// a conversion reads grows linearly with the package: twice the entries with
// twice the pictures read about twice the bytes, where looking each picture
// up by name (a walk of the entries each time) reads four times as much.
// scripts/bench-convert.sh times a package of 190,000 entries.
TEST_F(OdfConverterTest, APackageOfManyEntriesConvertsWithEveryPicture) {
    // The style sheets are read once per process: not by the measured runs.
    ASSERT_TRUE(convert(place("lab-notes.odt", "first.odt")).result);
    struct Run {
        std::size_t pictures = 0;
        std::uint64_t bytesRead = 0;
    };
    // Only convert is measured. Listing the entries reads the package too, so it happens before
    // the first reading of the counter.
    auto run = [&](int entries, int pictures, const std::string& name) {
        const fs::path package = make("many", "lab-notes.odt", name, {std::to_string(entries), std::to_string(pictures)});
        const auto names = entriesOf(package, "Pictures/");
        const std::uint64_t before = bytesReadByThisThread();
        auto outcome = convert(package);
        Run measured{names.size(), bytesReadByThisThread() - before};
        EXPECT_TRUE(outcome.result) << outcome.reason;
        std::size_t found = 0;
        // Every picture must be unpacked, and entries outside Pictures, here the "Other" folder,
        // must not be.
        for (const auto& picture : names) found += fs::is_regular_file(outcome.folder / picture);
        EXPECT_EQ(found, names.size()) << name;
        EXPECT_FALSE(fs::exists(outcome.folder / "Other")) << "only pictures are unpacked";
        return measured;
    };
    const Run small = run(2000, 200, "many.odt");
    const Run large = run(4000, 400, "more.odt");
    EXPECT_GE(small.pictures, 200u);
    EXPECT_GE(large.pictures, 400u);
    ASSERT_GT(small.bytesRead, 0u);
    // A linear cost gives about 2. Looking each picture up by name gives about 4. For example, 10
    // MB then 20 MB read is 2.0 and passes, while 10 MB then 40 MB is 4.0 and fails. The window
    // from 1.5 to 3.0 leaves room for fixed overhead.
    const double ratio = static_cast<double>(large.bytesRead) / static_cast<double>(small.bytesRead);
    EXPECT_LT(ratio, 3.0) << small.bytesRead << " then " << large.bytesRead << " bytes read";
    EXPECT_GT(ratio, 1.5) << small.bytesRead << " then " << large.bytesRead << " bytes read";
}

// What a package costs is bounded, not only its bytes: a small package
// whose body is a great many tiny paragraphs is refused when its XML work
// passes the memory it may take, with a reason, and leaves nothing behind;
// an ordinary long document (100,000 paragraphs) converts within the usual
// limit.
TEST_F(OdfConverterTest, APackageThatNeedsTooMuchMemoryIsRefusedAndALongDocumentIsNot) {
    // 4 << 20 is 4,194,304, passed to the script's "dense" command. The package stays under
    // 200,000 bytes, so part-size limits alone would not refuse it.
    const fs::path dense = make("dense", "lab-notes.odt", "dense.odt", {std::to_string(4 << 20)});
    EXPECT_LT(fs::file_size(dense), 200000u);
    // 16 << 20 is exactly 16 MiB, the figure that appears in the reason.
    auto refused = convert(dense, 16 << 20);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.reason, "It needs more than 16 MiB of memory to show.");
    EXPECT_FALSE(fs::exists(refused.folder));

    const fs::path table = make("repeat", "lab-notes.odt", "repeat.odt", {"1000"});
    EXPECT_LT(fs::file_size(table), 100000u);
    // Under 100,000 bytes on disk, yet refused for the same reason as the dense package.
    auto repeated = convert(table, 16 << 20);
    EXPECT_FALSE(repeated.result) << "a row repeated a thousand times, a thousand columns each";
    EXPECT_EQ(repeated.reason, "It needs more than 16 MiB of memory to show.");

    // This one runs with the default limit, kMaximumXMLMemory. The generated paragraphs are
    // numbered from 0, so finding number 99999 shows that none were cut off.
    const fs::path text = make("paragraphs", "lab-notes.odt", "long.odt", {"100000"});
    auto converted = convert(text);
    ASSERT_TRUE(converted.result) << converted.reason;
    EXPECT_NE(testsupport::readFile(converted.output).find("Paragraph 99999 of the generated document"), std::string::npos);
}

TEST_F(OdfConverterTest, ConversionFoldersLeftFromBeforeAreRemovedAtLaunch) {
    const fs::path temporary = ApplicationHome::temporaryDirectory();
    testsupport::writeFile(temporary / "odf12345/ztqo12345.htm", "a page of an earlier run");
    testsupport::writeFile(temporary / "odf678/Pictures/a.png", "a picture");
    testsupport::writeFile(temporary / "odfnotes/keep.txt", "not a conversion's");
    testsupport::writeFile(temporary / "odf999", "a file, not a folder");
    testsupport::writeFile(temporary / "ZTLM123", "a download's");
    // Only folders named "odf" followed by digits count, here odf12345 and odf678, giving 2.
    // "odfnotes" has letters, "odf999" is a plain file, and other names are left alone.
    EXPECT_EQ(OdfConverter::removeConversionFolders(), 2u);
    EXPECT_FALSE(fs::exists(temporary / "odf12345"));
    EXPECT_FALSE(fs::exists(temporary / "odf678"));
    EXPECT_TRUE(fs::exists(temporary / "odfnotes/keep.txt"));
    EXPECT_TRUE(fs::exists(temporary / "odf999"));
    EXPECT_TRUE(fs::exists(temporary / "ZTLM123"));
}

TEST_F(OdfConverterTest, EntriesNeverLeaveTheDocumentsFolder) {
    fs::path absolute = dir_ / "slip-absolute.png";
    // The script adds entries that try to leave the folder, among them one naming this absolute
    // path, next to an ordinary Pictures/kept.png.
    fs::path package = make("slip", "lab-notes.odt", "slip.odt", {absolute.string()});
    // A snapshot of every file in the test folder before the conversion, used below to spot
    // anything new.
    auto before = filesBelow(dir_.path());
    LogCapture log;
    auto outcome = convert(package);
    EXPECT_TRUE(outcome.result) << "the document itself is fine";
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_TRUE(fs::exists(outcome.folder / "Pictures/kept.png"));
    // Both forward slashes and backslashes count as separators when entries with ".." are refused,
    // in Thumbnails as well as in Pictures.
    EXPECT_TRUE(log.contains("Skipped the package entry \"Pictures/../../slip-up.png\""));
    EXPECT_TRUE(log.contains("Skipped the package entry \"Pictures/..\\..\\slip-back.png\""));
    EXPECT_TRUE(log.contains("Skipped the package entry \"Thumbnails/../../slip-thumb.png\""));
    // Outside the document's folder nothing is new, and inside no name
    // stands for an escape.
    for (const auto& path : filesBelow(dir_.path())) {
        // A path is inside only when it is under the output folder followed by a slash. So a
        // sibling folder whose name merely starts the same way does not count.
        bool inside = (dir_ / path).string().starts_with(outcome.folder.string() + "/");
        if (!inside) {
            EXPECT_NE(std::find(before.begin(), before.end(), path), before.end()) << path << " was written";
        }
        EXPECT_EQ(path.find("slip-"), std::string::npos) << path;
    }
}

TEST_F(OdfConverterTest, SymbolicLinksInTheTemporaryFolderAreReplacedNotFollowed) {
    fs::path package = place("lab-notes.odt", "linked.odt");
    fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    testsupport::writeFile(dir_ / "victim.txt", "untouched");

    // The folder itself a link: it is made a real folder.
    fs::path folder = ApplicationHome::temporaryDirectory() / fs::path(OdfConverter::getTemporaryFolderPath("linked.odt")).filename();
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere, folder);
    // Asking again replaces the link with a real folder at the same path.
    EXPECT_EQ(OdfConverter::getTemporaryFolderPath("linked.odt"), folder);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));

    // Links planted inside: the pictures folder and the files written.
    fs::create_directory_symlink(elsewhere, folder / "Pictures");
    fs::create_symlink(dir_ / "victim.txt", folder / "meta.xml");
    fs::create_symlink(dir_ / "victim.txt", folder / OdfConverter::getOutputFilename("linked.odt"));
    auto outcome = convert(package);
    EXPECT_TRUE(outcome.result);
    // Nothing may be written through the links. Afterwards, the pictures folder, meta.xml and the
    // page are real entries of their own.
    EXPECT_TRUE(filesBelow(elsewhere).empty()) << testing::PrintToString(filesBelow(elsewhere));
    EXPECT_EQ(testsupport::readFile(dir_ / "victim.txt"), "untouched");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "Pictures")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "meta.xml")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outcome.output)));
}

TEST_F(OdfConverterTest, ExternalEntitiesNeverBringLocalFilesIntoThePage) {
    fs::path secret = dir_ / "secret.txt";
    testsupport::writeFile(secret, "TOP-SECRET-42");
    // The script builds a package whose XML uses an external entity that names the secret file.
    fs::path package = make("xxe", "lab-notes.odt", "xxe.odt", {secret.string()});
    auto outcome = convert(package);
    // A missing page reads as empty, so the secret check still runs, and the result check below
    // then fails.
    std::string page = fs::exists(outcome.output) ? testsupport::readFile(outcome.output) : "";
    EXPECT_EQ(page.find("TOP-SECRET"), std::string::npos);
    // The document around the entities still reads.
    EXPECT_TRUE(outcome.result);
    EXPECT_NE(page.find("Secret:"), std::string::npos);
    EXPECT_NE(page.find("Bench overview"), std::string::npos);
}

TEST_F(OdfConverterTest, ConvertingTheSameDocumentAgainReusesItsFolder) {
    fs::path package = place("lab-notes.odt", "again.odt");
    auto first = convert(package);
    ASSERT_TRUE(first.result);
    std::string page = testsupport::readFile(first.output);
    testsupport::writeFile(first.folder / "left-alone.txt", "mine");
    testsupport::writeFile(first.output, "stale");
    // A second conversion of the same name rewrites the stale page with the same content and
    // leaves the unrelated file alone.
    auto second = convert(package);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.folder, first.folder);
    EXPECT_EQ(second.output, first.output);
    EXPECT_EQ(testsupport::readFile(second.output), page);
    EXPECT_EQ(testsupport::readFile(first.folder / "left-alone.txt"), "mine");

    // A later version without meta.xml does not inherit the old metadata.
    fs::path bare = make("without", "lab-notes.odt", "again.odt", {"meta.xml"});
    auto third = convert(bare);
    ASSERT_TRUE(third.result);
    // A meta.xml left from an earlier run is removed when the package has none, so the old title
    // cannot reach the page.
    EXPECT_FALSE(fs::exists(first.folder / "meta.xml"));
    EXPECT_EQ(testsupport::readFile(third.output).find("<title>Lab notebook, week 14</title>"), std::string::npos);
}

TEST_F(OdfConverterTest, ConversionsAtOnceTakeTurnsForTheirXMLWork) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> turns{0};
    // Called with true when a conversion's XML work begins and false when it ends. "inside" counts
    // the conversions working at once, and "most" keeps the highest count seen. The yield gives
    // other threads a chance to enter while one is inside.
    OdfConverter::setXMLWorkObserver([&](bool begins) {
        if (begins) {
            int now = ++inside;
            most = std::max(most.load(), now);
            ++turns;
            std::this_thread::yield();
        } else {
            --inside;
        }
    });
    // Four documents, two of them under one name in different folders (they
    // share the temporary folder and run one after the other).
    std::vector<fs::path> packages{place("long-manual.odt", "long-manual.odt"), place("inventory.ods", "inventory.ods"),
                                   place("lab-notes.odt", "A/report.odt"), place("onboarding.odt", "B/report.odt")};
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never grows.
    std::vector<Outcome> outcomes(packages.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < packages.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = convert(packages[i]); });
    for (auto& t : threads) t.join();
    for (const auto& o : outcomes) EXPECT_TRUE(o.result) << o.output;
    // One turn per conversion, and never two at once.
    EXPECT_EQ(turns.load(), 4);
    EXPECT_EQ(most.load(), 1);
    EXPECT_NE(testsupport::readFile(outcomes[0].output).find("<table"), std::string::npos);
    EXPECT_NE(testsupport::readFile(outcomes[1].output).find("<table"), std::string::npos);
    // The shared folder holds one of the two complete pages.
    std::string shared = testsupport::readFile(outcomes[2].output);
    EXPECT_TRUE(shared.find("Lab notebook") != std::string::npos || shared.find("Onboarding") != std::string::npos)
        << shared.substr(0, 300);
    EXPECT_TRUE(shared.ends_with("</html>\n") || shared.ends_with("</html>")) << shared.substr(shared.size() - 100);
}

TEST_F(OdfConverterTest, TextDocumentsBecomeWordprocessingML) {
    fs::path package = place("lab-notes.odt", "lab-notes.odt");
    fs::path folder = OdfConverter::getTemporaryFolderPath("lab-notes.odt");
    // Asking for the folder creates it, and convertOdtToWord writes the named file into it.
    OdfConverter converter(package, folder);
    ASSERT_TRUE(converter.convertOdtToWord("lab-notes.xml"));
    std::string xml = testsupport::readFile(folder / "lab-notes.xml");
    // The output must parse as XML, carry the Word processing instruction and root element, and
    // keep the document's text.
    auto document = DDXMLDocument::createWithXMLString(xml, 0);
    ASSERT_TRUE(document) << xml.substr(0, 300);
    EXPECT_NE(xml.find("<?mso-application progid=\"Word.Document\"?>"), std::string::npos);
    EXPECT_NE(xml.find("w:wordDocument"), std::string::npos);
    EXPECT_NE(xml.find("Bench overview"), std::string::npos);
}

TEST_F(OdfConverterTest, AMissingStyleSheetFailsTheConversion) {
    fs::path package = place("lab-notes.odt", "sheetless.odt");
    fs::create_directories(dir_ / "no-sheets");
    fs::path folder = OdfConverter::getTemporaryFolderPath("sheetless.odt");
    OdfConverter converter(package, folder);
    // An empty folder of style sheets, so every sheet the conversions look for is missing.
    converter.setStyleSheetFolder(dir_ / "no-sheets");
    LogCapture log;
    // Both the XHTML and the HTML conversion fail without writing the output, and the log says a
    // sheet is missing.
    EXPECT_FALSE(converter.convertOdfToXhtml("out.htm"));
    EXPECT_FALSE(fs::exists(folder / "out.htm"));
    EXPECT_FALSE(converter.convertOdfToHtml("out.htm"));
    EXPECT_TRUE(log.contains("is missing"));
}

}  // namespace
