// Sample reformatting: the in-process 24-to-16-bit reducer the writer runs on every
// 24-bit PCM wave before saving.
#pragma once

// The caller token of the reducer: two 32-bit values in hexadecimal, the second the
// first XOR kW2416TokenMask. Protocol constants, not secrets.
inline constexpr char kW2416Token1[] = "5a17c0de";
inline constexpr char kW2416Token2[] = "5518cfd1";
inline constexpr unsigned kW2416TokenMask = 0x0F0F0F0F;

class CSampleReformatter {
public:
    CSampleReformatter() = default;
    // Converts the 24-bit PCM ".wav" file at `path` into a 16-bit one beside it (the
    // name with "!.wav" in place of its extension); `dither` "1" turns dithering on.
    // 0 on success, 1 on failure.
    int W2416(const char* path, char* dither, char* token1, char* token2);
};
