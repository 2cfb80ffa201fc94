// The resumable upload fetcher against the Google stand-in (tests/mocks/
// google.py), which checks every chunk's range against what it holds and
// reports the SHA-256 of what it received.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "FetcherTestSupport.h"
#include "google/GTMHTTPFetcherService.h"
#include "google/GTMHTTPUploadFetcher.h"
#include "platform/Digest.h"
#include "platform/FileHandle.h"

using namespace platform;
using namespace fetchtest;
using mocks::MockServer;

namespace {

// Fills `size` bytes with a fixed pattern. The i / 997 term shifts the i * 31 cycle every 997
// bytes, so the content does not simply repeat every 256 bytes. For example, byte 1 is 31 and byte
// 997 is (30907 + 1) & 0xFF = 188.
Data body(std::size_t size) {
    Data d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>((i * 31 + i / 997) & 0xFF);
    return d;
}

// Each test gets its own TLS mock server running google.py. The tests read what the server
// recorded through its command channel.
class GTMHTTPUploadFetcherTest : public FetcherTest {
protected:
    // TLS is on because the location test expects a plain http Location to be refused for needing
    // a secure connection.
    MockServer google_{{.tls = true, .modules = {"google.py"}}};

    // Builds the first request of an upload: a POST carrying uploadType=resumable. The server
    // answers it with the Location that later chunks go to.
    URLRequest announcement(const std::string& path = "/upload/drive/v2/files") {
        URLRequest r = request(google_.url(path + "?uploadType=resumable"));
        r.setHTTPMethod("POST");
        return r;
    }
    // Writes the bytes under home_ and opens them for reading. Tests that reopen or resize the
    // file rely on the default name upload.bin.
    std::shared_ptr<FileHandle> fileWith(const Data& bytes, const std::string& name = "upload.bin") {
        auto path = home_ / name;
        testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return FileHandle::fileHandleForReadingAtPath(path);
    }
    // The server's record of every upload it has seen. Tests take back() as the upload they just
    // made.
    nlohmann::json uploads() { return google_.command({{"cmd", "google_uploads"}})["uploads"]; }
    // Each recorded chunk is a [first, last] pair of byte offsets, and this keeps the first of
    // each.
    std::vector<std::uint64_t> chunkStarts(const nlohmann::json& upload) {
        std::vector<std::uint64_t> starts;
        for (auto& c : upload["chunks"]) starts.push_back(c[0]);
        return starts;
    }
    // The last offset is inclusive, so a chunk [400000, 799999] is 400,000 bytes long.
    std::vector<std::uint64_t> chunkLengths(const nlohmann::json& upload) {
        std::vector<std::uint64_t> lengths;
        for (auto& c : upload["chunks"]) lengths.push_back(c[1].get<std::uint64_t>() - c[0].get<std::uint64_t>() + 1);
        return lengths;
    }
    // Begins the upload with a block and runs until it reported.
    bool finish(const std::shared_ptr<GTMHTTPUploadFetcher>& fetcher, Reports& reports) {
        // Returns whether a report arrived before runUntil gave up.
        fetcher->beginFetchWithCompletionHandler(reports.block());
        return runUntil([&] { return reports.done(); });
    }
    // The same with a delegate's selector and a block, both told once.
    bool finishWithSelectorAndBlock(const std::shared_ptr<GTMHTTPUploadFetcher>& fetcher, Reports& reports) {
        fetcher->setCompletionBlock(reports.block());
        // A throwaway shared object serves as the delegate. reports.selector() records the
        // delegate call, and the block set above is told too.
        fetcher->beginFetchWithDelegate(std::make_shared<int>(0), reports.selector());
        return runUntil([&] { return reports.done(); });
    }
    // Once the first `total` bytes are out, the server breaks the answer to
    // the next chunk it reads.
    void dropNextChunkAfter(const std::shared_ptr<GTMHTTPUploadFetcher>& fetcher, std::int64_t total) {
        // The block is copied for each call: the flag lives outside it.
        auto armed = std::make_shared<bool>(false);
        fetcher->setSentDataBlock([this, total, armed](std::int64_t, std::int64_t sent, std::int64_t) {
            // The third argument is ignored; `sent` is the running total, so the drop is armed
            // only once that total reaches `total`.
            if (!*armed && sent >= total) {
                *armed = true;
                // A count of 1 breaks only one answer; later chunks go through normally.
                google_.command({{"cmd", "google_drop_chunks"}, {"count", 1}});
            }
        });
    }
    // The final JSON of a completed upload.
    nlohmann::json resource(const Reports& reports) { return nlohmann::json::parse(text(reports.data)); }
};

TEST_F(GTMHTTPUploadFetcherTest, ChunksOfTheBodyAndTheTailRule) {
    struct Case {
        std::size_t size, chunk;
        bool fromFile;
        std::vector<std::uint64_t> starts, lengths;
    };
    // The first two cases split 1,000,000 bytes into 400,000, 400,000 and 200,000, whether the
    // body is data or a file. The last two pin the tail rule. A 402,000-byte file goes as one
    // chunk of 402,000, while 402,500 bytes of data split into 400,000 and 2,500.
    const std::vector<Case> cases = {
        {1'000'000, 400'000, false, {0, 400'000, 800'000}, {400'000, 400'000, 200'000}},
        {1'000'000, 400'000, true, {0, 400'000, 800'000}, {400'000, 400'000, 200'000}},
        {402'000, 400'000, true, {0}, {402'000}},
        {402'500, 400'000, false, {0, 400'000}, {400'000, 2'500}},
    };
    for (const Case& c : cases) {
        Data bytes = body(c.size);
        std::shared_ptr<GTMHTTPUploadFetcher> fetcher =
            c.fromFile ? GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), fileWith(bytes), "application/pdf",
                                                                       c.chunk, nullptr)
                       : GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "application/pdf", c.chunk,
                                                                       nullptr);
        // The post data is the metadata of the first request, which the server keeps as
        // upload["metadata"].
        fetcher->setPostData(toData(R"({"title": "report.pdf"})"));
        // Both announcement headers are already on the request when the fetcher is made, before
        // any fetch begins.
        EXPECT_EQ(fetcher->mutableRequest()->valueForHTTPHeaderField("X-Upload-Content-Length"), std::to_string(c.size));
        EXPECT_EQ(fetcher->mutableRequest()->valueForHTTPHeaderField("X-Upload-Content-Type"), "application/pdf");
        std::vector<std::optional<URL>> locations;
        // Records every location change, including the clearing one, so the count can be checked
        // below.
        fetcher->setLocationChangeBlock([&](const std::optional<URL>& u) { locations.push_back(u); });
        Reports reports;
        ASSERT_TRUE(finish(fetcher, reports));
        ASSERT_FALSE(reports.error) << reports.error->description();
        EXPECT_EQ(reports.calls(), 1);

        // Each case adds one upload, so back() belongs to this case.
        nlohmann::json upload = uploads().back();
        EXPECT_EQ(chunkStarts(upload), c.starts) << c.size << (c.fromFile ? " file" : " data");
        EXPECT_EQ(chunkLengths(upload), c.lengths);
        // Matching digests show the chunks together reproduce the body byte for byte.
        EXPECT_EQ(upload["sha256"], hexString(Digest::sha256(bytes)));
        EXPECT_EQ(upload["metadata"]["title"], "report.pdf");
        EXPECT_EQ(upload["content_type"], "application/pdf");
        // The final answer carries the same digest as the server's record of the upload.
        EXPECT_EQ(resource(reports)["sha256"], upload["sha256"]);
        // The location was set, then cleared by the success.
        ASSERT_EQ(locations.size(), 2u);
        EXPECT_TRUE(locations[0]);
        EXPECT_FALSE(locations[1]);
        // After success no location or chunk fetcher is left, and the status is the final chunk's
        // 200.
        EXPECT_FALSE(fetcher->locationURL());
        EXPECT_FALSE(fetcher->chunkFetcher());
        EXPECT_EQ(fetcher->statusCode(), 200);
    }
}

// The next start follows what the server kept, not what was sent. The first chunk, 0 to 399,999,
// keeps 262,144. The next, 262,144 + 400,000 = 662,144, keeps up to 524,288. The one after,
// 924,288, keeps up to 786,432. The last chunk, the 213,568 bytes to 1,000,000, is kept whole.
TEST_F(GTMHTTPUploadFetcherTest, ChunksGoOnFromWhatTheServerReallyHolds) {
    // The server keeps whole 256 KiB units of each chunk but the last.
    google_.command({{"cmd", "google_configure"}, {"granularity", 262144}});
    Data bytes = body(1'000'000);
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "image/png", 400'000, nullptr);
    std::vector<std::int64_t> totals;
    std::int64_t expected = 0;
    // The second argument is the running total and the third the expected length of the whole
    // upload.
    fetcher->setSentDataBlock([&](std::int64_t, std::int64_t total, std::int64_t all) {
        totals.push_back(total);
        expected = all;
    });
    Reports reports;
    ASSERT_TRUE(finishWithSelectorAndBlock(fetcher, reports));
    ASSERT_FALSE(reports.error) << reports.error->description();
    // With both forms set, the selector is told before the block, each once.
    EXPECT_EQ(reports.order, (std::vector<std::string>{"selector", "block"}));
    nlohmann::json upload = uploads().back();
    EXPECT_EQ(chunkStarts(upload), (std::vector<std::uint64_t>{0, 262144, 524288, 786432}));
    EXPECT_EQ(upload["sha256"], hexString(Digest::sha256(bytes)));
    EXPECT_EQ(expected, 1'000'000);
    ASSERT_FALSE(totals.empty());
    // Even with bytes sent twice, the last running total is the body's length, not the sum of all
    // chunks sent.
    EXPECT_EQ(totals.back(), 1'000'000);
}

// 900,000 bytes go in chunks of 300,000, and the pause comes once the running total passes
// 450,000.
TEST_F(GTMHTTPUploadFetcherTest, PauseAndResumeAskTheServerFirst) {
    Data bytes = body(900'000);
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "text/plain", 300'000, nullptr);
    bool pausedOnce = false;
    fetcher->setSentDataBlock([&](std::int64_t, std::int64_t total, std::int64_t) {
        // Midway through the second chunk.
        if (!pausedOnce && total > 450'000) {
            pausedOnce = true;
            fetcher->pauseFetching();
        }
    });
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    ASSERT_TRUE(runUntil([&] { return pausedOnce; }));
    EXPECT_TRUE(fetcher->isPaused());
    // Pausing drops the chunk fetcher that was under way.
    EXPECT_FALSE(fetcher->chunkFetcher());
    // Real time passes to show that a paused upload neither finishes nor reports.
    runRealFor(0.2);
    EXPECT_FALSE(reports.done());
    // Clearing the log makes sent[0] the first request after the resume.
    google_.clearRequests();
    fetcher->resumeFetching();
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    ASSERT_FALSE(reports.error) << reports.error->description();
    auto sent = google_.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].header("Content-Range"), "bytes */900000");
    EXPECT_EQ(sent[0].header("Content-Length"), "0");
    nlohmann::json upload = uploads().back();
    EXPECT_EQ(upload["queries"], 1);
    EXPECT_EQ(upload["sha256"], hexString(Digest::sha256(bytes)));
    // The interrupted second chunk is sent again from 300,000.
    EXPECT_EQ(chunkStarts(upload), (std::vector<std::uint64_t>{0, 300'000, 600'000}));
}

TEST_F(GTMHTTPUploadFetcherTest, ARestartFromASavedLocationSendsNoFirstRequest) {
    Data bytes = body(1'000'000);
    auto file = fileWith(bytes);
    auto first = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), file, "application/zip", 400'000, nullptr);
    std::optional<URL> saved;
    first->setLocationChangeBlock([&](const std::optional<URL>& u) {
        // Only a set location is kept, so a later clearing call cannot erase the saved URL.
        if (u) saved = u;
    });
    bool stopped = false;
    first->setSentDataBlock([&](std::int64_t, std::int64_t total, std::int64_t) {
        // Passing 500,000 means the first 400,000-byte chunk has gone out and the second is under
        // way.
        if (!stopped && total > 500'000) {  // the first chunk is in
            stopped = true;
            first->stopFetching();
        }
    });
    Reports firstReports;
    first->beginFetchWithCompletionHandler(firstReports.block());
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    // Stopping the fetch reports nothing to the completion handler.
    EXPECT_FALSE(firstReports.done());
    ASSERT_TRUE(saved);

    // Another run: the same file, the saved URL.
    runRealFor(0.2);
    // The server has taken at least the whole first chunk; the restart must go on from this
    // offset.
    std::uint64_t held = uploads().back()["held"];
    EXPECT_GE(held, 400'000u);
    google_.clearRequests();
    auto reopened = FileHandle::fileHandleForReadingAtPath(home_ / "upload.bin");
    // A fetcher made from a saved location and a freshly opened handle is marked as a restarted
    // upload.
    auto restart = GTMHTTPUploadFetcher::uploadFetcherWithLocation(*saved, reopened, "application/zip", 400'000, nullptr);
    EXPECT_TRUE(restart->isRestartedUpload());
    Reports reports;
    ASSERT_TRUE(finish(restart, reports));
    ASSERT_FALSE(reports.error) << reports.error->description();
    auto sent = google_.requests();
    // A restart sends no POST announcement; every request goes to the saved location.
    for (const auto& r : sent) EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(sent.at(0).header("Content-Range"), "bytes */1000000");
    // rfind at position 0 is a prefix test: the first chunk after the query must begin at `held`.
    EXPECT_EQ(sent.at(1).header("Content-Range")->rfind(fmt::format("bytes {}-", held), 0), 0u)
        << "goes on from what the server held: " << held;
    // The restart went on with the same server-side upload rather than starting a new one.
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads().back()["sha256"], hexString(Digest::sha256(bytes)));
}

TEST_F(GTMHTTPUploadFetcherTest, ADroppedChunkIsRetriedAsAStatusQuery) {
    Data bytes = body(800'000);
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "text/plain", 300'000, nullptr);
    // The retry block records each error it is asked about and keeps the fetcher's own suggestion.
    fetcher->setRetryEnabled(true);
    std::vector<std::int64_t> retried;
    fetcher->setRetryBlock([&](bool suggested, const Error& e) {
        retried.push_back(e.code);
        return suggested;
    });
    // The answer to the chunk after the first 300,000 bytes is broken and fails with a lost
    // connection. The retry asks the server's status before going on, which the server counts as
    // one query.
    dropNextChunkAfter(fetcher, 300'000);
    Reports reports;
    ASSERT_TRUE(finish(fetcher, reports));
    ASSERT_FALSE(reports.error) << reports.error->description();
    EXPECT_EQ(retried, std::vector<std::int64_t>{kURLErrorNetworkConnectionLost});
    nlohmann::json upload = uploads().back();
    EXPECT_EQ(upload["queries"], 1);
    EXPECT_EQ(upload["sha256"], hexString(Digest::sha256(bytes)));
}

TEST_F(GTMHTTPUploadFetcherTest, AFailedChunkKeepsTheLocationForARestart) {
    Data bytes = body(800'000);
    auto file = fileWith(bytes);
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), file, "text/plain", 300'000, nullptr);
    // Without retry enabled, the broken answer ends the upload with an error.
    dropNextChunkAfter(fetcher, 300'000);
    std::vector<std::optional<URL>> locations;
    fetcher->setLocationChangeBlock([&](const std::optional<URL>& u) { locations.push_back(u); });
    Reports reports;
    ASSERT_TRUE(finish(fetcher, reports));
    ASSERT_TRUE(reports.error);
    // Whatever the chunk's own domain, the report is an HTTP status error.
    EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherStatusDomain);
    EXPECT_EQ(reports.error->code, kURLErrorNetworkConnectionLost);
    ASSERT_TRUE(fetcher->locationURL());
    // The location was set once and never cleared, so a new fetcher can go on from it.
    EXPECT_EQ(locations.size(), 1u);

    auto restart = GTMHTTPUploadFetcher::uploadFetcherWithLocation(
        *fetcher->locationURL(), FileHandle::fileHandleForReadingAtPath(home_ / "upload.bin"), "text/plain", 300'000,
        nullptr);
    Reports again;
    ASSERT_TRUE(finish(restart, again));
    ASSERT_FALSE(again.error);
    EXPECT_EQ(uploads().back()["sha256"], hexString(Digest::sha256(bytes)));
}

TEST_F(GTMHTTPUploadFetcherTest, AShortBodyFileEndsTheUploadInsteadOfSendingAShortChunk) {
    Data bytes = body(1'000'000);
    auto file = fileWith(bytes);
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), file, "text/plain", 400'000, nullptr);
    // The file is cut to 500,000 bytes once the location arrives, after 1,000,000 was announced.
    fetcher->setLocationChangeBlock([&](const std::optional<URL>& u) {
        // The file shrinks after its length was announced.
        if (u) std::filesystem::resize_file(home_ / "upload.bin", 500'000);
    });
    Reports reports;
    ASSERT_TRUE(finish(fetcher, reports));
    ASSERT_TRUE(reports.error);
    // The short read ends the upload with EIO rather than sending the second chunk short.
    EXPECT_EQ(reports.error->domain, kPOSIXErrorDomain);
    EXPECT_EQ(reports.error->code, EIO);
    EXPECT_TRUE(fetcher->locationURL()) << "kept for a restart";
    nlohmann::json upload = uploads().back();
    // Only the first full chunk of 400,000 reached the server.
    EXPECT_EQ(upload["held"], 400'000);
    EXPECT_EQ(chunkLengths(upload), std::vector<std::uint64_t>{400'000});
}

TEST_F(GTMHTTPUploadFetcherTest, TheFirstAnswersLocation) {
    Data bytes = body(10'000);
    struct Case {
        std::string location;
        std::string domain;
        std::int64_t code;
    };
    // A plain http URL on the server's own port, refused below for needing a secure connection.
    const std::string http = "http://127.0.0.1:" + std::to_string(google_.port()) + "/upload/resumable/{id}";
    // The relative Location is resolved against the request and the upload finishes. The ftp
    // Location is an unsupported URL, and the http one breaks the secure-connection rule. In each
    // failing case no location is kept, and every case is reported once.
    const std::vector<Case> cases = {
        {"/upload/resumable/{id}?upload_id={id}", "", 0},  // relative: resolved against the request
        {"ftp://127.0.0.1/upload/{id}", std::string(kURLErrorDomain), kURLErrorUnsupportedURL},
        {http, std::string(kURLErrorDomain), kURLErrorAppTransportSecurityRequiresSecureConnection},
    };
    for (const Case& c : cases) {
        google_.command({{"cmd", "google_next_location"}, {"location", c.location}});
        auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "text/plain", 4'000, nullptr);
        Reports reports;
        ASSERT_TRUE(finish(fetcher, reports));
        if (c.domain.empty()) {
            ASSERT_FALSE(reports.error) << reports.error->description();
            EXPECT_EQ(uploads().back()["sha256"], hexString(Digest::sha256(bytes)));
        } else {
            ASSERT_TRUE(reports.error) << c.location;
            EXPECT_EQ(reports.error->domain, c.domain);
            EXPECT_EQ(reports.error->code, c.code);
            EXPECT_FALSE(fetcher->locationURL());
        }
        EXPECT_EQ(reports.calls(), 1);
    }
    // No Location at all: 501.
    google_.route("POST", "/upload/plain", {.body = "{}"});
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(
        announcement("/upload/plain"), bytes, "text/plain", 4'000, nullptr);
    Reports reports;
    ASSERT_TRUE(finish(fetcher, reports));
    EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherStatusDomain);
    EXPECT_EQ(reports.error->code, 501);
}

TEST_F(GTMHTTPUploadFetcherTest, AFailedFirstRequestIsReportedOnceInEitherForm) {
    // Each announcement to this path fails with status 500.
    google_.route("POST", "/upload/broken", {.status = 500, .body = "server trouble"});
    for (bool blockForm : {true, false}) {
        auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(
            announcement("/upload/broken"), body(100), "text/plain", 50, nullptr);
        Reports reports;
        if (blockForm)
            fetcher->beginFetchWithCompletionHandler(reports.block());
        else
            fetcher->beginFetchWithDelegate(std::make_shared<int>(0), reports.selector());
        ASSERT_TRUE(runUntil([&] { return reports.done(); }));
        // Extra real time gives a second report a chance to show before the count is checked.
        runRealFor(0.1);
        EXPECT_EQ(reports.calls(), 1) << (blockForm ? "block" : "selector");
        EXPECT_EQ(reports.error->code, 500);
        EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherStatusDomain);
    }
}

TEST_F(GTMHTTPUploadFetcherTest, ARetriedFirstRequestReportsOnlyAtTheEnd) {
    // The first announcement meets a busy server, the retry goes through.
    google_.route("POST", "/upload/drive/v2/files", {.status = 503, .body = "busy"}, 1);
    Data bytes = body(50'000);
    auto service = std::make_shared<GTMHTTPFetcherService>();
    auto fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(announcement(), bytes, "text/plain", 20'000, service);
    // The fetcher keeps the service it was made with.
    EXPECT_EQ(fetcher->service().get(), service.get());
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(0.05);
    Reports reports;
    ASSERT_TRUE(finishWithSelectorAndBlock(fetcher, reports));
    ASSERT_FALSE(reports.error) << reports.error->description();
    EXPECT_EQ(reports.order, (std::vector<std::string>{"selector", "block"}));
    // The busy first answer cost exactly one retry.
    EXPECT_EQ(fetcher->retryCount(), 1u);
    EXPECT_EQ(uploads().back()["sha256"], hexString(Digest::sha256(bytes)));
    // Once the upload has finished, the service holds no fetchers.
    EXPECT_EQ(service->numberOfFetchers(), 0u);
}

}  // namespace
