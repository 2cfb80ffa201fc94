// Downloads: the content behind the service's redirect to its content
// origin, streamed into an output stream; what an error answer or a failing
// stream does; downloads into a file that appear only when whole.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxParallelOAuth2Session.h"
#include "BoxTestSupport.h"
#include "TestSupport.h"
#include "platform/ErrorValue.h"
#include "platform/Random.h"

using namespace platform;
using boxtest::BoxStandIn;

namespace {

// Uploads bytes into the root folder and answers the new file's id.
std::string uploaded(BoxStandIn& box, const Data& bytes, const std::string& name) {
    // The parent ID "0" puts the file in the root folder; the SDK's upload operation carries the
    // name and bytes, and the helper blocks until it has finished.
    auto builder = std::make_shared<BoxFilesRequestBuilder>();
    builder->setParentID("0");
    builder->setName(name);
    auto op = box.sdk.filesManager()->uploadFileWithData(bytes, std::nullopt, builder, nullptr, nullptr);
    boxtest::waitFor(op);
    // An upload error becomes an exception, so a test stops here rather than going on to download
    // an id that does not exist.
    if (op->error()) throw std::runtime_error(op->error()->description());
    return op->responseJSON()["id"].asString();
}

// What one download's blocks saw.
struct Download {
    // Records the file id, the expected byte count and whether the block ran on the network
    // thread; done is written last, after the other fields.
    BoxDownloadSuccessBlock success() {
        return [this](const std::string& id, std::int64_t expected) {
            fileID = id;
            expectedBytes = expected;
            onNetworkThread = boxtest::onNetworkThread();
            done = true;
        };
    }
    BoxDownloadFailureBlock failure() {
        // Keeps the error and the HTTP status, or 0 when the failure came without any response.
        return [this](const URLRequest&, const HTTPURLResponse* response, const Error& e) {
            error = e;
            status = response ? response->statusCode() : 0;
            done = true;
        };
    }
    BoxDownloadProgressBlock progress() {
        // The expected total is ignored; the block only tracks whether the received count ever
        // went down and how many times it was called.
        return [this](std::int64_t expected, std::uint64_t received) {
            if (received < lastReceived) progressWentBack = true;
            lastReceived = received;
            ++progressCalls;
        };
    }
    std::string fileID;
    std::int64_t expectedBytes = 0;
    std::optional<Error> error;
    int status = 0;
    bool onNetworkThread = false;
    std::uint64_t lastReceived = 0;
    int progressCalls = 0;
    bool progressWentBack = false;
    // The only field declared atomic, since the blocks that set it may run on another thread.
    std::atomic<bool> done{false};
};

// Temporary files a download left beside its destination.
std::size_t leftovers(const std::filesystem::path& folder) {
    // Counts entries whose names contain ".box-download-"; zero after a download means no partial
    // file stayed beside the destination, whether the download succeeded or failed.
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".box-download-") != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(BoxDownload, TheContentComesFromTheSecondOriginWithoutTheToken) {
    BoxStandIn box;
    box.signIn();
    // 3 << 20 is 3 × 1,048,576 = 3,145,728 bytes of random content.
    const Data bytes = Random::bytes(3 << 20);
    const std::string id = uploaded(box, bytes, "photo.bin");
    // Forgets the sign-in and upload traffic, so the request list below holds only the download's
    // requests.
    box.server.clearRequests();

    auto stream = OutputStream::toMemory();
    Download d;
    auto op = box.sdk.filesManager()->downloadFileWithID(id, stream, nullptr, d.success(), d.failure(), d.progress());
    boxtest::waitFor(op);
    ASSERT_FALSE(d.error) << d.error->description();
    EXPECT_EQ(d.fileID, id);
    EXPECT_EQ(d.expectedBytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(d.onNetworkThread);
    EXPECT_TRUE(stream->dataWrittenToMemory() == bytes);
    EXPECT_EQ(stream->streamStatus(), StreamStatus::Closed) << "closed before the success block";
    EXPECT_EQ(d.lastReceived, bytes.size());
    EXPECT_GT(d.progressCalls, 0);
    EXPECT_FALSE(d.progressWentBack);

    auto requests = box.server.requests();
    // Exactly two requests: the API's content endpoint, which carries the token, then the redirect
    // target under "/d/" on another host.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/2.0/files/" + id + "/content");
    EXPECT_TRUE(requests[0].header("Authorization"));
    EXPECT_TRUE(requests[1].path.starts_with("/d/"));
    EXPECT_NE(requests[1].header("Host"), requests[0].header("Host")) << "another origin";
    EXPECT_FALSE(requests[1].header("Authorization")) << "the token never leaves for the content origin";
}

TEST(BoxDownload, AFileAppearsOnlyWhenWholeAndAFailureKeepsTheOldOne) {
    BoxStandIn box;
    box.signIn();
    testsupport::TempDir dir;
    const auto destination = dir / "report.bin";
    testsupport::writeFile(destination, "old contents");
    const Data bytes = Random::bytes(1 << 20);
    const std::string id = uploaded(box, bytes, "report.bin");

    Download good;
    // Writes into a path that already holds "old contents"; the good download must replace it
    // entirely.
    auto op = box.sdk.filesManager()->downloadFile(BoxFile(Value::dictionary({{"type", "file"}, {"id", id}}), true),
                                                   destination, good.success(), good.failure());
    boxtest::waitFor(op);
    ASSERT_FALSE(good.error) << good.error->description();
    EXPECT_EQ(testsupport::readFile(destination), toString(bytes));
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // Restores the old contents so the failing download can be shown to leave them in place.
    testsupport::writeFile(destination, "old contents");
    Download missing;
    // Id 999999 was never uploaded, so the service answers 404.
    op = box.sdk.filesManager()->downloadFile(BoxFile(Value::dictionary({{"type", "file"}, {"id", "999999"}}), true),
                                              destination, missing.success(), missing.failure());
    boxtest::waitFor(op);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, 404);
    EXPECT_EQ(testsupport::readFile(destination), "old contents");
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // Cleared so that the empty list below proves a file with no id fails before any request is
    // sent.
    box.server.clearRequests();
    Download noID;
    op = box.sdk.filesManager()->downloadFile(BoxFile(Value::dictionary({{"type", "file"}}), true), destination,
                                              noID.success(), noID.failure());
    boxtest::waitFor(op);
    ASSERT_TRUE(noID.error);
    EXPECT_EQ(noID.error->domain, kPOSIXErrorDomain);
    EXPECT_TRUE(box.server.requests().empty());
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

// An error answer's body never reaches the stream: a file the caller opened
// keeps what it held, a thumbnail that is not ready writes nothing.
TEST(BoxDownload, ErrorAnswersWriteNothing) {
    // Wires a session and queue manager straight to a MockServer whose routes give fixed answers;
    // the session and the manager each hold the other, so setQueueManager comes after the manager
    // is built.
    mocks::MockServer server;
    auto session = std::make_shared<BoxParallelOAuth2Session>("id", "secret", server.baseURL(), nullptr);
    auto manager = std::make_shared<BoxParallelAPIQueueManager>(session);
    session->setQueueManager(manager);
    BoxFilesResourceManager files(server.baseURL(), session, manager);
    server.route("GET", "/2.0/files/1/content",
                 {.status = 404, .headers = {{"Content-Type", "application/json"}}, .body = R"({"status": 404})"});
    // A 202 with Retry-After and a body: neither the placeholder image nor the 404's JSON body may
    // reach a stream.
    server.route("GET", "/2.0/files/2/thumbnail.png",
                 {.status = 202, .headers = {{"Retry-After", "3"}}, .body = "placeholder image"});

    testsupport::TempDir dir;
    testsupport::writeFile(dir / "kept", "kept");
    Download notFound;
    auto op = files.downloadFileWithID("1", OutputStream::toFileAtPath(dir / "kept", false), nullptr,
                                       notFound.success(), notFound.failure());
    boxtest::waitFor(op);
    EXPECT_EQ(notFound.error->code, 404);
    EXPECT_EQ(testsupport::readFile(dir / "kept"), "kept");

    auto thumbnail = OutputStream::toMemory();
    Download notReady;
    op = files.thumbnailForFileWithID("2", thumbnail, 64, notReady.success(), notReady.failure());
    boxtest::waitFor(op);
    EXPECT_EQ(notReady.error->code, 202);
    EXPECT_EQ(op->HTTPResponse()->valueForHTTPHeaderField("Retry-After"), "3");
    EXPECT_TRUE(thumbnail->dataWrittenToMemory().empty());
    // The thumbnail is the second request the server saw; the size 64 is sent as both min_height
    // and min_width.
    EXPECT_EQ(server.requests()[1].query, "min_height=64&min_width=64");
    // Drains the downloads queue so every queued operation finishes before the server, session and
    // manager go out of scope.
    manager->downloadsQueue()->waitUntilAllOperationsAreFinished();
}

TEST(BoxDownload, AStreamThatCannotTakeTheBytesStopsTheDownload) {
    BoxStandIn box;
    box.signIn();
    const std::string id = uploaded(box, Random::bytes(4 << 20), "big.bin");
    // Two failing streams: writes to /dev/full fail, and a file in a folder that does not exist
    // cannot be opened. Both must end as BoxSDKStreamErrorWriteFailed, carrying a POSIX error
    // under kUnderlyingErrorKey.
    for (const char* path : {"/dev/full", "/nonexistent-folder/file"}) {
        Download d;
        auto op = box.sdk.filesManager()->downloadFileWithID(id, OutputStream::toFileAtPath(path, false), nullptr,
                                                             d.success(), d.failure(), d.progress());
        boxtest::waitFor(op);
        ASSERT_TRUE(d.error) << path;
        EXPECT_EQ(d.error->domain, BoxSDKErrorDomain);
        EXPECT_EQ(d.error->code, BoxSDKStreamErrorWriteFailed) << path;
        auto underlying = errorFromValue(d.error->userInfo[kUnderlyingErrorKey]);
        ASSERT_TRUE(underlying) << path;
        EXPECT_EQ(underlying->domain, kPOSIXErrorDomain);
        // No received bytes were ever reported through the progress block.
        EXPECT_EQ(d.lastReceived, 0u);
    }
}

TEST(BoxDownload, ThumbnailsOfPictures) {
    BoxStandIn box;
    box.signIn();
    // The two files differ only in name and content; the ".png" one gets a thumbnail and the
    // ".txt" one a 404.
    const std::string picture = uploaded(box, toData("not really a png"), "photo.png");
    const std::string text = uploaded(box, toData("words"), "notes.txt");
    auto stream = OutputStream::toMemory();
    Download d;
    boxtest::waitFor(box.sdk.filesManager()->thumbnailForFileWithID(picture, stream, 32, d.success(), d.failure()));
    ASSERT_FALSE(d.error);
    // Bytes 1 to 3 of a PNG file's signature spell "PNG".
    EXPECT_EQ(toString(stream->dataWrittenToMemory()).substr(1, 3), "PNG");
    Download none;
    boxtest::waitFor(box.sdk.filesManager()->thumbnailForFileWithID(text, OutputStream::toMemory(), 32,
                                                                     none.success(), none.failure()));
    EXPECT_EQ(none.error->code, 404);
}
