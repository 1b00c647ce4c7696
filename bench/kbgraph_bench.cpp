// The keyboard graph's paints on the offscreen platform: a full paint of 128 regions at
// 1,280 x 400 (goal: at most 8 ms) and the strip-only repaint the 100 ms note monitor asks
// for (goal: at most 1 ms), with a quarter of the keys playing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "editor/models/tests/kbgraph_test_doc.h"
#include "editor/views/kbgraph_host.h"
#include "editor/views/kbgraph_view.h"
#include "testing/private_folders.h"

namespace {

using namespace orbiedit;

// Holds a document with one region per key and the shown graph over it, built once and shared by
// both benchmarks. Measure() repaints the whole graph or a given rectangle, times each repaint and
// reports percentiles. As the scene keeps its state, the strip benchmark paints everything once
// before it measures.
struct Scene {
    Scene()
    {
        for (int key = 0; key < kKbNotes; ++key) {
            CVoxRegion* r = test.Add(key, key);
            // The values run from 0 to 23 and start again, so key 30 gets 6.
            r->GetSubregion(0)->SetParam(0, (key % 24) * 1.0);
            if (key % 4 == 0)
                monitor[key] = 1;
        }
        test.doc->SetCurrent(test.inst, test.inst->GetRegion(64));
        host = std::make_unique<CKbGraphHost>(table);
        host->resize(1280 + 2, 400 + 2);
        host->show();
        // Delivers the pending show and resize events now, so that they don't fall into a
        // measurement.
        QApplication::processEvents();
        host->SetDocument(test.doc.get());
        host->Graph()->SetNoteMonitor(monitor);
        // Selects every third key, so a paint meets both selected and unselected regions.
        for (int key = 0; key < kKbNotes; key += 3)
            host->Graph()->Model().SelectRegion(key);
    }
    kbtest::TestDocument test;
    ParamDisplayTable table;
    std::uint8_t monitor[kKbNotes] = {};
    // Declared last and so destroyed first, while the document and table it uses still exist.
    std::unique_ptr<CKbGraphHost> host;
};

Scene& TheScene()
{
    // Statics go in reverse order: the scene's widgets before the application, and the application
    // before the folders.
    static orbi::testing::PrivateFolders folders;
    static int argc = 1;
    static char name[] = "kbgraph_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    static Scene scene;
    return scene;
}

void Measure(benchmark::State& state, const QRect& area)
{
    CKeyboardGraph* graph = TheScene().host->Graph();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A null rectangle means the whole graph. repaint() paints before it returns, where
        // update() would only queue the work and leave the clock nothing to measure.
        area.isNull() ? graph->repaint() : graph->repaint(area);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        // The index stays below the size: with 200 times it is 198, the second largest.
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    }
}

void BM_FullPaint128Regions(benchmark::State& state) { Measure(state, QRect()); }
BENCHMARK(BM_FullPaint128Regions)->Unit(benchmark::kMillisecond);

void BM_StripOnlyMonitorRepaint(benchmark::State& state)
{
    CKeyboardGraph* graph = TheScene().host->Graph();
    graph->repaint();  // the buffer holds the full picture
    Measure(state, graph->StripRect());
}
BENCHMARK(BM_StripOnlyMonitorRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
