/*
 * Builds the sample screens of demo mode. writeSampleFiles puts a text file and an HTML page in a
 * folder, and makeDemoDelegate returns a delegate that, at launch, makes a window whose root is a
 * navigation controller over DemoScreen. On a pad, that controller is placed in a split view with
 * DetailScreen as the detail pane and as the split view's delegate. DemoScreen lists the eight
 * names in kRows. Choosing one pushes a screen (a file list, a form, tabbed download lists, a web
 * view or help), shows an alert, or presents mail or printing over the sample file. DemoScreen
 * reads the same file names that writeSampleFiles writes.
 */
#include "DemoScreens.h"

#include <fmt/format.h>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UIPrintInteractionController.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace demo {
namespace {

// Reuses a cell queued under `id` and makes one with `style` only when none is queued. A reused
// cell keeps the style it was made with, so each id is used with one style.
std::shared_ptr<UITableViewCell> plainCell(UITableView& table, const char* id, UITableViewCellStyle style) {
    auto cell = table.dequeueReusableCellWithIdentifier(id);
    if (!cell) cell = std::make_shared<UITableViewCell>(style, id);
    return cell;
}

// A list of names with a detail button per row (an options sheet), the
// standard Edit button, deletion, and a toolbar button that adds a name.
class FilesScreen : public UITableViewController, public UIActionSheetDelegate {
public:
    // The table's rows map one to one onto this vector by ip.row, so every change to it is matched
    // by the same change to the table's rows.
    std::vector<std::string> names{"Budget.ods", "Notes.txt", "Report.odt"};
    // Only grows, so added names stay distinct after deletions: after "New 1.txt" and "New 2.txt",
    // deleting the second and adding again gives "New 3.txt".
    int added = 0;

    void viewDidLoad() override {
        UITableViewController::viewDidLoad();
        setTitle("Files");
        navigationItem()->setRightBarButtonItem(editButtonItem());
        auto self = sharedAs<FilesScreen>();
        // Kept in addButton_ so that setEditing can turn it off and on.
        addButton_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Add, targetAction(self, &FilesScreen::add));
        setToolbarItems({UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace), addButton_});
    }
    void viewWillAppear(bool animated) override {
        UITableViewController::viewWillAppear(animated);
        // The toolbar holding the Add button appears with this screen and is hidden again when the
        // screen goes away, so other screens on the same navigation controller show no toolbar.
        navigationController()->setToolbarHidden(false);
    }
    void viewWillDisappear(bool animated) override {
        UITableViewController::viewWillDisappear(animated);
        navigationController()->setToolbarHidden(true);
    }
    void setEditing(bool editing, bool animated) override {
        UITableViewController::setEditing(editing, animated);
        addButton_->setEnabled(!editing);
    }
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override {
        return static_cast<std::int64_t>(names.size());
    }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override {
        auto cell = plainCell(table, "Cell", UITableViewCellStyle::Subtitle);
        const auto& name = names[static_cast<std::size_t>(ip.row)];
        cell->textLabel()->setText(name);
        // The detail line is the name's size(): "Notes.txt" gives "9 letters".
        cell->detailTextLabel()->setText(fmt::format("{} letters", name.size()));
        // A new detail button is made on every call, for reused cells too, and replaces the
        // accessory view the cell had.
        auto button = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
        button->setFrame(CGRectMake(0, 0, 25, 25));
        button->addTarget(targetAction(sharedAs<FilesScreen>(), &FilesScreen::clickDetailButton), UIControlEventTouchUpInside);
        cell->setAccessoryView(button);
        return cell;
    }
    bool commitEditingStyle(UITableView& table, UITableViewCellEditingStyle style, const NSIndexPath& ip) override {
        if (style == UITableViewCellEditingStyle::Delete) {
            // The name is erased before deleteRowsAtIndexPaths, so the row count the table asks
            // for afterwards is already one less. The method answers true for any style.
            names.erase(names.begin() + ip.row);
            table.deleteRowsAtIndexPaths({ip}, UITableViewRowAnimation::Right);
        }
        return true;
    }
    void clickDetailButton(UIControl& sender) {
        auto table = tableView();
        // The button's origin is converted into the table's coordinates; its y picks the row, and
        // the fixed x of 160 keeps the point inside the row.
        CGPoint origin = sender.convertPointToView(sender.frame().origin, table.get());
        auto ip = table->indexPathForRowAtPoint({160, origin.y});
        if (!ip) return;
        // The selection is how clickedButtonAtIndex later finds the row, because the sheet carries
        // no index path.
        table->selectRowAtIndexPath(ip, true, UITableViewScrollPosition::Middle);
        auto sheet = UIActionSheet::create("Options", sharedAs<FilesScreen>(), "Cancel", "Delete", {"Rename"});
        sheet->showFromRect(table->rectForRowAtIndexPath(*ip), view(), true);
    }
    void clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t index) override {
        auto table = tableView();
        auto ip = table->indexPathForSelectedRow();
        // Delete goes through commitEditingStyle so that the names and the rows stay in step.
        // Rename is matched by its title, and any other button (Cancel) only clears the selection.
        if (ip && index == sheet.destructiveButtonIndex()) {
            commitEditingStyle(*table, UITableViewCellEditingStyle::Delete, *ip);
        } else if (ip && sheet.buttonTitleAtIndex(index) == "Rename") {
            names[static_cast<std::size_t>(ip->row)] = "Renamed " + names[static_cast<std::size_t>(ip->row)];
            table->reloadData();
        } else if (ip) {
            table->deselectRowAtIndexPath(*ip, false);
        }
    }
    void add() {
        names.push_back(fmt::format("New {}.txt", ++added));
        // The new name is appended, so its row is section 0, row names.size()-1: with three names,
        // adding gives row 3.
        tableView()->insertRowsAtIndexPaths({{0, static_cast<std::int64_t>(names.size()) - 1}}, UITableViewRowAnimation::Automatic);
    }

private:
    std::shared_ptr<UIBarButtonItem> addButton_;
};

// A text field and a Save button that answers with an alert.
class FormScreen : public UIViewController {
public:
    // Made together with the screen, so save can read the text the user typed.
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>(CGRectMake(20, 60, 280, 31));
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        setTitle("Form");
        auto label = std::make_shared<UILabel>(CGRectMake(20, 20, 280, 21));
        label->setText("Name of the new folder");
        field->setPlaceholder("Name");
        view()->addSubview(label);
        view()->addSubview(field);
        navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Save, targetAction(sharedAs<FormScreen>(), &FormScreen::save)));
    }
    void save() {
        auto alert = UIAlertView::create("Alert", field->text().empty() ? "The name is empty" : "Saved \"" + field->text() + "\"",
                                         {}, "OK");
        alert->show();
        // The form closes only on a non-empty name; an empty one leaves it open for another try.
        if (!field->text().empty()) navigationController()->popViewControllerAnimated(true);
    }
};

// One tab of the downloads sample.
class ListScreen : public UITableViewController {
public:
    ListScreen(std::string title, std::vector<std::pair<std::string, float>> rows, std::string header)
        : rows_(std::move(rows)), header_(std::move(header)) {
        setTitle(std::move(title));
    }
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override { return static_cast<std::int64_t>(rows_.size()); }
    std::optional<std::string> titleForHeaderInSection(UITableView&, std::int64_t) override { return header_; }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("DownloadCell");
        // The label and the progress view are added only when the cell is made. Reused cells
        // already have them, so subviews()[0] is the label and subviews()[1] is the bar, in the
        // order they were added.
        if (!cell) {
            cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "DownloadCell");
            cell->contentView()->addSubview(std::make_shared<UILabel>(CGRectMake(10, 2, 250, 20)));
            cell->contentView()->addSubview(std::make_shared<UIProgressView>());
        }
        auto& row = rows_[static_cast<std::size_t>(ip.row)];
        std::static_pointer_cast<UILabel>(cell->contentView()->subviews()[0])->setText(row.first);
        std::static_pointer_cast<UIProgressView>(cell->contentView()->subviews()[1])->setProgress(row.second);
        return cell;
    }

private:
    std::vector<std::pair<std::string, float>> rows_;
    std::string header_;
};

// A web view over a page.
class WebScreen : public UIViewController, public UIWebViewDelegate {
public:
    explicit WebScreen(URL url) : url_(std::move(url)) {}
    std::shared_ptr<UIWebView> web = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 416));
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        setTitle("Web page");
        web->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        web->setDelegate(sharedAs<WebScreen>());
        view()->addSubview(web);
        web->loadRequest(URLRequest(url_));
    }
    // The title is replaced only when the loaded page has a non-empty one; otherwise "Web page"
    // stays.
    void webViewDidFinishLoad(UIWebView& w) override {
        if (!w.page().title().empty()) setTitle(w.page().title());
    }
    void didFailLoadWithError(UIWebView& w, const Error& error) override {
        // On failure, the same web view shows a short page with the error's description instead.
        w.loadHTMLString("<p>An error occurred: " + error.localizedDescription() + "</p>", std::nullopt);
    }

private:
    URL url_;
};

// Declared ahead because DemoScreen holds a weak_ptr to it before its definition.
class DetailScreen;

// The first screen: one row per sample.
class DemoScreen : public UITableViewController, public UIAlertViewDelegate, public MFMailComposeViewControllerDelegate {
public:
    explicit DemoScreen(std::filesystem::path folder) : folder_(std::move(folder)), sample_(folder_ / "Demo sample.txt") {}
    // Set only on a pad, where DemoDelegate keeps the owning pointer. On a phone, lock() yields
    // null and Help pushes its own screen.
    std::weak_ptr<DetailScreen> detail;

    void viewDidLoad() override;
    // Eight, the number of names in kRows, so ip.row always indexes within kRows.
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override { return 8; }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override;
    void didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override;
    void clickedButtonAtIndex(UIAlertView& alert, std::int64_t index) override {
        // The cancel button gives "No", any other button its title, such as "Yes". The reload
        // shows the answer on the Question row.
        answer_ = index == alert.cancelButtonIndex() ? "No" : alert.buttonTitleAtIndex(index);
        tableView()->reloadData();
    }
    void didFinishWithResult(MFMailComposeViewController& composer, MFMailComposeResult result,
                             const std::optional<Error>&) override {
        // Indexed by the result's integer value.
        static const char* texts[] = {"Result: canceled", "Result: saved", "Result: sent", "Result: failed"};
        composer.dismissViewControllerAnimated(true);
        UIAlertView::create("Alert", texts[static_cast<int>(result)], {}, "OK")->show();
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path sample_;
    // Shown on the Question row until the alert is answered.
    std::string answer_ = "not asked";
};

const char* const kRows[] = {"Files", "Form", "Question", "Downloads", "Web page", "Mail", "Print", "Help"};

// The pad's detail pane: what the master chose, and the popover button.
class DetailScreen : public UIViewController, public UISplitViewControllerDelegate {
public:
    std::shared_ptr<UIToolbar> toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 0, 703, 44));
    std::shared_ptr<UILabel> label = std::make_shared<UILabel>(CGRectMake(20, 60, 600, 21));
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        label->setText("Choose a sample on the left");
        toolbar->setItems({UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace)});
        view()->addSubview(toolbar);
        view()->addSubview(label);
    }
    void show(const std::string& text) {
        // view() is called first so that viewDidLoad, which sets the label's opening text, runs
        // before the new text is set and not after it.
        view();
        label->setText(text);
    }
    // When the split view hides the master list, its bar button, titled "Samples", is put first on
    // the toolbar; willShowViewController takes it off again.
    void willHideViewController(UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& button,
                                const std::shared_ptr<UIPopoverController>&) override {
        view();
        button->setTitle("Samples");
        auto items = toolbar->items();
        items.insert(items.begin(), button);
        toolbar->setItems(items);
    }
    void willShowViewController(UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& button) override {
        auto items = toolbar->items();
        std::erase(items, button);
        toolbar->setItems(items);
    }
};

void DemoScreen::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle("Lantrel demo");
}

std::shared_ptr<UITableViewCell> DemoScreen::cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) {
    auto cell = plainCell(table, "Row", UITableViewCellStyle::Value1);
    std::string name = kRows[ip.row];
    cell->textLabel()->setText(name);
    cell->detailTextLabel()->setText(name == "Question" ? answer_ : "");
    // The rows that act in place (an alert, mail, printing) get no disclosure arrow; the others
    // push a screen.
    cell->setAccessoryType(name == "Question" || name == "Mail" || name == "Print" ? UITableViewCellAccessoryType::None
                                                                                   : UITableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

void DemoScreen::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& ip) {
    std::string name = kRows[ip.row];
    table.deselectRowAtIndexPath(ip, true);
    auto nav = navigationController();
    if (name == "Files") {
        nav->pushViewController(std::make_shared<FilesScreen>(), true);
    } else if (name == "Form") {
        nav->pushViewController(std::make_shared<FormScreen>(), true);
    } else if (name == "Question") {
        UIAlertView::create("Confirm", "Overwrite Notes.txt?", sharedAs<DemoScreen>(), "No", {"Yes"})->show();
    } else if (name == "Downloads") {
        auto tabs = std::make_shared<UITabBarController>();
        tabs->setTitle("Downloads");
        tabs->setViewControllers(
            {std::make_shared<ListScreen>("Queue", std::vector<std::pair<std::string, float>>{{"http://example.org/a.zip", 0.25f}},
                                          "Active Downloads"),
             std::make_shared<ListScreen>("History", std::vector<std::pair<std::string, float>>{{"http://example.org/b.pdf", 1.0f}},
                                          "Finished")});
        nav->pushViewController(tabs, true);
    } else if (name == "Web page") {
        nav->pushViewController(std::make_shared<WebScreen>(URL::fileURL(folder_ / "Demo page.html")), true);
    } else if (name == "Mail") {
        auto composer = MFMailComposeViewController::create();
        // A null composer ends the choice with an alert instead of a mail screen.
        if (!composer) {
            UIAlertView::create("Alert", "No email account available.", {}, "OK")->show();
            return;
        }
        composer->setMailComposeDelegate(sharedAs<DemoScreen>());
        composer->setSubject("Document from the demo");
        composer->setMessageBody("Sample document", false);
        // The attachment is added only when the sample file can be read; the mail screen is
        // presented either way.
        if (auto data = files::readFile(sample_)) composer->addAttachmentData(*data, "text/plain", sample_.filename().string());
        presentViewController(composer, true);
    } else if (name == "Print") {
        auto printer = UIPrintInteractionController::sharedPrintController();
        if (!printer) {
            log("Couldn't get shared UIPrintInteractionController!");
            return;
        }
        auto info = UIPrintInfo::printInfo();
        info->setJobName(sample_.filename().string());
        printer->setPrintInfo(info);
        printer->setPrintingItem(URL::fileURL(sample_));
        // The completion handler logs only when an error comes back; a finished or canceled print
        // is not logged.
        printer->presentAnimated(true, [](UIPrintInteractionController&, bool, const std::optional<Error>& error) {
            if (error) log("FAILED! due to error in domain {} with error code {}", error->domain, error->code);
        });
    } else if (name == "Help") {
        // On a pad the help text goes to the detail pane; otherwise, lock() fails and a help
        // screen is pushed.
        if (auto d = detail.lock()) {
            d->show("Help: tap a row, then follow what the screen offers");
            return;
        }
        auto help = std::make_shared<UIViewController>();
        help->setTitle("Help");
        auto label = std::make_shared<UILabel>(CGRectMake(20, 20, 280, 60));
        label->setText("Tap a row, then follow\nwhat the screen offers.");
        label->setNumberOfLines(0);
        help->view()->addSubview(label);
        nav->pushViewController(help, true);
    }
}

class DemoDelegate : public UIApplicationDelegate {
public:
    explicit DemoDelegate(std::filesystem::path folder) : sample_(std::move(folder)) {}
    bool didFinishLaunchingWithOptions(UIApplication&, const Value&) override {
        window_ = std::make_shared<UIWindow>();
        auto root = std::make_shared<DemoScreen>(sample_);
        nav_ = UINavigationController::withRootViewController(root);
        if (UIDevice::currentDevice().isPad()) {
            auto detail = std::make_shared<DetailScreen>();
            // The root holds only a weak reference; detail_ below keeps the pane alive for the
            // delegate's lifetime.
            root->detail = detail;
            split_ = std::make_shared<UISplitViewController>();
            split_->setViewControllers({nav_, detail});
            // Makes the pane receive willHide and willShow, which move the "Samples" button on its
            // toolbar.
            split_->setDelegate(detail);
            detail_ = detail;
            window_->setRootViewController(split_);
        } else {
            window_->setRootViewController(nav_);
        }
        window_->makeKeyAndVisible();
        return true;
    }
    std::shared_ptr<UIWindow> window() const override { return window_; }

private:
    // The folder passed to each DemoScreen, which looks for the sample file and the page in it.
    std::filesystem::path sample_;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UINavigationController> nav_;
    std::shared_ptr<UISplitViewController> split_;
    std::shared_ptr<DetailScreen> detail_;
};

}  // namespace

// The results of both writes are ignored, so a file that could not be written shows up only later,
// for example as mail without an attachment.
void writeSampleFiles(const std::filesystem::path& folder) {
    (void)files::writeAtomically(folder / "Demo sample.txt", std::string_view("A sample document of the console demo.\n"));
    (void)files::writeAtomically(folder / "Demo page.html", std::string_view(
        "<html><head><title>Demo page</title></head><body>\n"
        "<h1>A page in the web view</h1>\n"
        "<p>The console prints a page as text: headings, paragraphs and lists on lines of their own.</p>\n"
        "<ul><li>Links are listed below the text.</li><li>Tap one by its text.</li></ul>\n"
        "<p>Open the <a href=\"Demo%20sample.txt\">sample document</a>.</p>\n"
        "</body></html>\n"));
}

// Each call makes a new delegate over the given folder; the window appears only when the
// application calls didFinishLaunchingWithOptions.
std::shared_ptr<UIApplicationDelegate> makeDemoDelegate(std::filesystem::path sampleFolder) {
    return std::make_shared<DemoDelegate>(std::move(sampleFolder));
}

}  // namespace demo
