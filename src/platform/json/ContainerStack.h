#pragma once

// The arrays and dictionaries of a document being read, built as they close.
// A reader meets the elements of its open containers one by one, innermost
// container last; they wait here on two stacks (elements of arrays, members
// of dictionaries), and a container is made only when it closes, for
// exactly its number of elements (an array that holds the whole stack may
// take the stack itself): nothing is grown step by step, and a dictionary's
// members are sorted once (Dictionary::fromMembers) instead of being
// inserted one at a time.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace platform {

class ContainerStack {
public:
    // Where a container that opens now starts; closeArray / closeDictionary take it back.
    std::size_t arrayStart() const { return elements_.size(); }
    std::size_t dictionaryStart() const { return members_.size(); }

    // The next element of the innermost open array, member of the innermost
    // open dictionary. A later member of a name replaces an earlier one.
    void add(Value element) { elements_.push_back(std::move(element)); }
    void add(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

    // The innermost open array or dictionary, made of what was added since it started.
    Value closeArray(std::size_t start);
    Value closeDictionary(std::size_t start);

private:
    Array elements_;
    std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace platform
