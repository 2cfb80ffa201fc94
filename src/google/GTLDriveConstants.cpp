/*
 * Builds the Drive scope strings from the service settings and registers the fifteen Drive model
 * classes with GTLObject by their JSON kinds. Registration runs behind a once flag. An exported
 * constant's initializer calls it during static initialization, so the classes are registered at
 * load and later calls do nothing.
 */
#include "google/GTLDriveConstants.h"

#include <mutex>

#include "google/GTLDriveAbout.h"
#include "google/GTLDriveApp.h"
#include "google/GTLDriveAppList.h"
#include "google/GTLDriveChange.h"
#include "google/GTLDriveChangeList.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveChildReference.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveFileList.h"
#include "google/GTLDriveParentList.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLDrivePermission.h"
#include "google/GTLDrivePermissionList.h"
#include "google/GTLDriveRevision.h"
#include "google/GTLDriveRevisionList.h"
#include "platform/ServiceSettings.h"

namespace {

std::string scopeOnAPIsHost(std::string_view path) {
    return "https://" + platform::ServiceSettings::string("Google", "APIsHost") + std::string(path);
}

}  // namespace

// Both scopes are rebuilt on each call rather than stored.
std::string GTLAuthScopeDriveReadonly() { return scopeOnAPIsHost("/auth/drive.readonly"); }
std::string GTLAuthScopeDriveFile() { return scopeOnAPIsHost("/auth/drive.file"); }

// std::call_once makes concurrent callers wait until the first run finishes. If the lambda throws,
// the flag stays unset and the next call tries again. Each kind string must match the kind the
// server writes in the JSON "kind" field, as given in each class's header.
void GTLDriveRegisterObjectClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        GTLObject::registerObjectClassForKind("drive#about", GTLDriveAbout::staticClass());
        GTLObject::registerObjectClassForKind("drive#app", GTLDriveApp::staticClass());
        GTLObject::registerObjectClassForKind("drive#appList", GTLDriveAppList::staticClass());
        GTLObject::registerObjectClassForKind("drive#change", GTLDriveChange::staticClass());
        GTLObject::registerObjectClassForKind("drive#changeList", GTLDriveChangeList::staticClass());
        GTLObject::registerObjectClassForKind("drive#childList", GTLDriveChildList::staticClass());
        GTLObject::registerObjectClassForKind("drive#childReference", GTLDriveChildReference::staticClass());
        GTLObject::registerObjectClassForKind("drive#file", GTLDriveFile::staticClass());
        GTLObject::registerObjectClassForKind("drive#fileList", GTLDriveFileList::staticClass());
        GTLObject::registerObjectClassForKind("drive#parentList", GTLDriveParentList::staticClass());
        GTLObject::registerObjectClassForKind("drive#parentReference", GTLDriveParentReference::staticClass());
        GTLObject::registerObjectClassForKind("drive#permission", GTLDrivePermission::staticClass());
        GTLObject::registerObjectClassForKind("drive#permissionList", GTLDrivePermissionList::staticClass());
        GTLObject::registerObjectClassForKind("drive#revision", GTLDriveRevision::staticClass());
        GTLObject::registerObjectClassForKind("drive#revisionList", GTLDriveRevisionList::staticClass());
    });
}

// The registration at load (see GTLDriveConstants.h). The symbol is the one
// the library's link options name; its initializer registers the classes.
extern "C" {
// This declaration gives the const object external linkage, which a namespace-scope const would
// otherwise lack. extern "C" keeps its symbol unmangled so that link options can name it.
extern const int lantrel_google_drive_kinds;
// The comma expression runs the registration and then yields 1. Because that is not a constant
// expression, the object is initialized dynamically, at load.
const int lantrel_google_drive_kinds = (GTLDriveRegisterObjectClasses(), 1);
}
