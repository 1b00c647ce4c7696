// The program's whole run in this process, its pages answered by clicks: RunSetup on a
// fixed disk (no local copy), the progress page left to end by itself.
#pragma once

#include <string>
#include <vector>

#include "setup/app/setup_app.h"
#include "setup/ui/tests/page_test_kit.h"

namespace orbi::setup::app::testing {

// The exit code; `unexpected` names the pages no step answered, `done` counts the steps taken.
inline int RunProgram(const std::string& program, const std::vector<std::string>& words,
                      std::vector<ui::testing::Step> steps, std::vector<std::string>& unexpected, std::size_t& done) {
  LocalCopyHooks hooks = DefaultLocalCopyHooks();
  hooks.driveType = [](const std::string&) { return DRIVE_FIXED; };
  ui::testing::ModalDriver driver(std::move(steps));
  driver.Leave(108);  // the progress page ends when its worker is done
  int code = -1;
  driver.Run([&] { code = RunSetup(program, words, hooks); });
  unexpected = driver.unexpected;
  done = driver.Done();
  return code;
}

}  // namespace orbi::setup::app::testing
