/*
 * Checks the undo manager through a text value whose setter registers its own inverse. Undo and
 * redo walk the stack both ways, and a fresh change drops whatever could be redone. The change
 * observer hears each done, undone and redone step. Actions can be removed for one target or all
 * at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/icloud/NSUndoManager.h"

using platform::NSUndoManager;

namespace {

// A value whose setter registers its own undo, as a document's contents do.
struct Text {
    NSUndoManager& undo;
    std::string value;
    void set(std::string next) {
        std::string previous = value;
        value = std::move(next);
        // Capturing the old value means that undoing calls set() again, which registers the redo
        // from inside the undo; that is where redo gets its action.
        undo.registerUndo(this, [this, previous] { set(previous); });
        undo.setActionName("Typing");
    }
};

TEST(NSUndoManagerTest, UndoAndRedoWalkBothWays) {
    NSUndoManager undo;
    Text text{undo, "a"};
    text.set("b");
    text.set("c");
    EXPECT_EQ(undo.undoActionName(), "Typing");
    undo.undo();
    EXPECT_EQ(text.value, "b");
    EXPECT_TRUE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(text.value, "a");
    EXPECT_FALSE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(text.value, "a") << "nothing left to undo";
    undo.redo();
    undo.redo();
    EXPECT_EQ(text.value, "c");
    EXPECT_FALSE(undo.canRedo());
    // After both redos, one undo lands on "b", so each redo registered a fresh undo.
    undo.undo();
    EXPECT_EQ(text.value, "b");
}

TEST(NSUndoManagerTest, AFreshChangeForgetsTheRedo) {
    NSUndoManager undo;
    Text text{undo, "a"};
    text.set("b");
    undo.undo();
    ASSERT_TRUE(undo.canRedo());
    text.set("z");
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(text.value, "a");
}

TEST(NSUndoManagerTest, ObserverHearsEveryChange) {
    NSUndoManager undo;
    std::vector<NSUndoManager::Change> heard;
    std::vector<bool> undoingWhenHeard;
    undo.setChangeObserver([&](NSUndoManager::Change c) {
        heard.push_back(c);
        // The test expects false all three times: by the time the observer runs, neither undoing
        // nor redoing is reported.
        undoingWhenHeard.push_back(undo.isUndoing() || undo.isRedoing());
    });
    Text text{undo, "a"};
    text.set("b");
    undo.undo();
    undo.redo();
    using C = NSUndoManager::Change;
    EXPECT_EQ(heard, (std::vector<C>{C::Done, C::Undone, C::Redone}));
    EXPECT_EQ(undoingWhenHeard, (std::vector<bool>{false, false, false}));
}

TEST(NSUndoManagerTest, RemovingActionsOfATarget) {
    NSUndoManager undo;
    Text one{undo, "1"};
    Text two{undo, "2"};
    one.set("1b");
    two.set("2b");
    // Only the change to one stays, so a single undo empties the stack.
    undo.removeAllActionsWithTarget(&two);
    undo.undo();
    EXPECT_EQ(one.value, "1");
    EXPECT_EQ(two.value, "2b");
    EXPECT_FALSE(undo.canUndo());
    one.set("x");
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
}

}  // namespace
