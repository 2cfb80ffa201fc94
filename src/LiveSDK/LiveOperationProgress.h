#pragma once

// How far a download or an upload is: bytes moved and bytes in all.

#include <cstdint>

class LiveOperationProgress {
public:
    LiveOperationProgress(std::uint64_t bytesTransferred, std::uint64_t totalBytes)
        : bytesTransferred_(bytesTransferred), totalBytes_(totalBytes) {}

    std::uint64_t bytesTransferred() const { return bytesTransferred_; }
    std::uint64_t totalBytes() const { return totalBytes_; }
    // A fraction from 0 to 1; 0 when the total is unknown (0).
    double progressPercentage() const {
        return totalBytes_ == 0 ? 0.0 : static_cast<double>(bytesTransferred_) / static_cast<double>(totalBytes_);
    }

private:
    std::uint64_t bytesTransferred_;
    std::uint64_t totalBytes_;
};
