/*
 * Keeps header fields in a vector of (name, value) pairs in arrival order and answers each lookup
 * by a linear scan with equalsIgnoringASCIICase, so there is no index to keep in step. Readers
 * either join or list the matching fields; writers append a field, merge into the first match, or
 * collapse all matches into one.
 */
#include "HTTPHeaderFields.h"

#include <algorithm>

namespace platform {

HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Field> fields) : fields_(fields) {}

// Joins the matches in field order: ("Accept", "a") and ("accept", "b") give "a, b". With no match
// the optional stays empty.
std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [k, v] : fields_) {
        if (!equalsIgnoringASCIICase(k, name)) continue;
        if (out)
            *out += ", " + v;
        else
            out = v;
    }
    return out;
}

std::vector<std::string> HTTPHeaderFields::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : fields_)
        if (equalsIgnoringASCIICase(k, name)) out.push_back(v);
    return out;
}

bool HTTPHeaderFields::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); });
}

void HTTPHeaderFields::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // The first match keeps its position and takes the new value, and only later matches are
    // erased. So set("x", "9") on ("X","1"),("Y","2"),("x","3") leaves ("X","9"),("Y","2").
    it->second = std::string(value);
    auto keep = it + 1;
    fields_.erase(std::remove_if(keep, fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); }),
                  fields_.end());
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value) {
    for (auto& [k, v] : fields_) {
        if (equalsIgnoringASCIICase(k, name)) {
            // Joined with a bare comma, unlike the ", " that value() uses.
            v += ",";
            v += value;
            return;
        }
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::append(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); }),
                  fields_.end());
}

}  // namespace platform
