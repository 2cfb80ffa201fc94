#pragma once

// What a comment may be about: a file or another comment. Both name
// themselves by type and identifier.

#include <optional>
#include <string>

class BoxCommentableItem {
public:
    virtual ~BoxCommentableItem() = default;
    virtual std::optional<std::string> type() const = 0;
    virtual std::optional<std::string> modelID() const = 0;
};
