// How the program Orbihost puts its windows together: the built-in panels of the navigation
// list (port panels, DSP station, settings, diagnostics, help), the port panels' pages, the host
// services' hooks, the performance file's providers, and the frame's content (the
// performance document and the main view with the navigation column). User-interface thread
// only.
#pragma once

class CHostApp;

namespace orbi::host {

// Registers the program's panels, pages and hooks and gives the application its frame
// content. Call once, before the application's InitInstance.
void InstallProgramWindows(CHostApp& app);

}  // namespace orbi::host
