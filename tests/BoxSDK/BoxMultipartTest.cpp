// Multipart uploads: the framing of each part, the body stream of the
// operation, and uploads that the stand-in parses with python's email
// parser and compares by SHA-1.

#include <gtest/gtest.h>

#include <atomic>

#include "BoxSDK/BoxAPIMultipartPiece.h"
#include "BoxSDK/BoxFile.h"
#include "BoxTestSupport.h"
#include "TestSupport.h"
#include "platform/ErrorValue.h"
#include "platform/Random.h"

using namespace platform;
using boxtest::BoxStandIn;

namespace {

// Everything a part gives, and how many reads of 0 bytes (state changes)
// it took.
std::pair<std::string, int> drain(BoxAPIMultipartPiece& piece, std::size_t chunk = 7) {
    // Reads the part in chunks of at most `chunk` bytes until it reports nothing left. A failed
    // read becomes an exception, so a test stops at the first error instead of looping on it.
    std::string out;
    int changes = 0;
    std::vector<std::uint8_t> buffer(chunk);
    while (piece.hasBytesAvailable()) {
        auto got = piece.read(buffer);
        if (!got) throw std::runtime_error(got.error().localizedDescription());
        // A read that yields 0 bytes is how the part steps from one section of its framing to the
        // next. Counting these lets tests check that there is exactly one per change.
        if (*got == 0) ++changes;
        // Only the `*got` bytes of this read are appended, not the whole buffer, because a read
        // can come back short.
        out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return {out, changes};
}

// The fixed boundary text. An operation's own boundary starts with it and adds more (checked
// below), and the tests build expected framing from it.
const std::string B(BoxAPIMultipartPiece::kBoundary);

// What one upload's blocks saw.
struct Upload {
    // Each block captures `this`, so an Upload must outlive its operation. The tests keep it on
    // the stack and wait for the operation before it goes out of scope.
    BoxFileSuccessBlock success() {
        return [this](std::shared_ptr<BoxFile> f) { file = std::move(f); };
    }
    BoxJSONFailureBlock failure() {
        // Only the Error is kept; the request, the response and the JSON value are dropped.
        return [this](const URLRequest&, const HTTPURLResponse*, const Error& e, const Value&) { error = e; };
    }
    BoxUploadProgressBlock progress() {
        // Each report overwrites the last, so after the upload these hold the final totals. They
        // stay 0 if no progress block was passed.
        return [this](std::uint64_t total, std::uint64_t sent) {
            totalBytes = total;
            sentBytes = sent;
        };
    }
    std::shared_ptr<BoxFile> file;
    std::optional<Error> error;
    std::uint64_t totalBytes = 0, sentBytes = 0;
};

// Builds the request builder that every upload takes: the parent folder ID and, when given, the
// file name.
std::shared_ptr<BoxFilesRequestBuilder> into(std::string parent, std::optional<std::string> name = std::nullopt) {
    auto builder = std::make_shared<BoxFilesRequestBuilder>();
    builder->setParentID(std::move(parent));
    builder->setName(std::move(name));
    return builder;
}

}  // namespace

// A part with both boundary flags frames itself completely; a later part opens with the CRLF that
// ends the previous body.
TEST(BoxAPIMultipartPiece, FramingOfOnePartAndOfLaterParts) {
    BoxAPIMultipartPiece only(toData("abc"), "file", "a.txt", "text/plain");
    only.setHasInitialBoundary(true);
    only.setHasFinalBoundary(true);
    // Layout: "--" boundary CRLF, the headers, a blank line, the body, CRLF, then the closing "--"
    // boundary "--" CRLF.
    const std::string expected = "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n" +
                                 "Content-Type: text/plain\r\n\r\nabc\r\n--" + B + "--\r\n";
    // `contentLength` is known before any read and must equal the bytes that reading actually
    // yields.
    EXPECT_EQ(only.contentLength(), expected.size());
    auto [text, changes] = drain(only);
    EXPECT_EQ(text, expected);
    // This fully framed part with a body gives five empty reads.
    EXPECT_EQ(changes, 5) << "one empty read per change of state";
    EXPECT_EQ(only.state(), BoxAPIMultipartPiece::State::Done);

    // Without an initial-boundary flag, the part begins with CRLF before its boundary. With no
    // filename and no content type, there is no filename attribute and no Content-Type line. It is
    // read one byte at a time.
    BoxAPIMultipartPiece middle(Data(), "parent_id");
    middle.setBoundary("XYZ");
    EXPECT_EQ(drain(middle, 1).first, "\r\n--XYZ\r\nContent-Disposition: form-data; name=\"parent_id\"\r\n\r\n");
}

TEST(BoxAPIMultipartPiece, QuotesAndLineBreaksInNamesCannotBreakTheHeader) {
    BoxAPIMultipartPiece piece(Data(), "a\"b", "say \"hi\"\r\nX-Injected: 1.txt");
    // The quote, CR and LF become %22, %0D and %0A, so a name cannot close the quoted value or
    // start a new header line. Header 0 is Content-Disposition.
    EXPECT_EQ(piece.headers()[0].second, "form-data; name=\"a%22b\"; filename=\"say %22hi%22%0D%0AX-Injected: 1.txt\"");
}

TEST(BoxAPIMultipartPiece, AStreamMustHoldItsDeclaredLength) {
    // 3 declares fewer bytes than the 5 the stream holds and 10 declares more; both mismatches
    // must fail.
    for (std::uint64_t declared : {3u, 10u}) {
        BoxAPIMultipartPiece piece(InputStream::withData(toData("12345")), "file", "f");
        piece.setBodyContentLength(declared);
        std::vector<std::uint8_t> buffer(64);
        std::optional<Error> failure;
        // The loop stops at the first failed read, so `failure` holds that error and not a later
        // one.
        while (piece.hasBytesAvailable() && !failure) {
            auto got = piece.read(buffer);
            if (!got) failure = got.error();
        }
        ASSERT_TRUE(failure) << declared;
        EXPECT_EQ(failure->code, BoxSDKStreamErrorReadFailed);
        // After the failure the part offers no more bytes, so a caller's read loop ends.
        EXPECT_FALSE(piece.hasBytesAvailable()) << "a failed part is closed";
    }
}

TEST(BoxAPIMultipartToJSONOperation, FieldsComeFromTheBodyAndTheBoundaryIsRandom) {
    auto session = std::make_shared<BoxParallelOAuth2Session>("id", "secret", "https://api.example", nullptr);
    const URL url = *URL::parse("https://upload.example/api/2.1/files/content");
    // Each dictionary entry becomes its own form part, and the operation keeps no separate body.
    auto op = BoxAPIMultipartToJSONOperation::create(
        url, "POST", Value::dictionary({{"parent_id", "0"}, {"nothing", Value()}, {"raw", Data{0, 255}}, {"n", 7}}),
        Value(), session);
    ASSERT_EQ(op->formPieces().size(), 4u);
    std::vector<std::uint64_t> lengths;
    for (const auto& piece : op->formPieces()) lengths.push_back(piece->bodyContentLength());
    // Parts come out in key order. "7" is 1 byte, the null value 0, "0" 1, and the two raw bytes
    // {0, 255} are 2.
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{1, 0, 1, 2})) << "n, nothing, parent_id, raw";
    EXPECT_TRUE(op->body().isNull());

    // A second operation, made only to compare boundaries.
    auto other = BoxAPIMultipartToJSONOperation::create(url, "POST", Value(), Value(), session);
    EXPECT_TRUE(op->boundary().starts_with(B));
    EXPECT_GT(op->boundary().size(), B.size());
    // Two operations get different boundaries, so the suffix after B is chosen per operation.
    EXPECT_NE(op->boundary(), other->boundary());
    // The first header names the multipart type with this operation's boundary.
    EXPECT_EQ(op->HTTPHeaders()[0],
              (std::pair<std::string, std::string>{"Content-Type", "multipart/form-data; boundary=" + op->boundary()}));
}

// Uploads the stand-in takes apart with python's email parser: the stored
// file has the SHA-1 of the source, and Content-Length is the number of
// bytes the request body held.
TEST(BoxUpload, FilesArriveWhole) {
    BoxStandIn box;
    box.signIn();
    testsupport::TempDir dir;
    // 50 << 20 is 52,428,800 random bytes, large enough that the body is read in many pieces.
    const Data big = Random::bytes(50 << 20);
    testsupport::writeFile(dir / "big.bin", toString(big));
    // A file that holds the fixed boundary text, closing lines and all.
    const std::string tricky = "before\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nforged\r\n--" +
                               B + "--\r\nafter";
    // The test expects this file to arrive byte for byte. That relies on the operation's boundary
    // being B plus more text, so these forged lines never match it.
    testsupport::writeFile(dir / "tricky.txt", tricky);
    testsupport::writeFile(dir / "empty", "");

    // Each case has the stored file name it expects, a starter that begins the upload with the
    // Upload's blocks, and the SHA-1 hex of the source bytes.
    struct Case {
        std::string name;
        std::function<std::shared_ptr<BoxAPIMultipartToJSONOperation>(Upload&)> start;
        std::string sha1;
    } cases[] = {
        {"data.txt",
         [&](Upload& u) {
             return box.sdk.filesManager()->uploadFileWithData(toData("some data"), "text/plain",
                                                               into("0", "data.txt"), u.success(), u.failure(),
                                                               u.progress());
         },
         boxtest::sha1Hex(toData("some data"))},
        {"big.bin",
         [&](Upload& u) {
             return box.sdk.filesManager()->uploadFileAtPath(dir / "big.bin", into("0", "big.bin"), u.success(),
                                                             u.failure(), u.progress());
         },
         boxtest::sha1Hex(big)},
        {"tricky.txt",
         [&](Upload& u) {
             return box.sdk.filesManager()->uploadFileAtPath(dir / "tricky.txt", into("0", "tricky.txt"),
                                                             u.success(), u.failure(), u.progress());
         },
         boxtest::sha1Hex(toData(tricky))},
        {"empty",
         [&](Upload& u) {
             return box.sdk.filesManager()->uploadFileAtPath(dir / "empty", into("0", "empty"), u.success(),
                                                             u.failure(), u.progress());
         },
         boxtest::sha1Hex(Data())},
        {"say \"hi\".txt",
         [&](Upload& u) {
             return box.sdk.filesManager()->uploadFileWithData(toData("quoted"), std::nullopt,
                                                               into("0", "say \"hi\".txt"), u.success(), u.failure(),
                                                               u.progress());
         },
         boxtest::sha1Hex(toData("quoted"))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log first means `requestsTo` below sees only this case's request.
        box.server.clearRequests();
        Upload u;
        auto op = c.start(u);
        boxtest::waitFor(op);
        ASSERT_FALSE(u.error) << u.error->description();
        ASSERT_TRUE(u.file);
        EXPECT_EQ(u.file->name(), c.name);
        EXPECT_EQ(u.file->SHA1(), c.sha1);
        // The last progress report must have sent everything it announced.
        EXPECT_EQ(u.sentBytes, u.totalBytes);
        auto requests = box.requestsTo("/api/2.1/files/content");
        ASSERT_EQ(requests.size(), 1u);
        // The declared Content-Length must equal the bytes the server received, and so must the
        // total the progress block reported.
        EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].bodySize));
        EXPECT_EQ(requests[0].bodySize, u.totalBytes);
        // The request's Content-Type carries the same boundary the operation used to frame its
        // parts.
        EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=" + op->boundary());
    }
    std::set<std::string> stored;
    // Once all cases have run, the server's stored files must be exactly the five names, and
    // big.bin must keep its full size.
    const auto state = box.state();
    for (const auto& f : state["files"]) {
        stored.insert(f["name"].get<std::string>());
        if (f["name"] == "big.bin") {
            EXPECT_EQ(f["size"], big.size());
        }
    }
    EXPECT_EQ(stored, (std::set<std::string>{"data.txt", "big.bin", "tricky.txt", "empty", "say \"hi\".txt"}));
}

TEST(BoxUpload, OverwritingKeepsTheFileAndReplacesItsContents) {
    BoxStandIn box;
    box.signIn();
    Upload first;
    boxtest::waitFor(box.sdk.filesManager()->uploadFileWithData(toData("v1"), std::nullopt, into("0", "doc.txt"),
                                                                first.success(), first.failure()));
    ASSERT_TRUE(first.file);
    Upload second;
    // The overwrite passes no content type and no request builder, only the ID of the file made by
    // the first upload.
    boxtest::waitFor(box.sdk.filesManager()->overwriteFileWithID(*first.file->modelID(), toData("version 2"),
                                                                 std::nullopt, nullptr, second.success(),
                                                                 second.failure()));
    ASSERT_FALSE(second.error) << second.error->description();
    // The model ID stays the same while the SHA-1 changes to that of the new data.
    EXPECT_EQ(second.file->modelID(), first.file->modelID());
    EXPECT_EQ(second.file->SHA1(), boxtest::sha1Hex(toData("version 2")));
    // Exactly one request goes to that file's own content path.
    EXPECT_EQ(box.requestsTo("/api/2.1/files/" + *first.file->modelID() + "/content").size(), 1u);
}

TEST(BoxUpload, PartsThatDoNotHoldTheirLengthFailTheUpload) {
    BoxStandIn box;
    box.signIn();
    // The stream holds 10 bytes: 4 declares too few and 100 too many.
    for (std::uint64_t declared : {4u, 100u}) {
        Upload u;
        boxtest::waitFor(box.sdk.filesManager()->uploadFileWithInputStream(
            InputStream::withData(toData("0123456789")), declared, std::nullopt, into("0", "short"), u.success(),
            u.failure()));
        ASSERT_TRUE(u.error) << declared;
        EXPECT_EQ(u.error->domain, BoxSDKErrorDomain);
        // The part's read failure is reported in the SDK domain, with the cause attached under the
        // underlying-error key.
        EXPECT_EQ(u.error->code, BoxSDKStreamErrorReadFailed) << declared;
        EXPECT_TRUE(errorFromValue(u.error->userInfo[kUnderlyingErrorKey]));
    }
    // Neither mismatched upload leaves a file on the server.
    EXPECT_TRUE(box.state()["files"].empty()) << "nothing half-sent was stored";
}

TEST(BoxUpload, RequestsThatCannotBeMadeAreNotSent) {
    BoxStandIn box;
    box.signIn();
    Upload missing;
    // A missing path fails with the POSIX error ENOENT from opening the file.
    boxtest::waitFor(box.sdk.filesManager()->uploadFileAtPath("/nonexistent/file.bin", into("0"), missing.success(),
                                                              missing.failure()));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain, kPOSIXErrorDomain);
    EXPECT_EQ(missing.error->code, ENOENT);

    testsupport::TempDir dir;
    Upload folder;
    // A directory path fails with EISDIR.
    boxtest::waitFor(box.sdk.filesManager()->uploadFileAtPath(dir.path(), into("0"), folder.success(),
                                                              folder.failure()));
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->code, EISDIR);

    // An operation built with no body is enqueued by hand. It fails with the stream read error
    // and, like the two above, sends nothing to the API.
    auto empty = BoxAPIMultipartToJSONOperation::create(box.sdk.filesManager()->uploadURLWithResource("files", "content"),
                                                        "POST", Value(), Value(), box.sdk.OAuth2Session());
    box.sdk.queueManager()->enqueueOperation(empty);
    boxtest::waitFor(empty);
    ASSERT_TRUE(empty->error());
    EXPECT_EQ(empty->error()->code, BoxSDKStreamErrorReadFailed);
    EXPECT_TRUE(box.requestsTo("/api/").empty());
}

TEST(BoxUpload, ARefusedTokenFailsTheUploadWithoutSendingItAgain) {
    BoxStandIn box;
    box.signIn();
    // The tokens the session holds are refused from here on.
    box.expireTokens();
    Upload u;
    boxtest::waitFor(box.sdk.filesManager()->uploadFileWithData(toData("x"), std::nullopt, into("0", "x"),
                                                                u.success(), u.failure()));
    // Waits for the pending work before counting token requests, so the refresh set off by the
    // refusal is included.
    box.drain();
    ASSERT_TRUE(u.error);
    // The upload is not queued again after the refresh; it fails with this code. Exactly one API
    // request and one token request are made.
    EXPECT_EQ(u.error->code, BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued);
    EXPECT_EQ(box.requestsTo("/api/").size(), 1u);
    EXPECT_EQ(box.requestsTo("/oauth2/token").size(), 1u) << "the token is refreshed for what comes next";
    EXPECT_TRUE(box.sdk.OAuth2Session()->isAuthorized());
}
