#pragma once

// The console front end: shows the key window as text and turns typed
// commands into touches.
//
// What it prints (render): the screens a person sees, top to bottom --
// navigation title ("== Title =="), the bar's back, left and right buttons,
// the content of the screen (table rows with their image, text, detail
// text, accessory and state, and the buttons inside a row; labels, buttons,
// text fields, progress bars, spinners, toolbars; a web view's URL, title,
// page text, links and pictures, each with the window point where it shows,
// "[text @ X,Y]"), the navigation toolbar and the tab bar; a split view's
// two panes; presented screens, popovers, the print panel, the edit menu,
// and the alert or sheet that waits for an answer. Disabled buttons are
// marked "(disabled)".
//
// A web view's text is shown kPageLines lines at a time: the page of the
// text the view is scrolled to, with a line saying which page it is when
// there are several. The paging commands scroll the view.
//
// Commands, one a line:
//   show              print the screen again; the application is brought
//                     forward (it leaves the screen and becomes active
//                     again, and reloads what it reloads at that moment)
//   tap TEXT          the button, bar button, tab, alert or sheet button,
//                     menu command, row or link of a web page whose text is
//                     TEXT
//   tap [TEXT]        a button as the screen prints it, never a row or a
//                     link: a bar button first, then the other buttons
//   tap ROW [TEXT]    the button inside a row; ROW is the row's text or #N
//   tap #N            row N of the rows shown, counted from 1
//   detail TEXT|#N    the row's detail (accessory) button
//   delete TEXT|#N    delete the row (the swipe or the editing-mode button)
//   type TEXT         type TEXT into the focused text field and press Return
//   back              the back button (or a touch outside a popover or a
//                     pad's sheet)
//   edit              the screen's Edit/Done button
//   pull              pull the table down to refresh it
//   next, previous    the next or previous page of the text shown
//   page N|all        page N of the text shown, or all of it once
//   find TEXT         the page of the text shown that holds TEXT (case
//                     ignored), after the line found last; the line is
//                     marked "|>"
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
//
// Live screen (serve() with setLive): while the console waits for a line,
// the screen is printed again by itself whenever what it shows changes --
// a conversion ends, a page loads, an alert comes up, a list changes. A
// change of figures alone (progress, sizes) is printed at most once a
// second. Commands then do not wait for work on other threads to end: they
// print at once, and the outcome follows when it arrives.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FdSource;

class Console {
public:
    struct Result {
        std::string output;   // the screen, or the one-line error
        bool ok = true;
        bool quit = false;
        bool screen = false;  // the output ends with the screen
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
    // way, the main run loop until it ends, for at most a minute; in live
    // mode only what is ready).
    void setSettler(std::function<void()> settler) { settle_ = std::move(settler); }
    // Live screen for serve() (see above). Off by default.
    void setLive(bool on) { live_ = on; }
    bool isLive() const { return live_; }
    // Lines that help prints after the list of commands (what the program
    // around the console adds, such as where its log goes).
    void setHelpNote(std::string note) { helpNote_ = std::move(note); }
    // Once `fd` is readable (a signal handler writes to it), run() and
    // serve() end as on "quit": at once while they wait for a command, else
    // once the command under way returns, its wait or settling cut short.
    // The descriptor is watched, never read. -1: none.
    void setQuitDescriptor(int fd) { quitFd_ = fd; }

    // How many lines of a web view's text one page of the console shows.
    static constexpr std::size_t kPageLines = 60;

    static std::string helpText();

    // The printed screen and what can be touched on it (internal).
    struct Target;
    struct Frame;

private:
    struct Found;

    void build(Frame& frame);
    Result fail(std::string message);
    Result done();
    void settle();
    // Whether the quit descriptor asked the console to end.
    bool quitAsked();
    // Watches the quit descriptor on the main run loop while the console
    // runs; `ended` is called once it asks.
    std::shared_ptr<FdSource> watchQuit(std::function<void()> ended);
    Result tapButton(const Frame& frame, const std::string& row, const std::string& name, bool& answered);
    Result tapTarget(const Frame& frame, const Target& target, const std::string& what);
    Result page(const Frame& frame, const std::string& command, const std::string& arg);

    std::function<void(double)> passTime_;
    std::function<void()> settle_;
    bool live_ = false;
    std::string helpNote_;
    int quitFd_ = -1;
    bool quitAsked_ = false;
    // The line the last find found (its web view and page), where the next
    // find goes on and which the page marks.
    std::unique_ptr<Found> found_;
};

}  // namespace platform
