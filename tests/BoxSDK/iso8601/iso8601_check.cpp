// Answers questions about dates through BoxISO8601DateFormatter, one line in,
// one line out, for the cross-check against python's datetime
// (check_against_python.py):
//
//   P S <text>                      strict parse: seconds since 1970, or "nil"
//   P L <text>                      the same, lenient
//   W <seconds> <offset>            week date (no time) of the moment in the fixed zone
//   F <format> <seconds> <offset>   the moment in the output format (0 calendar,
//                                   1 ordinal, 2 week), time of day included
//
// --zone-offset N puts a fixed zone of N seconds east of UTC in place of the
// current zone; without it the current zone is the local one (TZ).

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "BoxSDK/External/ISO8601DateFormatter/BoxISO8601DateFormatter.h"

int main(int argc, char** argv) {
    std::optional<platform::TimeZoneScope> zoneScope;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--zone-offset") zoneScope.emplace(platform::TimeZone::fixed(std::atoi(argv[i + 1])));
    }
    BoxISO8601DateFormatter strict;
    strict.setParsesStrictly(true);
    BoxISO8601DateFormatter lenient;
    BoxISO8601DateFormatter weeks;
    BoxISO8601DateFormatter output;
    output.setIncludeTime(true);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "P") {
            std::string mode, text;
            in >> mode >> text;
            auto date = (mode == "S" ? strict : lenient).dateFromString(text);
            if (date) std::cout << static_cast<long long>(date->secondsSince1970) << '\n';
            else std::cout << "nil\n";
        } else if (command == "W") {
            double seconds = 0;
            int offset = 0;
            in >> seconds >> offset;
            std::cout << weeks.weekDateStringForDate(platform::Date{seconds}, platform::TimeZone::fixed(offset)) << '\n';
        } else if (command == "F") {
            unsigned long format = 0;
            double seconds = 0;
            int offset = 0;
            in >> format >> seconds >> offset;
            output.setFormat(format);
            std::cout << output.stringFromDate(platform::Date{seconds}, platform::TimeZone::fixed(offset)) << '\n';
        } else {
            std::cout << "unknown command\n";
        }
    }
    return 0;
}
