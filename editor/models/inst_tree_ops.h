// What the instrument tree does to its document, without widgets: the tree's order and
// labels, the command texts, the paste of one instrument, a set and a bank with their
// numbering conflicts, and Combine instruments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/document/clipboard_formats.h"
#include "editor/models/editor_ids.h"
#include "editor/models/inst_tree_dialogs.h"

class CZrDoc;

namespace orbiedit {

// --- Items ---------------------------------------------------------------------------------
// Image indexes of the tree's image list (bitmap 117, 15 pixels per image).
enum TreeImage : int {
    kImageBank = 0,
    kImageDrumBank = 1,
    kImageSmall = 2,   // at most 264 samples
    kImageMedium = 3,  // 265 to 616
    kImageLarge = 4,   // 617 and more
};
inline constexpr int kTreeImageCount = 8;
inline constexpr int kTreeImageWidth = 15;

std::string BankLabel(ULONG bankKey);  // "Instrument Bank %d" or "Drum Bank %d"
int BankImage(ULONG bankKey);
// The patch, a blank and the name, the name cut to `buffer` less 5 characters.
std::string InstrumentLabel(const CVoxInstrument& instrument, std::size_t buffer = 260);
int InstrumentImage(const CVoxInstrument& instrument, const CVoxFile& file);
// Banks in order: the key as an unsigned number (melodic banks, then drum banks).
inline bool BankBefore(ULONG a, ULONG b) { return a < b; }

// --- Command texts ----------------------------------------------------------------------
enum class TreeCaret { None, Bank, Instrument };
inline constexpr int kCmdInstProperties = 32793;
inline constexpr int kCmdTreeCut = 57635;
inline constexpr int kCmdTreeCopy = 57634;
inline constexpr int kCmdTreePaste = 57637;
inline constexpr int kCmdTreeDelete = 32911;
inline constexpr int kCmdCombine = 33145;
inline constexpr int kCmdMoveUp = 32846;
inline constexpr int kCmdMoveDown = 32847;

struct TreeCommandState {
    std::string text;
    bool enabled = false;
};
// Cut, Copy and Delete: `several` is the multi-selection flag with an instrument caret.
TreeCommandState EditCommandState(int command, TreeCaret caret, bool several);
// Paste by the first format the clipboard offers: instrument, instrument set, bank.
TreeCommandState PasteCommandState(bool instrument, bool set, bool bank);

// --- Paste ---------------------------------------------------------------------------------
struct PasteLocation {
    bool bankOpen = true;
    ULONG bank = 0;
    bool patchOpen = true;
    ULONG patch = 0;
};
enum class PasteTargetKind { None, Bank, Instrument };
PasteLocation PasteLocationFor(const CVoxFile& file, PasteTargetKind kind, ULONG bankKey);
// A pasted instrument may not go there: in a load-variation file only another location
// is taken (the single one takes one more variation), elsewhere any held location.
bool PasteLocationTaken(const CVoxFile& file, ULONG bankKey, ULONG patch);

struct InstrumentConflictRequest {
    ULONG wantedBankNumber = 0;
    ULONG wantedPatch = 0;
    std::string name;
    ULONG proposedBankNumber = 0;
    ULONG proposedPatch = 0;
    bool showResolveAll = false;
};
// The numbering-conflict dialogs as a paste asks them.
class IPasteDialogs {
public:
    virtual ~IPasteDialogs() = default;
    // 282: false on Cancel; else the entered bank number (no drum flag), patch and box.
    virtual bool InstrumentConflict(const InstrumentConflictRequest& request, ULONG& bankNumber, ULONG& patch,
                                    bool& resolveAll) = 0;
    // 277: false on Cancel; else the entered bank key (the proposal's drum flag kept).
    virtual bool BankConflict(ULONG occupiedKey, ULONG proposedKey, ULONG& enteredKey) = 0;
};

struct PasteResult {
    std::vector<CVoxInstrument*> added;  // in the order they were added
    bool bank = false;
    ULONG bankKey = 0;                   // a bank paste's target
};
// Each reads its payload with the bounded reader; unreadable data adds nothing. Added
// instruments get the clipboard's waves when they come from another document, and the
// document is marked modified and resized; the caller updates views and items.
PasteResult PasteOneInstrument(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                               const clip::InstanceToken& token, const PasteLocation& where, IPasteDialogs& dialogs);
PasteResult PasteInstrumentSet(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                               const clip::InstanceToken& token, const PasteLocation& where, IPasteDialogs& dialogs);
PasteResult PasteInstrumentBank(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                                const clip::InstanceToken& token, IPasteDialogs& dialogs);

// --- Combine ---------------------------------------------------------------------------
struct CombineRequest {
    std::vector<CVoxInstrument*> instruments;  // 2 or 4, in the dialog's list order
    int controller = 1;
    std::string name;
    ULONG bank = 0;
    ULONG patch = 0;
    CVoxInstrument* parameterSource = nullptr;
};
// Builds the combined instrument, gives it the location (melodic), name and the source's
// instrument-wide parameters, and adds it to the file (null when the file refuses it).
// `stereoMismatch` tells whether a stereo region met a mono one.
CVoxInstrument* CombineInstruments(CVoxFile& file, const CombineRequest& request, bool& stereoMismatch);
inline constexpr char kCombineCountMessage[] = "To use the combine feature you must select either 2 or 4 instruments.";
inline constexpr char kStereoMergeMessage[] =
    "Stereo regions cannot be merged with mono regions.  One or more regions were omitted for this reason.";

// The editor's message box.
int TreePrompt(const std::string& text, UINT style);

}  // namespace orbiedit
