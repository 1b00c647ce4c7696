// The checks before writing, the save commands and the save worker, merge and the
// articulation files.
#include <algorithm>
#include <cerrno>

#include "editor/document/doc_internal.h"
#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"

using namespace orbiedit;

namespace {

constexpr char kArtFilter[] = "Articulation files (*.art)";
constexpr char kReadOnlyMedium[] = "Failed to remove the read-only attribute (the medium is read-only).";
constexpr int kMaxTitleBytes = 99;

}  // namespace

// --- Checks before writing ----------------------------------------------------------------

bool CZrDoc::CellIsUnassigned(const CVoxRegion* region, int cell) const
{
    const int wave = static_cast<int>(region->GetLinkBlock().caseWave[cell]);
    return wave < 0 || wave >= m_file.GetWaveCount();
}

bool CZrDoc::CheckBeforeWriting(bool titled)
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        if (inst->GetRegionCount() == 0) {
            SetCurrent(inst, nullptr);
            UpdateAllViews();
            Prompt("Can't save when there are instruments with no regions.", MB_OK);
            return false;
        }
    }
    if (m_file.GetInstrumentCount() > kMaxSavedInstruments && !ReduceInstrumentCount())
        return false;
    FindUnassignedRegions(false, titled);
    return true;
}

bool CZrDoc::ReduceInstrumentCount()
{
    std::vector<InstrumentRow> rows;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        const CVoxInstrument* inst = m_file.GetInstrument(i);
        rows.push_back({i, inst->GetName(), inst->GetBank() & 0x7FFFFFFF, inst->GetPatch(), inst->IsDrums() != 0});
    }
    std::vector<bool> chosen;
    if (!m_services.dialogs->SelectInstruments(rows, chosen))
        return false;
    chosen.resize(rows.size(), false);
    const auto kept = std::count(chosen.begin(), chosen.end(), true);
    if (kept < 1 || kept > kMaxSavedInstruments)
        return false;
    for (int i = m_file.GetInstrumentCount() - 1; i >= 0; --i)
        if (!chosen[static_cast<std::size_t>(i)])
            DeleteInstrument(m_file.GetInstrument(i));
    UpdateAllViews();
    return true;
}

bool CZrDoc::FindUnassignedRegions(bool repair, bool titled)
{
    const ULONG replacement = m_file.GetWaveCount() > 0 ? 0 : kNoWave;
    bool changed = false;
    const bool walked = ForEachCell(m_file, [&](CVoxInstrument* inst, CVoxRegion* region, int c) {
        if (!CellIsUnassigned(region, c))
            return true;
        if (!repair) {
            SetCurrent(inst, region);
            return false;
        }
        if (region->GetLinkBlock().caseWave[c] != replacement) {
            region->SetWaveIndex(c, replacement);
            changed = true;
        }
        return true;
    });
    if (walked)
        return changed;
    UpdateAllViews();
    if (titled)
        Prompt("Warning: " + GetTitle() + " contains unassigned regions.", MB_OK);
    else
        Prompt("Warning: there are unassigned regions.", MB_OK);
    return true;
}

// --- Save commands ----------------------------------------------------------------------------

std::optional<std::string> CZrDoc::AskSavePath(const std::string& title, const std::string& defaultName,
                                               const std::string& defaultExtension)
{
    FileDialogRequest request;
    request.title = title;
    request.filter = kOrbFilter;
    request.defaultName = defaultName;
    request.defaultExtension = defaultExtension;
    request.hideReadOnly = true;
    request.promptOverwrite = true;
    return m_services.picker->Save(request);
}

bool CZrDoc::OnFileSave()
{
    if (!CheckBeforeWriting(true))
        return false;
    return SaveFile(m_path);
}

bool CZrDoc::OnFileSaveAs()
{
    if (!CheckBeforeWriting(false))
        return false;
    auto path = AskSavePath("Save As", orbi::PathWithExtension(m_path, ""), orbi::PathExtension(m_path));
    if (!path)
        return false;
    if (m_host->IsPathOpenInOtherDocument(*path, *this)) {
        Prompt(FormatEditorString(IDS_OPEN_ELSEWHERE, path->c_str()), MB_OK);
        return false;
    }
    // The copies this editor loaded of the old file are freed only once the new file is
    // written (a failed write leaves the channels playing them, and the link to them).
    std::vector<GUID> owned;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        if (m_file.GetInstrument(i)->OwnedByEditor())
            owned.push_back(m_file.GetInstrument(i)->GetGuid());
    const std::string oldPath = m_path;
    if (!SaveFile(*path))
        return false;
    if (!oldPath.empty())
        for (const GUID& guid : owned)
            m_engine->FreeLoadedInstrument(guid, oldPath);
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        m_file.GetInstrument(i)->SetOwnedByEditor(0);
    // The copy's instruments are new ones: a link to the old file's copies no longer holds
    // (dropped without asking a server that does not answer).
    if (m_engine->Answers())
        VerifyLiveLink();
    else
        DropLiveLink();
    return true;
}

bool CZrDoc::OnFileSaveLimited()
{
    int limit = 128;
    bool unreferenced = false;
    if (!m_services.dialogs->SaveLimited(limit, unreferenced))
        return false;
    ClearUndo();
    auto path = AskSavePath("Save Limited", "", "orb");
    if (!path)
        return false;
    if (m_host->IsPathOpenInOtherDocument(*path, *this)) {
        Prompt(FormatEditorString(IDS_OPEN_ELSEWHERE, path->c_str()), MB_OK);
        return false;
    }
    // From here the document is no longer the original file: a plain Save after a
    // failed or cancelled write goes to the new path, never over the original.
    m_path = *path;
    const int poolSize = m_file.GetWaveCount();
    for (int i = m_file.GetInstrumentCount() - 1; i >= 0; --i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        const ULONG memory = CVoxInstrument::GetMemRequired(inst->GetSampleCount(poolSize, nullptr, 0, 0));
        if (memory > static_cast<ULONG>(limit))
            DeleteInstrument(inst);
    }
    UpdateAllViews();
    if (!CheckBeforeWriting(false))
        return false;
    if (unreferenced) {
        std::vector<bool> used(static_cast<std::size_t>(poolSize), false);
        ForEachCell(m_file, [&](CVoxInstrument*, CVoxRegion* region, int c) {
            const ULONG wave = region->GetLinkBlock().caseWave[c];
            if (wave != kNoWave && wave >= static_cast<ULONG>(poolSize))
                region->SetWaveIndex(c, kNoWave);
            else if (wave != kNoWave)
                used[wave] = true;
            return true;
        });
        for (int w = 0; w < poolSize; ++w) {
            CVoxWave* wave = m_file.GetWave(w);
            if (!used[static_cast<std::size_t>(w)] && !wave->IsDeleted()) {
                wave->SetDeleted(1);
                SetModified(1, 1, 0);
            }
        }
        UpdateAllViews();
    }
    return SaveFile(m_path);
}

bool CZrDoc::OnSaveDocument(const std::string& path) { return SaveFile(path); }

// --- The save worker ------------------------------------------------------------------------

bool CZrDoc::SaveFile(std::string path)
{
    if (path.empty() || orbi::AsciiLower(orbi::PathExtension(path)) != "orb") {
        // The dialog starts in the file's own folder, as Save As does.
        auto chosen = AskSavePath("Save As", orbi::PathWithExtension(path, ""), "orb");
        if (!chosen)
            return false;
        path = *chosen;
    }
    const bool cdrom = orbi::DriveTypeOfPath(path) == DRIVE_CDROM;
    if (orbi::IsReadOnlyFile(path)) {
        if (Prompt(FormatEditorString(IDS_READ_ONLY_QUESTION, path.c_str()), MB_YESNO) != IDYES)
            return false;
        const int error = orbi::ClearReadOnlyFile(path);
        if (error != 0) {
            Prompt(cdrom ? EditorString(IDS_READ_ONLY_CDROM)
                   : error == EROFS ? std::string(kReadOnlyMedium)
                                    : EditorString(IDS_READ_ONLY_FAILED),
                   MB_OK);
            return false;
        }
    }

    // The engine's channels that play instruments of this file, and the document
    // instrument of each (by GUID; the last one when several match).
    std::array<WORD, kEnginePorts> masks{};
    std::array<std::array<int, kEngineChannels>, kEnginePorts> table{};
    std::array<std::array<GUID, kEngineChannels>, kEnginePorts> playing{};
    bool anyLoaded = false;
    for (int p = 0; p < kEnginePorts; ++p) {
        for (int c = 0; c < kEngineChannels; ++c) {
            table[p][c] = -1;
            EngineChannelInstrument loaded;
            if (!m_engine->InstrumentOnChannel(p, c, loaded) || !IsSameFile(loaded.filePath, path))
                continue;
            masks[p] = static_cast<WORD>(masks[p] | (1u << c));
            playing[p][c] = loaded.guid;
            anyLoaded = true;
            for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
                if (m_file.GetInstrument(i)->GetGuid() == loaded.guid)
                    table[p][c] = i;
        }
    }
    const bool reload = m_file.IsResized() || m_file.IsUnsynced();
    // A linked document whose server does not answer: no channel could be found above, so
    // none is given the new layout; once written, the document no longer matches the copies
    // the engine plays, and it is unlinked after the write.
    const bool staleAfterWrite = reload && !anyLoaded && AnyCellBound() && !m_engine->Answers();
    if (anyLoaded) {
        if (!reload) {
            for (int p = 0; p < kEnginePorts; ++p)
                for (int c = 0; c < kEngineChannels; ++c)
                    if (masks[p] & (1u << c))
                        m_engine->BlockInstrument(p, c, true);
        } else {
            UnloadFromEngine(path);
        }
    }
    for (int info : {kInfoArtist, kInfoCommissioned})
        if (m_file.GetInfoString(info)[0] == '\0')
            m_file.SetInfoString(info, EditorString(IDS_DESIGNER).c_str());

    IProgressSink* progress = m_services.progress;
    progress->Start(100, "Saving instrument file", false);
    m_saving = true;
    const int saved = m_file.Save(path.c_str(), SinkProgressCallback, progress);
    m_saving = false;
    progress->End();

    int downloaded = 0;
    bool failed = false;
    for (int p = 0; p < kEnginePorts; ++p) {
        for (int c = 0; c < kEngineChannels; ++c) {
            if (!(masks[p] & (1u << c)))
                continue;
            if (!reload) {
                // The old file stays whole when a write fails, so the blocked
                // instruments may play on either way.
                m_engine->BlockInstrument(p, c, false);
            } else if (saved && table[p][c] >= 0) {
                ++downloaded;
                if (!m_engine->DownloadInstrument(p, m_file.GetPath(), c, table[p][c]))
                    failed = true;
            }
        }
    }
    if (!saved) {
        // The old file is still whole: the channels unloaded for the write get its
        // instruments back (by GUID; the last one when several match).
        // The document no longer matches them, so it stays unlinked, and says so.
        if (!reload || !anyLoaded)
            return false;
        std::vector<GUID> old;
        CVoxFile::ReadInstrumentGuids(path.c_str(), old);
        int emptied = 0;
        for (int p = 0; p < kEnginePorts; ++p)
            for (int c = 0; c < kEngineChannels; ++c) {
                if (!(masks[p] & (1u << c)))
                    continue;
                int index = -1;
                for (std::size_t i = 0; i < old.size(); ++i)
                    if (old[i] == playing[p][c])
                        index = static_cast<int>(i);
                if (index < 0 || !m_engine->DownloadInstrument(p, path, c, index))
                    ++emptied;
            }
        Prompt(emptied == 0 ? "The channels that played " + path +
                                  " play it again as it was last saved.  The changes made since are not live "
                                  "until it is saved."
                            : std::to_string(emptied) + " of the channels that played " + path +
                                  " could not be given it back and are empty.  The changes made since are not live "
                                  "until it is saved.",
               MB_OK);
        return false;
    }

    const std::string written = m_file.GetPath();
    if (!IsSameFile(written, path))
        Prompt("There was a problem saving this file to its intended destination, which was " + path +
                   ".  The file has been saved as " + written + ".",
               MB_OK);
    if (m_path != written) {
        m_path = written;
        m_host->AddToRecentFiles(written);
    }
    if (downloaded > 0 && !failed) {
        LinkToEngine();
        SetLiveIcon(true);
    }
    if (staleAfterWrite) {
        // A load would find the engine's copies of this file and keep them: the document
        // stays modified so that its next save, the server answering, reloads the channels.
        DropLiveLink();
        Prompt("The OrbiSampler does not answer: its channels keep the instruments as they were before " + written +
                   " was saved.  The changes are not live until it is saved again.",
               MB_OK);
        SetModified(1, 1, 0);
        return true;
    }
    SetModified(0, 0, 0);
    return true;
}

// --- Merge and articulation files ----------------------------------------------------------

void CZrDoc::OnFileMerge()
{
    FileDialogRequest request;
    request.title = "Merge Instrument file";
    request.filter = kOrbFilter;
    const std::vector<std::string> files = m_services.picker->OpenSeveral(request);
    if (files.empty())
        return;
    IProgressSink* progress = m_services.progress;
    for (const std::string& file : files) {
        progress->Start(100, "Merging " + orbi::PathName(file), false);
        m_file.Merge(file.c_str(), SinkProgressCallback, progress);
        progress->End();
    }
    SetModified(1, 1, 0);
    ClearUndo();
    UpdateAllViews();
}

void CZrDoc::OnLoadArtFile()
{
    FileDialogRequest request;
    request.title = "Load Articulation file";
    request.filter = kArtFilter;
    request.defaultExtension = "art";
    auto path = m_services.picker->Open(request);
    if (!path)
        return;
    m_host->DocumentReload(*this, true);
    SetCurrent(nullptr, nullptr);
    ClearUndo();
    m_loading = true;
    m_file.LoadArtFile(path->c_str());
    m_loading = false;
    SetModified(1, 1, 0);
    m_host->DocumentReload(*this, false);
    UpdateAllViews();
}

void CZrDoc::OnSaveArtFile()
{
    std::string name = GetTitle();
    name = name.substr(0, std::min(name.find('.'), static_cast<std::size_t>(kMaxTitleBytes)));
    FileDialogRequest request;
    request.title = "Save Articulation file";
    request.filter = kArtFilter;
    request.defaultName = name;
    request.defaultExtension = "art";
    auto path = m_services.picker->Save(request);
    if (path)
        m_file.SaveArtFile(path->c_str());
}
