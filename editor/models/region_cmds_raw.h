#pragma once
// The raw-mode display of one case (dialog 152): one line per engine parameter word of the
// case's bound engine copy, in eight hexadecimal digits, beside the case's own values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CVoxSubregion;
namespace orbi::kx {
struct tagParameters;
}

namespace orbiedit {

inline constexpr int kRawCaseLineCount = 35;
inline constexpr int kRawCaseListId = 1232;

// Where a line's word lies in the engine's articulation record of the case (tagParameters):
// its byte offset and width; no offset for the lines whose word this engine does not keep
// (velocity to attack and key to decay of EG2, key to decay of EG1, EG2 to pitch), shown "—".
struct RawCaseWord {
  std::optional<int> offset;
  int bytes = 4;
};
// The 35 lines' words, in the dialog's order.
const std::vector<RawCaseWord>& RawCaseWords();
// The word of a line read from an engine record (nothing for a line without one).
std::optional<std::uint32_t> RawCaseWordOf(const orbi::kx::tagParameters& engine, const RawCaseWord& word);

// The dialog's lines for a case; empty when the case has no engine copy.
std::vector<std::string> RawCaseLines(const CVoxSubregion& cell);

}  // namespace orbiedit
