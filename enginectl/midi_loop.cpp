/*
 * Forwards MIDI loop modes to the engine link library, returning its result, and gives
 * CRivlinkAPI's members empty bodies.
 */
#include "enginectl/midi_loop.h"

#include "enginelink/rivlink32.h"

extern "C" KXCTL_API WORD RLIF_MidiLoop(int mode)
{
    return SetRiverlinkControl(RLC_MIDI_LOOP, static_cast<WORD>(mode), 0);
}

CRivlinkAPI::CRivlinkAPI() = default;
void CRivlinkAPI::OpenRiverlinkMidiEx(DWORD, DWORD) {}
void CRivlinkAPI::CloseRiverlinkMidi(DWORD) {}
void CRivlinkAPI::SendRiverlinkMidi(BYTE, BYTE, BYTE) {}
