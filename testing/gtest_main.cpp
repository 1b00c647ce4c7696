// GoogleTest main for every test binary of the project.
// Each test process gets its own ORBI_HOME and ORBI_RUNTIME under a fresh temporary
// folder (children inherit them), so parallel test runs never meet.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/child.h"

int main(int argc, char** argv)
{
    int rc = 0;
    if (orbi::testing::DispatchChild(argc, argv, rc))
        return rc;

    std::string root;
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbi-test-XXXXXX";
        if (char* made = mkdtemp(pattern.data())) {
            root = made;
            std::filesystem::create_directories(root + "/home");
            std::filesystem::create_directories(root + "/run");
            std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
            setenv("ORBI_HOME", (root + "/home").c_str(), 1);
            setenv("ORBI_RUNTIME", (root + "/run").c_str(), 1);
        }
    }

    testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();

    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
