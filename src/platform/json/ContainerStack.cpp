#include "ContainerStack.h"

#include <iterator>
#include <span>

namespace platform {

Value ContainerStack::closeArray(std::size_t start) {
    if (start == 0 && elements_.capacity() / 2 <= elements_.size()) {
        // The array holds the whole stack, which has no more spare room than
        // growing would have left: the array takes the stack's memory as it
        // is rather than a second copy of it.
        Array all = std::exchange(elements_, Array());
        return Value(std::move(all));
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(start);
    Array array(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return Value(std::move(array));
}

Value ContainerStack::closeDictionary(std::size_t start) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
    Value dictionary(Dictionary::fromMembers(std::span(first, members_.end())));
    members_.erase(first, members_.end());
    return dictionary;
}

}  // namespace platform
