#pragma once

// The console front end: shows the key window as text and turns typed
// commands into touches.
//
// What it prints (render): the screens a person sees, top to bottom --
// navigation title ("== Title =="), the bar's back, left and right buttons,
// the content of the screen (table rows with their image, text, detail
// text, accessory and state; labels, buttons, text fields, progress bars,
// spinners, toolbars; a web view's URL, title, page text, links and
// pictures, each with the window point where it shows, "[text @ X,Y]"), the
// navigation toolbar and the tab bar; a split view's two panes; presented
// screens, popovers, the print panel, the edit menu, and the alert or sheet
// that waits for an answer. Disabled buttons are marked "(disabled)".
//
// Commands, one a line:
//   show              print the screen again
//   tap TEXT          the button, bar button, tab, alert or sheet button,
//                     menu command, row or link of a web page whose text is
//                     TEXT
//   tap #N            row N of the rows shown, counted from 1
//   detail TEXT|#N    the row's detail (accessory) button
//   delete TEXT|#N    delete the row (the swipe or the editing-mode button)
//   type TEXT         type TEXT into the focused text field and press Return
//   back              the back button (or a touch outside a popover or a
//                     pad's sheet)
//   edit              the screen's Edit/Done button
//   pull              pull the table down to refresh it
//   hold X Y          hold a finger still at window point X Y for a second
//   wait SECONDS      let the application run for that long
//   rotate            turn the interface (portrait <-> landscape)
//   open URL|FILE     another application hands the URL (or the file) over:
//                     the application goes to the background, comes back,
//                     receives it (handleOpenURL) and becomes active; a line
//                     says so when the application did not take it
//   help              list the commands
//   quit              end
// An unknown command or a missing target prints one line "error: ..." and
// changes nothing. After every other command the screen is printed again.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Console {
public:
    struct Result {
        std::string output;   // the screen, or the one-line error
        bool ok = true;
        bool quit = false;
    };

    Console();
    ~Console();

    // The key window as text.
    std::string render();
    // Runs one command line.
    Result execute(std::string_view line);
    // Reads commands until "quit" or the end of the input, writing the
    // screen first and after every command. With echo, each command is
    // written before its output ("> tap Edit"), so that a transcript of a
    // script reads well; with prompt, "> " is written before each read (a
    // person at a terminal). Answers 0, or 1 when some command failed.
    int run(std::istream& in, std::ostream& out, bool echo, bool prompt = false);
    // The same for a person at a terminal: the main run loop runs while the
    // console waits for a line on `fd` (timers fire, pages load), and a
    // prompt is written before each line. Answers like run().
    int serve(int fd, std::ostream& out);

    // How time passes for wait and hold (default: the main run loop runs
    // for that long).
    void setTimePasser(std::function<void(double seconds)> passer) { passTime_ = std::move(passer); }
    // Work to run after each command before printing (default: what is
    // ready on the main run loop, and, while a BackgroundActivity is under
    // way, the main run loop until it ends, for at most a minute).
    void setSettler(std::function<void()> settler) { settle_ = std::move(settler); }

    static std::string helpText();

    // The printed screen and what can be touched on it (internal).
    struct Target;
    struct Frame;

private:
    void build(Frame& frame);
    Result fail(std::string message);
    Result done();

    std::function<void(double)> passTime_;
    std::function<void()> settle_;
};

}  // namespace platform
