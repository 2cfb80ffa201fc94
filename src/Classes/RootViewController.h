#pragma once

// The Documents browser: the file browser over the application's Documents
// folder, one level per folder, titled "Documents" on the root level. It is
// the hub of the application: its Actions sheet and toolbar lead to the
// other screens (its "iCloud" button to the iCloud browser), its rows open
// the viewer, and the root level takes the files other applications hand
// over (fileToOpen, openNewFile).

#include <memory>
#include <string>
#include <vector>

#include "FileBrowserViewController.h"

class RootViewController : public FileBrowserViewController {
public:
    RootViewController();

    // Pushes a new iCloud browser (ICloudViewController), handing it the
    // detail panes.
    void showICloudDrive();

protected:
    std::string rootTitle() const override;
    std::shared_ptr<FileBrowserViewController> makeFolderLevel() const override;
    // The browser's buttons and "iCloud".
    std::vector<std::shared_ptr<platform::UIBarButtonItem>> makeToolbarItems() override;
};
