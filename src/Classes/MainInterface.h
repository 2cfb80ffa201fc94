#pragma once

// The application's main interface for the running device: what the
// interface files of the phone platform hold. It makes the delegate of the
// idiom, the window (a MyWindow, which reports fingers held still), the
// navigation controller with the root Documents browser and, on an iPad,
// the split view with the detail pane, and connects them. Nothing is shown until the application launches.

#include <memory>

class LantrelAppDelegate;
class RootViewController;

// `root` replaces the root browser (tests); nothing makes a new one.
std::shared_ptr<LantrelAppDelegate> loadMainInterface(std::shared_ptr<RootViewController> root = nullptr);
