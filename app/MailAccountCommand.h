#pragma once

// "lantrel [--home DIR] mail-account ...": sets up the mail account the
// program sends mail through (MailAccount.h), shows it, or removes it.
//
//   mail-account set URL SENDER USER   the password is read from standard
//                                      input (one line; typed unseen at a
//                                      terminal), never from the command line
//   mail-account show                  the account, without its password
//   mail-account remove

#include <string>
#include <vector>

namespace frontend {

// True when the arguments (after the program's name, flags included) ask
// for the mail-account command.
bool isMailAccountCommand(int argc, const char* const* argv);

// Runs it on the open application home; answers the exit status.
int runMailAccountCommand(int argc, const char* const* argv);

std::string mailAccountUsage();

}  // namespace frontend
