// Fault injection for the file layer: fails, or kills the process at, the n-th write,
// flush, size change, rename or removal that platform/riff makes from now on.
//
//   orbi::testing::FaultAt fault(12, ENOSPC);         // the 12th operation fails
//   orbi::testing::FaultAt fault(12, ENOSPC, true);   // the 12th and every later one
//   orbi::testing::FaultAt fault(12, SIGKILL);        // the process dies there
#pragma once

#include <csignal>
#include <string>

#include "platform/riff/riff.h"

namespace orbi::testing {

class FaultAt {
public:
    // `error`: an errno, or SIGKILL to end the process; `only`: count only this kind of
    // operation (all kinds when not given).
    FaultAt(int n, int error, bool sticky = false, int only = -1)
    {
        orbi::riff::SetFaultHook([this, n, error, sticky, only](orbi::riff::FileOp op, const std::string&) {
            if (only >= 0 && static_cast<int>(op) != only)
                return 0;
            ++m_seen;
            if (m_seen == n || (sticky && m_seen > n)) {
                if (error == SIGKILL)
                    ::raise(SIGKILL);
                ++m_failed;
                return error;
            }
            return 0;
        });
    }
    ~FaultAt() { orbi::riff::SetFaultHook({}); }
    FaultAt(const FaultAt&) = delete;
    FaultAt& operator=(const FaultAt&) = delete;

    int seen() const { return m_seen; }
    int failed() const { return m_failed; }

private:
    int m_seen = 0;
    int m_failed = 0;
};

}  // namespace orbi::testing
