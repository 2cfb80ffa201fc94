#pragma once

// Undo and redo of changes. Whoever makes a change registers the action that
// takes it back; undo() runs the last one. An action registered while an
// undo runs is the redo of that undo; one registered while a redo runs is
// undone next. A fresh change forgets what could be redone.
//
// Every registration outside undo and redo, every undo and every redo is
// reported to the change observer (a document counts its unsaved changes
// with it). Any thread; actions and the observer run on the caller's thread,
// outside the manager's lock.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class NSUndoManager {
public:
    enum class Change { Done, Undone, Redone };

    // `target` (any address, never dereferenced) groups actions for
    // removeAllActionsWithTarget().
    void registerUndo(const void* target, std::function<void()> action);
    // Names the action on top of the stack that the next undo (or, while
    // undoing, the next redo) runs.
    void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const;
    bool isRedoing() const;
    // Nothing to undo (redo): nothing happens.
    void undo();
    void redo();

    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    void setChangeObserver(std::function<void(Change)> observer);

private:
    struct Action {
        const void* target = nullptr;
        std::function<void()> run;
        std::string name;
    };
    enum class Mode { Normal, Undoing, Redoing };
    void perform(Mode mode);
    void notify(Change change);

    mutable std::mutex mutex_;
    std::vector<Action> undoStack_;
    std::vector<Action> redoStack_;
    Mode mode_ = Mode::Normal;
    std::function<void(Change)> observer_;
};

}  // namespace platform
