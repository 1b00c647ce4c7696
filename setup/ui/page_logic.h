// The installer pages' decisions without windows: the texts, the button rows of each mode
// of the multi-purpose pages, the step panel's states and layout, the directory panel's
// figures, the options list with its ticks, and the folder tree's file filter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "setup/wizard/page_runner.h"

namespace orbi::setup::ui {

// Control ids. Navigation buttons of the fixed pages; the neutral buttons of the
// multi-purpose pages, left to right.
inline constexpr int ID_EXIT = 1002;
inline constexpr int ID_NEXT = 1003;
inline constexpr int ID_BACK = 1004;
inline constexpr int ID_FINISH = 1005;
inline constexpr int ID_BUTTON1 = 1025;
inline constexpr int ID_BUTTON2 = 1026;
inline constexpr int ID_BUTTON3 = 1009;
inline constexpr int ID_BUTTON4 = 1027;
inline constexpr int ID_HEADING = 1001;
inline constexpr std::array<int, 4> kNeutralButtons = {ID_BUTTON1, ID_BUTTON2, ID_BUTTON3, ID_BUTTON4};

// Folder chooser modes.
inline constexpr int CHOOSE_DESTINATION = 17;
inline constexpr int CHOOSE_MEDIA = 19;

// The texts of the pages, by number.
enum TextId : unsigned {
  T_LICENCE_HEADING = 1, T_LICENCE_CAPTION, T_AGREE, T_EXIT, T_SUMMARY_HEADING, T_SUMMARY_CAPTION, T_BACK,
  T_FINISH, T_STATE_HEADING, T_STATE_CAPTION, T_OK, T_ERRORS_HEADING, T_NO_OPTIONS, T_YES, T_NO, T_QUERY_CAPTION,
  T_BROWSE_DOTS, T_RETRY, T_SKIP, T_ABORT, T_MEDIA_CAPTION, T_EXISTING, T_CLEAN, T_INFO_CAPTION, T_RESTART_CAPTION,
  T_RESTART_YES, T_RESTART_NO, T_RESTART_FINISH, T_NAV_BACK, T_NAV_NEXT, T_NAV_FINISH, T_NAV_EXIT,
  T_TYPE_CAPTION, T_TYPE_HEADING, T_TYPICAL, T_COMPACT, T_FULL, T_TYPICAL_TEXT, T_COMPACT_TEXT, T_FULL_TEXT,
  T_LOCATION_CAPTION, T_PRIMARY_DIRECTORY, T_SOUND_DIRECTORY_BOX, T_PROGRAM_DIRECTORY, T_SOUND_DIRECTORY,
  T_SPACE_SUFFIX, T_PREINSTALLED, T_SPACE_FREE, T_SPACE_REQUIRED, T_BROWSE, T_OPTIONS_CAPTION, T_OPTIONS_HEADING,
  T_OPTION_INFORMATION, T_APPLIED_TO, T_REQUIRED_REFUSED, T_PRIMARY_FRAME, T_SECONDARY_FRAME,
  T_CHOOSER_CAPTION, T_DEST_HEADING, T_DEST_CAPTION, T_MEDIA_HEADING, T_MEDIA_CHOOSER_CAPTION, T_CANCEL, T_OK2,
  T_CREATE_FOLDER, T_BAD_FOLDER_NAME, T_RENAME, T_REFRESH, T_STAGE_LICENCE, T_STAGE_TYPE, T_STAGE_DIRECTORIES,
  T_STAGE_VERIFICATION, T_STOP_CAPTION, T_STOP_YES, T_STOP_NO,
};
const std::string& Text(TextId id);

// One shown button of a mode: its id, label and result; `validates`: the chooser checks
// its path before it ends with the result.
struct ModeButton {
  int id;
  TextId label;
  int result;
  bool validates = false;
};
// Icons of the question box (bitmap 136).
enum class QueryIcon { Question = 0, Information = 1, Disc = 2 };
struct ModeRow {
  TextId heading;       // 0: none
  TextId caption;       // 0: empty
  std::vector<ModeButton> buttons;  // left to right
  int defaultButton;    // 0: none
  QueryIcon icon = QueryIcon::Information;
};
ModeRow TextPageMode(int mode);
ModeRow QueryBoxMode(int mode);
// False for a mode the chooser does not have (it ends at once with PR_BACK).
bool ChooserMode(int mode, ModeRow& row);

// The restart page's answer for its choice (0 yes, 1 no).
int RestartResult(int choice);

// The step panel. Stages top to bottom, with their label and mark controls.
struct StageRow {
  int stage;
  int label;
  int mark;
  TextId text;
};
inline constexpr std::array<StageRow, 4> kStages = {{{STAGE_LICENCE, 1000, 1006, T_STAGE_LICENCE},
                                                     {STAGE_SETUP_TYPE, 1002, 1008, T_STAGE_TYPE},
                                                     {STAGE_DIRECTORIES, 1003, 1009, T_STAGE_DIRECTORIES},
                                                     {STAGE_VERIFICATION, 1005, 1011, T_STAGE_VERIFICATION}}};
enum class StageState { Pending, Current, Done };
// The states for `stage` (not STAGE_HIDDEN), and the image of a state in bitmap 142.
std::array<StageState, 4> StageStates(int stage);
int StageImage(StageState state);
// The top of the n-th shown stage: client top + h/2 + n * (client height / 6).
int StageTop(int clientTop, int labelHeight, int clientHeight, int n);

// Bitmap 142's images.
inline constexpr int IMG_CHECK = 0;
inline constexpr int IMG_BLANK = 1;
inline constexpr int IMG_HOURGLASS = 3;
inline constexpr int IMG_QUESTION = 4;

// A directory panel's three figures as shown.
struct PanelFigures {
  std::string free, preinstalled, required;
};
// `directory` in script form (references allowed). The program panel also counts what
// goes into the WINDIR and SYSTEMDIR folders; an item counts once, when its destination
// lies inside one of the folders by whole components. Without a script: required "?",
// pre-installed zero.
PanelFigures ComputePanelFigures(CInstallScript* script, const std::string& directory, bool programPanel);
// Why a destination folder (a host path) cannot take the installation: not a full path,
// a file on the way, or the nearest existing folder not writable by this user. Empty
// when it can.
std::string DestinationRefusal(const std::string& host);

// The free space of the nearest existing folder of `directory` (script form), walking up.
bool NearestFreeSpace(const std::string& directory, std::uint64_t& available);

// The options page's list: ticks, images, where each option applies, and the selection
// given back to the script.
class OptionsModel {
 public:
  struct Row {
    std::size_t header = 0;
    std::uint64_t size = 0;
    int appliesTo = -1;  // 0 program directory, 1 sound directory, -1 neither
    bool ticked = false;
  };
  enum class Toggle { Ticked, Unticked, Refused };

  // The rows for the entries; the directories in script form (references allowed).
  void Fill(CInstallScript& script, const std::vector<OptionEntry>& entries, const std::string& programDir,
            const std::string& soundDir);
  const std::vector<Row>& Rows() const { return rows_; }
  int Image(std::size_t row) const;
  const InstallItem& Header(std::size_t row) const { return script_->Items()[rows_[row].header]; }
  // "Applied to " and the directory's caption.
  std::string AppliedTo(std::size_t row) const;
  // The double click: a required option refuses its untick (the page shows the message).
  Toggle DoubleClick(std::size_t row);
  // The ticks into the script (row -1: all). False with no rows.
  bool ApplySelection(long row);

 private:
  CInstallScript* script_ = nullptr;
  std::vector<Row> rows_;
};

// The folder tree's filter: "|"-separated extensions, and whether a file name passes.
std::vector<std::string> SplitFilter(const std::string& filter);
bool IncludeFile(const std::vector<std::string>& filter, const std::string& name);

// The chooser's path as given: empty becomes "/", trailing "/" of any other path removed.
std::string StartPath(const std::string& path);
std::string WithoutTrailingSlash(std::string path);

// The progress page's time text: "Time Remaining: " and the estimate of what is left
// after `elapsed` seconds with `done` of `total` bytes copied ("-" before the first byte
// or with nothing to copy), raised to the next multiple of five seconds.
std::string TimeRemainingText(std::uint64_t total, std::uint64_t done, std::int64_t elapsed);

// The banner window's backdrop: the colour of band 0..126 (blue towards white).
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr int kBannerBands = 127;
Rgb BannerBandColour(int band);
// The title drawn on the banner: the text before " Installation" (empty without it).
std::string BannerTitle(const std::string& windowTitle);
// The title's font height: from `start` down by 2 while `length` characters of the
// average width `averageWidth(height)` take more than 60 % of `clientWidth`; never below 2.
int FitTitleHeight(int start, std::size_t length, int clientWidth, int (*averageWidth)(int height, void* data),
                   void* data);

}  // namespace orbi::setup::ui
