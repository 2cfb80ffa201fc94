// A second process for the user-defaults tests: opens an application home
// and runs commands against the shared defaults.
//
//   defaults_child HOME COMMAND...
//     set KEY TEXT       store a string
//     setint KEY N       store an integer
//     remove KEY         remove a key
//     register PLIST     register the defaults of a property-list file
//     get KEY            print "KEY=<value description>" (or "KEY=<none>")
//     sync               synchronize
//     abort              end at once, without any clean-up
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ApplicationHome.h"
#include "platform/UserDefaults.h"

using namespace platform;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!ApplicationHome::open(argv[1])) return 3;
    UserDefaults& d = UserDefaults::standardUserDefaults();
    for (int i = 2; i < argc; ++i) {
        std::string_view cmd = argv[i];
        auto arg = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (cmd == "set") {
            const char* key = arg();
            if (!d.setObject(Value(arg()), key)) return 4;
        } else if (cmd == "setint") {
            const char* key = arg();
            d.setInteger(std::strtoll(arg(), nullptr, 10), key);
        } else if (cmd == "remove") {
            d.removeObjectForKey(arg());
        } else if (cmd == "register") {
            if (!d.registerDefaultsFromFile(arg())) return 5;
        } else if (cmd == "get") {
            const char* key = arg();
            Value v = d.objectForKey(key);
            std::printf("%s=%s\n", key, v.isNull() ? "<none>" : v.description().c_str());
        } else if (cmd == "sync") {
            if (!d.synchronize()) return 6;
        } else if (cmd == "abort") {
            std::fflush(stdout);
            std::_Exit(0);
        } else {
            return 2;
        }
    }
    return 0;
}
