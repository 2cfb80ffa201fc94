#pragma once

// What the Drive API binding adds beside its classes: the authorization
// scopes a Drive client asks for at sign-in, and the registration of the
// Drive model classes by their JSON "kind".
//
// The scopes are addresses on the Google APIs host of the service settings
// (Services.plist): "https://<APIs host>/auth/drive.readonly" for reading
// and "https://<APIs host>/auth/drive.file" for the files the application
// made or opened.
//
// Registration is one explicit call (a static registrar in a static library
// would be dropped by the linker); GTLServiceDrive makes it when it is
// created, and it may be made again from any thread (only the first call
// registers).

#include <string>

std::string GTLAuthScopeDriveReadonly();
std::string GTLAuthScopeDriveFile();

void GTLDriveRegisterObjectClasses();
