// An outside effect plug-in for the DSP station's tests: an object that answers the effect
// plug-in interface (unless told not to), with operations behind tokens, that records what
// the station calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/khost/khost.h"
#include "shared/dspdeck.h"

namespace orbi::testing {

// Gives a test an effect plug-in whose client, describe, call and notify traffic can be read back
// from public fields. The constructor fixes its identity and puts three static operations behind
// tokens, which live until the destructor. The operations do nothing, so running the effect leaves
// no trace here. Nothing is locked: the test should read the records while no call is in progress.
class TestPlugin final : public kx::IDspdeckObject, public kx::IKxEffectPlugin {
public:
    explicit TestPlugin(std::uint32_t id, std::uint32_t flags = kx::kEffectStereo, bool answers = true)
        : m_id(id), m_flags(flags), m_answers(answers), m_create{Create, this}, m_aux{Aux, this}, m_process{Process, this}
    {
        m_createToken = kh::MakeToken(&m_create, kx::kKxEffectCreateToken);
        m_auxToken = kh::MakeToken(&m_aux, kx::kKxEffectAuxToken);
        m_processToken = kh::MakeToken(&m_process, kx::kKxEffectProcessToken);
    }
    ~TestPlugin()
    {
        kh::DropToken(m_createToken);
        kh::DropToken(m_auxToken);
        kh::DropToken(m_processToken);
    }
    // A copy's entries would still point at the first object, and its destructor would drop the
    // same tokens again.
    TestPlugin(const TestPlugin&) = delete;
    TestPlugin& operator=(const TestPlugin&) = delete;

    // With answers false the object looks like one without the effect interface, so a test can
    // check that a station passes it over.
    kx::IKxEffectPlugin* QueryEffectPlugin() override { return m_answers ? this : nullptr; }
    void SetClient(kx::IDspdeckClient* client, std::uint32_t) override
    {
        this->client = client;
        ++setClientCalls;
    }
    void Describe(kx::tagKXEffectDescriptor& d) override
    {
        ++describeCalls;
        // The tokens are not filled in here; whoever registers the plug-in fetches them through
        // the token methods.
        d.flags = m_flags;
        d.instanceSize = 64;
        d.paramSize = 16;
        std::snprintf(d.name, sizeof d.name, "Plug-in %u", m_id);
        d.kind = 1;
        d.id = m_id;
    }
    void Call(std::uint32_t argument, std::uint8_t* record) override
    {
        calls.push_back(argument);
        std::uint32_t sides;
        // Reads the dword at byte 12, so a record must have at least 16 bytes. calls and callSides
        // grow together, one index for each call.
        std::memcpy(&sides, record + 12, 4);
        callSides.push_back(sides);
    }
    void FilterCommand(std::uint32_t command, std::uint32_t instance, std::uint8_t* buffer, std::uint32_t* size) override
    {
        // Answers the command and instance, then the caller's first data word doubled.
        std::uint32_t data;
        // Read before the reply overwrites the same buffer, which must hold at least four bytes
        // whatever size says.
        std::memcpy(&data, buffer, 4);
        const std::uint32_t reply[3] = {command, instance, 2 * data};
        // Cuts the reply to the caller's size: command 5, instance 2 and data 21 give 5, 2, 42 in
        // 12 bytes, but only 5, 2 in 8.
        const std::uint32_t n = std::min<std::uint32_t>(*size, sizeof reply);
        std::memcpy(buffer, reply, n);
        *size = n;
    }
    void Notify(std::uint32_t clientId, std::uint32_t code, const std::uint32_t* values) override
    {
        // Reads four values whatever the code, so the caller must supply that many.
        notified.push_back({clientId, code, values[0], values[1], values[2], values[3]});
    }
    std::uint32_t CreateToken() override { return m_createToken; }
    std::uint32_t AuxToken() override { return m_auxToken; }
    std::uint32_t ProcessToken() override { return m_processToken; }

    kx::IDspdeckClient* client = nullptr;
    int setClientCalls = 0, describeCalls = 0;
    std::vector<std::uint32_t> calls, callSides;
    std::vector<std::vector<std::uint32_t>> notified;

private:
    static void Create(void*, std::uint32_t, void*, const kx::KxEffectContext&) noexcept {}
    static void Aux(void*) noexcept {}
    static void Process(void*, std::uint32_t, void*, std::int32_t*, std::int32_t*, std::uint32_t) noexcept {}

    std::uint32_t m_id, m_flags;
    bool m_answers;
    kx::KxEffectCreateEntry m_create;
    kx::KxEffectAuxEntry m_aux;
    kx::KxEffectProcessEntry m_process;
    ULONG m_createToken = 0, m_auxToken = 0, m_processToken = 0;
};

}  // namespace orbi::testing
