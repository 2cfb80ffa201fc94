#pragma once

// One part of a multipart body: a header block ("Name: value" lines sorted
// by name without regard to case, then an empty line; UTF-8) and the
// body's bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "platform/Value.h"

class GTMMIMEPart {
public:
    using Headers = std::map<std::string, std::string>;

    static std::shared_ptr<GTMMIMEPart> partWithHeaders(const Headers& headers, platform::Data body);
    GTMMIMEPart(const Headers& headers, platform::Data body);

    const platform::Data& header() const { return headerData_; }
    const platform::Data& body() const { return bodyData_; }
    std::uint64_t length() const { return headerData_.size() + bodyData_.size(); }
    // The bytes occur in the header block or in the body.
    bool containsBytes(std::span<const std::uint8_t> bytes) const;

private:
    platform::Data headerData_;
    platform::Data bodyData_;
};
