#pragma once

// The API service preset for Google Drive (version 2): JSON-RPC calls go to
// "https://<APIs host>/rpc?prettyPrint=false", uploads to
// "https://<APIs host>/upload/rpc?uploadType=resumable&prettyPrint=false",
// with "apiVersion" "v2"; the APIs host is the Google "APIsHost" of the
// service settings. (The Drive model classes are registered by their kinds
// when the library is loaded: GTLDriveConstants.h.)
//
//   auto drive = GTLServiceDrive::create();
//   drive->setAuthorizer(auth);
//   drive->executeQuery(GTLQueryDrive::queryForFilesGetWithFileId(id), handler);

#include <memory>

#include "google/GTLService.h"

class GTLServiceDrive : public GTLService {
public:
    static std::shared_ptr<GTLServiceDrive> create() { return std::make_shared<GTLServiceDrive>(); }
    GTLServiceDrive();
};
