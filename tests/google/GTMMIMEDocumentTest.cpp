// Multipart bodies (GTMMIMEDocument, GTMMIMEPart) and the two streams under
// them: the gather stream that reads pieces as one body, and the read
// monitor that reports what the URL layer reads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "FetcherTestSupport.h"
#include "google/GTMGatherInputStream.h"
#include "google/GTMMIMEDocument.h"
#include "google/GTMReadMonitorInputStream.h"
#include "platform/Digest.h"
#include "platform/Random.h"

using namespace platform;
using namespace fetchtest;

namespace {

Data mimeBytes(std::string_view text) { return Data(text.begin(), text.end()); }

// Reads the stream to its end, `step` bytes at most per read.
Data drain(BodyStream& stream, std::size_t step = 4096) {
    Data out;
    std::vector<std::uint8_t> buffer(step);
    while (true) {
        auto n = stream.read(buffer);
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

TEST(GTMGatherInputStream, ReadsThePiecesAsOneBody) {
    auto stream = GTMGatherInputStream::streamWithArray({mimeBytes("ab"), Data(), mimeBytes("cde")});
    stream->open();
    std::uint8_t buffer[4];
    EXPECT_EQ(*stream->read(buffer), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
    EXPECT_EQ(*stream->read(buffer), 1u);
    EXPECT_EQ(buffer[0], 'e');
    EXPECT_NE(stream->streamStatus(), StreamStatus::AtEnd);
    EXPECT_EQ(*stream->read(buffer), 0u);
    EXPECT_EQ(stream->streamStatus(), StreamStatus::AtEnd);
    EXPECT_EQ(*stream->read(buffer), 0u);
    stream->close();
    EXPECT_EQ(stream->streamStatus(), StreamStatus::Closed);

    // A read of nothing gives nothing, whatever is left.
    auto other = GTMGatherInputStream::streamWithArray({mimeBytes("xyz")});
    other->open();
    EXPECT_EQ(*other->read(std::span<std::uint8_t>()), 0u);
    EXPECT_EQ(drain(*other, 1), mimeBytes("xyz"));
}

TEST(GTMReadMonitorInputStream, ReportsEveryReadOnItsOwnThread) {
    auto inner = GTMGatherInputStream::streamWithArray({mimeBytes("hello "), mimeBytes("world")});
    auto monitor = GTMReadMonitorInputStream::inputStreamWithStream(inner);
    auto delegate = std::make_shared<int>(0);
    Data seen;
    std::vector<std::thread::id> threads;
    monitor->setReadDelegate(delegate);
    monitor->setReadSelector([&](GTMReadMonitorInputStream& m, std::span<const std::uint8_t> b) {
        EXPECT_EQ(&m, monitor.get());
        seen.insert(seen.end(), b.begin(), b.end());
        threads.push_back(std::this_thread::get_id());
    });
    // Read here: reported at once.
    std::uint8_t buffer[4];
    EXPECT_EQ(*monitor->read(buffer), 4u);
    EXPECT_EQ(seen, mimeBytes("hell"));
    // Read on another thread: reported here later, with the same bytes.
    Data readThere;
    std::thread reader([&] { readThere = drain(*monitor, 3); });
    reader.join();
    EXPECT_EQ(readThere, mimeBytes("o world"));
    ASSERT_TRUE(runUntil([&] { return seen.size() == 11; }));
    EXPECT_EQ(seen, mimeBytes("hello world"));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());

    // Without a delegate nothing is reported, and the end passes unchanged.
    auto quiet = GTMReadMonitorInputStream::inputStreamWithStream(GTMGatherInputStream::streamWithArray({mimeBytes("q")}));
    quiet->setReadSelector([&](auto&, auto) { ADD_FAILURE() << "no delegate, no report"; });
    EXPECT_EQ(drain(*quiet), mimeBytes("q"));
}

TEST(GTMMIMEPart, HeadersSortedWithoutRegardToCase) {
    auto part = GTMMIMEPart::partWithHeaders({{"b", "2"}, {"A", "1"}, {"c", "3"}}, mimeBytes("body"));
    EXPECT_EQ(std::string(part->header().begin(), part->header().end()), "A: 1\r\nb: 2\r\nc: 3\r\n\r\n");
    EXPECT_EQ(part->length(), part->header().size() + 4);
    EXPECT_TRUE(part->containsBytes(mimeBytes("ody")));
    EXPECT_TRUE(part->containsBytes(mimeBytes("b: 2")));
    EXPECT_FALSE(part->containsBytes(mimeBytes("body\r")));
}

TEST(GTMMIMEDocument, Boundaries) {
    // No parts: only the closing line.
    auto empty = GTMMIMEDocument::MIMEDocument();
    GTMMIMEDocument::Body body = empty->generateInputStream();
    EXPECT_EQ(body.boundary, "END_OF_PART");
    EXPECT_EQ(drain(*body.stream), mimeBytes("\r\n--END_OF_PART--\r\n"));
    EXPECT_EQ(body.length, 19u);

    // A part that holds the plain boundary: the seeded numbers follow.
    auto doc = GTMMIMEDocument::MIMEDocument();
    doc->addPartWithHeaders({}, mimeBytes("text with END_OF_PART inside"));
    doc->seedRandomWith(5);
    EXPECT_EQ(doc->uniqueBoundary(), "END_OF_PART_00000005x");

    // Parts that hold the first candidates too: the next ones are tried.
    auto crowded = GTMMIMEDocument::MIMEDocument();
    std::string text = "END_OF_PART";
    for (int i = 7; i < 16; ++i) text += fmt::format(" END_OF_PART_{:08}x", i);
    crowded->addPartWithHeaders({{"Content-Type", "text/plain"}}, mimeBytes(text));
    crowded->seedRandomWith(7);
    // Ten tries (the plain one and 7..15) collide: the last-resort form,
    // itself checked, takes the next numbers.
    EXPECT_EQ(crowded->uniqueBoundary(), "00000016x_mimepart_00000017x");
    crowded->addPartWithHeaders({}, mimeBytes("00000018x_mimepart_00000019x"));
    crowded->seedRandomWith(7);
    EXPECT_EQ(crowded->uniqueBoundary(), "00000016x_mimepart_00000017x");
    crowded->addPartWithHeaders({}, mimeBytes("00000016x_mimepart_00000017x"));
    crowded->seedRandomWith(7);
    EXPECT_EQ(crowded->uniqueBoundary(), "00000020x_mimepart_00000021x");

    // Unseeded: the platform's random seam.
    RandomSourceScope seeded(std::make_unique<SeededRandomSource>(1));
    auto unseeded = GTMMIMEDocument::MIMEDocument();
    unseeded->addPartWithHeaders({}, mimeBytes("END_OF_PART"));
    EXPECT_TRUE(unseeded->uniqueBoundary().starts_with("END_OF_PART_"));
}

// A multipart body sent through the fetcher as a stream: the server gets
// exactly the announced bytes, and python's email package reads the same
// parts back out of them.
TEST_F(FetcherTest, AMultipartBodyReadsBackIntoItsParts) {
    Data binary(70'000);
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    auto doc = GTMMIMEDocument::MIMEDocument();
    doc->addPartWithHeaders({{"Content-Type", "application/json; charset=UTF-8"}}, mimeBytes(R"({"title":"a.bin"})"));
    doc->addPartWithHeaders({{"Content-Type", "application/octet-stream"}, {"Content-Transfer-Encoding", "binary"}},
                            binary);
    GTMMIMEDocument::Body body = doc->generateInputStream();

    server_.route("POST", "/upload", {.body = "ok"});
    URLRequest r = request(server_.url("/upload"));
    r.setValue("multipart/related; boundary=" + body.boundary, "Content-Type");
    r.setValue(std::to_string(body.length), "Content-Length");
    Reports reports;
    auto fetcher = fetchStreamed(r, body.stream, reports);
    ASSERT_FALSE(reports.error) << reports.error->description();

    auto sent = server_.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    ASSERT_EQ(sent.body.size(), body.length);
    auto file = home_ / "message";
    testsupport::writeFile(file, "Content-Type: " + *sent.header("Content-Type") + "\r\nMIME-Version: 1.0\r\n\r\n" +
                                     sent.body);
    int status = 0;
    std::string out = testsupport::runCommand(
        testsupport::python3() + " -c 'import email, hashlib, sys\n"
        "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read())\n"
        "for p in m.get_payload():\n"
        "    b = p.get_payload(decode=True)\n"
        "    print(p.get_content_type(), len(b), hashlib.sha256(b).hexdigest())' " +
            file.string(),
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, fmt::format("application/json 17 {}\napplication/octet-stream 70000 {}\n",
                               hexString(Digest::sha256(mimeBytes(R"({"title":"a.bin"})"))),
                               hexString(Digest::sha256(binary))));
}

}  // namespace
