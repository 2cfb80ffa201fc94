#pragma once

// Assertions: checks of states that cannot happen unless the program or its
// build is wrong. A failed check writes one log line naming the place and
// the condition and stops the program (abort), in every build type.
//
//     LANTREL_ASSERT(initialDefaultsPath != nullptr);
//
// logs "*** Assertion failure in <function>: initialDefaultsPath != nullptr".
// Where the text a person should read differs from the C++ expression, give
// it: LANTREL_ASSERT_TEXT(path, "initialDefaultsPath != nil").

#include <string_view>

namespace platform {

[[noreturn]] void assertionFailure(std::string_view condition, std::string_view function);

}  // namespace platform

#define LANTREL_ASSERT(condition) LANTREL_ASSERT_TEXT(condition, #condition)
#define LANTREL_ASSERT_TEXT(condition, text)                                  \
    do {                                                                      \
        if (!(condition)) ::platform::assertionFailure((text), __func__);     \
    } while (false)
