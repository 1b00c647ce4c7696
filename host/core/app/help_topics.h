// Where the help commands lead: the program's help document and, for a help context (a
// window's answer to the context-help hit test, or 0x60000 plus its control id), the part of the
// document about it. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbi::host {

// Help contexts: custom-drawn elements answer 0x70000 plus the number of the string that names
// them, windows 0x60000 plus their control id, settings pages 0x50000 plus their template.
inline constexpr std::uint32_t kHelpContextPage = 0x50000;
inline constexpr std::uint32_t kHelpContextControl = 0x60000;
inline constexpr std::uint32_t kHelpContextElement = 0x70000;

// The id (in the program's help document) of the part about a help context; empty for a context
// the document has no part for.
std::string HelpTopicOf(std::uint32_t context);
// The first context of `contexts` (innermost window first) with a part of its own; "window"
// (the main window's part) when none has one.
std::string HelpTopicFor(const std::vector<std::uint32_t>& contexts);
// Every part id the table leads to (each is an element id of the document).
std::vector<std::string> HelpTopics();

}  // namespace orbi::host
