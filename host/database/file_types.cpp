/*
 * Turns the path of one file into an index entry: a file record and the keyword set it is found
 * by. CSoundseekFileTypes picks an indexer by the path's extension, and Index wraps that indexer's
 * IndexFile with log lines and the folder record. Each IndexFile calls Start first, which resets
 * the m_status shared by the helper steps, then builds the record with MakeFileRecord and the
 * words with PathKeywords. When an indexer returns null, m_status holds the reason, and the
 * dispatcher copies it out.
 */
#include "host/database/file_types.h"

#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "enginectl/kx_file.h"
#include "host/database/database.h"
#include "host/database/keywords.h"
#include "host/database/records.h"

namespace orbi::db {

namespace {

struct InfoField {
    // The level goes to TokenizeKeywords: 1 drops the words of kLevel1Stops, 2 those of
    // kLevel2Stops as well.
    FOURCC id;
    int level;
};
constexpr InfoField kInfoFields[] = {
    {mmioFOURCC('I', 'A', 'R', 'T'), 2}, {mmioFOURCC('I', 'C', 'M', 'S'), 1}, {mmioFOURCC('I', 'C', 'M', 'T'), 1},
    {mmioFOURCC('I', 'E', 'N', 'G'), 1}, {mmioFOURCC('I', 'G', 'N', 'R'), 1}, {mmioFOURCC('I', 'K', 'E', 'Y'), 1},
    {mmioFOURCC('I', 'M', 'E', 'D'), 1}, {mmioFOURCC('I', 'N', 'A', 'M'), 1}, {mmioFOURCC('I', 'P', 'R', 'D'), 1},
    {mmioFOURCC('I', 'S', 'B', 'J'), 1}, {mmioFOURCC('I', 'S', 'R', 'C'), 1}, {mmioFOURCC('I', 'S', 'R', 'F'), 1},
    {mmioFOURCC('I', 'T', 'C', 'H'), 1},
};
// In bytes, not characters; limits INFO texts and instrument names alike.
constexpr std::size_t kInfoTextLimit = 256;

void Append(std::vector<std::string>& to, std::vector<std::string>&& words)
{
    for (std::string& word : words)
        to.push_back(std::move(word));
}

}  // namespace

// Words come out in table order and repeats are kept; a field that the reader does not deliver
// adds nothing.
std::vector<std::string> CollectInfoKeywords(const InfoReader& reader)
{
    std::vector<std::string> words;
    for (const InfoField& field : kInfoFields) {
        std::string text;
        if (!reader(field.id, text))
            continue;
        // Conversion comes before the cut because it can lengthen the text: the single byte 0x80
        // becomes the three bytes of U+20AC, so the limit has to be measured on the result.
        text = TextAsUtf8(text);
        if (text.size() > kInfoTextLimit)
            text.resize(CutUtf8(text, kInfoTextLimit).size());
        const std::size_t first = text.find_first_not_of(' ');
        // Empty or all blank: without this test, substr would get npos as its start and throw.
        if (first == std::string::npos)
            continue;
        // A view into text, so text must stay unchanged until the words are made. For "  Grand "
        // first is 2 and the last letter is at 6, which gives a length of 5.
        const std::string_view trimmed =
            std::string_view(text).substr(first, text.find_last_not_of(' ') - first + 1);
        Append(words, TokenizeKeywords(trimmed, field.level));
    }
    return words;
}

// --- CSoundseekIndexer ------------------------------------------------------------------------

std::unique_ptr<SoundseekIndexEntry> CSoundseekIndexer::Index(const char* path)
{
    m_database->Log(path, "A:", false, false);
    std::unique_ptr<SoundseekIndexEntry> entry = IndexFile(path);
    if (!entry)
        return nullptr;
    // Logged on success only, so an "A:" line with no "B:" line after it marks a file that was not
    // indexed.
    m_database->Log(path, "B:", false, true);
    // Asked for after indexing has succeeded, so a failed file causes no folder record to be made.
    // Without a folder the entry is still returned.
    if (std::unique_ptr<SoundseekFolderRecord> folder = m_database->GetFolderForPath(path))
        entry->SetFolder(std::move(folder));
    return entry;
}

// Clearing the status matters because an indexer serves many files: ListInstruments reports
// failure through m_status alone, and a value left by the previous file would read as a failure of
// this one.
bool CSoundseekIndexer::Start(const char* path)
{
    m_status = path ? 0 : kStatusInvalid;
    return path != nullptr;
}

std::uint32_t CSoundseekIndexer::PathKey(const char* path)
{
    return path ? m_database->Services().PathKey(path) : 0;
}

// Fills in what is common to all types. The type is stored twice, as kind and typeCode; subKind
// equals it too, except for Orb files, where it is the version class.
std::unique_ptr<SoundseekFileRecord> CSoundseekIndexer::MakeFileRecord(const char* path, std::int32_t type,
                                                                       std::int32_t subKind)
{
    CFileServicesBase& services = m_database->Services();
    auto file = std::make_unique<SoundseekFileRecord>();
    file->path = path;
    std::uint32_t size = 0;
    // Takes a pointer to the record's own path, so path must be filled in before this call.
    if (!services.GetTimeAndSize(&file->path, &file->fileTime, &size)) {
        m_status = kStatusInvalid;
        return nullptr;
    }
    // A file already in the database keeps its number, so indexing it again does not give it a
    // second identity; a new number is drawn only when the path is unknown.
    file->id = m_database->FindFileByPath(path);
    if (file->id == kNone)
        file->id = m_database->NextRecordNumber();
    if (file->id == kNone) {
        m_database->Log(path, "File Not Added: No Record Number", true, false);
        m_status = kStatusInvalid;
        return nullptr;
    }
    file->parentId = m_database->FindFolderOfPath(path);
    file->pathKey = PathKey(path);
    file->fileName = services.FileNameOf(path).value_or("");
    file->rootId = CSoundseekDatabase::GetRootNumber();
    file->size = static_cast<std::int32_t>(size);
    file->reserved = -1;
    file->kind = type;
    file->typeCode = type;
    file->subKind = subKind;
    return file;
}

std::unique_ptr<SoundseekKeywordSet> CSoundseekIndexer::PathKeywords(const SoundseekFileRecord& file,
                                                                     std::vector<std::string> infoWords)
{
    // The file's own set has kNone where an instrument's set carries the id of its file.
    auto set = std::make_unique<SoundseekKeywordSet>(file.id, kNone);
    set->AddKeywords(std::move(infoWords));
    // Level 0 skips both level stop lists, so a word dropped from an INFO field can still count
    // when it stands in the path.
    set->AddKeywords(TokenizeKeywords(file.path, 0));
    return set;
}

// --- The indexers -----------------------------------------------------------------------------

std::unique_ptr<SoundseekIndexEntry> CWaveIndexer::IndexFile(const char* path)
{
    if (!Start(path))
        return nullptr;
    std::unique_ptr<SoundseekFileRecord> file = MakeFileRecord(path, kTypeWave, kTypeWave);
    if (!file)
        return nullptr;
    std::vector<std::string> info;
    {
        // The inner block ends the reader's life before the words are built; by then the texts
        // have been copied into info. The reader's validity is not asked: a wave file that yields
        // no INFO text is still indexed by its path.
        CKXWaveFile reader(path);
        info = CollectInfoKeywords([&](FOURCC id, std::string& text) { return reader.GetFileInfo(id, text); });
    }
    auto words = PathKeywords(*file, std::move(info));
    return std::make_unique<SoundseekIndexEntry>(std::move(file), std::move(words));
}

std::int32_t COrbIndexer::VersionClass(CKXFile* reader)
{
    if (!reader)
        return 31;
    // The major version is in the high 16 bits: 0x00030001 shifted right by 16 is 3 and gives 33.
    // 0x00050000 is above the range and gives 31, as does every 1.x.
    const DWORD version = reader->GetVersionMS();
    if (version < 0x10000 || version > 0x4FFFF)
        return 31;
    switch (version >> 16) {
    case 2: return 32;
    case 3: return 33;
    case 4: return 34;
    default: return 31;
    }
}

bool COrbIndexer::ReadInstrument(CKXFile& reader, int index, GUID& guid, std::string& name)
{
    // Both reads run before either result is tested, so the name is also fetched when there is no
    // GUID.
    const bool hasGuid = reader.GetInstrumentGUID(index, guid);
    const bool hasName = reader.GetInstrumentName(index, name);
    // Clears whatever a failed read may have left in the caller's GUID.
    if (!hasGuid)
        guid = GUID{};
    // An instrument whose GUID, name and header all fail to read is not there.
    return hasGuid || hasName || reader.GetInstrumentBank(index) != 0xFFFFFFFFu;
}

std::vector<std::unique_ptr<SoundseekInstrumentRecord>> COrbIndexer::ListInstruments(CKXFile& reader,
                                                                                     std::int32_t file)
{
    std::vector<std::unique_ptr<SoundseekInstrumentRecord>> list;
    // The count is a file's claim: the list ends at the first instrument that is not there.
    const std::uint32_t count = static_cast<std::uint32_t>(reader.HowManyInstruments());
    // The comparison is unsigned, so a count with its top bit set is a huge number, not a negative
    // one. The second limit ends the loop before ++i could overflow an int.
    for (int i = 0; static_cast<std::uint32_t>(i) < count && i < std::numeric_limits<int>::max(); ++i) {
        auto instrument = std::make_unique<SoundseekInstrumentRecord>();
        if (!ReadInstrument(reader, i, instrument->guid, instrument->name))
            break;
        if (instrument->name.size() > kInfoTextLimit)
            instrument->name.resize(kInfoTextLimit);
        // Drawn only after the instrument was read, so the probe that ends the list uses up no
        // record number.
        instrument->id = m_database->NextRecordNumber();
        if (instrument->id == kNone) {
            m_status = kStatusInvalid;
            // Gives up the whole list; an empty list is also a valid result, so the caller must
            // look at m_status to tell the two apart.
            return {};
        }
        instrument->index = i;
        instrument->parentId = file;
        list.push_back(std::move(instrument));
    }
    return list;
}

std::unique_ptr<SoundseekIndexEntry> COrbIndexer::IndexFile(const char* path)
{
    if (!Start(path))
        return nullptr;
    CKXFile reader(path);
    // Tested before MakeFileRecord, so an invalid file takes no record number.
    if (!reader.IsValid()) {
        m_status = kStatusNotValid;
        return nullptr;
    }
    std::unique_ptr<SoundseekFileRecord> file = MakeFileRecord(path, kTypeOrb, VersionClass(&reader));
    if (!file)
        return nullptr;
    auto instruments = ListInstruments(reader, file->id);
    if (m_status != 0)
        return nullptr;
    for (auto& instrument : instruments)
        file->AddChild(std::move(instrument));

    auto words = PathKeywords(
        *file, CollectInfoKeywords([&](FOURCC id, std::string& text) { return reader.GetFileInfo(id, text); }));
    // The added words bypass TokenizeKeywords and are therefore written in the upper case it would
    // produce.
    if (file->fileName == kGrandPianoFile)
        for (const char* word : {"PIANO", "CONCERT", "ORBIPIANO"})
            words->AddKeyword(word);
    // Each instrument's words go into the file's set and into a child set of its own. An
    // instrument whose name yields no words gets no child set, but its record stays among the
    // file's children.
    for (const auto& instrument : file->children) {
        std::vector<std::string> nameWords = TokenizeKeywords(instrument->name, 0);
        if (nameWords.empty())
            continue;
        auto child = std::make_unique<SoundseekKeywordSet>(instrument->id, file->id);
        // The copies must be taken first, because the next line moves the words away.
        words->AddKeywordCopies(nameWords);
        child->AddKeywords(std::move(nameWords));
        words->AddChild(std::move(child));
    }
    return std::make_unique<SoundseekIndexEntry>(std::move(file), std::move(words));
}

// The content is never opened, but MakeFileRecord must still get the file's time and size, so a
// missing file fails here too.
std::unique_ptr<SoundseekIndexEntry> CNamedFileIndexer::IndexFile(const char* path)
{
    if (!Start(path))
        return nullptr;
    std::unique_ptr<SoundseekFileRecord> file = MakeFileRecord(path, m_type, m_type);
    if (!file)
        return nullptr;
    auto words = PathKeywords(*file, {});
    return std::make_unique<SoundseekIndexEntry>(std::move(file), std::move(words));
}

std::unique_ptr<SoundseekIndexEntry> CPrfIndexer::IndexFile(const char* path)
{
    if (!Start(path))
        return nullptr;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, O_NOCTTY keeps
    // a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // started programs.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        m_status = kStatusInvalid;
        return nullptr;
    }
    unsigned char first = 0;
    const ssize_t n = ::read(fd, &first, 1);
    ::close(fd);
    // An empty file gives n = 0 and a failed read, such as on a directory, gives -1; both count as
    // not valid, while a failed open is kStatusInvalid.
    if (n != 1 || first < 5 || first > 8) {
        m_status = kStatusNotValid;
        return nullptr;
    }
    std::unique_ptr<SoundseekFileRecord> file = MakeFileRecord(path, kTypeOldPerformance, kTypeOldPerformance);
    if (!file)
        return nullptr;
    auto words = PathKeywords(*file, {});
    return std::make_unique<SoundseekIndexEntry>(std::move(file), std::move(words));
}

// --- CSoundseekFileTypes ----------------------------------------------------------------------

CSoundseekFileTypes::CSoundseekFileTypes(CSoundseekDatabase* database)
    : m_indexers{std::make_unique<CWaveIndexer>(database), std::make_unique<COrbIndexer>(database),
                 std::make_unique<CArtIndexer>(database),  std::make_unique<CZrpIndexer>(database),
                 std::make_unique<CCrvIndexer>(database),  std::make_unique<CPrfIndexer>(database)}
{
    LoadFilterTypes();
}

// Replaces all flags at once, so it can be called again after the setting has changed.
void CSoundseekFileTypes::LoadFilterTypes()
{
    m_excluded = ReadFilterTypes();
}

bool CSoundseekFileTypes::IsExcluded(std::int32_t type) const
{
    for (std::size_t i = 0; i < kTypeCount; ++i)
        if (kFileTypes[i].code == type)
            return m_excluded[i];
    // A code outside the table is not excluded, merely unknown.
    return false;
}

std::unique_ptr<SoundseekIndexEntry> CSoundseekFileTypes::IndexFile(const char* path)
{
    if (!path)
        return nullptr;
    const std::int32_t code = TypeOfPath(path);
    // Set in advance for both ways of returning null without an indexer: an excluded type and a
    // code that is not in the table.
    m_status = kStatusNotIndexed;
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        if (kFileTypes[i].code != code)
            continue;
        if (m_excluded[i])
            return nullptr;
        // The slot i is shared by kFileTypes, m_excluded and m_indexers, so the constructor must
        // list the indexers in the order of the type table.
        std::unique_ptr<SoundseekIndexEntry> entry = m_indexers[i]->Index(path);
        m_status = m_indexers[i]->GetLastStatus();
        return entry;
    }
    return nullptr;
}

}  // namespace orbi::db
