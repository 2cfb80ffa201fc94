// Answers questions about RFC 3339 texts through GTLDateTime, one line in,
// one line out, for the cross-check against python's datetime
// (check_against_python.py):
//
//   D <text>      the date: milliseconds since 1970, or "nil"
//   R <text>      the text as GTLDateTime writes it back
//   A <seconds>   the all-day value of that moment, written
//
// --zone-offset N puts a fixed zone of N seconds east of UTC in place of the
// device's zone.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "google/GTLDateTime.h"

int main(int argc, char** argv) {
    std::optional<platform::TimeZoneScope> zoneScope;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--zone-offset")
            zoneScope.emplace(platform::TimeZone::fixed(std::atoi(argv[i + 1])));
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.size() < 2) {
            std::cout << "?\n";
            continue;
        }
        std::string argument = line.substr(2);
        switch (line[0]) {
            case 'D': {
                auto date = GTLDateTime::dateTimeWithRFC3339String(argument)->date();
                if (date) std::cout << std::llround(date->secondsSince1970 * 1000) << '\n';
                else std::cout << "nil\n";
                break;
            }
            case 'R': std::cout << GTLDateTime::dateTimeWithRFC3339String(argument)->RFC3339String() << '\n'; break;
            case 'A': {
                auto allDay = GTLDateTime::dateTimeForAllDayWithDate(platform::Date{std::strtod(argument.c_str(), nullptr)});
                std::cout << (allDay ? allDay->RFC3339String() : "nil") << '\n';
                break;
            }
            default: std::cout << "?\n";
        }
    }
    return 0;
}
