// A document for the keyboard graph's tests: a new file whose first instrument holds the
// regions a test adds (one case each unless asked), with scripted seams.
#pragma once

#include <memory>

#include "editor/document/tests/doc_test_util.h"
#include "instfile/vox.h"

namespace orbiedit::kbtest {

struct TestDocument {
    TestDocument()
    {
        DocServices s;
        s.host = &host;
        s.picker = &picker;
        s.progress = &progress;
        s.dialogs = &dialogs;
        doc = std::make_unique<CZrDoc>(s);
        doc->OnNewDocument();
        inst = doc->File().GetInstrument(0);
    }
    CVoxRegion* Add(int low, int high, int cells = 1)
    {
        auto* r = new CVoxRegion;
        for (int i = 0; i < cells; ++i)
            r->AddSubregion(new CVoxSubregion);
        r->SetKeyRange(static_cast<WORD>(low), static_cast<WORD>(high));
        inst->AddRegion(r);
        return r;
    }

    doctest::RecordingHost host;
    doctest::ScriptedPicker picker;
    doctest::RecordingProgress progress;
    doctest::ScriptedDialogs dialogs;
    std::unique_ptr<CZrDoc> doc;
    CVoxInstrument* inst = nullptr;
};

}  // namespace orbiedit::kbtest
