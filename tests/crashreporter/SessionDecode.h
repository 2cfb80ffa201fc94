#pragma once

// Reads report files with Debian's protoc: the text form of a packed
// Kravlo.Session (with the schema) and the raw form (field numbers only).

#include <filesystem>
#include <string>

namespace sessiontest {

struct Decoded {
    std::string text;    // what protoc printed on standard output
    std::string errors;  // and on standard error (a missing required field is reported there)
    int status = 0;
};

Decoded decode(const std::filesystem::path& report);
Decoded decodeRaw(const std::filesystem::path& report);

}  // namespace sessiontest
