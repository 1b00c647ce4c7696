// A stand-in uninstaller for the earlier product's tests: writes its arguments, one a
// line, to the file $ORBI_ARGV_RECORD (a new file renamed into place, so a reader sees it
// whole).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("ORBI_ARGV_RECORD");
  if (!record || !*record) return 2;
  const std::string temp = std::string(record) + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  if (std::fclose(f) != 0) return 1;
  return std::rename(temp.c_str(), record) == 0 ? 0 : 1;
}
