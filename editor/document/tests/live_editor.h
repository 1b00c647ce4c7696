// An editor process's document with the real engine façade (the message server must run):
// its engine, its recording frame, one document. For the live-link end-to-end tests.
#pragma once

#include <memory>
#include <string>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/doc_test_util.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"
#include "enginectl/mport.h"

namespace doctest {

// The editor process: its engine, its frame, one document.
struct Editor {
    // The interface opened as the frame opens it (it needs the engine streaming: else a
    // request opens it later).
    Editor() : engine(CreateDocEngine()), facade(dynamic_cast<EngineFacade*>(engine.get()))
    {
        if (facade)
            facade->Tool()->OpenInterface();
    }
    std::unique_ptr<IDocEngine> engine;
    EngineFacade* facade;
    doctest::RecordingHost host;
    doctest::ScriptedPicker picker;
    doctest::RecordingProgress progress;
    doctest::ScriptedDialogs dialogs;
    doctest::PromptRecorder prompts;
    std::unique_ptr<CZrDoc> doc;

    CZrDoc& Open(const std::string& path)
    {
        DocServices s;
        s.host = &host;
        s.picker = &picker;
        s.progress = &progress;
        s.dialogs = &dialogs;
        s.engine = engine.get();
        doc = std::make_unique<CZrDoc>(s);
        doc->OnOpenDocument(path);
        return *doc;
    }
    CMPort* Port(int n) const { return facade->Kx()->GetPort(n); }
    std::string Prompts() const
    {
        std::string all;
        for (const std::string& t : prompts.texts)
            all += "[" + t + "] ";
        return all;
    }
};

}  // namespace doctest
