#pragma once

// Checks property lists against another reader and writer: python3's
// plistlib. Shared by the property-list, keyed-archive and defaults tests.

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace plistinterop {

// The python side: "check FILE EXPR" loads FILE with plistlib and compares
// it with the python value EXPR strictly (types too: True is not 1), printing
// "OK" or what it found; "write FILE EXPR xml|binary" writes EXPR.
inline const char* kScript = R"PY(
import datetime, plistlib, sys

def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

mode, path, expr_file = sys.argv[1], sys.argv[2], sys.argv[3]
value = eval(open(expr_file).read(), {"datetime": datetime, "UID": plistlib.UID})
if mode == "check":
    data = open(path, "rb").read()
    got = plistlib.loads(data)
    print("OK" if same(got, value) else "MISMATCH " + repr(got))
else:
    fmt = plistlib.FMT_XML if sys.argv[4] == "xml" else plistlib.FMT_BINARY
    open(path, "wb").write(plistlib.dumps(value, fmt=fmt, sort_keys=True))
    print("OK")
)PY";

// Runs the script; answers its output without the trailing newline.
inline std::string run(const std::filesystem::path& dir, const std::string& mode, const std::filesystem::path& file,
                       const std::string& pythonValue, const std::string& extra = "") {
    testsupport::writeFile(dir / "interop.py", kScript);
    testsupport::writeFile(dir / "value.expr", pythonValue);
    int status = -1;
    std::string out = testsupport::runCommand(testsupport::python3() + " " + (dir / "interop.py").string() + " " + mode + " " +
                                                  file.string() + " " + (dir / "value.expr").string() + " " + extra +
                                                  " 2>&1",
                                              &status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (status != 0) out = "python failed: " + out;
    return out;
}

inline std::string check(const std::filesystem::path& dir, const std::filesystem::path& file,
                         const std::string& pythonValue) {
    return run(dir, "check", file, pythonValue);
}

inline std::string write(const std::filesystem::path& dir, const std::filesystem::path& file,
                         const std::string& pythonValue, bool xml) {
    return run(dir, "write", file, pythonValue, xml ? "xml" : "binary");
}

}  // namespace plistinterop
