#include "DocumentConversion.h"

#include <exception>
#include <fmt/format.h>
#include <filesystem>
#include <set>

#include "Conversion.h"
#include "DocumentViewer.h"
#include "FileBrowserViewController.h"
#include "FileInfo.h"
#include "OdfConverter.h"
#include "platform/BackgroundActivity.h"
#include "platform/BackgroundThreads.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// One conversion from the tap to the hand-back.
struct Task {
    std::shared_ptr<FileBrowserViewController> browser;
    Conversion conversion;
    fs::path documentPath;
    fs::path temporaryFolder;
    // The row: the spinner shown in its accessory place and what it replaced.
    std::weak_ptr<UITableViewCell> cell;
    std::shared_ptr<UIView> spinnerView;
    std::shared_ptr<UIActivityIndicatorView> indicator;
    std::shared_ptr<UIView> replacedAccessoryView;
    UITableViewCellAccessoryType replacedAccessoryType = UITableViewCellAccessoryType::None;
    bool result = false;
    std::string failureReason;  // when the conversion failed
    BackgroundActivity activity{"document conversion"};
};

// The documents being converted (main thread only).
std::set<fs::path>& converting() {
    static std::set<fs::path> documents;
    return documents;
}

std::shared_ptr<DocumentViewer> padViewer(const FileBrowserViewController& browser) {
    if (!UIDevice::currentDevice().isPad()) return nullptr;
    return std::dynamic_pointer_cast<DocumentViewer>(browser.firstDetailViewController());
}

// The hand-back, on the main thread; the task (and with it the browser
// level) is released here.
void finish(std::shared_ptr<Task> task) {
    task->indicator->stopAnimating();
    // The row gets its accessory back, unless the row no longer shows this
    // conversion's spinner (the table was reloaded meanwhile).
    if (auto cell = task->cell.lock(); cell && cell->accessoryView() == task->spinnerView) {
        cell->setAccessoryView(task->replacedAccessoryView);
        cell->setAccessoryType(task->replacedAccessoryType);
    }
    converting().erase(task->documentPath);
    if (task->result) {
        task->browser->showFile(FileInfo{task->conversion.to, task->conversion.from, true});
        return;
    }
    if (auto viewer = padViewer(*task->browser)) viewer->hideActivityIndicator();
    // The user hears which document did not open, and why.
    task->browser->showAlert(fmt::format("\"{}\" cannot be shown. {}", files::displayName(task->conversion.from),
                                         task->failureReason.empty() ? "It could not be converted." : task->failureReason));
}

}  // namespace

bool DocumentConversion::start(const std::shared_ptr<FileBrowserViewController>& browser, const std::string& name,
                               const std::optional<NSIndexPath>& row) {
    auto task = std::make_shared<Task>();
    task->browser = browser;
    task->documentPath = browser->getAbsolutePath(name);
    if (converting().contains(task->documentPath)) return false;
    task->conversion = Conversion{name, OdfConverter::getOutputFilename(name)};
    task->temporaryFolder = browser->getTemporaryFolderPath(name);

    // The spinner: a gray indicator in a view of the accessory's size.
    task->spinnerView = std::make_shared<UIView>(CGRectMake(0, 0, 31, 35));
    task->indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    task->indicator->setFrame(CGRectMake(3.5, 5.5, 22, 22));
    task->spinnerView->addSubview(task->indicator);
    task->indicator->startAnimating();
    if (auto table = browser->tableView(); table && row) {
        if (auto cell = table->cellForRowAtIndexPath(*row)) {
            task->cell = cell;
            task->replacedAccessoryView = cell->accessoryView();
            task->replacedAccessoryType = cell->accessoryType();
            cell->setAccessoryView(task->spinnerView);
            cell->setAccessoryType(UITableViewCellAccessoryType::None);
        }
    }
    if (auto viewer = padViewer(*browser)) viewer->showActivityIndicator();
    converting().insert(task->documentPath);

    // Joined when the application ends (UIApplication::terminate): the
    // conversion's XML work uses statics of the process to its end.
    BackgroundThreads::start([task = std::move(task)]() mutable {
        try {
            OdfConverter converter(task->documentPath, task->temporaryFolder);
            task->result = converter.convertOdf(task->conversion);
            task->failureReason = converter.failureReason();
        } catch (const std::exception& exception) {
            log("Exception: {}", exception.what());
            task->result = false;
        }
        // The only reference goes to the main thread with the hand-back.
        RunLoop::main().post([task = std::move(task)]() mutable { finish(std::move(task)); });
    });
    return true;
}

std::size_t DocumentConversion::running() { return converting().size(); }
