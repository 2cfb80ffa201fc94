#pragma once

// A small sample of screens for the console front end (lantrel --demo)
// while the application's own screens are being built. They use the toolkit
// the way the application's screens will: a table with a detail button per
// row and an options sheet, editing and deletion, an alert with a question,
// a form with a text field, tabs, a web page, the mail composer and the
// print panel, and on a pad a split view with the master in a popover in
// portrait.
//
// Nothing here is the application: no file is touched except the sample
// files.

#include <filesystem>
#include <memory>

namespace platform {
class UIWindow;
class UIApplicationDelegate;
}

namespace demo {

// Writes the sample files the screens use into the folder: "Demo
// sample.txt" (printed and mailed) and "Demo page.html" (the web page).
void writeSampleFiles(const std::filesystem::path& folder);

// The application delegate of the demo: makes the window and the first
// screens for the device's idiom when launched, over the sample files in
// the folder.
std::shared_ptr<platform::UIApplicationDelegate> makeDemoDelegate(std::filesystem::path sampleFolder);

}  // namespace demo
