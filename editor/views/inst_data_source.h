// CInstDataSource: what the editor puts on the clipboard or drags. Each payload travels
// under its format's MIME type with the writing process's token beside it. Immediate
// data is set at once, with the waves embedded in clipboard file 1; delayed data is only
// announced, and rendered on the first request (waves as temporary wave files listed in
// clipboard file 2, none for waves the paste target already holds), then kept.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <vector>

#include "editor/document/clipboard_formats.h"
#include "editor/document/doc_seams.h"

class CZrDoc;
class QClipboard;

namespace orbiedit {

class CInstDataSource : public QMimeData {
    Q_OBJECT
public:
    // `progress` shows "Copying waves" (with Cancel); it must outlive the data source.
    explicit CInstDataSource(IProgressSink* progress = nullptr);
    ~CInstDataSource() override;

    // One instrument ("Corvane instrument" or, from the region view, "Corvane region set").
    bool CacheInstrument(CZrDoc* doc, CVoxInstrument* instrument, clip::Format format, bool delayed);
    // The instruments carrying the selection mark.
    bool CacheInstrumentSet(CZrDoc* doc, clip::Format format, bool delayed);
    bool CacheBank(CZrDoc* doc, ULONG bank, clip::Format format, bool delayed);
    // A reference to an instrument of an open document of this process; no waves.
    bool CacheInstrumentLink(CZrDoc* doc, CVoxInstrument* instrument);
    // Chosen pool waves ("Corvane waveset"): always embedded in clipboard file 1.
    bool CacheSamples(CZrDoc* doc, const int* waves, int count, clip::Format format, bool delayed);

    QStringList formats() const override;
    bool hasFormat(const QString& mime) const override;

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override;

private:
    bool Offer(clip::Format format, const QByteArray& payload);
    // Announces the format (delayed) or sets its payload and writes clipboard file 1.
    bool Publish(bool delayed);
    QByteArray Render(bool delayedForm) const;
    bool WriteWaves(bool embedded, const CVoxFile* pasteTarget) const;

    IProgressSink* m_progress;
    CZrDoc* m_doc = nullptr;
    CVoxInstrument* m_instrument = nullptr;
    ULONG m_bank = clip::kNoBank;
    std::vector<int> m_instruments;  // indexes in the file
    std::vector<int> m_waves;
    clip::Format m_format = clip::Format::Instrument;
    QString m_delayedMime;           // the announced format, empty when none
    mutable QByteArray m_rendered;   // the delayed payload once rendered
    mutable bool m_renderFailed = false;
};

// The file receiving a paste, published while the paste asks for the clipboard's data.
CVoxFile* PasteTarget();
class PasteTargetScope {
public:
    explicit PasteTargetScope(CVoxFile* target);
    ~PasteTargetScope();
    PasteTargetScope(const PasteTargetScope&) = delete;
    PasteTargetScope& operator=(const PasteTargetScope&) = delete;

private:
    CVoxFile* m_previous;
};

// The payload of a format, with the writer's token; false when the data does not offer
// it or carries no token.
bool ClipboardPayload(const QMimeData* data, clip::Format format, QByteArray& payload, clip::InstanceToken& token);
// The clipboard holds data this process put there.
bool HoldsOwnData(const QClipboard* clipboard);
// At exit: an empty data source replaces the clipboard's data only while it is this
// process's own; both clipboard files are deleted.
void ReleaseClipboardAtExit(QClipboard* clipboard);

}  // namespace orbiedit
