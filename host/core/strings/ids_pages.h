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

// Texts of these windows without a number of their own: 63400-63499.
inline constexpr UINT IDS_CAPTURE_CAPTION = 63400;           // "OrbiStudio Audio Capture..."
inline constexpr UINT IDS_CAPTURE_CAPTION_FILE = 63401;      // format: empty, drive root, file name
inline constexpr UINT IDS_CAPTURE_TIP_RECORD = 63402;
inline constexpr UINT IDS_CAPTURE_TIP_STOP = 63403;
inline constexpr UINT IDS_CAPTURE_TIP_RESET = 63404;
inline constexpr UINT IDS_CAPTURE_TIP_AUTONUMBER = 63405;
inline constexpr UINT IDS_CAPTURE_TIP_SYNC = 63406;
inline constexpr UINT IDS_CAPTURE_TIP_READOUT = 63407;
inline constexpr UINT IDS_DWAVE_NO_FILE = 63410;             // "No File Loaded..."
inline constexpr UINT IDS_DWAVE_NO_WAVE = 63411;             // "No Wave File..."
inline constexpr UINT IDS_DWAVE_PALETTE = 63412;
inline constexpr UINT IDS_DWAVE_LOADED = 63413;
inline constexpr UINT IDS_DWAVE_LOAD_TITLE = 63414;
inline constexpr UINT IDS_DWAVE_SAVE_TITLE = 63415;
inline constexpr UINT IDS_DWAVE_FILTER = 63416;
inline constexpr UINT IDS_DWAVE_MENU_BUILD_PALETTE = 63417;
inline constexpr UINT IDS_DWAVE_MENU_BUILD_LOADED = 63418;
inline constexpr UINT IDS_DWAVE_MENU_SYNTH_FILTERS = 63419;
inline constexpr UINT IDS_DWAVE_MENU_RESET = 63420;
inline constexpr UINT IDS_DWAVE_SAVE_FAILED = 63421;         // format: path
inline constexpr UINT IDS_DWAVE_PAGE = 63422;                // "Distributed Wave"
inline constexpr UINT IDS_BUILD_TITLE = 63430;               // "Build Orb File"
inline constexpr UINT IDS_BUILD_OVERWRITE = 63431;           // format: path
inline constexpr UINT IDS_BUILD_BROWSE_TITLE = 63432;        // format: instrument name
inline constexpr UINT IDS_BUILD_FILTER = 63433;
inline constexpr UINT IDS_BUILD_PROGRESS = 63434;            // "Progress Meter ..."
inline constexpr UINT IDS_BUILD_SAVE_FAILED = 63435;         // format: path
inline constexpr UINT IDS_BUILD_WAVES_SKIPPED = 63436;       // format: the list of files
inline constexpr UINT IDS_BUILD_NO_WAVES = 63437;
inline constexpr UINT IDS_LOADED_PAGE = 63440;               // "Loaded Instruments"
inline constexpr UINT IDS_LOADED_COL_NAME = 63441;
inline constexpr UINT IDS_LOADED_COL_BANK = 63442;
inline constexpr UINT IDS_LOADED_COL_PROGRAM = 63443;
inline constexpr UINT IDS_LOADED_COL_PORT = 63444;           // format: port number 1-4
inline constexpr UINT IDS_LOADED_INVALID_COLUMN = 63445;
inline constexpr UINT IDS_LOADED_EXPORT_TITLE = 63446;
inline constexpr UINT IDS_LOADED_EXPORT_FILTER = 63447;
inline constexpr UINT IDS_LOADED_MENU_EDIT = 63448;
inline constexpr UINT IDS_LOADED_MENU_HELP = 63449;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_SELECTED = 63450;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_ALL = 63451;
inline constexpr UINT IDS_LOADED_MENU_UNLOAD_UNMAPPED = 63452;
inline constexpr UINT IDS_LOADED_MENU_EXPORT = 63453;
inline constexpr UINT IDS_LOADED_EXPORT_FAILED = 63454;      // format: path

}  // namespace orbi::host
