/*
 * Prepares what the bank and instrument conflict, combine and select dialogs show, and turns the
 * user's entries back into bank keys. A bank key holds the number with the drum flag in bit 31, so
 * the flag is stripped before a number is shown and restored afterwards. Files are only queried
 * here; the functions keep no state between calls.
 */
#include "editor/models/inst_tree_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "editor/document/editor_strings.h"

namespace orbiedit {

namespace {

ULONG Number(ULONG key) { return key & ~kDrumFlag; }

}  // namespace

BankConflictOpening OpenBankConflict(ULONG occupiedKey, ULONG proposedKey)
{
    // The text names the occupied bank, the edit field the proposed one. Occupied 0x80000005 with
    // proposal 0x80000006 gives "Bank 5", proposedNumber 6 and the drum flag.
    BankConflictOpening o;
    o.drumFlag = proposedKey & kDrumFlag;
    o.proposedNumber = static_cast<int>(Number(proposedKey));
    char text[128];
    std::snprintf(text, sizeof text, "Bank %d already exists, paste at a different bank number?",
                  static_cast<int>(Number(occupiedKey)));
    o.text = text;
    return o;
}

ULONG BankConflictResult(int enteredNumber, ULONG drumFlag)
{
    // Both sides are masked, so an entry such as -1 cannot set bit 31 by itself; 5 with the drum
    // flag gives 0x80000005.
    return (static_cast<ULONG>(enteredNumber) & ~kDrumFlag) | (drumFlag & kDrumFlag);
}

std::string InstrumentConflictText(ULONG wantedPatch, const std::string& name, ULONG wantedBankNumber)
{
    char text[256];
    // A long name is cut at the buffer's end; the question is appended outside it and so stays
    // whole.
    std::snprintf(text, sizeof text, "Can't paste instrument %d (%s) in bank %d", static_cast<int>(wantedPatch),
                  name.c_str(), static_cast<int>(wantedBankNumber));
    return std::string(text) + " because that location is occupied.  Paste at a different location?";
}

std::vector<int> CombineControllerCodes()
{
    std::vector<int> codes;
    for (int code : NamedControllerCodes())
        if (code >= 1 && code <= 133 && code != 11 && code != 128)
            codes.push_back(code);
    return codes;
}

bool CombineProposal(const CVoxFile& file, const CVoxInstrument& first, ULONG& bank, ULONG& patch)
{
    // The search moves copies, so the caller's bank and patch keep their values when nothing is
    // free.
    ULONG b = first.GetBank(), p = first.GetPatch();
    if (!file.GetNextFreeLocation(&b, &p))
        return false;
    bank = b;
    patch = p;
    return true;
}

std::string CombineLocationRefusal(const CVoxFile& file, ULONG bankNumber, ULONG patch)
{
    if (!file.GetInstrument(bankNumber, patch))
        return {};
    ULONG b = bankNumber, p = patch;
    if (!file.GetNextFreeLocation(&b, &p))
        return EditorString(3023);
    return FormatEditorString(3022, static_cast<int>(Number(b)), static_cast<int>(p));
}

ULONG SelectInstrumentKey(const InstrumentRow& row)
{
    return (row.patch & 0xFFFFu) | ((row.bank & 0x7FFFu) << 16) | (row.drums ? kDrumFlag : 0u);
}

void SortSelectRows(std::vector<InstrumentRow>& rows, SelectColumn column)
{
    // The drum flag lands in bit 15 here, so drum bank 0 (0x8000) sorts after melodic bank 127
    // (0x7F).
    const auto bankPart = [](const InstrumentRow& r) { return SelectInstrumentKey(r) >> 16; };
    const auto patch = [](const InstrumentRow& r) { return SelectInstrumentKey(r) & 0xFFFFu; };
    std::stable_sort(rows.begin(), rows.end(), [&](const InstrumentRow& a, const InstrumentRow& b) {
        switch (column) {
        case SelectColumn::Name: {
            const int byName = strcasecmp(a.name.c_str(), b.name.c_str());
            if (byName != 0)
                return byName < 0;
            if (patch(a) != patch(b))
                return patch(a) < patch(b);
            return bankPart(a) < bankPart(b);
        }
        case SelectColumn::Prog:
            if (patch(a) != patch(b))
                return patch(a) < patch(b);
            return bankPart(a) < bankPart(b);
        // Both headings share the order after the switch: bank with its drum flag, then patch.
        case SelectColumn::Bank:
        case SelectColumn::Drum:
            break;
        }
        if (bankPart(a) != bankPart(b))
            return bankPart(a) < bankPart(b);
        return patch(a) < patch(b);
    });
}

}  // namespace orbiedit
