/*
 * Runs scripts/cloud-mocks.sh as a child process on a run folder and checks what it leaves there:
 * an env file of exports, a services property list filled from the Python service modules, and a
 * CA file, with HTTPS routes served until a signal stops the script. A last test only checks that
 * python3 can import the oauthlib server classes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/PropertyList.h"

using namespace platform;
using testsupport::EnvScope;
using testsupport::TempDir;

namespace {

const std::string kScript = std::string(LANTREL_SOURCE_DIR) + "/scripts/cloud-mocks.sh";

// Processes whose command line mentions the text (the stand-ins of one run).
int processesMentioning(const std::string& text) {
    int count = 0;
    for (const auto& [pid, line] : testsupport::processCommandLines()) {
        if (line.find(text) != std::string::npos && pid != ::getpid()) ++count;
    }
    return count;
}

// Starts the script on a folder and waits for its "ready".
testsupport::ChildProcess start(const std::filesystem::path& dir) {
    auto child = testsupport::spawnWithOutput({kScript, dir.string()});
    EXPECT_EQ(testsupport::readLine(child.output), "ready\n");
    return child;
}

// Sends the signal, reaps the child and closes its output pipe; returns the exit code, or -1 when
// the script ended by a signal instead of exiting.
int stop(const testsupport::ChildProcess& child, int signal) {
    ::kill(child.pid, signal);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CloudMocks, WithoutServiceModulesItStillWritesItsEnvironmentAndStops) {
    TempDir modules, run;
    EnvScope env("LANTREL_MOCK_MODULES", modules.path().c_str());
    auto child = start(run.path());
    const std::string envText = testsupport::readFile(run / "env");
    EXPECT_NE(envText.find("export LANTREL_SERVICES=" + (run / "services.plist").string()), std::string::npos);
    EXPECT_NE(envText.find("export LANTREL_ADDITIONAL_CA_FILE=" + (run / "certs/ca.pem").string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(run / "certs/ca.pem"));
    // With an empty module folder the services list is an empty dictionary.
    EXPECT_EQ(PropertyList::read(run / "services.plist").value(), Value::dictionary());
    EXPECT_EQ(stop(child, SIGTERM), 0);
}

TEST(CloudMocks, AServiceModuleServesItsFilesOverTLSUntilStopped) {
    TempDir modules, run;
    testsupport::writeFile(modules / "sample.py", R"(
SETTINGS = {"Sample": {"APIHost": "{host}", "BaseURL": "{url}/api"}}

def register(server):
    def files(handler, record, body):
        path = server.data_dir / record["path"].rsplit("/", 1)[-1]
        if path.is_file():
            handler.reply({"status": 200, "body": path.read_text()})
        else:
            handler.reply({"status": 404, "body": "no such file"})
    server.add_route("GET", "/files/", handler=files, prefix=True)
)");
    testsupport::writeFile(modules / "helper.py", "# shared code of modules, not a service\n");
    EnvScope env("LANTREL_MOCK_MODULES", modules.path().c_str());
    // The same start and stop run twice, ending once with SIGINT and once with SIGTERM; each must
    // exit with 0 and leave no module process behind.
    for (int signal : {SIGINT, SIGTERM}) {
        auto child = start(run.path());
        auto settings = PropertyList::read(run / "services.plist").value();
        const std::string host = settings["Sample"]["APIHost"].asString();
        ASSERT_TRUE(host.starts_with("127.0.0.1:")) << host;
        // {host} and {url} in SETTINGS become the loopback address with its port and the https URL
        // built from it.
        EXPECT_EQ(settings["Sample"]["BaseURL"].asString(), "https://" + host + "/api");
        EXPECT_FALSE(std::filesystem::exists(run / "helper"));

        // The module's data folder is run/sample, named after its file.
        testsupport::writeFile(run / "sample" / "a.txt", "remote file");
        int status = -1;
        const std::string ca = (run / "certs/ca.pem").string();
        EXPECT_EQ(testsupport::runCommand("curl -sS --cacert '" + ca + "' https://" + host + "/files/a.txt", &status),
                  "remote file");
        EXPECT_EQ(status, 0);
        // Without the test CA the stand-in is not trusted.
        testsupport::runCommand("curl -sS -o /dev/null https://" + host + "/files/a.txt 2>/dev/null", &status);
        EXPECT_NE(status, 0);

        // While running, exactly one process names the module's data folder.
        EXPECT_EQ(processesMentioning(run.path().string() + "/sample"), 1);
        EXPECT_EQ(stop(child, signal), 0) << signal;
        EXPECT_EQ(processesMentioning(run.path().string() + "/sample"), 0) << signal;
    }
}

// The OAuth endpoints of the stand-ins use python3-oauthlib's server classes.
TEST(CloudMocks, Python3OAuthlibIsThere) {
    int status = -1;
    testsupport::runCommand("/usr/bin/python3 -c 'from oauthlib.oauth2 import WebApplicationServer; "
                            "from oauthlib.oauth1 import WebApplicationServer as OAuth1Server'",
                            &status);
    EXPECT_EQ(status, 0) << "python3-oauthlib is missing: scripts/install-deps.sh installs it";
}
