/*
 * Runs protoc on a report file, either against the session schema or with raw decoding, and
 * returns its standard output, exit status and standard error. Standard error is sent to a file in
 * a scratch directory, which is read before that directory goes out of scope.
 */
#include "SessionDecode.h"

#include "TestSupport.h"

namespace sessiontest {

namespace {

Decoded run(const std::string& arguments, const std::filesystem::path& report) {
    testsupport::TempDir scratch;
    const auto errors = scratch / "errors";
    Decoded decoded;
    decoded.text = testsupport::runCommand("protoc " + arguments + " < '" + report.string() + "' 2> '" +
                                               errors.string() + "'",
                                           &decoded.status);
    decoded.errors = testsupport::readFile(errors);
    return decoded;
}

}  // namespace

Decoded decode(const std::filesystem::path& report) {
    const std::filesystem::path schema = LANTREL_SESSION_PROTO;
    return run("--decode Kravlo.Session -I '" + schema.parent_path().string() + "' '" + schema.string() + "'",
               report);
}

Decoded decodeRaw(const std::filesystem::path& report) { return run("--decode_raw", report); }

}  // namespace sessiontest
