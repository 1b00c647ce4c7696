#include "testing/private_folders.h"

#include <cstdlib>
#include <filesystem>

namespace orbi::testing {

PrivateFolders::PrivateFolders()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbi-test-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) {
        root_ = made;
        std::filesystem::create_directories(root_ + "/home");
        std::filesystem::create_directories(root_ + "/run");
        std::filesystem::permissions(root_ + "/home", std::filesystem::perms::owner_all);
        std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
        setenv("ORBI_HOME", (root_ + "/home").c_str(), 1);
        setenv("ORBI_RUNTIME", (root_ + "/run").c_str(), 1);
    }
}

PrivateFolders::~PrivateFolders()
{
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

}  // namespace orbi::testing
