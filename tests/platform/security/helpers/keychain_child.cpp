// keychain_child HOME add PREFIX COUNT   adds COUNT generic passwords (accounts PREFIX0...)
// keychain_child HOME save-loop          saves the item ("loop", "item") again and again,
//                                        its data 1 MB of 'A', then of 'B', ...; prints
//                                        "saved" after the first save
#include <cstdio>
#include <string>

#include "platform/ApplicationHome.h"
#include "platform/security/Keychain.h"

using namespace platform;

int main(int argc, char** argv) {
    if (argc < 3 || !ApplicationHome::open(argv[1])) return 2;
    const std::string mode = argv[2];
    if (mode == "add" && argc == 5) {
        const int count = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const Value item = Value::dictionary({{std::string(kSecClass), std::string(kSecClassGenericPassword)},
                                                  {std::string(kSecAttrService), "svc"},
                                                  {std::string(kSecAttrAccount), argv[3] + std::to_string(i)},
                                                  {std::string(kSecValueData), toData("secret")}});
            if (SecItemAdd(item) != errSecSuccess) return 1;
        }
        return 0;
    }
    if (mode == "save-loop") {
        const Value query = Value::dictionary({{std::string(kSecClass), std::string(kSecClassGenericPassword)},
                                               {std::string(kSecAttrService), "loop"},
                                               {std::string(kSecAttrAccount), "item"}});
        for (unsigned n = 0;; ++n) {
            const Data data(1 << 20, static_cast<std::uint8_t>('A' + n % 26));
            if (Keychain::save(query, Value::dictionary({{std::string(kSecValueData), data}})) != errSecSuccess) return 1;
            if (n == 0) {
                std::puts("saved");
                std::fflush(stdout);
            }
        }
    }
    return 2;
}
