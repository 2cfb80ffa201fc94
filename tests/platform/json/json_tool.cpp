// Reads a JSON text from standard input and prints what a parser makes of
// it: the value (or, with --write, the JSON text the matching writer makes
// of it), or the error trace, one error a line, innermost first.
//
//   json_tool           the JSON core with its default options
//   json_tool --sb      the Google library's parser and writer
//   json_tool --platform  the platform's JSON serialisation
//
// Exit status 0 on success, 1 when the text (or the value) fails, 2 on a
// usage error.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "google/SBJsonParser.h"
#include "google/SBJsonWriter.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONSerialization.h"
#include "platform/json/JSONWriter.h"

using namespace platform;

namespace {

int printTrace(const std::vector<Error>& trace) {
    for (const Error& e : trace) std::cout << "code " << e.code << ": " << e.localizedDescription() << "\n";
    return 1;
}

int sb(const std::string& text, bool write) {
    SBJsonParser parser;
    auto value = parser.objectWithString(text);
    if (!value) return printTrace(parser.errorTrace());
    if (!write) {
        std::cout << value->description() << "\n";
        return 0;
    }
    SBJsonWriter writer;
    auto out = writer.stringWithObject(*value);
    if (!out) return printTrace(writer.errorTrace());
    std::cout << *out << "\n";
    return 0;
}

int platformSerialization(const std::string& text, bool write) {
    auto value = JSONSerialization::JSONObjectWithData(text, JSONSerialization::FragmentsAllowed);
    if (!value) return printTrace({value.error()});
    if (!write) {
        std::cout << value->description() << "\n";
        return 0;
    }
    auto out = JSONSerialization::dataWithJSONObject(*value, JSONSerialization::WritingFragmentsAllowed);
    if (!out) return printTrace({out.error()});
    std::cout << toString(*out) << "\n";
    return 0;
}

int core(const std::string& text, bool write) {
    std::vector<std::string> errors;
    auto value = JSONParser().parse(text, [&](const JSONParseError& e) { errors.push_back(describe(e)); });
    if (!value) {
        for (const auto& e : errors) std::cout << e << "\n";
        return 1;
    }
    if (!write) {
        std::cout << value->description() << "\n";
        return 0;
    }
    auto out = JSONWriter().write(*value, [&](const JSONWriteError& e) { errors.push_back(describe(e)); });
    if (!out) {
        for (const auto& e : errors) std::cout << e << "\n";
        return 1;
    }
    std::cout << *out << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    enum { Core, SB, Platform } mode = Core;
    bool write = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sb") {
            mode = SB;
        } else if (arg == "--platform") {
            mode = Platform;
        } else if (arg == "--write") {
            write = true;
        } else {
            std::cerr << "usage: json_tool [--sb | --platform] [--write] < FILE\n";
            return 2;
        }
    }
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    switch (mode) {
        case SB: return sb(text, write);
        case Platform: return platformSerialization(text, write);
        case Core: return core(text, write);
    }
    return 2;
}
