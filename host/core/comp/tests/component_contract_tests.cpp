// The contract's slot order: the host calls each operation through its position in the
// object's virtual table, so every virtual function must sit at its slot.
#include "host/core/comp/component.h"

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// The virtual-table slot a pointer to a virtual member function names (Itanium C++ ABI:
// the pointer field holds 1 + the byte offset of the slot).
template <typename Member>
long Slot(Member member)
{
    // Mirrors the two words of a member function pointer: the function or slot field, then the
    // adjustment of the object pointer.
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adjust;
    };
    // Stops the build where member pointers have another size, since the copy below would then
    // read the wrong bytes.
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation rep;
    std::memcpy(&rep, &member, sizeof rep);
    // Function addresses are even on the targets this layout fits, so a set low bit marks a
    // virtual function.
    if ((rep.ptr & 1) == 0)
        return -1;  // not virtual
    // With 8-byte pointers, slot 7 lies at byte offset 56 and is stored as 57; (57 - 1) / 8 gives
    // 7 again.
    return static_cast<long>((rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

TEST(ComponentContract, InterfaceSlots)
{
    // Slot 0 also proves that nothing virtual is declared ahead of GetCaps. A virtual destructor
    // there would take two slots and move every later operation.
    EXPECT_EQ(Slot(&CComponentInterface::GetCaps), 0);
    EXPECT_EQ(Slot(&CComponentInterface::Reserved1), 1);
    EXPECT_EQ(Slot(&CComponentInterface::GetHelpFile), 2);
    EXPECT_EQ(Slot(&CComponentInterface::CreatePane), 3);
    EXPECT_EQ(Slot(&CComponentInterface::CreateView), 4);
    EXPECT_EQ(Slot(&CComponentInterface::ShowPane), 5);
    EXPECT_EQ(Slot(&CComponentInterface::ShowView), 6);
    EXPECT_EQ(Slot(&CComponentInterface::SetHost), 7);
    EXPECT_EQ(Slot(&CComponentInterface::Reserved8), 8);
    // Slots follow declaration order, so checking 8 and 11 fixes the reserved run between them.
    // The derived interfaces start their own operations at 12.
    EXPECT_EQ(Slot(&CComponentInterface::Reserved11), 11);
}

TEST(ComponentContract, ConverterSlots)
{
    // Inherited operations keep their base slot, so a converter can be called through the base
    // interface.
    EXPECT_EQ(Slot(&CConverterComponent::SetHost), 7);
    EXPECT_EQ(Slot(&CConverterComponent::ProbeDrive), 12);
    EXPECT_EQ(Slot(&CConverterComponent::GetName), 13);
    EXPECT_EQ(Slot(&CConverterComponent::AttachTree), 14);
    EXPECT_EQ(Slot(&CConverterComponent::DetachTree), 15);
    EXPECT_EQ(Slot(&CConverterComponent::GetTreeBitmap), 16);
    EXPECT_EQ(Slot(&CConverterComponent::SetImage), 17);
    EXPECT_EQ(Slot(&CConverterComponent::Reserved18), 18);
    EXPECT_EQ(Slot(&CConverterComponent::OnTreeSelect), 19);
    EXPECT_EQ(Slot(&CConverterComponent::OnTreeRightClick), 20);
    EXPECT_EQ(Slot(&CConverterComponent::Reserved21), 21);
    EXPECT_EQ(Slot(&CConverterComponent::Reserved24), 24);
    EXPECT_EQ(Slot(&CConverterComponent::ExecuteCommand), 25);
    EXPECT_EQ(Slot(&CConverterComponent::GetCommandState), 26);
}

TEST(ComponentContract, EffectEditorSlots)
{
    EXPECT_EQ(Slot(&CEffectEditorComponent::ShowPane), 5);
    // Slot 12 is ProbeDrive in a converter and GetEffectId here. The category must be known before
    // an interface is cast, or the call lands in an unrelated function.
    EXPECT_EQ(Slot(&CEffectEditorComponent::GetEffectId), 12);
    EXPECT_EQ(Slot(&CEffectEditorComponent::AttachEffect), 13);
    EXPECT_EQ(Slot(&CEffectEditorComponent::Reserved14), 14);
    EXPECT_EQ(Slot(&CEffectEditorComponent::RefreshAutomation), 15);
}

TEST(ComponentContract, HostServiceSlots)
{
    // The host's table is independent of the component interface and counts from 0 again.
    EXPECT_EQ(Slot(&CComponentHost::Reserved0), 0);
    EXPECT_EQ(Slot(&CComponentHost::AddWave), 1);
    EXPECT_EQ(Slot(&CComponentHost::ShowMessage), 2);
    EXPECT_EQ(Slot(&CComponentHost::LoadInstrument), 3);
    EXPECT_EQ(Slot(&CComponentHost::ShowMessage2), 4);
    EXPECT_EQ(Slot(&CComponentHost::DatabaseAddFile), 5);
    EXPECT_EQ(Slot(&CComponentHost::DatabaseUpdateFile), 6);
    EXPECT_EQ(Slot(&CComponentHost::DatabaseRemoveFile), 7);
    EXPECT_EQ(Slot(&CComponentHost::DatabaseGetPath), 8);
    EXPECT_EQ(Slot(&CComponentHost::DropTargetFromPoint), 9);
    EXPECT_EQ(Slot(&CComponentHost::ResolveDropTarget), 10);
    EXPECT_EQ(Slot(&CComponentHost::FindFreeChannel), 11);
    EXPECT_EQ(Slot(&CComponentHost::IsChannelFree), 12);
    EXPECT_EQ(Slot(&CComponentHost::GetEngineInfo), 13);
    EXPECT_EQ(Slot(&CComponentHost::HideEffectWindow), 14);
}

// Records shared with component libraries, byte by byte.
TEST(ComponentContract, RecordBytes)
{
    ComponentLoadRequest request{};
    request.option = 0x01020304;
    request.channel = 0xFA;
    request.port = 0xFE;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
    // The option starts after eight bytes and is stored low byte first: 0x01020304 puts 04 at byte
    // 8 and 01 at byte 11.
    EXPECT_EQ(bytes[8], 0x04);
    EXPECT_EQ(bytes[11], 0x01);
    // Channel and port take one byte each, directly after the option; widening either would move
    // what follows.
    EXPECT_EQ(bytes[12], 0xFA);
    EXPECT_EQ(bytes[13], 0xFE);

    ComponentEngineInfo info{8, 48000};
    unsigned char raw[8];
    std::memcpy(raw, &info, sizeof raw);
    // 48000 is 0xBB80, so its bytes are 80 BB 00 00 after the four bytes of the 8.
    const unsigned char expected[8] = {8, 0, 0, 0, 0x80, 0xBB, 0, 0};
    EXPECT_EQ(std::memcmp(raw, expected, 8), 0);
    // The low 16 bits of the contract version carry Qt's major version, so a change of Qt major
    // changes the contract too.
    EXPECT_EQ(kComponentVersion & 0xFFFF, static_cast<std::uint32_t>(QT_VERSION_MAJOR));
}

}  // namespace
