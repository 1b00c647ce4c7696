// Private ORBI_HOME and ORBI_RUNTIME folders for a test process: made under a fresh
// temporary folder and set in the environment (children inherit them), so that parallel
// runs never meet and nothing reads or writes the user's own settings. Removed with the
// object, which puts back the values the variables had before (an object made inside a
// process that has its own leaves the process's folders in use again).
#pragma once

#include <optional>
#include <string>

namespace orbi::testing {

class PrivateFolders {
public:
    PrivateFolders();
    ~PrivateFolders();
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

    // False when the temporary folder could not be made (the environment is left alone).
    bool made() const { return !root_.empty(); }

private:
    std::string root_;
    std::optional<std::string> home_, runtime_;  // the values before, if set
};

}  // namespace orbi::testing
