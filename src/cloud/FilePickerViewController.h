#pragma once

// The local file picker that a cloud browser pushes for "Upload File": one
// level of the Documents folder per screen, folders first, then files, each
// with its size (a folder: the bytes below it and its number of entries)
// and modification date. Tapping a folder pushes the picker of that folder;
// tapping a file hands its absolute path to the delegate (the browser),
// which pops the top screen and uploads it.
//
// Rules of the listing:
// - the web download store ("Download.sqlite" and the files SQLite keeps
//   beside it) is never offered; a folder of that name is;
// - folder sizes never follow symbolic links, so a link loop ends;
// - an entry that resolves outside the Documents folder (a link) is refused
//   with an alert rather than uploaded or opened.
// Rows are read anew each time the table asks, so a folder deleted behind
// the picker's back shows no rows.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class FilePickerViewController;

class FilePickerViewControllerDelegate {
public:
    virtual ~FilePickerViewControllerDelegate() = default;
    virtual void filePickerViewControllerFileSelected(FilePickerViewController& picker) = 0;
};

class FilePickerViewController : public platform::UIViewController,
                                 public platform::UITableViewDataSource,
                                 public platform::UITableViewDelegate {
public:
    using Path = std::filesystem::path;

    FilePickerViewController() = default;

    std::shared_ptr<platform::UITableView> itemsTableView() const { return itemsTableView_; }
    const std::optional<std::string>& relativeFolderPath() const { return relativeFolderPath_; }
    void setRelativeFolderPath(std::optional<std::string> path) { relativeFolderPath_ = std::move(path); }
    std::shared_ptr<FilePickerViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<FilePickerViewControllerDelegate>& delegate) { delegate_ = delegate; }
    const std::optional<Path>& selectedFilePath() const { return selectedFilePath_; }

    static Path getDocumentFolderPath();
    Path getCurrentAbsolutePath() const;
    Path getAbsolutePath(const std::string& name) const;
    static bool isDirectory(const Path& absolutePath);
    std::optional<std::uint64_t> getFileSize(const std::string& name) const;
    std::optional<platform::Date> getLastestModificationDate(const std::string& name) const;
    static std::string getFileSizeInMB(std::optional<double> bytes);
    float getDirectorySize(const std::string& name) const;
    std::optional<std::string> getDirectoryInfo(const std::string& name) const;
    std::vector<std::string> getAllDocuments() const;

    void loadView() override;
    void viewDidLoad() override;

    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

private:
    void refuse(const std::string& name);

    std::shared_ptr<platform::UITableView> itemsTableView_;
    std::optional<std::string> relativeFolderPath_;
    std::weak_ptr<FilePickerViewControllerDelegate> delegate_;
    std::optional<Path> selectedFilePath_;
};
