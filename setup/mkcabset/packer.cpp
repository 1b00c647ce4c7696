// The cabinet packer. Each file with data is a folder of its own (an empty file rides in
// the folder before it), cut into blocks of up to 32 KiB (stored, or MSZIP: "CK" and a
// complete deflate stream per block). Cabinets are filled in turn; a cut falls between
// folders or inside a block, which is then split between the two cabinets (the first
// part with no uncompressed size), and the files of the folder across the cut are
// listed in both, marked as continued. A continued folder holds only those files, as
// readers join such a folder to the one before and take its files to be the same.
#include "setup/mkcabset/packer.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/cabinet/cabinet.h"
#include "platform/riff/riff.h"

namespace orbi::setup {
namespace {

constexpr std::size_t kBlockBytes = 32768;
constexpr std::size_t kHeaderBytes = 36;
constexpr std::size_t kFolderBytes = 8;
constexpr std::size_t kFileBytes = 16;
constexpr std::size_t kDataBytes = 8;
constexpr std::uint16_t kContinuedFromPrev = 0xFFFD;
constexpr std::uint16_t kContinuedToNext = 0xFFFE;
constexpr std::uint16_t kContinuedPrevAndNext = 0xFFFF;

struct Input {
  std::string name;
  std::size_t folder = 0;
  std::uint32_t offset = 0;  // in its folder's uncompressed data
  std::uint32_t length = 0;
  std::uint16_t date = 0, time = 0, attribs = 0;
};

struct Block {
  std::string bytes;          // compressed
  std::size_t folder = 0;
  bool lastOfFolder = false;
  std::uint64_t start = 0;    // of its compressed bytes in the whole stream
  std::uint32_t ustart = 0;   // of its uncompressed data in its folder
  std::uint32_t usize = 0;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::uint32_t Checksum(const unsigned char* p, std::size_t n, std::uint32_t seed) {
  std::uint32_t sum = seed;
  for (std::size_t i = 0; i + 4 <= n; i += 4)
    sum ^= static_cast<std::uint32_t>(p[i]) | (static_cast<std::uint32_t>(p[i + 1]) << 8) |
           (static_cast<std::uint32_t>(p[i + 2]) << 16) | (static_cast<std::uint32_t>(p[i + 3]) << 24);
  std::uint32_t tail = 0;
  const unsigned char* t = p + (n & ~static_cast<std::size_t>(3));
  switch (n & 3) {
    case 3: tail |= static_cast<std::uint32_t>(*t++) << 16; [[fallthrough]];
    case 2: tail |= static_cast<std::uint32_t>(*t++) << 8; [[fallthrough]];
    case 1: tail |= *t; break;
    default: break;
  }
  return sum ^ tail;
}

// zlib's default level: on the suite's programs a sixth of the best level's time for 0.6 %
// more bytes.
bool Deflate(const char* data, std::size_t size, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.assign("CK");
  out.resize(2 + deflateBound(&z, size));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
  z.avail_out = static_cast<uInt>(out.size() - 2);
  const int rc = deflate(&z, Z_FINISH);
  out.resize(2 + z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

void DosTime(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm t{};
  ::localtime_r(&when, &t);
  int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  if (year != t.tm_year + 1900) t = std::tm{0, 0, 0, 1, 0, year - 1900};
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The layout of one set.
class Layout {
 public:
  Layout(const std::vector<Input>& files, const std::vector<Block>& blocks, std::string baseName)
      : files_(files), blocks_(blocks), baseName_(std::move(baseName)) {
    for (const Block& b : blocks_) compressed_ += b.bytes.size();
  }

  std::uint64_t Compressed() const { return compressed_; }
  std::string CabinetName(std::size_t k) const { return baseName_ + std::to_string(k + 1) + ".Cab"; }
  static std::string DiskName(std::size_t k) { return "DISK" + std::to_string(k + 1); }

  // The block a cut at compressed position `q` splits (q strictly inside it).
  const Block* SplitAt(std::uint64_t q) const {
    for (const Block& b : blocks_)
      if (b.start < q && q < b.start + b.bytes.size()) return &b;
    return nullptr;
  }
  // A cut falls at the end, between folders, or inside a block.
  bool ValidCut(std::uint64_t q) const {
    if (q == compressed_ || SplitAt(q)) return true;
    for (std::size_t i = 1; i < blocks_.size(); ++i)
      if (blocks_[i].start == q) return blocks_[i].folder != blocks_[i - 1].folder;
    return false;
  }

  // Whether a file has data in (or, when empty, sits at a place of) block `b`.
  static bool Touches(const Input& f, const Block& b) {
    if (f.folder != b.folder) return false;
    const std::uint32_t end = b.ustart + b.usize;
    if (f.length) return f.offset < end && f.offset + f.length > b.ustart;
    return (f.offset >= b.ustart && f.offset < end) || (f.offset == end && b.lastOfFolder);
  }

  // The files cabinet k lists for the compressed range [p, q), with their folder index,
  // and the folders it holds data of.
  struct Listing {
    std::vector<std::pair<const Input*, std::uint16_t>> files;
    std::vector<std::size_t> folders;
  };
  Listing List(std::uint64_t p, std::uint64_t q) const {
    Listing out;
    for (const Block& b : blocks_)
      if (b.start < q && b.start + b.bytes.size() > p && (out.folders.empty() || out.folders.back() != b.folder))
        out.folders.push_back(b.folder);
    const Block* before = p == 0 ? nullptr : SplitAt(p);
    const Block* after = q == compressed_ ? nullptr : SplitAt(q);
    for (const Input& f : files_) {
      const bool prev = before && Touches(f, *before);
      const bool next = after && Touches(f, *after);
      if (prev && next) {
        out.files.emplace_back(&f, kContinuedPrevAndNext);
      } else if (prev) {
        out.files.emplace_back(&f, kContinuedFromPrev);
      } else if (next) {
        out.files.emplace_back(&f, kContinuedToNext);
      } else {
        // Listed where the block of its first byte lies.
        for (const Block& b : blocks_) {
          if (!Touches(f, b)) continue;
          if (b.start >= p && b.start < q) {
            const auto at = std::find(out.folders.begin(), out.folders.end(), f.folder);
            out.files.emplace_back(&f, static_cast<std::uint16_t>(at - out.folders.begin()));
          }
          break;
        }
      }
    }
    return out;
  }

  std::size_t Pieces(std::uint64_t p, std::uint64_t q) const {
    std::size_t n = 0;
    for (const Block& b : blocks_)
      if (b.start < q && b.start + b.bytes.size() > p) ++n;
    return n;
  }

  // Bytes of cabinet k holding the compressed range [p, q).
  std::uint64_t Size(std::size_t k, std::uint64_t p, std::uint64_t q) const {
    std::uint64_t size = kHeaderBytes;
    if (k > 0) size += CabinetName(k - 1).size() + 1 + DiskName(k - 1).size() + 1;
    if (q < compressed_) size += CabinetName(k + 1).size() + 1 + DiskName(k + 1).size() + 1;
    const Listing l = List(p, q);
    size += kFolderBytes * l.folders.size();
    for (const auto& [f, index] : l.files) size += kFileBytes + f->name.size() + 1;
    return size + kDataBytes * Pieces(p, q) + (q - p);
  }

  // The bytes of cabinet k.
  std::string Write(std::size_t k, std::uint64_t p, std::uint64_t q, std::uint16_t setId, bool mszip) const {
    const Listing listed = List(p, q);
    std::string names;
    std::uint16_t flags = 0;
    if (k > 0) {
      flags |= 0x1;
      names += CabinetName(k - 1) + '\0' + DiskName(k - 1) + '\0';
    }
    if (q < compressed_) {
      flags |= 0x2;
      names += CabinetName(k + 1) + '\0' + DiskName(k + 1) + '\0';
    }
    std::string fileTable;
    for (const auto& [f, index] : listed.files) {
      Put32(fileTable, f->length);
      Put32(fileTable, f->offset);
      Put16(fileTable, index);
      Put16(fileTable, f->date);
      Put16(fileTable, f->time);
      Put16(fileTable, f->attribs);
      fileTable += f->name + '\0';
    }
    const std::size_t foldersAt = kHeaderBytes + names.size();
    const std::uint32_t filesAt = static_cast<std::uint32_t>(foldersAt + kFolderBytes * listed.folders.size());
    const std::uint32_t dataAt = static_cast<std::uint32_t>(filesAt + fileTable.size());
    std::string data, folderTable;
    for (std::size_t folder : listed.folders) {
      Put32(folderTable, static_cast<std::uint32_t>(dataAt + data.size()));
      std::size_t pieces = 0;
      for (const Block& b : blocks_) {
        const std::uint64_t bEnd = b.start + b.bytes.size();
        if (b.folder != folder || b.start >= q || bEnd <= p) continue;
        const std::uint64_t from = std::max(b.start, p), to = std::min(bEnd, q);
        const std::string piece = b.bytes.substr(from - b.start, to - from);
        std::string counts;
        Put16(counts, static_cast<std::uint32_t>(piece.size()));
        Put16(counts, to == bEnd ? b.usize : 0);
        const std::uint32_t seed = Checksum(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), 0);
        Put32(data, Checksum(reinterpret_cast<const unsigned char*>(counts.data()), 4, seed));
        data += counts + piece;
        ++pieces;
      }
      Put16(folderTable, static_cast<std::uint32_t>(pieces));
      Put16(folderTable, mszip ? 1 : 0);
    }
    std::string out = "MSCF";
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(dataAt + data.size()));
    Put32(out, 0);
    Put32(out, filesAt);
    Put32(out, 0);
    out += '\x03';
    out += '\x01';
    Put16(out, static_cast<std::uint32_t>(listed.folders.size()));
    Put16(out, static_cast<std::uint32_t>(listed.files.size()));
    Put16(out, flags);
    Put16(out, setId);
    Put16(out, static_cast<std::uint32_t>(k));
    return out + names + folderTable + fileTable + data;
  }

 private:
  const std::vector<Input>& files_;
  const std::vector<Block>& blocks_;
  std::uint64_t compressed_ = 0;
  std::string baseName_;
};

}  // namespace

bool PackCabinetSet(const PackOptions& o, std::vector<std::string>& written, std::string& error) {
  written.clear();
  const std::size_t slash = o.base.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : o.base.substr(0, slash + 1);
  const std::string baseName = slash == std::string::npos ? o.base : o.base.substr(slash + 1);
  if (baseName.empty()) return error = "no base name", false;
  if (o.files.empty()) return error = "no files", false;
  if (o.files.size() > 0xFFFF) return error = "more files than a cabinet lists", false;

  std::vector<Input> files;
  std::vector<std::string> data;  // of each folder
  std::set<std::string> seen;
  for (const std::string& path : o.files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return error = "cannot read " + path, false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return error = "cannot read " + path, false;
    if (bytes.size() > 0x7FFF8000u) return error = "a file larger than a cabinet holds: " + path, false;
    Input f;
    f.name = path.substr(path.find_last_of('/') + 1);
    if (f.name.empty() || f.name.size() > 255) return error = "a name a cabinet cannot hold: " + path, false;
    if (!seen.insert(Lower(f.name)).second)
      return error = "two files named " + f.name + " but for case", false;
    f.length = static_cast<std::uint32_t>(bytes.size());
    DosTime(st.st_mtime, f.date, f.time);
    f.attribs = cabinet::kAttribArchive;
    if (!(st.st_mode & 0222)) f.attribs |= cabinet::kAttribReadOnly;
    if (st.st_mode & 0111) f.attribs |= cabinet::kAttribExecutable;
    if (!bytes.empty()) data.push_back(std::move(bytes));
    files.push_back(std::move(f));
  }
  if (data.empty()) return error = "no file holds data", false;
  // Each file with data has its folder; an empty one sits at the end of the folder
  // before it (or at the start of the first).
  {
    std::size_t folder = 0, used = 0;
    for (Input& f : files) {
      if (f.length) {
        f.folder = used++;
        f.offset = 0;
        folder = f.folder;
      } else {
        f.folder = used ? folder : 0;
        f.offset = used ? static_cast<std::uint32_t>(data[folder].size()) : 0;
      }
    }
  }

  std::vector<Block> blocks;
  std::uint64_t at = 0;
  for (std::size_t folder = 0; folder < data.size(); ++folder) {
    const std::string& d = data[folder];
    for (std::size_t u = 0; u < d.size(); u += kBlockBytes) {
      Block b;
      b.folder = folder;
      b.ustart = static_cast<std::uint32_t>(u);
      b.usize = static_cast<std::uint32_t>(std::min(kBlockBytes, d.size() - u));
      b.lastOfFolder = u + b.usize == d.size();
      if (o.mszip) {
        if (!Deflate(d.data() + u, b.usize, b.bytes)) return error = "compression failed", false;
      } else {
        b.bytes = d.substr(u, b.usize);
      }
      b.start = at;
      at += b.bytes.size();
      blocks.push_back(std::move(b));
    }
  }

  Layout layout(files, blocks, baseName);
  const std::uint16_t setId = cabinet::SetIdentifier(baseName);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
  for (std::uint64_t p = 0; cuts.empty() || p < layout.Compressed();) {
    const std::size_t k = cuts.size();
    std::uint64_t q = layout.Compressed();
    if (o.maxBytes && layout.Size(k, p, q) > o.maxBytes) {
      // The furthest cut inside a block that keeps the cabinet within the limit.
      std::uint64_t lo = p, hi = q;  // Size(lo) fits or lo == p; Size(hi) does not
      while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (layout.Size(k, p, mid) <= o.maxBytes ? lo : hi) = mid;
      }
      q = lo;
      while (q > p && (!layout.ValidCut(q) || layout.Size(k, p, q) > o.maxBytes)) --q;
      if (q == p) return error = "--max-bytes is too small for a cabinet", false;
    }
    cuts.emplace_back(p, q);
    p = q;
  }
  if (cuts.size() > 0xFFFF) return error = "too many cabinets", false;

  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const std::string bytes = layout.Write(k, cuts[k].first, cuts[k].second, setId, o.mszip);
    const std::string path = folder + layout.CabinetName(k);
    if (!riff::ReplaceFileContents(path, bytes.data(), bytes.size())) return error = "cannot write " + path, false;
    written.push_back(path);
  }
  return true;
}

}  // namespace orbi::setup
