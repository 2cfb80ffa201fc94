// dropbox_session_child HOME APPKEY: makes a Dropbox session for the app key
// in that application home and prints "linked <user ids>" or "not linked".

#include <cstdio>
#include <string>

#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"

int main(int argc, char** argv) {
    if (argc != 3 || !platform::ApplicationHome::open(argv[1])) return 2;
    auto session = DBSession::create(argv[2], "appsecret", "dropbox");
    if (!session->isLinked()) {
        std::puts("not linked");
        return 0;
    }
    std::string line = "linked";
    for (const auto& id : session->userIds()) line += " " + id;
    std::puts(line.c_str());
    return 0;
}
