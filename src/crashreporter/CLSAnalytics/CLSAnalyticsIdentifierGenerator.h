#pragma once

// New identifiers of analytics fragments and events: random UUIDs in their
// 36-character upper-case text (8-4-4-4-12 hexadecimal digits).

#include <string>

class CLSAnalyticsIdentifierGenerator {
public:
    virtual ~CLSAnalyticsIdentifierGenerator() = default;
    virtual std::string generateSessionFragmentIdentifier();
    virtual std::string generateEventIdentifier();
};
