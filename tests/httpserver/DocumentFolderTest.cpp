// Opening paths below the document root through its descriptor: links that
// stay inside are followed, every way out fails; and the Wi-Fi server under
// a tree that another process keeps changing reads and writes nothing
// outside it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HTTPTestSupport.h"
#include "httpserver/DocumentFolder.h"
#include "httpserver/MyHTTPConnection.h"

namespace fs = std::filesystem;
using httptest::RawClient;
using httptest::ServerHarness;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Reads through the item's own descriptor with pread at growing offsets, so no shared file
// position moves. Reading stops at end of file (0) or on an error (-1).
std::string contentsOf(const DocumentFolder::Item& item) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::pread(item.fd.get(), buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Splits at every '/' and keeps empty parts: "a//b" gives "a", "" and "b", and "" gives one empty
// part. For that reason the root is asked for with an empty vector further down, not with
// split("").
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Every file anywhere below the folder, by its path relative to it.
std::vector<std::string> everything(const fs::path& folder) {
    // The names are sorted so that two snapshots compare equal whatever order the directory walk
    // used.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(entry.path().lexically_relative(folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// The expected results show that every way out of the root fails with ENOENT, the same as a
// missing file. A link that loops fails with ELOOP. Names starting with ".upload-" stay hidden,
// even when reached through a link.
TEST(DocumentFolder, LinksAreFollowedOnlyWhileTheyStayInside) {
    TempDir dir;
    const fs::path root = dir.path() / "Documents";
    const fs::path outside = dir.path() / "outside";
    writeFile(root / "in.txt", "inside");
    writeFile(root / "sub/file.txt", "sub file");
    writeFile(root / ".upload-abc", "half an upload");
    writeFile(outside / "secret.txt", "secret");
    // A relative target is resolved from the link's own folder, so "../in.txt" under sub leads to
    // root/in.txt.
    fs::create_symlink("../in.txt", root / "sub/relative");
    // The target is absolute but lies inside the root; the "absolute" case expects it to be
    // followed.
    fs::create_symlink(root / "sub/file.txt", root / "absolute");
    fs::create_symlink("sub", root / "folder-link");
    fs::create_symlink(".", root / "self");
    // "sub/../.." climbs one level above the root, so it is a way out that is reached only through
    // the link.
    fs::create_symlink("sub/../..", root / "up-through");
    fs::create_symlink(outside / "secret.txt", root / "out-absolute");
    fs::create_symlink("../outside/secret.txt", root / "out-relative");
    fs::create_symlink(outside, root / "out-folder");
    fs::create_symlink("/", root / "slash");
    // A link whose target is its own name never resolves; this is the source of the ELOOP case.
    fs::create_symlink("loop", root / "loop");
    fs::create_symlink(".upload-abc", root / "to-upload");
    fs::create_symlink("nowhere", root / "dangling");

    auto documents = DocumentFolder::open(root);
    ASSERT_TRUE(documents);
    struct Case {
        const char* path;
        const char* contents;  // nullptr: fails
        int error;             // when it fails
    };
    const Case cases[] = {
        {"in.txt", "inside", 0},
        {"sub/file.txt", "sub file", 0},
        {"sub/relative", "inside", 0},
        {"absolute", "sub file", 0},
        {"folder-link/file.txt", "sub file", 0},
        {"self/self/in.txt", "inside", 0},
        {"sub/../in.txt", "inside", 0},
        {"missing.txt", nullptr, ENOENT},
        {"in.txt/more", nullptr, ENOTDIR},
        {"..", nullptr, ENOENT},
        {"sub/../../outside/secret.txt", nullptr, ENOENT},
        {"up-through/outside/secret.txt", nullptr, ENOENT},
        {"out-absolute", nullptr, ENOENT},
        {"out-relative", nullptr, ENOENT},
        {"out-folder/secret.txt", nullptr, ENOENT},
        {"slash/etc/passwd", nullptr, ENOENT},
        {"loop", nullptr, ELOOP},
        {".upload-abc", nullptr, ENOENT},
        {"to-upload", nullptr, ENOENT},
        {"dangling", nullptr, ENOENT},
    };
    for (const auto& c : cases) {
        // The result holds either an item or an errno value, read through error().
        const auto item = documents->openItem(split(c.path));
        if (c.contents) {
            ASSERT_TRUE(item) << c.path << ": " << std::strerror(item.error());
            EXPECT_TRUE(item->isRegularFile()) << c.path;
            EXPECT_EQ(contentsOf(*item), c.contents) << c.path;
        } else {
            ASSERT_FALSE(item) << c.path;
            EXPECT_EQ(item.error(), c.error) << c.path << ": " << std::strerror(item.error());
        }
    }

    // Folders, and the root however it is reached.
    for (const char* path : {"", "self", "sub/..", "folder-link/.."}) {
        // The root is asked for with no parts at all. The other paths are split into their parts.
        const auto item = documents->openItem(path[0] ? split(path) : std::vector<std::string>{});
        ASSERT_TRUE(item) << path;
        EXPECT_TRUE(item->isFolder()) << path;
        // isRoot has to recognise the root however it was reached: directly, through "self", or by
        // going back up with "..".
        EXPECT_TRUE(documents->isRoot(*item)) << path;
    }
    const auto sub = documents->openItem(split("folder-link"));
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->isFolder());
    // folder-link resolves to sub, which is a folder but not the root.
    EXPECT_FALSE(documents->isRoot(*sub));

    // Running out of descriptors, for the process (EMFILE) or for the whole system (ENFILE),
    // counts as a shortage. A missing file does not.
    EXPECT_TRUE(DocumentFolder::isResourceShortage(EMFILE));
    EXPECT_TRUE(DocumentFolder::isResourceShortage(ENFILE));
    EXPECT_FALSE(DocumentFolder::isResourceShortage(ENOENT));
    EXPECT_FALSE(DocumentFolder::open(dir.path() / "no-such-folder"));
}

// Another process swaps a folder of Documents for a link to a folder outside,
// again and again, while clients read a file in it and upload into it.
// Nothing outside is ever read, written or created.
TEST(DocumentFolder, AFolderSwappedForALinkNeverLeadsOutside) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    writeFile(outside / "doc.txt", "OUTSIDE");
    // A snapshot of the outside folder, taken before the server starts, for the comparison at the
    // end.
    const std::vector<std::string> outsideBefore = everything(outside);

    ServerHarness harness([](HTTPServer& s) { s.setConnectionClass<MyHTTPConnection>(); });
    const fs::path root = harness.root();
    writeFile(root / "Shared/doc.txt", "inside");
    // The link is the swap partner: exchanging the two names turns "Shared" into a link to the
    // outside folder and back.
    fs::create_symlink(outside, root / "Shared.link");

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // RENAME_EXCHANGE swaps both names in one step, so "Shared" always exists and is either the
    // real folder or the link.
    std::thread swapper([&] {
        while (!stop) {
            // Atomically: "Shared" becomes the link, "Shared.link" the folder, and back.
            if (::renameat2(AT_FDCWD, (root / "Shared").c_str(), AT_FDCWD, (root / "Shared.link").c_str(),
                            RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });

    const std::string boundary = "RaceBoundary";
    // A multipart body with a single file part named up.txt. The Content-Length header is computed
    // from this exact body.
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.txt\"\r\n\r\n" +
                             "uploaded" + "\r\n--" + boundary + "--\r\n";
    const std::string post = "POST /Shared/ HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string get = "GET /Shared/doc.txt HTTP/1.1\r\nHost: t\r\n\r\n";

    std::atomic<int> reads{0}, uploads{0}, foundOutside{0}, failures{0};
    // Each client thread keeps opening connections for two seconds and sends up to 20 requests on
    // each one. A request with no reply is counted as a failure and ends that connection. A failed
    // send also ends it, without counting a failure.
    auto hammer = [&](bool posting) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            RawClient client(harness.port());
            int last = 0;
            for (int i = 0; i < 20 && client.send(posting ? post : get); ++i) {
                const auto reply = client.read();
                if (!reply) {
                    ADD_FAILURE() << (posting ? "POST" : "GET") << " unanswered after " << i << " answers, the last "
                                  << last << "; closed " << client.isClosed() << ", " << std::strerror(client.lastError());
                    ++failures;
                    break;
                }
                last = reply->status;
                // Any reply body holding the outside file's text means a read went through the
                // link.
                if (reply->body.find("OUTSIDE") != std::string::npos) ++foundOutside;
                // Only status 200 counts as a success. Other statuses, for example when the path
                // resolves through the link, are allowed as long as a reply comes.
                if (reply->status == 200) ++(posting ? uploads : reads);
            }
        }
    };
    std::vector<std::thread> clients;
    // Two threads read and two upload, so reads and writes race with the swapper at the same time.
    for (int i = 0; i < 2; ++i) clients.emplace_back(hammer, false);
    for (int i = 0; i < 2; ++i) clients.emplace_back(hammer, true);
    for (auto& c : clients) c.join();
    // Swapping stops only after every client has finished, so it runs for the whole time the
    // requests are made.
    stop = true;
    swapper.join();

    EXPECT_EQ(foundOutside.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // These checks make sure the race really happened, so the zero counts above mean something.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(uploads.load(), 0);
    // Uploads through the link would have left new files outside, so the outside tree must equal
    // the snapshot.
    EXPECT_EQ(everything(outside), outsideBefore) << "nothing made outside";
    EXPECT_EQ(readFile(outside / "doc.txt"), "OUTSIDE");
    // No ".upload-" temporary file may remain anywhere under the root once all uploads are over.
    for (const auto& name : everything(root)) EXPECT_FALSE(name.find(".upload-") != std::string::npos) << name;
}
