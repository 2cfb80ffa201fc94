/*
 * Recognizes and runs the "mail-account" subcommand. commandIndex finds the command word while
 * stepping over a "--home DIR" pair, commandWords collects what follows it with the home flags
 * removed, and runMailAccountCommand dispatches on those words to set, show or remove the account
 * through MailAccount. For "set", the account is checked before the password is read, so a bad URL
 * or sender ends the command without a prompt. The exit status is 0 on success, 1 when saving or
 * removing fails or no account exists, and 2 for a bad account or bad usage.
 */
#include "MailAccountCommand.h"

#include <cstdio>
#include <iostream>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include "platform/Text.h"
#include "platform/ui/MailAccount.h"

namespace frontend {
namespace {

constexpr std::string_view kCommand = "mail-account";

// Where the command's name stands among the arguments (the value of a
// "--home DIR" is no command), or argc when it is not there.
int commandIndex(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // The value after "--home" is skipped, so in "lantrel --home mail-account show" the first
        // "mail-account" is taken as the home folder, not as the command.
        if (arg == "--home") {
            ++i;
            continue;
        }
        if (arg == kCommand) return i;
    }
    return argc;
}

// The words after the command's name, flags of the home left out.
std::vector<std::string> commandWords(int argc, const char* const* argv) {
    std::vector<std::string> words;
    // When the command is absent, commandIndex answers argc, the loop starts past argc and the
    // list stays empty.
    for (int i = commandIndex(argc, argv) + 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--home") {
            ++i;
            continue;
        }
        // Only the home flags are dropped. Any other stray word, flag or not, stays in the list,
        // changes the word count and leads to the usage message.
        if (!arg.starts_with("--home=")) words.emplace_back(arg);
    }
    return words;
}

// One line from standard input; at a terminal the typing is not shown.
std::string readPassword() {
    bool terminal = ::isatty(STDIN_FILENO);
    // Holds the terminal settings so they can be put back after the line is read, whether or not
    // getline read anything (for example at the end of the input).
    termios saved{};
    if (terminal) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only echo is turned off; canonical line input stays on, so the password still ends with
        // Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the cursor is moved to a new line here.
        std::fputs("\n", stderr);
    }
    // A line typed or piped with a CRLF ending, such as "secret\r\n", gives "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string mailAccountUsage() {
    return "       lantrel [--home DIR] mail-account set URL SENDER USER   (the password on standard input)\n"
           "       lantrel [--home DIR] mail-account show | remove\n"
           "  URL: smtps://HOST[:PORT] (TLS, port 465 by default) or smtp://HOST[:PORT] (STARTTLS,\n"
           "  port 587 by default); SENDER: you@example.org or \"Your Name <you@example.org>\"\n";
}

bool isMailAccountCommand(int argc, const char* const* argv) { return commandIndex(argc, argv) < argc; }

int runMailAccountCommand(int argc, const char* const* argv) {
    using platform::MailAccount;
    auto words = commandWords(argc, argv);
    // "set URL SENDER USER" makes exactly four words; any other count falls through to the usage
    // message.
    if (words.size() == 4 && words[0] == "set") {
        MailAccount account{words[1], words[2], words[3]};
        // Nothing is stored: the problem names what was given, control
        // characters shown escaped.
        if (auto problem = account.problem()) {
            std::fprintf(stderr, "lantrel: %s\n", platform::escapedForTerminal(*problem).c_str());
            return 2;
        }
        // The password is read only once problem() has found nothing wrong with the account.
        std::string password = readPassword();
        auto saved = MailAccount::save(account, password);
        // The copy of the password is overwritten once save has returned, whether the save
        // succeeded or failed.
        std::fill(password.begin(), password.end(), '\0');
        if (!saved) {
            std::fprintf(stderr, "lantrel: %s\n", saved.error().localizedDescription().c_str());
            return 1;
        }
        std::printf("Mail goes out through %s as %s (user %s).\n", account.url.c_str(), account.sender.c_str(),
                    account.userName.c_str());
        return 0;
    }
    if (words.size() == 1 && words[0] == "show") {
        auto account = MailAccount::configured();
        if (!account) {
            std::printf("No mail account is set up.\n");
            return 1;
        }
        std::printf("server: %s\nsender: %s\nuser: %s\npassword: kept in the keychain\n", account->url.c_str(),
                    account->sender.c_str(), account->userName.c_str());
        return 0;
    }
    if (words.size() == 1 && words[0] == "remove") {
        if (auto removed = MailAccount::remove(); !removed) {
            std::fprintf(stderr, "lantrel: %s\n", removed.error().localizedDescription().c_str());
            return 1;
        }
        std::printf("The mail account is removed.\n");
        return 0;
    }
    // Reached on no words, an unknown first word, or a wrong word count for set, show or remove.
    std::fprintf(stderr, "usage: %s", mailAccountUsage().c_str());
    return 2;
}

}  // namespace frontend
