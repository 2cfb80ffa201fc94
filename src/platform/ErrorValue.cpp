/*
 * Turns an Error into a dictionary value and back. Reading back needs a text domain and an integer
 * code. A missing or non-dictionary userInfo comes back as an empty dictionary.
 */
#include "ErrorValue.h"

namespace platform {

Value errorAsValue(const Error& error) {
    return Value::dictionary({{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}});
}

std::optional<Error> errorFromValue(const Value& value) {
    const Value* domain = value.get("domain");
    const Value* code = value.get("code");
    if (!domain || !domain->isString() || !code || !code->isInteger()) return std::nullopt;
    const Value* info = value.get("userInfo");
    return Error(domain->asString(), code->asInt(), info && info->isDictionary() ? *info : Value::dictionary());
}

}  // namespace platform
