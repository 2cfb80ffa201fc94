// Downloads a body of the given size (MiB, 1024 by default) from the
// loopback stand-in through URLConnection, writing each chunk to a file as it
// arrives, and reports the throughput and the process's resident memory. The
// memory must stay flat: the program fails when the peak grows by more than
// 64 MiB during the download or when the file is not exactly the size sent.
//
//     build/bench/net/net_download_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "MockServer.h"
#include "TestSupport.h"
#include "platform/RunLoop.h"
#include "platform/net/URLConnection.h"

using namespace platform;

namespace {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

class FileWriter : public URLConnectionDelegate {
public:
    explicit FileWriter(FILE* out) : out_(out) {}
    void didReceiveData(URLConnection&, const Data& data) override {
        if (data.size() && data[0] != mocks::MockServer::patternByte(received)) intact = false;
        if (std::fwrite(data.data(), 1, data.size(), out_) != data.size()) intact = false;
        received += data.size();
        if (received >= nextSample) {
            peakRSS = std::max(peakRSS, statusKiB("VmRSS"));
            nextSample += 64u << 20;
        }
    }
    void didFinishLoading(URLConnection&) override { done = true; }
    void didFailWithError(URLConnection&, const Error& e) override {
        error = e.description();
        done = true;
    }

    std::uint64_t received = 0;
    std::uint64_t nextSample = 0;
    long peakRSS = 0;
    bool intact = true;
    bool done = false;
    std::string error;

private:
    FILE* out_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mib << 20;
    testsupport::TempDir dir;
    mocks::MockServer server;
    server.route("GET", "/big", {.generatedSize = size});

    auto path = dir / "big.bin";
    FILE* out = std::fopen(path.c_str(), "wb");
    auto writer = std::make_shared<FileWriter>(out);
    const long before = statusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    auto connection = URLConnection::create(*URLRequest::withString(server.url("/big")), writer);
    RunLoop::current().runUntil([&] { return writer->done; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(out);

    const long after = statusKiB("VmRSS");
    const long peak = std::max(writer->peakRSS, after);
    const auto onDisk = std::filesystem::file_size(path);
    std::printf("downloaded %llu MiB in %.2f s (%.0f MiB/s)\n", static_cast<unsigned long long>(mib), seconds,
                static_cast<double>(mib) / seconds);
    std::printf("resident memory: %ld KiB before, %ld KiB peak during, %ld KiB after\n", before, peak, after);
    std::printf("file on disk: %llu bytes\n", static_cast<unsigned long long>(onDisk));
    bool ok = writer->error.empty() && writer->intact && onDisk == size && peak - before < 64 * 1024;
    if (!writer->error.empty()) std::printf("failed: %s\n", writer->error.c_str());
    std::printf("%s\n", ok ? "PASS: streamed to disk with flat memory" : "FAIL");
    return ok ? 0 : 1;
}
