// The instrument and wave file readers of the control library over any bytes: every fact is
// read, every text and GUID; nothing may crash or read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "enginectl/kx_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/kx_file_fuzz." + std::to_string(::getpid());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        CKXFile file(path.c_str());
        file.IsValid();
        file.GetSampleCount();
        GUID guid;
        std::string text;
        file.GetFileGUID(guid);
        file.GetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), text);
        for (int i = 0; i < 3; ++i) {
            file.GetInstrumentGUID(i, guid);
            file.GetInstrumentName(i, text);
            file.GetInstrumentBank(i);
            file.GetInstrumentPatch(i);
        }
    }
    {
        CKXWaveFile wave(path.c_str());
        KXWAVEFORMATEX format;
        std::string text;
        wave.GetFormat(&format);
        wave.GetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), text);
    }
    return 0;
}
