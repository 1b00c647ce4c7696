// GoogleTest main for every test binary of the project.
// Each test process gets its own ORBI_HOME and ORBI_RUNTIME under a fresh temporary
// folder (children inherit them), so parallel test runs never meet.
#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/private_folders.h"

int main(int argc, char** argv)
{
    int rc = 0;
    if (orbi::testing::DispatchChild(argc, argv, rc))
        return rc;

    const orbi::testing::PrivateFolders folders;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
