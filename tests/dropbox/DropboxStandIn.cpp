#include "DropboxStandIn.h"

namespace dropboxtest {

std::filesystem::path StandInTest::remote(const std::string& uid) {
    return server.command({{"cmd", "files_root"}, {"uid", uid}})["path"].get<std::string>();
}

}  // namespace dropboxtest
