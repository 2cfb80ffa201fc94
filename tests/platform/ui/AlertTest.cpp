// Alerts, action sheets and alert controllers: button order, which index a
// tap reports, the delegate's callbacks, and the pad's popover rules.

#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/Error.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIPopoverPresentationController.h"
#include "platform/ui/UITextField.h"

using namespace platform;
using namespace uitest;

namespace {

// Delegate for both alerts and sheets that appends one line per callback to calls, so a test can
// compare the exact order of clicks and dismissals in one vector. The click lines also carry the
// title that buttonTitleAtIndex gives for the index. The pad test shows that this title is empty
// for -1.
class Recorder : public UIAlertViewDelegate, public UIActionSheetDelegate {
public:
    std::vector<std::string> calls;
    void clickedButtonAtIndex(UIAlertView& a, std::int64_t i) override {
        calls.push_back("clicked " + std::to_string(i) + " " + a.buttonTitleAtIndex(i));
    }
    void willDismissWithButtonIndex(UIAlertView&, std::int64_t i) override { calls.push_back("willDismiss " + std::to_string(i)); }
    void didDismissWithButtonIndex(UIAlertView&, std::int64_t i) override { calls.push_back("didDismiss " + std::to_string(i)); }
    void clickedButtonAtIndex(UIActionSheet& s, std::int64_t i) override {
        calls.push_back("sheet clicked " + std::to_string(i) + " " + s.buttonTitleAtIndex(i));
    }
    void didDismissWithButtonIndex(UIActionSheet&, std::int64_t i) override {
        calls.push_back("sheet didDismiss " + std::to_string(i));
    }
};

using Calls = std::vector<std::string>;

// Each test gets a fresh Recorder held by a shared_ptr, so a test can reset the fixture's
// reference to see what an alert does once its delegate is gone.
class Alerts : public UIFixture {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    UIApplication& app() { return UIApplication::sharedApplication(); }
};

// With cancel "No" and the one other "Yes", the cancel button takes index 0 and the others start
// at 1. A tap runs clicked, willDismiss and didDismiss in that order and removes the alert from
// the application's shown list. Any later tap on it returns false.
TEST_F(Alerts, CancelComesFirstAndOthersFollow) {
    auto alert = UIAlertView::create("Confirm", "Overwrite a.txt?", recorder, "No", {"Yes"});
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
    alert->show();
    ASSERT_EQ(app().shownAlerts().size(), 1u);
    EXPECT_TRUE(alert->tapButtonAtIndex(1));
    EXPECT_EQ(recorder->calls, (Calls{"clicked 1 Yes", "willDismiss 1", "didDismiss 1"}));
    EXPECT_TRUE(app().shownAlerts().empty());
    EXPECT_FALSE(alert->tapButtonAtIndex(0)) << "a dismissed alert takes no tap";
}

// Without a cancel title the cancel index is -1, so the others start at 0: "OK" is 0 and "Again"
// is 1.
TEST_F(Alerts, NoCancelButtonMeansOthersFromZero) {
    auto alert = UIAlertView::create("Alert", "Done", recorder, std::nullopt, {"OK", "Again"});
    EXPECT_EQ(alert->cancelButtonIndex(), -1);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 0);
    alert->show();
    alert->tapButtonAtIndex(0);
    EXPECT_EQ(recorder->calls.front(), "clicked 0 OK");
}

// Dismissing from code reports only the two dismissal callbacks, with the index it was given, and
// records no click line. Here the alert has no buttons at all, so index 0 names none.
TEST_F(Alerts, DismissalByCodeSkipsTheClick) {
    auto alert = UIAlertView::create("Loading...", "", recorder, std::nullopt);
    alert->show();
    alert->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(recorder->calls, (Calls{"willDismiss 0", "didDismiss 0"}));
}

// Showing keeps the alert alive after its only named shared_ptr leaves the block, so weak stays
// valid until the tap. Once the tap dismisses it, nothing holds it and weak expires.
TEST_F(Alerts, TheAlertStaysAliveWhileShownWithoutAnOwner) {
    std::weak_ptr<UIAlertView> weak;
    {
        auto alert = UIAlertView::create("Alert", "m", recorder, "OK");
        alert->show();
        weak = alert;
    }
    ASSERT_FALSE(weak.expired());
    weak.lock()->tapButtonAtIndex(0);
    EXPECT_TRUE(weak.expired());
}

// After the fixture drops its reference to the Recorder, the tap must still return true rather
// than fail for lack of a delegate to call.
TEST_F(Alerts, AGoneDelegateIsNotCalled) {
    auto alert = UIAlertView::create("Alert", "m", recorder, "OK");
    alert->show();
    recorder.reset();
    EXPECT_TRUE(alert->tapButtonAtIndex(0));
}

// The login style gives two fields, and only the second uses secure entry. Index 2 is past the end
// and throws the platform Exception rather than returning null.
TEST_F(Alerts, LoginStyleHasTwoFieldsAndGuardsTheIndex) {
    auto alert = UIAlertView::create("This page requires you to log in", "", recorder, "Cancel", {"Submit"});
    alert->setAlertViewStyle(UIAlertViewStyle::LoginAndPasswordInput);
    EXPECT_EQ(alert->numberOfTextFields(), 2u);
    EXPECT_TRUE(alert->textFieldAtIndex(1)->isSecureTextEntry());
    EXPECT_THROW(alert->textFieldAtIndex(2), Exception);
}

// One row of the table-driven sheet test: the three title inputs, plus the button order and
// special indices they should produce, with -1 for an absent cancel or destructive button.
struct SheetCase {
    const char* name;
    std::optional<std::string> cancel;
    std::optional<std::string> destructive;
    std::vector<std::string> others;
    std::vector<std::string> order;
    std::int64_t cancelIndex;
    std::int64_t destructiveIndex;
};

// Sheets put destructive first, then the others, then cancel last: in "all three", Delete is 0,
// Copy 1 and Cancel 2. In "others only" an other titled "Cancel" is an ordinary button, so
// cancelButtonIndex stays -1.
TEST_F(Alerts, SheetButtonOrder) {
    const SheetCase cases[] = {
        {"actions", "Cancel", std::nullopt, {"WiFi Server", "Storage Service"}, {"WiFi Server", "Storage Service", "Cancel"}, 2, -1},
        {"all three", "Cancel", "Delete", {"Copy"}, {"Delete", "Copy", "Cancel"}, 2, 0},
        {"others only", std::nullopt, std::nullopt, {"Rename", "Cancel"}, {"Rename", "Cancel"}, -1, -1},
    };
    for (const auto& c : cases) {
        auto sheet = UIActionSheet::create("T", recorder, c.cancel, c.destructive, c.others);
        std::vector<std::string> order;
        // The order is read back through buttonTitleAtIndex for each index from 0 up to
        // numberOfButtons minus one.
        for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i) order.push_back(sheet->buttonTitleAtIndex(i));
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(sheet->cancelButtonIndex(), c.cancelIndex) << c.name;
        EXPECT_EQ(sheet->destructiveButtonIndex(), c.destructiveIndex) << c.name;
    }
}

// On a phone the sheet shows in the view, and a touch outside returns false and leaves it shown.
// Tapping index 1, the cancel button, records one click and one didDismiss. No willDismiss line
// appears because Recorder records none for sheets.
TEST_F(Alerts, SheetRoutesTheTappedIndexOnAPhone) {
    auto w = show(std::make_shared<UIViewController>());
    auto sheet = UIActionSheet::create("Actions", recorder, "Cancel", std::nullopt, {"WiFi Server"});
    sheet->showInView(w->rootViewController()->view());
    EXPECT_EQ(sheet->presentation().kind, UIActionSheet::PresentationKind::InView);
    EXPECT_FALSE(sheet->tapOutside()) << "a phone's sheet takes no touch outside";
    EXPECT_TRUE(sheet->tapButtonAtIndex(1));
    EXPECT_EQ(recorder->calls, (Calls{"sheet clicked 1 Cancel", "sheet didDismiss 1"}));
}

// On a pad the sheet shows from a bar button item that the presentation refers to weakly, as the
// lock() comparison shows. A touch outside dismisses it. With no cancel button this reports -1
// with an empty title.
TEST_F(Alerts, PadSheetHidesCancelAndATouchOutsideCancels) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    auto item = UIBarButtonItem::itemWithTitle("Actions", UIBarButtonItemStyle::Plain);
    // The file sheet has no cancel button of its own: outside gives -1.
    auto options = UIActionSheet::create("Options", recorder, std::nullopt, std::nullopt, {"Rename", "Cancel"});
    options->showFromBarButtonItem(item, true);
    EXPECT_EQ(options->presentation().kind, UIActionSheet::PresentationKind::FromBarButtonItem);
    EXPECT_EQ(options->presentation().barButtonItem.lock(), item);
    EXPECT_TRUE(options->tapOutside());
    EXPECT_EQ(recorder->calls, (Calls{"sheet clicked -1 ", "sheet didDismiss -1"}));
    recorder->calls.clear();

    // When the sheet has a cancel button, a pad hides it and refuses a tap on it. A touch outside
    // then reports the cancel index, 1, with its title.
    auto actions = UIActionSheet::create("Actions", recorder, "Cancel", std::nullopt, {"WiFi Server"});
    actions->showFromBarButtonItem(item, true);
    EXPECT_FALSE(actions->showsCancelButton());
    EXPECT_FALSE(actions->tapButtonAtIndex(1)) << "the cancel button is not on a pad's sheet";
    EXPECT_TRUE(actions->tapOutside());
    EXPECT_EQ(recorder->calls, (Calls{"sheet clicked 1 Cancel", "sheet didDismiss 1"}));
}

// The action's handler runs only after the controller has left its presenter, so the handler sees
// presentedViewController as null. A second Cancel-style action throws, and so does a text field
// on an action-sheet style. After the first tap the controller is gone, and tapping the same
// action returns false.
TEST_F(Alerts, AlertControllerRunsTheHandlerAfterDismissal) {
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    std::vector<std::string> calls;
    auto ac = UIAlertController::alertControllerWithTitle("Actions", std::nullopt, UIAlertControllerStyle::ActionSheet);
    auto wifi = UIAlertAction::actionWithTitle("WiFi Server", UIAlertActionStyle::Default, [&](UIAlertAction&) {
        calls.push_back(root->presentedViewController() ? "handler while shown" : "handler after dismissal");
    });
    ac->addAction(wifi);
    ac->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
    EXPECT_THROW(ac->addAction(UIAlertAction::actionWithTitle("Again", UIAlertActionStyle::Cancel)), Exception);
    EXPECT_THROW(ac->addTextFieldWithConfigurationHandler(), Exception) << "sheets take no text fields";
    root->presentViewController(ac, true);
    EXPECT_EQ(w->topController(), ac);
    EXPECT_FALSE(ac->coversPresentingController());
    EXPECT_TRUE(ac->tapAction(wifi));
    EXPECT_EQ(calls, (std::vector<std::string>{"handler after dismissal"}));
    EXPECT_FALSE(ac->tapAction(wifi)) << "gone";
}

// On a pad, presenting an action-sheet controller with no anchor throws NSGenericException and
// leaves nothing presented. Once its popover controller has a bar button item, the controller
// presents and hides its Cancel action. A touch outside then runs Cancel's handler and dismisses
// the controller.
TEST_F(Alerts, PadActionSheetControllerNeedsAnAnchor) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    auto ac = UIAlertController::alertControllerWithTitle("Actions", std::nullopt, UIAlertControllerStyle::ActionSheet);
    bool cancelled = false;
    ac->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel, [&](UIAlertAction&) { cancelled = true; }));
    try {
        root->presentViewController(ac, true);
        FAIL() << "presented without an anchor";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSGenericException");
    }
    EXPECT_EQ(root->presentedViewController(), nullptr);
    ac->popoverPresentationController()->setBarButtonItem(UIBarButtonItem::itemWithTitle("Actions", UIBarButtonItemStyle::Plain));
    root->presentViewController(ac, true);
    EXPECT_FALSE(ac->showsAction(*ac->actions()[0]));
    EXPECT_FALSE(ac->tapAction(ac->actions()[0]));
    EXPECT_TRUE(ac->tapOutside());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace
