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
#include <string_view>

#include "google/GTLService.h"

class GTLServiceDrive : public GTLService {
public:
    static std::shared_ptr<GTLServiceDrive> create() { return std::make_shared<GTLServiceDrive>(); }
    GTLServiceDrive();

    // Whether a file's download or export address (taken from a reply of
    // the service) may get the user's token: only https addresses on the
    // Drive's hosts of the service settings, the APIs host and the hosts of
    // Google/DownloadHosts (blank-separated; ".example.com" admits every
    // host below example.com; a port must match). Anything else must never
    // be requested with the sign-in.
    static bool isDownloadURL(std::string_view url);
};
