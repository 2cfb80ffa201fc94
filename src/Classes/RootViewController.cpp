#include "RootViewController.h"

#include "platform/Bundle.h"

RootViewController::RootViewController() = default;

std::string RootViewController::rootTitle() const { return platform::localizedString("Documents"); }

std::shared_ptr<FileBrowserViewController> RootViewController::makeFolderLevel() const {
    return std::make_shared<RootViewController>();
}
