// What the instrument tree asks of the instrument window that holds it: the window's engine
// channel, playing a program there, the region view's refresh, the pane width, the
// instrument properties dialog and the window's own commands. The instrument window
// implements it; tests host the tree in a small window of their own.
#pragma once

class CVoxInstrument;
class QWidget;

namespace orbiedit {

class IProgressSink;

class IInstTreeFrame {
public:
    virtual ~IInstTreeFrame() = default;
    // The window's engine port (0-3) and MIDI channel (0-15).
    virtual int Port() const = 0;
    virtual int Channel() const = 0;
    // Plays the engine's bank and program on the window's channel (when the engine MIDI
    // loop runs: a bank select when the channel's bank differs, then a program change).
    virtual void SelectProgram(int bank, int program) = 0;
    // The region view shows everything again (notice 0x8007).
    virtual void RefreshRegionView() = 0;
    // The tree's new width (0x8016): the window widens itself so that the tree and 550
    // pixels fit.
    virtual void InstrumentPaneWidth(int width) = 0;
    // Runs Instrument properties (dialog 129) for the instrument; returns when it closes,
    // whether with OK or Cancel (an Apply may have changed the instrument).
    virtual void RunInstrumentProperties(CVoxInstrument& instrument) = 0;
    // A command of the tree's popup that the window handles: New instrument (32773),
    // Instrument wizard (32797), Crossfade editor (33146).
    virtual void FrameCommand(int command) = 0;
    // The window's state of such a command.
    virtual bool FrameCommandEnabled(int command) = 0;
    // "Copying waves" while the tree copies; null for none.
    virtual IProgressSink* CopyProgress() = 0;
    // The owner of the tree's popup menus and message boxes.
    virtual QWidget* MainWindow() = 0;
};

}  // namespace orbiedit
