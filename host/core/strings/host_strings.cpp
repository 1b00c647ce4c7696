#include "host/core/strings/host_strings.h"

namespace orbi::host {

namespace {

// One entry per text, in id order. Windows of the main program add their texts here.
const orbi::StringTable& BuildTable()
{
    static const orbi::StringTable table{
        {IDS_LINK_OPEN_FAILED, "Unable to find specifiecd path."},
    };
    return table;
}

}  // namespace

const orbi::StringTable& HostStrings()
{
    return BuildTable();
}

const std::string& HostString(UINT id)
{
    return HostStrings().Get(id);
}

}  // namespace orbi::host
