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
// The Drive classes are registered by their kinds when the library is
// loaded: before main, while the program's static objects are made, so
// that decoding JSON by its "kind" gives the Drive classes before any Drive
// service exists. A static library's object is linked only when something
// names one of its symbols, so the Google library's link options name the
// registration's (GTLDriveConstants.cpp, src/google/CMakeLists.txt): every
// program that links the library links the registration too.
// GTLDriveRegisterObjectClasses() may be called again from any thread; only
// the first call registers.

#include <string>

std::string GTLAuthScopeDriveReadonly();
std::string GTLAuthScopeDriveFile();

void GTLDriveRegisterObjectClasses();
