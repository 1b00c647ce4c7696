// The dimension grid's paint: 32 cases (five velocity bits) with envelope drawings, 600 x 400
// pixels, into an off-screen image as its paint event does. Goal: at most 5 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/region_notify.h"
#include "editor/views/grid_dimension_grid.h"
#include "instfile/instrument.h"
#include "testing/orb_fixture.h"

namespace {

// Loads a generated instrument file into a document, points a dimension grid at its first region
// and times repeated paints of the grid into one image. NullSink stands where the grid's notices
// go: it answers each with 0 and reports an empty selection and case mask. Everything but the
// painter and the paint itself is set up before the timed loop.
class NullSink : public orbiedit::IRegionNoticeSink {
 public:
  std::intptr_t Send(const void*, orbiedit::RegionNoticeCode, std::intptr_t, std::intptr_t) override { return 0; }
  void Post(const void*, orbiedit::RegionNoticeCode, std::intptr_t, std::intptr_t) override {}
  orbiedit::RegionSelection GetRegionSelection() const override { return {}; }
  std::uint32_t GetCaseMask() const override { return 0; }
};

void BM_PaintDimensionGridWithEnvelopes(benchmark::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // static like the application.
  static int argc = 1;
  static char name[] = "grid_paint_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);

  char folder[] = "/tmp/grid-bench-XXXXXX";
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = std::string(folder) + "/grid.orb";
  if (!orbi::testing::WriteOrbFile(orbi::testing::BasicOrbPlan(1, 1, 32, 5), path)) {
    state.SkipWithError("the instrument file was not written");
    return;
  }
  doctest::RecordingHost host;
  doctest::RecordingProgress progress;
  orbiedit::DocServices services;
  services.host = &host;
  services.progress = &progress;
  {
    // The inner scope destroys the grid before the sink and document it was given, and all of them
    // before the folder is removed.
    CZrDoc doc(services);
    doc.OnOpenDocument(path);
    CVoxRegion* region = doc.File().GetInstrument(0)->GetRegion(0);
    NullSink sink;
    orbiedit::CDimensionGrid grid(&sink);
    // Adds what the widget needs beyond its client area, so that the client area comes out 600
    // wide: a width of 620 with a client width of 605 gives 615.
    grid.resize(600 + grid.width() - grid.ClientRect().width(), 400);
    grid.SetDocument(&doc);
    grid.SetRegion(region, false);
    grid.SetDisplayParam(ARTPARAM_EG1_RELEASE);
    grid.SetEnvelopeGraphics(true);
    grid.SetSelectLock(2);
    QImage image(grid.ClientRect().size(), QImage::Format_RGB32);
    for (auto _ : state) {
      QPainter p(&image);
      grid.PaintClient(p);
      // Ends the painter so that the drawing is complete before the pixels are read.
      p.end();
      benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["cells"] = static_cast<double>(grid.Model().LayoutCells(10).size());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PaintDimensionGridWithEnvelopes)->Unit(benchmark::kMillisecond);

}  // namespace
