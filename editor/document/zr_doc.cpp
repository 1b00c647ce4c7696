// The document's model, selection, instrument services, open and closing.
#include "editor/document/zr_doc.h"

#include <cctype>
#include <ctime>

#include "editor/document/doc_internal.h"
#include "editor/document/editor_strings.h"

using namespace orbiedit;

// Holds one instrument file in memory and keeps four things in step with it: the current
// selection, the one-step undo, the engine's bindings and the host's size display. Opening loads
// the file, records what the load repaired, and then decides whether the result counts as changed;
// closing uses that record to word its question. Code that removes instruments first drops the
// pointers and bindings to them, then changes the file, then updates the flags. The modified state
// lives both in the document's own flag and in the file's flags, so the two have to be set and
// cleared together.
int orbiedit::SinkProgressCallback(int percent, const char* text, void* sink)
{
    return static_cast<IProgressSink*>(sink)->Step(text ? text : "", percent) ? 1 : 0;
}

namespace {

// The first sentences of the library's reports of a damaged file and of repaired wave links.
constexpr char kDamagedFile[] = "This file is damaged.";
constexpr char kWaveLinksFixed[] = "Some bad wave links were fixed.";

// A file the library imports rather than reads: a SoundFont, or DLS without this system's
// chunks.
bool IsImport(const std::string& path, const CVoxFile& file)
{
    // Names shorter than four characters give an empty extension instead of a substr position that
    // wraps around. "Bank.SF2" becomes ".sf2" and matches.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    for (char& ch : extension)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The SoundFont test goes by the name alone, while plain DLS is recognised by what the load
    // found in the file.
    return extension == ".sf2" || file.IsPlainDls();
}

}  // namespace

// An empty path matches nothing, not even another empty one, so two documents that were never
// saved do not count as the same file.
bool orbiedit::IsSameFile(const std::string& a, const std::string& b)
{
    return !a.empty() && !b.empty() && orbi::SamePath(a, b);
}

// m_engine falls back to the document's own NoEngine, so the other methods call it without a null
// test. Only the address of m_noEngine is taken here, as that member is constructed after
// m_engine.
CZrDoc::CZrDoc(const DocServices& services)
    : m_services(services), m_host(services.host), m_engine(services.engine ? services.engine : &m_noEngine)
{
    m_file.SetInfoString(kInfoArtist, EditorString(IDS_DESIGNER).c_str());
}

CZrDoc::~CZrDoc()
{
    // Runs in the body because both calls still need m_file and the engine, which outlive it.
    // Copies this editor loaded are released before the bindings to them are forgotten.
    FreeOwnedInstruments();
    ForgetBindings();
}

std::string CZrDoc::GetTitle() const { return m_path.empty() ? std::string("Untitled") : orbi::PathName(m_path); }

int CZrDoc::Prompt(const std::string& text, UINT style) const
{
    return orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), style);
}

// With modified at zero the other two arguments are ignored, all marks are cleared, and the
// repairs noted at opening are forgotten, since they no longer need a save. The icon is set from
// what the file reports afterwards, not from the arguments.
void CZrDoc::SetModified(int modified, int resized, int unsynced)
{
    m_modifiedFlag = modified != 0;
    if (modified) {
        m_file.SetModified(resized, unsynced);
    } else {
        m_file.ClearModified();
        m_openRepairs.clear();
    }
    m_host->SetSizeIcon(*this, m_file.IsResized() != 0, m_file.IsUnsynced() != 0);
}

void CZrDoc::SelectInstrument(CVoxInstrument* instrument)
{
    // Selecting the current instrument again keeps the chosen region rather than jumping back to
    // the first. Null passes this test and clears both pointers.
    if (instrument && instrument == m_currentInstrument)
        return;
    m_currentInstrument = instrument;
    m_currentRegion = instrument && instrument->GetRegionCount() > 0 ? instrument->GetRegion(0) : nullptr;
}

// Sets both pointers as given, without checking that the region belongs to the instrument; the
// caller must pass a matching pair.
void CZrDoc::SetCurrent(CVoxInstrument* instrument, CVoxRegion* region)
{
    m_currentInstrument = instrument;
    m_currentRegion = region;
}

ULONG CZrDoc::UpdateCommittedSize()
{
    const ULONG size = m_file.GetEstimatedSize();
    // The host keeps a total and is told only the difference. Both sizes are widened to signed
    // values first: going from 500 to 300 reports -200, where an unsigned subtraction would wrap.
    m_host->ChangeCommittedTotal(static_cast<std::int64_t>(size) - static_cast<std::int64_t>(m_committedSize));
    m_committedSize = size;
    return size;
}

// --- Instruments --------------------------------------------------------------------------

void CZrDoc::ForgetInstrument(const CVoxInstrument* instrument)
{
    if (m_currentInstrument == instrument) {
        m_currentInstrument = nullptr;
        m_currentRegion = nullptr;
    }
    if (m_undoTarget == instrument)
        ClearUndo();
    if (instrument)
        m_engine->ForgetBinding(*instrument);
}

void CZrDoc::DeleteInstrument(CVoxInstrument* instrument)
{
    ForgetInstrument(instrument);
    m_file.DeleteInstrument(instrument);
    SetModified(1, 1, 0);
    UpdateCommittedSize();
}

CZrDoc::ModifiedState CZrDoc::GetModifiedState() const
{
    return {m_modifiedFlag, m_file.IsModified(), m_file.IsResized(), m_file.IsUnsynced()};
}

// The file's flags are cleared and then set again from the saved state, so marks left by adding
// and deleting do not remain. SetModified is not used here because its zero case would also erase
// m_openRepairs, which a later close still has to name.
void CZrDoc::DiscardInstrument(CVoxInstrument* instrument, const ModifiedState& before)
{
    ForgetInstrument(instrument);
    m_file.DeleteInstrument(instrument);
    m_file.ClearModified();
    if (before.modified)
        m_file.SetModified(before.resized, before.unsynced);
    m_modifiedFlag = before.document;
    m_host->SetSizeIcon(*this, m_file.IsResized() != 0, m_file.IsUnsynced() != 0);
}

void CZrDoc::DeleteBank(ULONG bank)
{
    if (m_currentInstrument && m_currentInstrument->GetBank() == bank) {
        m_currentInstrument = nullptr;
        m_currentRegion = nullptr;
    }
    // The undo target's bank is read through its pointer, so this test has to come before the bank
    // is deleted. The bindings below are dropped early for the same reason.
    if (m_undoTarget && m_undoTarget->GetBank() == bank)
        ClearUndo();
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        if (m_file.GetInstrument(i)->GetBank() == bank)
            m_engine->ForgetBinding(*m_file.GetInstrument(i));
    m_file.DeleteBank(bank);
    SetModified(1, 1, 0);
    UpdateCommittedSize();
}

void CZrDoc::SwapInstruments(CVoxInstrument* a, CVoxInstrument* b)
{
    int ia = -1, ib = -1;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        if (m_file.GetInstrument(i) == a)
            ia = i;
        if (m_file.GetInstrument(i) == b)
            ib = i;
    }
    // Both positions are found before either slot changes. After the first replacement b stands in
    // both slots, and a search made then could pick the wrong one. If either instrument is not in
    // the file, nothing is changed.
    if (ia < 0 || ib < 0)
        return;
    m_file.ReplaceInstrument(ia, b, 1);
    m_file.ReplaceInstrument(ib, a, 1);
}

bool CZrDoc::MoveInstrument(CVoxInstrument* instrument, ULONG bank, ULONG patch)
{
    // Worked out before the move, since afterwards the instrument already reports the new
    // location. A move to where it already is keeps the undo.
    const bool moves = instrument && (instrument->GetBank() != bank || instrument->GetPatch() != patch);
    if (!m_file.MoveInstrument(instrument, bank, patch))
        return false;
    // The undo copy keeps the old location, which another instrument may hold by now.
    if (moves && instrument == m_undoTarget)
        ClearUndo();
    return true;
}

CVoxInstrument* CZrDoc::GetInstrumentOnChannel(int channel, int port) const
{
    int bank = -1, patch = -1;
    // Negative values are turned away here because the casts below would make them huge unsigned
    // numbers.
    if (!m_engine->ChannelBankPatch(port, channel, bank, patch) || bank < 0 || patch < 0)
        return nullptr;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        // The file's top bank bit is masked off before comparing, so a bank of 0x80000001 matches
        // engine bank 1. If two instruments differ only in that bit, the first in file order is
        // returned.
        if ((inst->GetBank() & 0x7FFFFFFF) == static_cast<ULONG>(bank) &&
            inst->GetPatch() == static_cast<ULONG>(patch))
            return inst;
    }
    return nullptr;
}

// --- New and open ---------------------------------------------------------------------------

bool CZrDoc::OnNewDocument()
{
    if (m_file.GetInstrumentCount() == 0)
        m_file.AddInstrument(new CVoxInstrument, 0);
    if (m_file.GetWaveGroupCount() == 0)
        m_file.AddWaveGroup(kDefaultWaveGroupName);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    m_file.SetInfoString(kInfoCreationDate, date);
    m_file.SetInfoString(kInfoSoftware, "OrbiStudio Instrument Editor 2.0");
    // Cleared last, so the default instrument, the group and the info strings set above do not
    // count as changes.
    m_file.ClearModified();
    m_modifiedFlag = false;
    m_path.clear();
    return true;
}

bool CZrDoc::OnOpenDocument(const std::string& path)
{
    std::string file = path;
    if (file.empty()) {
        FileDialogRequest request;
        request.title = "Open Instrument file";
        request.filter = kOrbFilter;
        auto chosen = m_services.picker->Open(request);
        if (!chosen)
            return false;
        file = *chosen;
    }
    return OpenFile(file);
}

bool CZrDoc::OpenFile(const std::string& path)
{
    IProgressSink* progress = m_services.progress;
    progress->Start(100, "Loading instrument file", false);
    // While this is set, CanCloseFrame and SaveModified refuse to close the document, which the
    // progress sink is still reporting on.
    m_loading = true;
    const int loaded = m_file.Load(path.c_str(), SinkProgressCallback, progress);
    m_loading = false;
    if (!loaded) {
        progress->End();
        return false;
    }
    m_path = path;
    // A file the library found damaged is not written into on opening.
    if (m_file.CrcsWereComputed() && !m_file.IsDamaged())
        OfferAccelerationTag(path);
    if (m_file.GetInstrumentCount() == 0)
        Prompt("No instrument was found in " + path + ".", MB_OK);
    // What the library repaired while reading exists only here until a save: the question at
    // close names it, in the words the library told it with.
    m_openRepairs.clear();
    if (m_file.IsDamaged())
        m_openRepairs = kDamagedFile;
    // With both repairs the text reads "This file is damaged.  Some bad wave links were fixed."
    // This has to be read before SetModified below can alter the file's marks.
    if (m_file.IsUnsynced())  // the one mark of a read: wave links fixed
        m_openRepairs += std::string(m_openRepairs.empty() ? "" : "  ") + kWaveLinksFixed;
    if (m_file.IsModified())
        m_modifiedFlag = true;
    if (m_services.preferences.verifyCrcs && !m_file.HasNoStoredCrcs())
        VerifyCrcs(path);
    // Too many instruments do not stop the opening; the limit is enforced when saving, so the user
    // can still delete some first.
    if (m_file.GetInstrumentCount() > kMaxSavedInstruments) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Note: this file contains %d instruments.  Before you can save it, you will need to reduce the "
                      "instrument count to 128 or less.",
                      m_file.GetInstrumentCount());
        Prompt(text, MB_OK);
    }
    // The modified mark set here is taken back just below, unless the file was repaired or
    // imported.
    if (m_file.GetWaveGroupCount() == 0) {
        m_file.AddWaveGroup(kDefaultWaveGroupName);
        SetModified(1, 1, 0);
    }
    // The other marks of an open (another program's file, no writer's mark, an irregular
    // structure, the default group) only say that the next save writes the whole file: no
    // change to save. An imported file (SoundFont, plain DLS) is an Orb file only once saved.
    if (m_openRepairs.empty() && !IsImport(path, m_file)) {
        m_file.ClearModifiedOnly();
        m_modifiedFlag = false;
    }
    m_host->SetSizeIcon(*this, m_file.IsResized() != 0, m_file.IsUnsynced() != 0);
    UpdateCommittedSize();
    progress->End();
    return true;
}

void CZrDoc::OfferAccelerationTag(const std::string& path)
{
    // A tag cannot be written to a CD, so the computed mark is dropped without asking.
    if (orbi::DriveTypeOfPath(path) == DRIVE_CDROM) {
        m_file.ClearCrcsComputed();
        return;
    }
    const std::string question = std::string("An acceleration tag has been calculated for this instrument.  ") +
                                 "This will allow the editor to load the instrument more " +
                                 "quickly for future editing sessions." +
                                 "\n\nWould you like to save the tag now (recommended)?";
    if (Prompt(question, MB_YESNO) != IDYES)
        return;
    // The read-only attribute is touched only after the user has agreed. ClearReadOnlyFile returns
    // zero on success.
    if (orbi::IsReadOnlyFile(path) && orbi::ClearReadOnlyFile(path) != 0) {
        Prompt(EditorString(IDS_READ_ONLY_FAILED), MB_OK);
        return;
    }
    // The mark is dropped only once the tag has been written.
    if (m_file.AppendCrcChunk(path.c_str()))
        m_file.ClearCrcsComputed();
}

void CZrDoc::VerifyCrcs(const std::string& path)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h) {
        // Nothing was checked, so nothing is reported as good.
        Prompt("Error opening file for CRC verification.", MB_OK);
        return;
    }
    Prompt("CRCs will now be verified as requested by the /v option", MB_OK);
    int bad = 0;
    bool quiet = false;
    for (int i = 0; i < m_file.GetWaveCount(); ++i) {
        CVoxWave* wave = m_file.GetWave(i);
        if (wave->IsDeleted())
            continue;
        // Read first, because CalculateCRC replaces the fingerprint it is compared with.
        const ULONG stored = wave->GetFingerprint();
        wave->CalculateCRC(h);
        if (wave->GetFingerprint() == stored)
            continue;
        ++bad;
        // Cancel silences further messages but does not stop the check: with three bad waves and
        // Cancel on the first, one message appears and the total still says 3.
        if (!quiet &&
            Prompt(FormatEditorString(IDS_BAD_CRC, wave->GetName(), static_cast<int>(stored)), MB_OKCANCEL) ==
                IDCANCEL)
            quiet = true;
    }
    mmioClose(h);
    if (bad == 0) {
        Prompt("All CRCs were good.", MB_OK);
    } else {
        char text[128];
        std::snprintf(text, sizeof text, "A total of %d bad CRCs were corrected.", bad);
        Prompt(text, MB_OK);
    }
}

// --- Closing ----------------------------------------------------------------------------------

bool CZrDoc::SaveModified()
{
    if (m_loading)
        return false;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        if (inst->GetRegionCount() != 0)
            continue;
        // The offending instrument is made current, so the user sees which one blocks the save
        // while the dialog is up. Only the answer 1 lets the close go on.
        SetCurrent(inst, nullptr);
        UpdateAllViews();
        char text[512];
        std::snprintf(text, sizeof text, "%s cannot be saved because %s.  ", GetTitle().c_str(),
                      "it contains one or more instruments with no regions");
        return m_services.dialogs->UnableToSave(std::string(text) + "How do you want to handle this?") == 1;
    }
    if (m_file.GetInstrumentCount() > kMaxSavedInstruments)
        return Prompt("This file has been modified, but cannot be saved because it contains more than 128 "
                      "instruments.  Close without saving?",
                      MB_YESNO) == IDYES;
    // Changes marked only on the file are folded into the document's flag, so they are asked about
    // too.
    if (m_file.IsModified())
        m_modifiedFlag = true;
    if (!m_modifiedFlag)
        return true;
    const std::string question = "Save changes to " + GetTitle() + "?";
    switch (Prompt(m_openRepairs.empty() ? question : m_openRepairs + "\n\n" + question, MB_YESNOCANCEL)) {
    case IDYES:
        // Yes closes only if the save succeeds. A document without a path gets the save dialog,
        // and cancelling that keeps it open.
        return OnSaveDocument(m_path);
    case IDNO:
        return true;
    default:
        return false;
    }
}

void CZrDoc::OnCloseDocument()
{
    m_host->ChangeCommittedTotal(-static_cast<std::int64_t>(m_committedSize));
    // Zeroed after being subtracted, so the same size cannot be taken from the host's total twice.
    m_committedSize = 0;
    m_host->DocumentClosing(*this);
}

void CZrDoc::FreeOwnedInstruments()
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        if (inst->OwnedByEditor()) {
            FreeLoadedInstrument(inst);
            // Clearing the mark keeps the same copy from being freed again on a later pass.
            inst->SetOwnedByEditor(0);
        }
    }
}
