#pragma once

// What an HTTP connection sends as the body of a response: content of a
// known length, read piece by piece from a position that can be moved, so
// that a connection holds only one piece of it at a time whatever its size.

#include <cstdint>
#include <map>
#include <string>

#include "platform/Value.h"

// Extra header fields of a response, name to value.
using HTTPHeaderDictionary = std::map<std::string, std::string>;

class HTTPResponse {
public:
    virtual ~HTTPResponse() = default;

    // The number of bytes of the content.
    virtual std::uint64_t contentLength() = 0;
    // The position the next read starts at.
    virtual std::uint64_t offset() = 0;
    virtual void setOffset(std::uint64_t offset) = 0;
    // Up to `length` bytes from the position, which moves past them; fewer
    // at the end of the content, none after it.
    virtual platform::Data readDataOfLength(std::uint32_t length) = 0;

    // An open descriptor of a regular file whose bytes from offset() on are
    // the content from there, so that the connection can have the system
    // send them straight from the file; -1 (the default): the content is
    // read with readDataOfLength(). The descriptor stays the response's.
    virtual int fileDescriptor() { return -1; }

    // Header fields added to the response (a content type, a cache policy).
    // None by default.
    virtual HTTPHeaderDictionary httpHeaders() { return {}; }

    // The status of the response: 200 by default. Another status (a refusal
    // that carries a page) sends the whole content; Range headers apply to
    // 200 only.
    virtual int statusCode() { return 200; }
};
