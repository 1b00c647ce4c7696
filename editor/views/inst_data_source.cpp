/*
 * Fills the clipboard or a drag with instruments, banks, waves or a link to an instrument, and
 * reads such data back on the paste side. Each Cache call notes what to copy; all but the link
 * then go through Publish, which either renders the bytes and writes the wave file at once or only
 * announces the format. For an announced format, retrieveData does the rendering and the wave copy
 * when someone first asks. A paste that wants waves it already holds left out keeps a
 * PasteTargetScope alive around that request, since retrieveData reads the target from a shared
 * global.
 */
#include "editor/views/inst_data_source.h"

#include <QClipboard>

#include "editor/document/clipboard_files.h"
#include "editor/document/zr_doc.h"

namespace orbiedit {

namespace {

// Set and restored by PasteTargetScope alone; null outside a paste. It has no lock, so scopes and
// clipboard requests must stay on one thread.
CVoxFile* g_pasteTarget = nullptr;

// QByteArray makes its own copy here, so the vector may be a temporary, as the encoded token is in
// Offer.
QByteArray ToQt(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString Mime(clip::Format format) { return QString::fromStdString(clip::FormatMime(format)); }

QString InstanceMime() { return QString::fromLatin1(clip::kInstanceMime); }

// Shows "Copying waves" for the life of the object.
class CopyingWaves {
public:
    // A null sink is allowed and shows nothing.
    explicit CopyingWaves(IProgressSink* sink) : m_sink(sink)
    {
        if (m_sink)
            m_sink->Start(100, "Copying waves", true);
    }
    // Ending in the destructor closes the display on every way out of the caller, a failed render
    // or wave write included.
    ~CopyingWaves()
    {
        if (m_sink)
            m_sink->End();
    }
    // A copy would call End a second time on the same sink.
    CopyingWaves(const CopyingWaves&) = delete;
    CopyingWaves& operator=(const CopyingWaves&) = delete;

private:
    IProgressSink* m_sink;
};

}  // namespace

CInstDataSource::CInstDataSource(IProgressSink* progress) : m_progress(progress) {}

CInstDataSource::~CInstDataSource() = default;

// A null payload stores only the token; that is how Publish announces a delayed format, whose name
// formats() then adds.
bool CInstDataSource::Offer(clip::Format format, const QByteArray& payload)
{
    setData(InstanceMime(), ToQt(clip::EncodeToken(clip::ProcessToken())));
    if (!payload.isNull())
        setData(Mime(format), payload);
    return true;
}

QByteArray CInstDataSource::Render(bool delayedForm) const
{
    // The selector in the head tells the reader which clipboard file holds the waves: 1 for
    // immediate data, 2 for delayed.
    const std::uint32_t selector = delayedForm ? clip::kSelectorFile2 : clip::kSelectorFile1;
    // The serial is looked up before m_doc is dereferenced, because a delayed render may run after
    // the document has gone.
    const std::uint32_t source = clip::DocumentSerial(m_doc);
    // A document closed since the copy renders nothing.
    if (!source)
        return {};
    std::vector<std::uint8_t> out;
    CVoxFile& file = m_doc->File();
    switch (m_format) {
    case clip::Format::Instrument:
    case clip::Format::RegionSet:
        clip::PutHead(out, clip::InstrumentHead{source, selector});
        clip::WriteFlatInstrument(*m_instrument, out);
        break;
    case clip::Format::InstrumentSet:
    case clip::Format::InstrumentBank: {
        const bool set = m_format == clip::Format::InstrumentSet;
        // A set takes the bank of its first instrument, or kNoBank when it is empty; a bank copy
        // uses the requested bank, so even an empty one still names it.
        std::uint32_t bank = m_bank;
        if (set)
            bank = m_instruments.empty() ? clip::kNoBank : file.GetInstrument(m_instruments.front())->GetBank();
        // The count must equal the number of records written below, as both come from
        // m_instruments.
        clip::PutHead(out, clip::SetHead{source, bank, selector, static_cast<std::uint32_t>(m_instruments.size())});
        for (int index : m_instruments)
            clip::WriteFlatInstrument(*file.GetInstrument(index), out);
        break;
    }
    // The head is the whole payload. The selector is fixed to file 1 because CacheSamples
    // publishes at once whatever its caller asks.
    case clip::Format::Waveset:
        clip::PutHead(out, clip::InstrumentHead{source, clip::kSelectorFile1});
        break;
    default:
        return {};
    }
    return ToQt(out);
}

bool CInstDataSource::WriteWaves(bool embedded, const CVoxFile* pasteTarget) const
{
    const std::string path = clip::ClipboardFilePath(embedded ? 1 : 2);
    CVoxFile& file = m_doc->File();
    const int mode = embedded ? kWavesetEmbedded : 0;
    // The sink travels as the callback's user pointer; without a sink both are null and the copy
    // runs unreported.
    void* user = m_progress;
    const ProgressCallback callback = m_progress ? SinkProgressCallback : nullptr;
    // Chosen waves are written by group index and return here; the prepare and finish steps below
    // serve the instrument formats.
    if (m_format == clip::Format::Waveset)
        return clip::WriteWaveGroupIndex(file, m_waves.data(), static_cast<int>(m_waves.size()), embedded, path,
                                         pasteTarget, callback, user);
    if (!clip::PrepareClipboardFile(path))
        return clip::FinishClipboardWrite(path, false);
    // Declared before the write and destroyed after FinishClipboardWrite has returned, so the
    // scope covers both.
    clip::ClipboardTempScope temps;
    int written = 0;
    if (m_format == clip::Format::Instrument || m_format == clip::Format::RegionSet)
        written = m_instrument->WriteWaveset(&file, mode, path.c_str(), pasteTarget, callback, user);
    else
        written = file.WriteWaveset(static_cast<int>(m_instruments.size()), m_instruments.data(), mode, path.c_str(),
                                    pasteTarget, callback, user);
    return clip::FinishClipboardWrite(path, written != 0);
}

// In the immediate case the result is that of the wave write alone; the payload has been set by
// then.
bool CInstDataSource::Publish(bool delayed)
{
    if (delayed) {
        m_delayedMime = Mime(m_format);
        return Offer(m_format, QByteArray());
    }
    CopyingWaves shown(m_progress);
    Offer(m_format, Render(false));
    return WriteWaves(true, nullptr);
}

bool CInstDataSource::CacheInstrument(CZrDoc* doc, CVoxInstrument* instrument, clip::Format format, bool delayed)
{
    if (!doc || !instrument || (format != clip::Format::Instrument && format != clip::Format::RegionSet))
        return false;
    // Registration has to come before Publish, since Render returns nothing for a document without
    // a serial.
    clip::RegisterDocument(doc);
    m_doc = doc;
    m_instrument = instrument;
    m_format = format;
    return Publish(delayed);
}

// The marks are read now and kept as file indexes, so changing the selection later does not alter
// the copy. With instruments 2 and 5 marked, m_instruments is {2, 5}, and the head carries a count
// of 2 and the bank of instrument 2.
bool CInstDataSource::CacheInstrumentSet(CZrDoc* doc, clip::Format format, bool delayed)
{
    if (!doc || format != clip::Format::InstrumentSet)
        return false;
    m_instruments.clear();
    for (int i = 0; i < doc->File().GetInstrumentCount(); ++i)
        if (doc->File().GetInstrument(i)->GetSelectionMark())
            m_instruments.push_back(i);
    clip::RegisterDocument(doc);
    m_doc = doc;
    m_format = clip::Format::InstrumentSet;
    return Publish(delayed);
}

bool CInstDataSource::CacheBank(CZrDoc* doc, ULONG bank, clip::Format format, bool delayed)
{
    if (!doc || format != clip::Format::InstrumentBank)
        return false;
    m_instruments.clear();
    for (int i = 0; i < doc->File().GetInstrumentCount(); ++i)
        if (doc->File().GetInstrument(i)->GetBank() == bank)
            m_instruments.push_back(i);
    clip::RegisterDocument(doc);
    m_doc = doc;
    m_bank = bank;
    m_format = format;
    return Publish(delayed);
}

// The payload is just the document's and the instrument's serials, so it skips Publish and writes
// no clipboard file. An instrument without a serial is refused before any member changes.
bool CInstDataSource::CacheInstrumentLink(CZrDoc* doc, CVoxInstrument* instrument)
{
    clip::RegisterDocument(doc);
    const std::uint32_t serial = clip::InstrumentSerial(doc, instrument);
    if (!serial)
        return false;
    m_doc = doc;
    m_instrument = instrument;
    m_format = clip::Format::InstrumentLink;
    return Offer(m_format, ToQt(clip::EncodeLink({clip::DocumentSerial(doc), serial})));
}

bool CInstDataSource::CacheSamples(CZrDoc* doc, const int* waves, int count, clip::Format format, bool)
{
    if (!doc || format != clip::Format::Waveset)
        return false;
    clip::RegisterDocument(doc);
    m_doc = doc;
    // The indexes are copied, so the caller's array may go away; a negative count gives an empty
    // list.
    m_waves.assign(waves, waves + std::max(count, 0));
    m_format = format;
    return Publish(false);
}

QStringList CInstDataSource::formats() const
{
    // The base class knows only formats given to setData, which a delayed format never is, so it
    // is added here.
    QStringList list = QMimeData::formats();
    if (!m_delayedMime.isEmpty() && !list.contains(m_delayedMime))
        list.append(m_delayedMime);
    return list;
}

bool CInstDataSource::hasFormat(const QString& mime) const { return formats().contains(mime); }

QVariant CInstDataSource::retrieveData(const QString& mime, QMetaType type) const
{
    if (m_delayedMime.isEmpty() || mime != m_delayedMime)
        return QMimeData::retrieveData(mime, type);
    // Success and failure are both remembered, so repeated requests neither copy the waves again
    // nor retry. The paste target of the first request decides which waves are left out for all
    // later ones.
    if (m_rendered.isEmpty() && !m_renderFailed) {
        CopyingWaves shown(m_progress);
        QByteArray payload = Render(true);
        // The payload is kept only once its waves are written, so no reader gets a head that
        // points to a file that failed.
        if (!payload.isEmpty() && WriteWaves(false, PasteTarget()))
            m_rendered = payload;
        else
            m_renderFailed = true;
    }
    return m_rendered.isEmpty() ? QVariant() : QVariant(m_rendered);
}

CVoxFile* PasteTarget() { return g_pasteTarget; }

// Saving the previous target lets scopes nest: with B opened inside A, closing B brings A back.
// They must end in reverse order.
PasteTargetScope::PasteTargetScope(CVoxFile* target) : m_previous(g_pasteTarget) { g_pasteTarget = target; }

PasteTargetScope::~PasteTargetScope() { g_pasteTarget = m_previous; }

bool ClipboardPayload(const QMimeData* data, clip::Format format, QByteArray& payload, clip::InstanceToken& token)
{
    // Format and token are checked before the payload is fetched, because fetching a delayed
    // payload starts the wave copy.
    if (!data || !data->hasFormat(Mime(format)) || !data->hasFormat(InstanceMime()))
        return false;
    const QByteArray tokenBytes = data->data(InstanceMime());
    if (!clip::DecodeToken(std::vector<std::uint8_t>(tokenBytes.begin(), tokenBytes.end()), token))
        return false;
    payload = data->data(Mime(format));
    return !payload.isEmpty();
}

// Reads the token only, so asking never triggers a delayed render.
bool HoldsOwnData(const QClipboard* clipboard)
{
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasFormat(InstanceMime()))
        return false;
    const QByteArray bytes = data->data(InstanceMime());
    clip::InstanceToken token{};
    return clip::DecodeToken(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), token) &&
           token == clip::ProcessToken();
}

void ReleaseClipboardAtExit(QClipboard* clipboard)
{
    if (!HoldsOwnData(clipboard))
        return;
    // The clipboard takes ownership of the new source. Being empty, it can no longer be asked to
    // render from documents that are closing.
    clipboard->setMimeData(new CInstDataSource());
    clip::DeleteClipboardFiles();
}

}  // namespace orbiedit
