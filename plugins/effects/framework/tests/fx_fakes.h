// Test doubles of the editors' seams: an effect instance over plain memory that records the
// automation calls the engine would get, and a prompt recorder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "plugins/effects/framework/fx_core.h"

namespace orbi::fxed::test {

// Stands in for a live effect instance: 16384 zeroed bytes act as the engine's block, and
// automation requests become text lines that a test compares whole. Tests reach the bytes through
// mem, SetWord and Word whether or not `bound` is set, while the editors' side gets a null block
// once it is cleared. Register pointers are turned into byte offsets from the start of that
// memory, so they must point into it. The second class takes over the prompt handler for its
// lifetime, so dialogs run without a user.
class FakeInstance : public FxInstance {
public:
    static constexpr std::uint32_t kBytes = 16384;  // past the reverb and chorus ready word
    FakeInstance() : m_mem(static_cast<std::uint8_t*>(std::aligned_alloc(64, kBytes))) { std::memset(m_mem, 0, kBytes); }
    ~FakeInstance() override { std::free(m_mem); }
    FakeInstance(const FakeInstance&) = delete;
    FakeInstance& operator=(const FakeInstance&) = delete;

    std::uint8_t* Block() override { return bound ? m_mem : nullptr; }
    bool ReadInstanceWord(std::uint32_t offset, std::uint32_t* value) override
    {
        // The last word that can be read starts at 16380, since 16380 + 4 equals kBytes; 16381 is
        // refused and leaves `value` untouched.
        if (!bound || offset + 4 > kBytes)
            return false;
        std::memcpy(value, m_mem + offset, 4);
        return true;
    }
    bool GetBypass() override { return bypass; }
    void SetBypass(bool b) override { bypass = b; }
    int AddAutomation(void* reg, int port, int channel, int controller) override
    {
        const auto off = Offset(reg);
        calls.push_back("add " + std::to_string(off) + " " + std::to_string(port) + "/" + std::to_string(channel) + "/" +
                        std::to_string(controller));
        // The call is logged as offset port/channel/controller; the map key alone marks the
        // register automated until RemoveAutomation erases it.
        automated[off] = true;
        return 1;
    }
    int RemoveAutomation(void* reg) override
    {
        calls.push_back("remove " + std::to_string(Offset(reg)));
        automated.erase(Offset(reg));
        return 1;
    }
    int IsAutomated(void* reg) override { return automated.count(Offset(reg)) ? 1 : 0; }
    bool RefreshAutomation(void* reg) override
    {
        calls.push_back("refresh " + std::to_string(Offset(reg)));
        return false;
    }

    std::uint8_t* mem() { return m_mem; }
    void SetWord(std::uint32_t at, std::uint32_t v) { std::memcpy(m_mem + at, &v, 4); }
    std::uint32_t Word(std::uint32_t at) const
    {
        std::uint32_t v;
        std::memcpy(&v, m_mem + at, 4);
        return v;
    }

    bool bound = true;
    bool bypass = false;
    std::vector<std::string> calls;
    std::map<long, bool> automated;

private:
    long Offset(void* reg) const { return static_cast<std::uint8_t*>(reg) - m_mem; }
    std::uint8_t* m_mem;
};

// Records every prompt; answers from a queue (the default button when empty).
class Prompts {
public:
    Prompts()
    {
        // The handler captures `this`, so the recorder must stay at its address until the
        // destructor puts the previous handler back.
        m_old = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            texts.push_back(r.text);
            if (answers.empty())
                return orbi::PromptDefaultAnswer(r.style);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~Prompts() { orbi::SetPromptHandler(m_old); }
    std::vector<std::string> texts;
    std::deque<int> answers;

private:
    orbi::PromptHandler m_old;
};

}  // namespace orbi::fxed::test
