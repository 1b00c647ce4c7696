// The instrument tree over a document of 2,048 instruments in 64 banks, offscreen: building
// the tree anew (goal: at most 30 ms) and painting it once with every bank open (goal: at
// most 10 ms). The sample tree over a pool of 5,000 waves in 50 groups: rebuilding it, sorted
// (goal: at most 50 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "editor/document/zr_doc.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/tests/samp_tree_test_frame.h"

namespace {

using namespace orbiedit;

// Times two tree views over documents built in memory. QuietHost ignores the documents'
// notifications and reports no path as open elsewhere, so no other part of an editor is needed.
// Fixture sets up the instrument tree for two of the benchmarks, while BM_RebuildSampleTree fills
// a document of its own. Both paths call App() first, because Qt needs an application object
// before a widget is made.
class QuietHost final : public IDocHost {
public:
    void UpdateAllViews(CZrDoc&, const void*) override {}
    void DocumentReload(CZrDoc&, bool) override {}
    void SetSizeIcon(CZrDoc&, bool, bool) override {}
    void SetLiveIcon(CZrDoc&, bool) override {}
    void ChangeCommittedTotal(std::int64_t) override {}
    bool IsPathOpenInOtherDocument(const std::string&, const CZrDoc&) override { return false; }
    void AddToRecentFiles(const std::string&) override {}
    void DocumentClosing(CZrDoc&) override {}
};

QApplication& App()
{
    static int argc = 1;
    static char name[] = "inst_tree_bench";
    static char* argv[] = {name, nullptr};
    // Made on the first call and not deleted, so no application teardown runs among the static
    // destructors. The platform is set first because the constructor reads it.
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Members are destroyed in reverse order: the view goes before its document, and the document
// before the host that services points to.
struct Fixture {
    QuietHost host;
    DocServices services;
    std::unique_ptr<CZrDoc> doc;
    std::unique_ptr<CInstTreeView> tree;

    Fixture()
    {
        App();
        services.host = &host;
        doc = std::make_unique<CZrDoc>(services);
        CVoxFile& file = doc->File();
        for (int w = 0; w < 64; ++w)
            file.AddWave(new CVoxWave);
        for (int i = 0; i < 2048; ++i) {
            auto* inst = new CVoxInstrument;
            inst->SetName(("Instrument " + std::to_string(i)).c_str());
            // Spreads the instruments evenly: number 100 gets bank 100 / 32 = 3 and patch 100 % 32
            // = 4, and 2048 / 32 gives 64 banks.
            inst->SetBankPatch(static_cast<ULONG>(i / 32), static_cast<ULONG>(i % 32), 0);
            auto* region = new CVoxRegion;
            region->SetKeyRange(0, 127);
            region->SetSubregionCount(1);
            // The index stays below the 64 waves added above, so each region refers to a wave that
            // exists.
            region->SetWaveIndex(0, static_cast<ULONG>(i % 64));
            inst->AddRegion(region);
            file.AddInstrument(inst, 1);
        }
        tree = std::make_unique<CInstTreeView>(*doc, nullptr);
        tree->resize(300, 600);
        tree->show();
    }
};

void BM_RebuildTree(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
        f.tree->Rebuild();
    state.counters["items"] = static_cast<double>(f.tree->Model().rowCount());
}
BENCHMARK(BM_RebuildTree)->Unit(benchmark::kMillisecond);

void BM_PaintTreeOnce(benchmark::State& state)
{
    Fixture f;
    f.tree->Rebuild();
    // Expanding acts on the items already in the tree, so it follows the rebuild.
    f.tree->expandAll();
    QPixmap target(f.tree->size());
    for (auto _ : state)
        f.tree->render(&target);
}
BENCHMARK(BM_PaintTreeOnce)->Unit(benchmark::kMillisecond);

void BM_RebuildSampleTree(benchmark::State& state)
{
    App();
    QuietHost host;
    DocServices services;
    services.host = &host;
    CZrDoc doc(services);
    CVoxFile& file = doc.File();
    // 37 and 50 share no factor, so the names use each number from 0 to 49 once but out of order
    // (0, 37, 24, 11), which gives the sort work to do.
    for (int g = 0; g < 50; ++g)
        file.AddWaveGroup(("Group " + std::to_string((g * 37) % 50)).c_str());
    for (int w = 0; w < 5000; ++w) {
        auto* wave = new CVoxWave;
        // The same shuffle for the waves: 0, 2919, 838 and so on, with no number used twice below
        // 5000.
        wave->SetName(("Sample " + std::to_string((w * 7919) % 5000)).c_str());
        wave->SetPitch(static_cast<ULONG>((w * 13) % 128), static_cast<short>((w * 3) % 50));
        const int index = file.AddWave(wave);
        file.GetWave(index)->SetGroup(w % 50);
    }
    BareSampTreeFrame frame;
    CSampTreeView tree(doc, &frame);
    tree.resize(300, 600);
    tree.show();
    for (auto _ : state)
        tree.Rebuild();
    // Counts the top-level items and their direct children, one level deep.
    int items = tree.topLevelItemCount();
    for (int g = 0; g < tree.topLevelItemCount(); ++g)
        items += tree.topLevelItem(g)->childCount();
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_RebuildSampleTree)->Unit(benchmark::kMillisecond);

}  // namespace
