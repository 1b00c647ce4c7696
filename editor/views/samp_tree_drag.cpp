/*
 * Packs a sample or group index for a drag and reads it back. The payload names the source
 * document by the number it was registered under and travels with a token for this process, so
 * From() can tell a drag out of the same document from one made elsewhere.
 */
#include "editor/views/samp_tree_drag.h"

#include "editor/views/inst_data_source.h"

namespace orbiedit {

namespace {

QString Mime(clip::Format format) { return QString::fromStdString(clip::FormatMime(format)); }

QByteArray ToQt(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

clip::Format FormatOf(SampleDragKind kind)
{
    return kind == SampleDragKind::Wave ? clip::Format::WaveIndex : clip::Format::WavegroupIndex;
}

}  // namespace

QMimeData* MakeSampleDragData(CZrDoc* doc, SampleDragKind kind, int index, bool rightButton)
{
    if (!doc || index < 0)
        return nullptr;
    const std::uint32_t source = clip::RegisterDocument(doc);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(clip::kInstanceMime), ToQt(clip::EncodeToken(clip::ProcessToken())));
    // The index goes under the wave or the group format, not both, and that is how the reader
    // learns the kind.
    data->setData(Mime(FormatOf(kind)),
                  ToQt(clip::EncodeIndex({static_cast<std::uint32_t>(index), source, rightButton ? 1u : 0u})));
    return data;
}

bool SampleDrag::From(const CZrDoc* doc) const { return clip::IsSameDocument(token, payload.source, doc); }

bool OffersWaveIndex(const QMimeData* data) { return data && data->hasFormat(Mime(clip::Format::WaveIndex)); }

bool OffersSampleDrag(const QMimeData* data)
{
    return OffersWaveIndex(data) || (data && data->hasFormat(Mime(clip::Format::WavegroupIndex)));
}

bool ReadSampleDrag(const QMimeData* data, SampleDrag& drag)
{
    for (SampleDragKind kind : {SampleDragKind::Wave, SampleDragKind::Group}) {
        QByteArray bytes;
        clip::InstanceToken token{};
        if (!ClipboardPayload(data, FormatOf(kind), bytes, token))
            continue;
        clip::IndexPayload payload;
        // A format that is present but does not decode ends the search, without a try at the other
        // one. drag is written after this point, so a false return leaves it unchanged.
        if (!clip::DecodeIndex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), payload))
            return false;
        drag.kind = kind;
        drag.payload = payload;
        drag.token = token;
        return true;
    }
    return false;
}

}  // namespace orbiedit
