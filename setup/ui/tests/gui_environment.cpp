// The installer pages' tests run on Qt's offscreen platform under one application object
// that lives for the whole test program.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace {

struct OffscreenApplication : ::testing::Environment {
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
  int argc = 1;
  char name[16] = "setup_ui_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};

[[maybe_unused]] auto* const kApplication = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

}  // namespace
