// MS-CAB cabinet sets: reading a header, and copying files out of a set into one folder.
// Files are written only inside the destination folder, each created new (never over
// what is there, never through a link), under the last component of its stored name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orbi::cabinet {

// The set identifier that the packer writes and the reader expects for the cabinets of
// the set whose base name (the file name before the number and ".Cab") is `baseName`:
// the CRC-32 (polynomial 0xEDB88320) of the base name in ASCII capitals, its high 16
// bits XOR its low 16 bits.
inline std::uint16_t SetIdentifier(std::string_view baseName) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : baseName) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  return static_cast<std::uint16_t>((crc >> 16) ^ (crc & 0xFFFFu));
}

// Attribute bits of a stored file.
inline constexpr int kAttribReadOnly = 0x01;
inline constexpr int kAttribHidden = 0x02;
inline constexpr int kAttribSystem = 0x04;
inline constexpr int kAttribArchive = 0x20;
inline constexpr int kAttribExecutable = 0x40;

struct CabinetHeader {
  std::uint16_t setId = 0;
  std::uint16_t setIndex = 0;  // position of the cabinet in its set, from 0
  bool hasNext = false;
  std::string nextName;        // the next cabinet's file name, when hasNext
};

struct StoredFile {
  std::string name;            // as stored ("\" separators possible)
  std::uint32_t length = 0;
  int attribs = 0;
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // DOS, local time
};

// What a copy asks and tells while it runs. Every call comes on the copying thread.
class ICopyNotify {
 public:
  virtual ~ICopyNotify() = default;
  // A file is about to be copied: true to copy it, false to skip it.
  virtual bool FileToCopy(const StoredFile& file) = 0;
  // Bytes written: a file's bytes once it is complete.
  virtual void Written(std::size_t bytes) = 0;
  // A file is complete at `hostPath`, its time and mode set.
  virtual void FileComplete(const StoredFile& file, const std::string& hostPath) = 0;
  // The next cabinet, `name`, is needed; `path` holds where it is looked for (in the
  // folder of the one before, the name found without regard to case). True to go on
  // with `path` (changed or not), false to abort the copy.
  virtual bool NextCabinet(const std::string& name, int number, std::string& path) = 0;
};

class CContext {
 public:
  // Null when the decompressor cannot be made.
  static std::unique_ptr<CContext> Create();
  virtual ~CContext() = default;

  // Reads the header of the cabinet at `path`. False when it is no cabinet.
  virtual bool ReadHeader(const std::string& path, CabinetHeader& header) = 0;
  // Copies out of the set that begins with the cabinet at `firstPath` into the folder
  // `destFolder` (host paths). Every cabinet of the set must carry `setId`. False when
  // a cabinet is missing, foreign or damaged, a write fails or the notify aborts; the
  // files completed before stay.
  virtual bool Copy(const std::string& firstPath, std::uint16_t setId, const std::string& destFolder,
                    ICopyNotify& notify) = 0;
  // What the last failure was.
  virtual const std::string& Error() const = 0;
};

// The last component of a stored name ("\" and "/" both separate), or "" when it is none
// a file can take ("", ".", ".." or one holding a zero byte).
std::string SafeFileName(std::string_view storedName);

// The entry of `folder` whose name equals `name` without regard to ASCII case (the exact
// name first); "" when there is none.
std::string FindNoCase(const std::string& folder, std::string_view name);

}  // namespace orbi::cabinet
