// Test fixture for the built-in effects: an aligned, zero-filled instance and a pair of
// mixer-style buffers (left side, right side 2080 bytes on).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/effects/effects.h"
#include "engine/effects/fxcore.h"

namespace orbi::kxfx::test {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

class Effect {
public:
    Effect(std::uint32_t id, std::uint32_t contextMode = 1)
    {
        for (const BuiltinEffect& e : kBuiltinEffects)
            if (e.id == id)
                info_ = &e;
        const std::size_t bytes = (info_->instanceBytes + 63) / 64 * 64;
        mem_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)));
        std::memset(mem_.get(), 0xA5, bytes);  // create must clear it
        info_->create(mem_.get(), contextMode);
    }

    std::uint8_t* inst() { return mem_.get(); }
    const BuiltinEffect& info() const { return *info_; }
    std::uint8_t& reg(std::uint32_t offset) { return mem_.get()[offset]; }

    template <typename T>
    T field(std::uint32_t offset) const
    {
        T v;
        std::memcpy(&v, mem_.get() + offset, sizeof v);
        return v;
    }
    template <typename T>
    void setField(std::uint32_t offset, T v)
    {
        std::memcpy(mem_.get() + offset, &v, sizeof v);
    }

    // One block in place: left and right samples of the block.
    void block(std::int32_t* left, std::int32_t* right, std::uint32_t count = 32)
    {
        std::memcpy(buf_ + 7 * 32, left, count * 4);  // not at offset 0: blocks sit anywhere in the ring
        std::memcpy(buf_ + 7 * 32 + kSideStrideSamples, right, count * 4);
        info_->process(mem_.get(), buf_ + 7 * 32, count);
        std::memcpy(left, buf_ + 7 * 32, count * 4);
        std::memcpy(right, buf_ + 7 * 32 + kSideStrideSamples, count * 4);
    }

    // Runs n samples (whole blocks) of input from gen(i) -> {left, right}; keeps the output.
    void run(std::size_t n, const std::function<std::pair<std::int32_t, std::int32_t>(std::size_t)>& gen)
    {
        std::int32_t l[32], r[32];
        for (std::size_t base = 0; base < n; base += 32) {
            for (unsigned j = 0; j < 32; ++j) {
                auto [a, b] = gen(base + j);
                l[j] = a;
                r[j] = b;
            }
            block(l, r);
            outL.insert(outL.end(), l, l + 32);
            outR.insert(outR.end(), r, r + 32);
        }
    }
    void silence(std::size_t n)
    {
        run(n, [](std::size_t) { return std::pair<std::int32_t, std::int32_t>{0, 0}; });
    }
    void clearOutput()
    {
        outL.clear();
        outR.clear();
    }

    std::vector<std::int32_t> outL, outR;

private:
    const BuiltinEffect* info_ = nullptr;
    std::unique_ptr<std::uint8_t, FreeDeleter> mem_;
    alignas(16) std::int32_t buf_[2 * kSideStrideSamples] = {};
};

}  // namespace orbi::kxfx::test
