// How the program runs once its start is over: the main window's event loop, ended by the
// window's close (after its questions) or by a stop signal whatever dialog, box or plug-in
// window is up. Orbihost's main, and the tests that run the program in a process of its own.
#pragma once

#include <memory>

class CMainFrame;

namespace orbi::host {

namespace ui {
class CStartStopWatch;
}

// From a stop signal on, no box shows: each answers as Escape answers it. Wraps the box
// handler installed before the call (none: boxes stay logged with their default answer).
void AnswerNoBoxAfterAStop();

// Every box answers as Escape answers it and every dialog is cancelled (the work under them
// ends at its next step), then every event loop ends: no window that refuses a close keeps
// the program.
void EndEventLoops();

// Runs the event loop of a started program (its frame made and shown) until the frame closes
// or a stop signal ends it; `startWatch`, the start's own watch, goes once the frame watches.
// The loop's exit code.
int RunMainWindow(CMainFrame& frame, std::unique_ptr<ui::CStartStopWatch> startWatch);

}  // namespace orbi::host
