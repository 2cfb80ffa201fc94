#pragma once

// The iPhone screen that shows a document: a new one for each document,
// pushed on the browser's navigation controller. Its navigation bar holds
// the document's name as title and the print button on the right.

#include "DocumentViewerController.h"

class DocumentViewController : public DocumentViewerController {
public:
    DocumentViewController();

    void loadView() override;
    void viewDidLoad() override;

protected:
    void setDocumentTitle(const std::string& name) override;
};
