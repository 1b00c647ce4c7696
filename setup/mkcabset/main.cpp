// mkcabset: packs files into a set of MS-CAB cabinets for the installer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/mkcabset/packer.h"

namespace {

const char kUsage[] =
    "Usage: mkcabset [--mszip] [--max-bytes N] BASE FILE...\n"
    "Writes the cabinet set BASE1.Cab, BASE2.Cab, ... holding the FILEs under their names.\n"
    "  --mszip        compress the data (MSZIP); stored without it\n"
    "  --max-bytes N  no cabinet larger than N bytes: the data goes on in the next one\n"
    "  --help         this text\n";

}  // namespace

int main(int argc, char** argv) {
  orbi::setup::PackOptions options;
  int i = 1;
  // Options count only before the first argument that does not start with two dashes; from there
  // on everything is BASE or a FILE.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--mszip") {
      options.mszip = true;
    } else if (arg == "--max-bytes" && i + 1 < argc) {
      char* end = nullptr;
      options.maxBytes = std::strtoull(argv[++i], &end, 10);
      // An empty text or trailing characters are refused: "10k" leaves `end` at the "k". Zero is
      // refused too, because the packer takes 0 as no limit.
      if (!*argv[i] || *end || options.maxBytes == 0) {
        std::fprintf(stderr, "mkcabset: --max-bytes needs a number above 0\n");
        return 2;
      }
    } else if (arg == "--") {
      // The break skips the loop's own step, so the "--" is passed here.
      ++i;
      break;
    } else {
      std::fprintf(stderr, "mkcabset: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (argc - i < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  options.base = argv[i++];
  // The order given is kept, and it matters: the packer puts an empty file into the folder of the
  // file before it.
  for (; i < argc; ++i) options.files.emplace_back(argv[i]);
  std::vector<std::string> written;
  std::string error;
  // On failure only the error is printed, though cabinets written before it stay on disk.
  if (!orbi::setup::PackCabinetSet(options, written, error)) {
    std::fprintf(stderr, "mkcabset: %s\n", error.c_str());
    return 1;
  }
  for (const auto& path : written) std::printf("%s\n", path.c_str());
  return 0;
}
