// setup: installs the suite from its medium, shows ("/STATUS") or removes ("/REMOVE") an
// installation.
#include <QApplication>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "setup/app/setup_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Setup"));
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return orbi::setup::app::RunSetup(self, words);
}
