// The one-step undo.
#include <new>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"

using namespace orbiedit;

namespace {

constexpr int kAllWsmpFlags = 7;  // unity note, fine tune, loop

// Compares addresses only and never reads through the pointer, so an instrument that has left the
// file simply gives -1.
int IndexOf(const CVoxFile& file, const CVoxInstrument* instrument)
{
    for (int i = 0; i < file.GetInstrumentCount(); ++i)
        if (file.GetInstrument(i) == instrument)
            return i;
    return -1;
}

// Exchanges unity note, pitch fraction and loops of two waves.
void SwapWaveProperties(CVoxWave& a, CVoxWave& b)
{
    const ULONG unity = a.GetUnityNote();
    const ULONG fraction = a.GetPitchFraction();
    // CopyLoops overwrites its target, so a's loops wait in a temporary wave until b can take
    // them.
    CVoxWave loops;
    loops.CopyLoops(a);
    a.SetUnityNote(b.GetUnityNote());
    a.SetPitchFraction(b.GetPitchFraction());
    a.CopyLoops(b);
    b.SetUnityNote(unity);
    b.SetPitchFraction(fraction);
    b.CopyLoops(loops);
}

}  // namespace

// Copies the current instrument before an edit. m_undoTarget remembers the live one, which Undo
// later looks up in the file, and both flags are kept to tell Undo how to bring memory and the
// modified state in line. Without a current instrument, an earlier undo stays in place.
void CZrDoc::SaveInstrumentUndo(int unsynced, int resized)
{
    if (!m_currentInstrument)
        return;
    if (!m_undoInstrument) {
        m_undoInstrument.reset(new (std::nothrow) CVoxInstrument);
        if (!m_undoInstrument) {
            Prompt(EditorString(IDS_UNDO_NO_MEMORY), MB_OK);
            return;
        }
    }
    *m_undoInstrument = *m_currentInstrument;
    m_undoInstrument->SetGuid(m_currentInstrument->GetGuid());
    m_undoTarget = m_currentInstrument;
    // The region is kept as an index because the copy has to be addressed through its own regions;
    // -1 means none was selected.
    m_undoRegionIndex = m_currentRegion ? m_currentInstrument->GetRegionIndex(m_currentRegion) : -1;
    m_undoUnsynced = unsynced;
    m_undoResized = resized;
    m_undoKind = UndoKind::InstrumentUndo;
}

// Takes ownership of the wave, which Undo will exchange with the one at index. A null wave leaves
// the earlier undo untouched.
void CZrDoc::SaveSampleUndo(CVoxWave* wave, int index)
{
    if (!wave)
        return;
    wave->SaveAsTempFile();
    m_undoWave.reset(wave);
    m_undoWaveIndex = index;
    m_undoUnsynced = 0;
    m_undoResized = 0;
    m_undoKind = UndoKind::WaveUndo;
}

// Keeps just unity note, pitch fraction and loops in an otherwise empty wave, with no sample data.
// With a null wave or no memory, there is nothing to undo afterwards.
void CZrDoc::SaveSamplePropertiesUndo(const CVoxWave* wave, int index)
{
    m_undoWave.reset();
    m_undoUnsynced = 0;
    m_undoResized = 0;
    CVoxWave* copy = wave ? new (std::nothrow) CVoxWave : nullptr;
    if (!copy) {
        m_undoKind = UndoKind::None;
        return;
    }
    copy->SetUnityNote(wave->GetUnityNote());
    copy->SetPitchFraction(wave->GetPitchFraction());
    copy->CopyLoops(*wave);
    m_undoWave.reset(copy);
    m_undoWaveIndex = index;
    m_undoKind = UndoKind::WavePropertiesUndo;
}

// The saved instrument and wave stay allocated; with the kind at None, Undo does not use them.
void CZrDoc::ClearUndo()
{
    m_undoTarget = nullptr;
    m_undoKind = UndoKind::None;
}

// Each branch exchanges the saved state with the live one and flips the kind, so a second call
// redoes. The result is true only after a whole wave was exchanged; false covers the other
// successful undos as well as nothing to do.
bool CZrDoc::Undo()
{
    VerifyLiveLink();
    switch (m_undoKind) {
    case UndoKind::None:
        return false;
    case UndoKind::InstrumentUndo:
    case UndoKind::InstrumentRedo: {
        if (!m_undoInstrument || !m_undoTarget)
            return false;
        const int index = IndexOf(m_file, m_undoTarget);
        if (index < 0)
            return false;
        // Read before SetCurrent changes the selection; it becomes the region to select when this
        // step is reversed.
        const int currentRegion =
            m_currentInstrument && m_currentRegion ? m_currentInstrument->GetRegionIndex(m_currentRegion) : -1;
        // Released first, or the reset below would destroy the instrument that has just entered
        // the file. Afterwards m_undoInstrument holds the one that left, and m_undoTarget names
        // its replacement.
        CVoxInstrument* restored = m_undoInstrument.release();
        m_file.ReplaceInstrument(index, restored, 1);
        m_undoInstrument.reset(m_undoTarget);
        m_undoTarget = restored;
        CVoxRegion* region = m_undoRegionIndex >= 0 && m_undoRegionIndex < restored->GetRegionCount()
                                 ? restored->GetRegion(m_undoRegionIndex)
                                 : nullptr;
        SetCurrent(restored, region);
        m_undoRegionIndex = currentRegion;
        // After an unsynced or resized edit the instrument's memory pointers are dropped.
        // Otherwise it is linked and updated in place, and a failed update is flagged just like an
        // unsynced edit.
        if (m_undoUnsynced || m_undoResized) {
            restored->ClearAllZrPointers();
        } else {
            LinkInstrument(restored);
            if (!restored->UpdateZrMemory())
                SetModified(1, 0, 1);
        }
        m_undoKind = m_undoKind == UndoKind::InstrumentUndo ? UndoKind::InstrumentRedo : UndoKind::InstrumentUndo;
        SetModified(1, 0, 0);
        if (m_undoUnsynced)
            SetModified(1, 0, 1);
        if (m_undoResized)
            SetModified(1, 1, 0);
        UpdateAllViews();
        UpdateCommittedSize();
        return false;
    }
    case UndoKind::WaveUndo:
    case UndoKind::WaveRedo: {
        if (!m_undoWave || !m_file.GetWave(m_undoWaveIndex))
            return false;
        CVoxWave* leaving = m_file.GetWave(m_undoWaveIndex);
        CVoxWave* restored = m_undoWave.release();
        m_file.ReplaceWave(m_undoWaveIndex, restored);
        m_undoWave.reset(leaving);
        // Must follow the exchange, since the index now names the restored wave.
        m_file.PropagateWsmpChunk(m_undoWaveIndex, kAllWsmpFlags);
        // The pool's place may be written over by the next save: keep the data apart.
        leaving->SaveAsTempFile();
        SetModified(1, 0, 1);
        restored->SetModified(1);
        if (restored->GetDataSize() != leaving->GetDataSize() || restored->GetKxavSize() != leaving->GetKxavSize())
            SetModified(1, 1, 0);
        m_undoKind = m_undoKind == UndoKind::WaveUndo ? UndoKind::WaveRedo : UndoKind::WaveUndo;
        UpdateAllViews();
        UpdateCommittedSize();
        return true;
    }
    case UndoKind::WavePropertiesUndo:
    case UndoKind::WavePropertiesRedo: {
        CVoxWave* pool = m_file.GetWave(m_undoWaveIndex);
        if (!m_undoWave || !pool)
            return false;
        // The pool's wave object stays where it is and only its values change, so pointers to it
        // remain valid. m_undoWave now holds the values for the redo.
        SwapWaveProperties(*m_undoWave, *pool);
        m_file.PropagateWsmpChunk(m_undoWaveIndex, kAllWsmpFlags);
        SetModified(1, 0, 0);
        pool->SetModified(1);
        m_undoKind = m_undoKind == UndoKind::WavePropertiesUndo ? UndoKind::WavePropertiesRedo
                                                               : UndoKind::WavePropertiesUndo;
        UpdateAllViews();
        UpdateCommittedSize();
        return false;
    }
    }
    return false;
}
