// Text ids of the loaded instruments, capture, Distributed Wave; included by host_strings.h.
#pragma once

namespace orbi::host {

// Audio capture window.
inline constexpr UINT IDS_CAPTURE_STOPPED = 62067;
inline constexpr UINT IDS_CAPTURE_RECORDING = 62068;
inline constexpr UINT IDS_CAPTURE_WAIT_SEQUENCER = 62069;
inline constexpr UINT IDS_CAPTURE_WAIT_MIDI_LOOP = 62070;
inline constexpr UINT IDS_CAPTURE_16_BITS = 62071;
inline constexpr UINT IDS_CAPTURE_24_BITS = 62072;
inline constexpr UINT IDS_CAPTURE_TIME_REC = 62073;
inline constexpr UINT IDS_CAPTURE_TIME_AVAIL = 62074;
inline constexpr UINT IDS_CAPTURE_SAMPLES_REC = 62075;
inline constexpr UINT IDS_CAPTURE_BYTES_REC = 62076;
inline constexpr UINT IDS_CAPTURE_ALREADY_RUNNING = 62077;
inline constexpr UINT IDS_CAPTURE_CONFIG_PROBLEM = 62078;
inline constexpr UINT IDS_CAPTURE_NOT_INSTALLED = 62079;
inline constexpr UINT IDS_CAPTURE_FILE_EXISTS = 62080;
inline constexpr UINT IDS_CAPTURE_NO_DISK_SPACE = 62081;
inline constexpr UINT IDS_CAPTURE_SELECT_FILE = 62082;
inline constexpr UINT IDS_CAPTURE_NO_FILE = 62083;
inline constexpr UINT IDS_CAPTURE_FILTER = 62084;
inline constexpr UINT IDS_CAPTURE_NOT_FIXED_DRIVE = 62085;
inline constexpr UINT IDS_CAPTURE_CANNOT_WRITE = 62086;
inline constexpr UINT IDS_CAPTURE_DISK_TOO_FULL = 62087;

// Distributed Wave page.
inline constexpr UINT IDS_DWAVE_NOT_A_COLLECTION = 62134;

// Texts of these windows without a number of their own: 63600-63699.
inline constexpr UINT IDS_CAPTURE_CAPTION = 63600;           // "OrbiStudio Audio Capture..."
inline constexpr UINT IDS_CAPTURE_CAPTION_FILE = 63601;      // format: empty, drive root, file name
inline constexpr UINT IDS_CAPTURE_TIP_RECORD = 63602;
inline constexpr UINT IDS_CAPTURE_TIP_STOP = 63603;
inline constexpr UINT IDS_CAPTURE_TIP_RESET = 63604;
inline constexpr UINT IDS_CAPTURE_TIP_AUTONUMBER = 63605;
inline constexpr UINT IDS_CAPTURE_TIP_SYNC = 63606;
inline constexpr UINT IDS_CAPTURE_TIP_READOUT = 63607;
inline constexpr UINT IDS_CAPTURE_NOT_STARTED = 63608;     // format: the reason
inline constexpr UINT IDS_CAPTURE_LOST = 63609;            // format: the time lost
inline constexpr UINT IDS_CAPTURE_LOST_STATE = 63639;      // format: the time lost
inline constexpr UINT IDS_DWAVE_NO_FILE = 63610;             // "No File Loaded..."
inline constexpr UINT IDS_DWAVE_NO_WAVE = 63611;             // "No Wave File..."
inline constexpr UINT IDS_DWAVE_PALETTE = 63612;
inline constexpr UINT IDS_DWAVE_LOADED = 63613;
inline constexpr UINT IDS_DWAVE_LOAD_TITLE = 63614;
inline constexpr UINT IDS_DWAVE_SAVE_TITLE = 63615;
inline constexpr UINT IDS_DWAVE_FILTER = 63616;
inline constexpr UINT IDS_DWAVE_MENU_BUILD_PALETTE = 63617;
inline constexpr UINT IDS_DWAVE_MENU_BUILD_LOADED = 63618;
inline constexpr UINT IDS_DWAVE_MENU_SYNTH_FILTERS = 63619;
inline constexpr UINT IDS_DWAVE_MENU_RESET = 63620;
inline constexpr UINT IDS_DWAVE_SAVE_FAILED = 63621;         // format: path
inline constexpr UINT IDS_DWAVE_PAGE = 63622;                // "Distributed Wave"
inline constexpr UINT IDS_BUILD_TITLE = 63630;               // "Build Orb File"
inline constexpr UINT IDS_BUILD_OVERWRITE = 63631;           // format: path
inline constexpr UINT IDS_BUILD_BROWSE_TITLE = 63632;        // format: instrument name
inline constexpr UINT IDS_BUILD_FILTER = 63633;
inline constexpr UINT IDS_BUILD_PROGRESS = 63634;            // "Progress Meter ..."
inline constexpr UINT IDS_BUILD_SAVE_FAILED = 63635;         // format: path
inline constexpr UINT IDS_BUILD_WAVES_SKIPPED = 63636;       // format: the list of files
inline constexpr UINT IDS_BUILD_NO_WAVES = 63637;
inline constexpr UINT IDS_LOADED_PAGE = 63640;               // "Loaded Instruments"
inline constexpr UINT IDS_LOADED_COL_NAME = 63641;
inline constexpr UINT IDS_LOADED_COL_BANK = 63642;
inline constexpr UINT IDS_LOADED_COL_PROGRAM = 63643;
inline constexpr UINT IDS_LOADED_COL_PORT = 63644;           // format: port number 1-4
inline constexpr UINT IDS_LOADED_INVALID_COLUMN = 63645;
inline constexpr UINT IDS_LOADED_EXPORT_TITLE = 63646;
inline constexpr UINT IDS_LOADED_EXPORT_FILTER = 63647;
inline constexpr UINT IDS_LOADED_MENU_EDIT = 63648;
inline constexpr UINT IDS_LOADED_MENU_HELP = 63649;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_SELECTED = 63650;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_ALL = 63651;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_UNMAPPED = 63652;
inline constexpr UINT IDS_LOADED_MENU_EXPORT = 63653;
inline constexpr UINT IDS_LOADED_EXPORT_FAILED = 63654;      // format: path

}  // namespace orbi::host
