#include <gtest/gtest.h>

#include <map>

#include "host/core/strings/host_strings.h"

namespace orbi::host {
namespace {

// Areas number their own texts; two texts under one id would show only the first.
TEST(HostStrings, EveryIdNamesOneTextAndTheTableHoldsIt)
{
    std::map<UINT, const std::string*> seen;
    for (const HostStringEntry& e : HostStringEntries()) {
        const auto [it, added] = seen.emplace(e.first, &e.second);
        EXPECT_TRUE(added) << "id " << e.first << " is \"" << *it->second << "\" and also \"" << e.second << "\"";
        EXPECT_EQ(HostString(e.first), *it->second);
    }
    EXPECT_EQ(HostString(IDS_APP_CAPTION), "OrbiStudio");
    EXPECT_EQ(FormatHostString(IDS_LOAD_PROGRESS, 2, 5, "Piano"), "(2 of 5) Piano ");
    EXPECT_TRUE(HostString(1).empty());
}

}  // namespace
}  // namespace orbi::host
