// The logic of the instrument tree's dialogs without widgets: Numbering conflict for banks
// (277) and for instruments (282), Combine instruments (283) and Select Instruments (269).
#pragma once

#include <string>
#include <vector>

#include "editor/document/doc_seams.h"
#include "editor/models/editor_ids.h"
#include "instfile/vox.h"

namespace orbiedit {

inline constexpr ULONG kDrumFlag = 0x80000000u;
inline constexpr int kMaxPatchNumber = 127;
inline constexpr int kMaxChosenInstruments = 128;

// --- 277 Numbering conflict (banks) ---------------------------------------------------
struct BankConflictOpening {
    std::string text;       // "Bank %d already exists, paste at a different bank number?"
    int proposedNumber = 0; // the edit's number, flag removed
    ULONG drumFlag = 0;     // taken from the proposal
};
BankConflictOpening OpenBankConflict(ULONG occupiedKey, ULONG proposedKey);
// The entered number with the drum flag put back.
ULONG BankConflictResult(int enteredNumber, ULONG drumFlag);

// --- 282 Numbering conflict (instruments) ---------------------------------------------
// "Can't paste instrument %d (%s) in bank %d because that location is occupied.  Paste at a
// different location?"
std::string InstrumentConflictText(ULONG wantedPatch, const std::string& name, ULONG wantedBankNumber);

// --- 283 Combine instruments ----------------------------------------------------------
// The controller list: codes 1 to 133 with a long name, without 11 and 128.
std::vector<int> CombineControllerCodes();
// The first free location at or after the instrument's; false when none.
bool CombineProposal(const CVoxFile& file, const CVoxInstrument& first, ULONG& bank, ULONG& patch);
// The check on OK: empty when the location is free, else the message to show (3022 with
// the next free location, 3023 when none).
std::string CombineLocationRefusal(const CVoxFile& file, ULONG bankNumber, ULONG patch);
// Exchanges row `selected` with its neighbour (delta -1 up, +1 down) and follows it;
// nothing at the ends or without a selection.
template <typename T>
void MoveListRow(std::vector<T>& rows, int& selected, int delta)
{
    const int to = selected + delta;
    if (selected < 0 || selected >= static_cast<int>(rows.size()) || to < 0 || to >= static_cast<int>(rows.size()))
        return;
    std::swap(rows[static_cast<std::size_t>(selected)], rows[static_cast<std::size_t>(to)]);
    selected = to;
}

// --- 269 Select Instruments ------------------------------------------------------------
// Patch in the low 16 bits, bank number in bits 16 to 30, the drum flag in bit 31.
ULONG SelectInstrumentKey(const InstrumentRow& row);
enum class SelectColumn { Name = 0, Prog = 1, Bank = 2, Drum = 3 };
// Sorts the rows by a column heading; the opening order is SelectColumn::Bank.
void SortSelectRows(std::vector<InstrumentRow>& rows, SelectColumn column);
// OK is enabled for 1 to 128 chosen rows.
inline bool SelectOkEnabled(int chosen) { return chosen >= 1 && chosen <= kMaxChosenInstruments; }
// The rows chosen at opening: the first 128 (all when fewer).
inline int SelectInitialCount(int rows) { return rows < kMaxChosenInstruments ? rows : kMaxChosenInstruments; }

}  // namespace orbiedit
