/*
 * Points two environment variables at fresh folders for as long as the object lives. The
 * constructor saves the old values before it overwrites them; the destructor puts them back and
 * then deletes the tree. An empty root_ means mkdtemp failed, and then neither step touches
 * anything.
 */
#include "testing/private_folders.h"

#include <cstdlib>
#include <filesystem>

namespace orbi::testing {
namespace {

// Copies the text, because the pointer getenv returns may not outlive a later setenv of the same
// name. An unset variable stays distinct from an empty one.
std::optional<std::string> Get(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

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
        home_ = Get("ORBI_HOME");
        runtime_ = Get("ORBI_RUNTIME");
        setenv("ORBI_HOME", (root_ + "/home").c_str(), 1);
        setenv("ORBI_RUNTIME", (root_ + "/run").c_str(), 1);
    }
}

PrivateFolders::~PrivateFolders()
{
    if (!root_.empty()) {
        Restore("ORBI_HOME", home_);
        Restore("ORBI_RUNTIME", runtime_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

}  // namespace orbi::testing
