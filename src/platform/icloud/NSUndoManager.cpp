/*
 * Keeps two stacks of undoable actions and routes each registration by the current mode: a normal
 * registration goes onto the undo stack, one made during an undo goes onto the redo stack, and one
 * made during a redo goes back onto the undo stack. perform() pops an action under the lock and
 * runs it outside the lock with mode_ set, so the action's own registerUndo call lands on the
 * opposite stack. The observer is copied out and called outside the lock after each new change,
 * undo or redo.
 */
#include "NSUndoManager.h"

#include <algorithm>

namespace platform {

void NSUndoManager::registerUndo(const void* target, std::function<void()> action) {
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        Action entry{target, std::move(action), {}};
        switch (mode_) {
        case Mode::Undoing:
            redoStack_.push_back(std::move(entry));
            break;
        case Mode::Redoing:
            undoStack_.push_back(std::move(entry));
            break;
        case Mode::Normal:
            undoStack_.push_back(std::move(entry));
            // A new change makes everything that could be redone stale.
            redoStack_.clear();
            fresh = true;
            break;
        }
    }
    // Registrations made during an undo or redo are not reported; that undo or redo reports itself
    // from perform().
    if (fresh) notify(Change::Done);
}

void NSUndoManager::setActionName(std::string name) {
    std::lock_guard lock(mutex_);
    // While undoing, the action just registered sits on the redo stack, so that is the one named.
    auto& stack = mode_ == Mode::Undoing ? redoStack_ : undoStack_;
    if (!stack.empty()) stack.back().name = std::move(name);
}

std::string NSUndoManager::undoActionName() const {
    std::lock_guard lock(mutex_);
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string NSUndoManager::redoActionName() const {
    std::lock_guard lock(mutex_);
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

bool NSUndoManager::canUndo() const {
    std::lock_guard lock(mutex_);
    return !undoStack_.empty();
}

bool NSUndoManager::canRedo() const {
    std::lock_guard lock(mutex_);
    return !redoStack_.empty();
}

bool NSUndoManager::isUndoing() const {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Undoing;
}

bool NSUndoManager::isRedoing() const {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Redoing;
}

void NSUndoManager::undo() { perform(Mode::Undoing); }
void NSUndoManager::redo() { perform(Mode::Redoing); }

void NSUndoManager::perform(Mode mode) {
    Action action;
    {
        std::lock_guard lock(mutex_);
        auto& stack = mode == Mode::Undoing ? undoStack_ : redoStack_;
        // Undo and redo do not nest: a call made from inside a running action is ignored.
        if (stack.empty() || mode_ != Mode::Normal) return;
        // Moved out and popped before running, because the action takes the lock again through
        // registerUndo.
        action = std::move(stack.back());
        stack.pop_back();
        mode_ = mode;
    }
    {
        // The destructor also runs if the action throws, so mode_ always returns to Normal. The
        // notification below is skipped in that case.
        struct Restore {
            NSUndoManager* self;
            std::string name;
            Mode mode;
            ~Restore() {
                std::lock_guard lock(self->mutex_);
                self->mode_ = Mode::Normal;
                // The action registered by the run takes over the name.
                auto& other = mode == Mode::Undoing ? self->redoStack_ : self->undoStack_;
                // Example: undoing "Typing" runs an action that registers its redo without a name;
                // here it is named "Typing", so redoActionName() returns "Typing". A name the
                // action set itself is kept.
                if (!other.empty() && other.back().name.empty()) other.back().name = name;
            }
        } restore{this, action.name, mode};
        if (action.run) action.run();
    }
    // Reported after mode_ is reset, so the observer sees neither isUndoing() nor isRedoing().
    notify(mode == Mode::Undoing ? Change::Undone : Change::Redone);
}

void NSUndoManager::removeAllActions() {
    // No change is reported, so a document's change count is left as it is.
    std::lock_guard lock(mutex_);
    undoStack_.clear();
    redoStack_.clear();
}

void NSUndoManager::removeAllActionsWithTarget(const void* target) {
    std::lock_guard lock(mutex_);
    // Targets are compared only as addresses.
    auto same = [target](const Action& a) { return a.target == target; };
    std::erase_if(undoStack_, same);
    std::erase_if(redoStack_, same);
}

void NSUndoManager::setChangeObserver(std::function<void(Change)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void NSUndoManager::notify(Change change) {
    std::function<void(Change)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(change);
}

}  // namespace platform
