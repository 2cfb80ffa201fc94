/*
 * Serves content from a memory buffer through a cursor that is kept within the buffer's size.
 */
#include "HTTPDataResponse.h"

#include <algorithm>

HTTPDataResponse::HTTPDataResponse(platform::Data data) : data_(std::move(data)) {}

void HTTPDataResponse::setOffset(std::uint64_t offset) { offset_ = std::min<std::uint64_t>(offset, data_.size()); }

platform::Data HTTPDataResponse::readDataOfLength(std::uint32_t length) {
    // Because offset_ never passes the size, the subtraction cannot wrap: with size 10, offset 8
    // and length 5, it returns 2 bytes.
    const std::uint64_t count = std::min<std::uint64_t>(data_.size() - offset_, length);
    const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(offset_);
    offset_ += count;
    return platform::Data(begin, begin + static_cast<std::ptrdiff_t>(count));
}
