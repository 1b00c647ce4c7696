/*
 * Builds the instrument tree's labels, images and command texts, and carries out its pastes and
 * the combine command. A paste reads the clipboard block completely, settles a free location with
 * the user through the dialogs, hands the instruments to the file and finally fixes their wave
 * indexes and marks the document modified. Each instrument stays in a unique_ptr until the file
 * accepts it, so every early return frees what was not added.
 */
#include "editor/models/inst_tree_ops.h"

#include <cstdio>
#include <memory>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"

namespace orbiedit {

namespace {

ULONG Number(ULONG key) { return key & ~kDrumFlag; }

// Gives the added instruments the clipboard's waves when they came from another document,
// and marks the document.
void Complete(CZrDoc& doc, const std::vector<CVoxInstrument*>& added, bool sameDocument, std::uint32_t selector)
{
    // A paste that added nothing neither merges waves nor marks the document modified.
    if (added.empty())
        return;
    // Instruments from the same document already index its waves. For others the clipboard's waves
    // are merged once, and the resulting map then serves all added instruments.
    if (!sameDocument) {
        std::vector<ULONG> map;
        doc.MergeClipboardWaves(selector == clip::kSelectorFile1 ? 1 : 2, map);
        // Without a readable wave set every wave index becomes unassigned.
        for (CVoxInstrument* inst : added)
            inst->FixupWaveIndexes(map.empty() ? nullptr : map.data(), static_cast<ULONG>(map.size()));
    }
    doc.SetModified(1, 1, 0);
}

// Every record of the block, read before anything changes: a block that does not hold
// them all is unreadable.
bool ReadAll(clip::Reader& in, std::uint32_t count, std::vector<std::unique_ptr<CVoxInstrument>>& out)
{
    // The count comes from the clipboard block, so it is bounded before the loop relies on it.
    if (count > clip::kMaxFlatInstruments)
        return false;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::unique_ptr<CVoxInstrument> inst = clip::ReadFlatInstrument(in);
        if (!inst)
            return false;
        out.push_back(std::move(inst));
    }
    // A block with a count of zero is treated as unreadable too.
    return !out.empty();
}

// The file takes the instrument; false (the instrument stays the caller's) when refused.
bool AddPasted(CVoxFile& file, std::unique_ptr<CVoxInstrument>& inst, PasteResult& result)
{
    if (!file.AddInstrument(inst.get(), 0))
        return false;
    // Ownership is released only after the file has accepted the pointer; releasing earlier would
    // leak a refused instrument.
    result.added.push_back(inst.release());
    return true;
}

}  // namespace

int TreePrompt(const std::string& text, UINT style)
{
    return orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), style);
}

// --- Items ---------------------------------------------------------------------------------

std::string BankLabel(ULONG bankKey)
{
    char text[64];
    std::snprintf(text, sizeof text, (bankKey & kDrumFlag) ? "Drum Bank %d" : "Instrument Bank %d",
                  static_cast<int>(Number(bankKey)));
    return text;
}

int BankImage(ULONG bankKey) { return (bankKey & kDrumFlag) ? kImageDrumBank : kImageBank; }

std::string InstrumentLabel(const CVoxInstrument& instrument, std::size_t buffer)
{
    std::string name = instrument.GetName();
    // Five characters of the buffer are set aside, so a buffer of 20 leaves 15 for the name. The
    // test keeps the unsigned subtraction from wrapping for tiny buffers.
    const std::size_t room = buffer > 5 ? buffer - 5 : 0;
    if (name.size() > room)
        name.resize(room);
    return std::to_string(instrument.GetPatch()) + " " + name;
}

int InstrumentImage(const CVoxInstrument& instrument, const CVoxFile& file)
{
    // Up to 264 samples is small, 265 to 616 medium, and 617 or more large.
    const int samples = instrument.GetSampleCount(file.GetWaveCount(), nullptr);
    if (samples <= 264)
        return kImageSmall;
    return samples <= 616 ? kImageMedium : kImageLarge;
}

// --- Command texts ----------------------------------------------------------------------

TreeCommandState EditCommandState(int command, TreeCaret caret, bool several)
{
    // Any command other than cut or copy gets the delete text. Cut on several instruments reads
    // "Cut instruments" with Ctrl+X; without a caret item the bare verb is returned disabled.
    const char* verb = command == kCmdTreeCut ? "Cut" : command == kCmdTreeCopy ? "Copy" : "Delete";
    const char* key = command == kCmdTreeCut ? "\tCtrl+X" : command == kCmdTreeCopy ? "\tCtrl+C" : "\tDel";
    const char* what = "";
    if (caret == TreeCaret::Instrument)
        what = several ? " instruments" : " instrument";
    else if (caret == TreeCaret::Bank)
        what = " bank";
    return {std::string(verb) + what + key, caret != TreeCaret::None};
}

TreeCommandState PasteCommandState(bool instrument, bool set, bool bank)
{
    // The order decides when several formats are present: a single instrument wins over a set, and
    // a set over a bank.
    if (instrument)
        return {"Paste instrument\tCtrl+V", true};
    if (set)
        return {"Paste instruments\tCtrl+V", true};
    if (bank)
        return {"Paste bank\tCtrl+V", true};
    return {"Paste\tCtrl+V", false};
}

// --- Paste ---------------------------------------------------------------------------------

PasteLocation PasteLocationFor(const CVoxFile& file, PasteTargetKind kind, ULONG bankKey)
{
    PasteLocation where;
    // A load variation file pins both bank and patch to those of its first instrument. Otherwise
    // only the bank is fixed, by the tree item; an empty file or no target leaves the defaults.
    if (file.IsLoadVariationFile()) {
        const CVoxInstrument* first = file.GetInstrument(0);
        where = {false, first->GetBank(), false, first->GetPatch()};
    } else if (file.GetInstrumentCount() > 0 && kind != PasteTargetKind::None) {
        where.bankOpen = false;
        where.bank = bankKey;
    }
    return where;
}

bool PasteLocationTaken(const CVoxFile& file, ULONG bankKey, ULONG patch)
{
    if (file.IsLoadVariationFile())
        return file.LocationOccupied(bankKey, patch, nullptr) != 0;
    return file.GetInstrument(bankKey, patch) != nullptr;
}

PasteResult PasteOneInstrument(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                               const clip::InstanceToken& token, const PasteLocation& where, IPasteDialogs& dialogs)
{
    PasteResult result;
    clip::Reader in(data, size);
    clip::InstrumentHead head;
    if (!clip::ReadHead(in, head))
        return result;
    std::unique_ptr<CVoxInstrument> inst = clip::ReadFlatInstrument(in);
    if (!inst)
        return result;
    CVoxFile& file = doc.File();
    // An open part of the location takes the instrument's own value.
    ULONG bank = where.bankOpen ? inst->GetBank() : where.bank;
    ULONG patch = where.patchOpen ? inst->GetPatch() : where.patch;
    // Kept from the first target, because the dialog exchanges plain numbers; it is put back on
    // each entry, so a conflict cannot move the instrument between drum and melodic banks.
    const ULONG drums = bank & kDrumFlag;
    // The user's entry is tested again, so the loop ends only with a free location, a cancel or a
    // full file.
    while (PasteLocationTaken(file, bank, patch)) {
        ULONG freeBank = bank, freePatch = patch;
        if (!file.GetNextFreeLocation(&freeBank, &freePatch)) {
            TreePrompt(EditorString(3006), MB_OK | MB_ICONEXCLAMATION);
            return result;
        }
        InstrumentConflictRequest request{Number(bank), patch, inst->GetName(), Number(freeBank), freePatch, false};
        ULONG enteredBank = 0, enteredPatch = 0;
        bool resolveAll = false;
        if (!dialogs.InstrumentConflict(request, enteredBank, enteredPatch, resolveAll))
            return result;
        bank = Number(enteredBank) | drums;
        patch = enteredPatch;
    }
    inst->SetBankPatch(bank, patch, (bank & kDrumFlag) ? 1 : 0);
    if (!AddPasted(file, inst, result))
        return result;
    Complete(doc, result.added, clip::IsSameDocument(token, head.source, &doc), head.selector);
    return result;
}

PasteResult PasteInstrumentSet(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                               const clip::InstanceToken& token, const PasteLocation& where, IPasteDialogs& dialogs)
{
    PasteResult result;
    clip::Reader in(data, size);
    clip::SetHead head;
    if (!clip::ReadHead(in, head))
        return result;
    std::vector<std::unique_ptr<CVoxInstrument>> read;
    if (!ReadAll(in, head.count, read))
        return result;
    CVoxFile& file = doc.File();
    // With an open bank, the first instrument's bank becomes the target for the whole set,
    // whatever banks the later ones carry.
    bool haveBank = !where.bankOpen;
    ULONG bankInUse = where.bank;
    bool resolveAll = false;
    for (std::unique_ptr<CVoxInstrument>& inst : read) {
        if (!haveBank) {
            bankInUse = inst->GetBank();
            haveBank = true;
        }
        const ULONG wanted = bankInUse;
        ULONG bank = wanted;
        ULONG patch = inst->GetPatch();
        bool ended = false;
        while (PasteLocationTaken(file, bank, patch)) {
            ULONG freeBank = bank, freePatch = patch;
            if (!file.GetNextFreeLocation(&freeBank, &freePatch)) {
                TreePrompt("Can't paste", MB_OK | MB_ICONEXCLAMATION);
                ended = true;
                break;
            }
            // Once the user has chosen to resolve all, further conflicts take the next free
            // location without asking.
            if (resolveAll) {
                bank = freeBank;
                patch = freePatch;
            } else {
                InstrumentConflictRequest request{Number(bank), patch, inst->GetName(), Number(freeBank), freePatch,
                                                  true};
                ULONG enteredBank = 0, enteredPatch = 0;
                bool box = false;
                if (!dialogs.InstrumentConflict(request, enteredBank, enteredPatch, box)) {
                    ended = true;
                    break;
                }
                bank = Number(enteredBank) | (wanted & kDrumFlag);
                patch = enteredPatch;
                resolveAll = box;
            }
            // Later instruments follow a move: if a conflict sends the second from bank 1 to bank
            // 3, the third is tried in bank 3 first.
            bankInUse = bank;
        }
        // Leaves the loop instead of returning, so the instruments already added still get their
        // waves and the document is marked.
        if (ended)
            break;
        inst->SetBankPatch(bank, patch, (wanted & kDrumFlag) ? 1 : 0);
        if (!AddPasted(file, inst, result))
            break;
    }
    Complete(doc, result.added, clip::IsSameDocument(token, head.source, &doc), head.selector);
    return result;
}

PasteResult PasteInstrumentBank(CZrDoc& doc, const std::uint8_t* data, std::size_t size,
                                const clip::InstanceToken& token, IPasteDialogs& dialogs)
{
    PasteResult result;
    clip::Reader in(data, size);
    clip::SetHead head;
    // A set copied without a bank has no bank number to paste under.
    if (!clip::ReadHead(in, head) || head.bank == clip::kNoBank)
        return result;
    std::vector<std::unique_ptr<CVoxInstrument>> read;
    if (!ReadAll(in, head.count, read))
        return result;
    CVoxFile& file = doc.File();
    ULONG target = head.bank;
    // The entered bank is checked again until it does not exist. Since the whole bank is then
    // free, the instruments below keep their patches without a conflict check for each.
    while (file.BankExists(target)) {
        const ULONG proposal = file.GetNextFreeBank(target);
        if (proposal == 0xFFFFFFFFu)
            return result;
        ULONG entered = proposal;
        if (!dialogs.BankConflict(target, proposal, entered))
            return result;
        target = entered;
    }
    // Filled in before the adding starts, so the result names the target bank even when the file
    // refuses an instrument.
    result.bank = true;
    result.bankKey = target;
    for (std::unique_ptr<CVoxInstrument>& inst : read) {
        if (inst->GetBank() != target)
            inst->SetBankPatch(target, inst->GetPatch(), inst->IsDrums());
        if (!AddPasted(file, inst, result))
            break;
    }
    Complete(doc, result.added, clip::IsSameDocument(token, head.source, &doc), head.selector);
    return result;
}

// --- Combine ---------------------------------------------------------------------------

CVoxInstrument* CombineInstruments(CVoxFile& file, const CombineRequest& request, bool& stereoMismatch)
{
    const auto& src = request.instruments;
    if ((src.size() != 2 && src.size() != 4) || !request.parameterSource)
        return nullptr;
    int mismatch = 0;
    std::unique_ptr<CVoxInstrument> merged(file.MergeInstruments(src[0], src[1], request.controller, &mismatch));
    // Four sources merge as a tree: 0 with 1, 2 with 3, then the two results, all under the same
    // controller. The final merge runs before reset deletes the first half, which it still reads.
    if (src.size() == 4) {
        std::unique_ptr<CVoxInstrument> second(file.MergeInstruments(src[2], src[3], request.controller, &mismatch));
        merged.reset(file.MergeInstruments(merged.get(), second.get(), request.controller, &mismatch));
    }
    // Reported before the null check, so the caller learns of a mismatch even when no instrument
    // came out.
    stereoMismatch = mismatch != 0;
    if (!merged)
        return nullptr;
    merged->SetBankPatch(request.bank, request.patch, 0);
    merged->SetName(request.name.c_str());
    // These settings apply to the whole instrument, so they are taken from the one chosen source.
    const CVoxInstrument& from = *request.parameterSource;
    merged->m_effectsSend = from.m_effectsSend;
    merged->m_attenuation = from.m_attenuation;
    merged->m_tuning = from.m_tuning;
    merged->m_bendRange = from.m_bendRange;
    merged->m_pianoRelease = from.m_pianoRelease;
    merged->m_keyStart = from.m_keyStart;
    merged->m_keyEnd = from.m_keyEnd;
    // The plain pointer outlives the release below; if the file refuses it, merged still owns the
    // instrument and frees it.
    CVoxInstrument* raw = merged.get();
    if (!file.AddInstrument(raw, 0))
        return nullptr;
    merged.release();
    return raw;
}

}  // namespace orbiedit
