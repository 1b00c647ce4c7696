/*
 * Translates help context numbers into part ids of the help document through one constant table.
 * HelpTopicOf looks up a single context, HelpTopicFor tries a list of them in order and settles on
 * the first with an entry, and HelpTopics gathers the distinct ids. Several contexts may share an
 * id, so the table cannot be read backwards to one window. The functions keep no state between
 * calls.
 */
#include "host/core/app/help_topics.h"

#include <algorithm>

namespace orbi::host {

namespace {

// One table row. The id points at a string literal, so the table can be constexpr and a row owns
// no memory.
struct Topic {
    std::uint32_t context;
    const char* id;
};

// These add a number to the base of its kind: Control(62040) is 393216 + 62040 = 455256, while
// Element(62040) would be 458752 + 62040 = 520792. The bases lie 0x10000 apart, so the kinds
// cannot collide as long as the numbers stay below 65536.
constexpr std::uint32_t Element(std::uint32_t string) { return kHelpContextElement + string; }
constexpr std::uint32_t Control(std::uint32_t id) { return kHelpContextControl + id; }
constexpr std::uint32_t Page(std::uint32_t templateName) { return kHelpContextPage + templateName; }

// The document's parts by help context. Elements are named by their strings (the DSP station's
// areas 62106-62127, the MIDI mixer's 62096-62102, the control surface's thumb 62103); windows by
// their control ids; the settings pages by their templates.
constexpr Topic kTopics[] = {
    // The port panels and their pages.
    {Control(62040), "ports"},
    {Control(62041), "ports"},
    {Control(62042), "ports"},
    {Control(62043), "ports"},
    {Control(62128), "ports"},
    {Control(62019), "channel-window"},
    {Control(62047), "keyboard"},
    {Control(62036), "midi-mixer"},
    {Element(62096), "midi-mixer-name"},
    {Element(62097), "midi-mixer-mute-solo"},
    {Element(62098), "midi-mixer-mute-solo"},
    {Element(62099), "midi-mixer-sliders"},
    {Element(62100), "midi-mixer-sliders"},
    {Element(62101), "midi-mixer-fader"},
    {Element(62102), "midi-mixer-outputs"},
    {Control(62093), "control-surface"},
    {Element(62103), "control-surface"},
    {Control(62094), "loaded-instruments"},
    {Control(62088), "distributed-wave"},
    {Control(193), "capture"},
    // The DSP station.
    {Control(62044), "dsp"},
    {Control(62129), "dsp"},
    {Control(62051), "dsp-inputs"},
    {Element(62106), "dsp-input-effects"},
    {Element(62107), "dsp-input-sends"},
    {Element(62108), "dsp-lr-selector"},
    {Element(62109), "dsp-button-dsp"},
    {Element(62110), "dsp-button-mute"},
    {Element(62111), "dsp-button-solo"},
    {Element(62112), "dsp-button-link"},
    {Element(62113), "dsp-pan"},
    {Element(62114), "dsp-pan"},
    {Element(62115), "dsp-input-faders"},
    {Element(62116), "dsp-input-faders"},
    {Element(62117), "dsp-input-output"},
    {Element(62118), "dsp-name-plate"},
    {Control(62052), "dsp-aux"},
    {Element(62119), "dsp-aux-effects"},
    {Element(62120), "dsp-aux-link"},
    {Element(62121), "dsp-aux-faders"},
    {Element(62122), "dsp-aux-faders"},
    {Element(62123), "dsp-aux-output"},
    {Control(62089), "dsp-master"},
    {Element(62125), "dsp-master-link"},
    {Element(62126), "dsp-master-faders"},
    {Element(62127), "dsp-master-faders"},
    {Control(62147), "dsp-effect-editors"},
    // The settings, diagnostics and help views.
    {Control(62008), "settings"},
    {Control(62130), "settings"},
    {Page(152), "settings-general"},
    {Page(203), "settings-sampler"},
    {Page(190), "settings-hardware"},
    {Page(239), "settings-soundseek"},
    {Control(62005), "diagnostics"},
    {455221, "diagnostics"},
    {Control(62006), "help-view"},
    {455222, "help-view"},
    // The left column and the loader pane.
    {Control(62000), "navigation"},
    {Control(62001), "navigation"},
    {Control(62053), "navigation"},
    {Control(62002), "soundseek"},
    {Control(62013), "soundseek"},
    {Control(62014), "soundseek"},
    {Control(62015), "soundseek"},
    {Control(62016), "soundseek"},
    {Control(62017), "soundseek"},
    {Control(62018), "soundseek"},
    {Control(62037), "soundseek"},
    {Control(62095), "soundseek"},
};

}  // namespace

// Scans from the top and stops at the first row whose full context value is equal; a range or a
// bare control id does not match.
std::string HelpTopicOf(std::uint32_t context)
{
    for (const Topic& topic : kTopics)
        if (topic.context == context)
            return topic.id;
    // HelpTopicFor reads the empty string as "no entry", so no row may carry an empty id.
    return {};
}

// With {Element(62096), Control(62036)} the result is "midi-mixer-name"; if the first context had
// no row, the second would give "midi-mixer".
std::string HelpTopicFor(const std::vector<std::uint32_t>& contexts)
{
    for (const std::uint32_t context : contexts)
        if (std::string id = HelpTopicOf(context); !id.empty())
            return id;
    // Also reached for an empty list, so the caller gets a usable id in every case.
    return "window";
}

// Begins with "window" because HelpTopicFor can return it although no row holds it.
std::vector<std::string> HelpTopics()
{
    std::vector<std::string> ids{"window"};
    // The search compares text, not pointers, so rows sharing an id such as "ports" add it once,
    // at the place of its first row.
    for (const Topic& topic : kTopics)
        if (std::find(ids.begin(), ids.end(), topic.id) == ids.end())
            ids.emplace_back(topic.id);
    return ids;
}

}  // namespace orbi::host
