#pragma once

// The one exception the zip classes raise. Its name is always
// "ZipException", the reason is the message, and error() carries the
// archive library's result code that caused it (0 when the failure is the
// wrapper's own: wrong mode, archive that cannot be opened).

#include <cstdint>
#include <string>

#include "platform/Error.h"

class ZipException : public platform::Exception {
public:
    explicit ZipException(std::string reason);
    ZipException(std::int64_t error, std::string reason);

    std::int64_t error() const { return error_; }

private:
    std::int64_t error_ = 0;
};
