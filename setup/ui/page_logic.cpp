// The installer pages' texts, mode tables, step panel arithmetic, panel figures, options
// list and file filter.
#include "setup/ui/page_logic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"

namespace orbi::setup::ui {
namespace {

// Turns mode numbers, directories and option entries into plain values for the page windows to
// display; nothing here holds a widget. The mode functions return rows of text ids, which Text
// resolves through one constant table. ComputePanelFigures and OptionsModel::Fill expand the
// script's references in a directory before they match item destinations against it. OptionsModel
// is the one part that keeps state: Fill must run first, since it binds the script and builds the
// rows. Ticks then flow through ApplySelection into the item flags that ComputePanelFigures sums,
// so figures taken before a double click have to be computed again after it.
const StringTable& Strings() {
  // Built once, on the first call, with the language's thread-safe initialisation of local
  // statics, and constant from then on.
  static const StringTable table = {
      {T_LICENCE_HEADING,
       "Please read the following software agreement. Press PAGE DOWN to see the rest of the document. When "
       "completed, click \"I Agree\" to continue this software installation.  If you do not agree, installation "
       "will not continue."},
      {T_LICENCE_CAPTION, "End User License Agreement"},
      {T_AGREE, "I Agree"},
      {T_EXIT, "&Exit"},
      {T_SUMMARY_HEADING,
       "Please verify that you wish to install or remove the options below.  If not, click on the back button and "
       "change your selection."},
      {T_SUMMARY_CAPTION, "Settings Verification"},
      {T_BACK, "<  &Back"},
      {T_FINISH, "Finish"},
      {T_STATE_HEADING,
       "An error has occured in the installation of your program.  These are the current contents of your "
       "installation program. Please call technical support with this screen available.  Thank you for your "
       "patience."},
      {T_STATE_CAPTION, "System Technical Information"},
      {T_OK, "&Ok"},
      {T_ERRORS_HEADING,
       "Here is a list of errors occurred during installation.  One or more of these errors could affect your "
       "installation configuration.  Although you may continue, your OrbiStudio installation may achieve the best "
       "results by removing then reinstalling this product."},
      {T_NO_OPTIONS,
       "There are currently no options selected for install or uninstall.  Please press the \"Back\" button and "
       "change your option selection.  You may also quit this installation by clicking on the \"Exit\" button."},
      {T_YES, "&Yes"},
      {T_NO, "&No"},
      {T_QUERY_CAPTION, "Installation Query"},
      {T_BROWSE_DOTS, "Browse..."},
      {T_RETRY, "&Retry"},
      {T_SKIP, "&Skip"},
      {T_ABORT, "Abort"},
      {T_MEDIA_CAPTION, "Installation Media Change"},
      {T_EXISTING, "Existing"},
      {T_CLEAN, "Clean"},
      {T_INFO_CAPTION, "Installation Information"},
      {T_RESTART_CAPTION, "Restart Engine Server"},
      {T_RESTART_YES, "&Yes, I want to restart the engine server now."},
      {T_RESTART_NO, "&No, I will restart it later."},
      {T_RESTART_FINISH, "Finish"},
      {T_NAV_BACK, "<  &Back"},
      {T_NAV_NEXT, "&Next  >"},
      {T_NAV_FINISH, "&Finish"},
      {T_NAV_EXIT, "&Exit"},
      {T_TYPE_CAPTION, "Select Installation Type"},
      {T_TYPE_HEADING,
       "Please choose an installation type.  The different types aid your selection of the options used in this "
       "installation.  At any time, you may click the \"Finish\" button to use defaults for the remainder of the "
       "installation."},
      {T_TYPICAL, "Typical"},
      {T_COMPACT, "Compact"},
      {T_FULL, "Full"},
      {T_TYPICAL_TEXT,
       "Personal installations allow you to customize which options get installed and where the options are "
       "installed."},
      {T_COMPACT_TEXT,
       "Compact installations have the minimum number of options selected.  They use the least amount of hard disk "
       "space and include only the requirements."},
      {T_FULL_TEXT,
       "Full installations include the all options in an install.  They often include all help files and tutorials "
       "and have all of the options selected for you."},
      {T_LOCATION_CAPTION, "Choose Installation Location"},
      {T_PRIMARY_DIRECTORY, "Primary Directory"},
      {T_SOUND_DIRECTORY_BOX, "Sound Directory"},
      {T_PROGRAM_DIRECTORY, "Program Directory"},
      {T_SOUND_DIRECTORY, "Sound Directory"},
      {T_SPACE_SUFFIX, " Space"},
      {T_PREINSTALLED, "PreInstalled:"},
      {T_SPACE_FREE, "Space Free:"},
      {T_SPACE_REQUIRED, "Space Required:"},
      {T_BROWSE, "&Browse"},
      {T_OPTIONS_CAPTION, "Select Installation Options"},
      {T_OPTIONS_HEADING,
       "Please select the options you would like to install.  You may click on an option to retrieve more "
       "information about it in the Option Information box.  Note that you may select a different partition and "
       "directory for any instrument libraries you would like to install."},
      {T_OPTION_INFORMATION, "Option Information"},
      {T_APPLIED_TO, "Applied to "},
      {T_REQUIRED_REFUSED,
       "You can not install without some files within this option.  You can not uncheck this item because there "
       "are critical components in this group that must always be installed."},
      {T_PRIMARY_FRAME, "Primary Frame"},
      {T_SECONDARY_FRAME, "Secondary Frame"},
      {T_CHOOSER_CAPTION, "Program Group Selection"},
      {T_DEST_HEADING,
       "Please specify the destination directory where you would like to install your selected program options."},
      {T_DEST_CAPTION, "Choose Destination Directory"},
      {T_MEDIA_HEADING, "Please specify the location of the next media disc's files."},
      {T_MEDIA_CHOOSER_CAPTION, "Media File Resources"},
      {T_CANCEL, "&Cancel"},
      {T_OK2, "&Ok"},
      {T_CREATE_FOLDER, "The folder you entered does not exist. Would you like to create it?"},
      {T_BAD_FOLDER_NAME,
       "A folder name may not hold a double quote, a semicolon, a dollar sign, a backslash or a control character."},
      {T_RENAME, "Rename"},
      {T_REFRESH, "Refresh"},
      {T_STAGE_LICENCE, "End User License Agreement"},
      {T_STAGE_TYPE, "Installation Type"},
      {T_STAGE_DIRECTORIES, "Install Directory && Options"},
      {T_STAGE_VERIFICATION, "Settings Verification"},
      {T_STOP_CAPTION, "Stop Engine Server"},
      {T_STOP_YES, "&Yes, I want to stop the engine server now."},
      {T_STOP_NO, "&No, I will stop it later."},
  };
  return table;
}

// Takes the text by value because ExpandTokens edits its argument in place; the caller's directory
// keeps its unexpanded references.
std::string Expanded(CInstallScript& script, std::string text) {
  script.ExpandTokens(text);
  return text;
}

// True when at least one of the bits is set, so a mask of several bits does not ask for all of
// them.
bool Has(std::uint64_t flags, std::uint64_t bits) { return (flags & bits) != 0; }

}  // namespace

const std::string& Text(TextId id) { return Strings().Get(id); }

// Any mode without a case of its own gets the error list row, so the function has no failure
// result. A 0 as caption or default button means none.
ModeRow TextPageMode(int mode) {
  switch (mode) {
    case 0:
    case 1:
      return {T_LICENCE_HEADING, T_LICENCE_CAPTION, {{ID_BUTTON3, T_AGREE, PR_AGREE}, {ID_BUTTON4, T_EXIT, PR_DECLINE}},
              ID_BUTTON3};
    case WP_SUMMARY:
      return {T_SUMMARY_HEADING,
              T_SUMMARY_CAPTION,
              {{ID_BUTTON2, T_BACK, PR_BACK}, {ID_BUTTON3, T_FINISH, PR_FINISH}, {ID_BUTTON4, T_EXIT, PR_EXIT}},
              ID_BUTTON3};
    case WP_STATE: return {T_STATE_HEADING, T_STATE_CAPTION, {{ID_BUTTON4, T_OK, PR_OK}}, 0};
    default: return {T_ERRORS_HEADING, TextId(0), {{ID_BUTTON4, T_OK, PR_OK}}, 0};
  }
}

// Rows with fewer than four buttons use the highest-placed neutral buttons, so a lone Ok sits on
// ID_BUTTON4. Unknown modes fall back to the information box.
ModeRow QueryBoxMode(int mode) {
  switch (mode) {
    case WP_YES_NO:
      return {TextId(0), T_QUERY_CAPTION, {{ID_BUTTON3, T_YES, PR_YES}, {ID_BUTTON4, T_NO, PR_NO}}, 0,
              QueryIcon::Question};
    // The one query mode with a default button, Retry. Abort gives PR_CANCEL, not a result of its
    // own.
    case WP_MEDIA:
      return {TextId(0),
              T_MEDIA_CAPTION,
              {{ID_BUTTON1, T_BROWSE_DOTS, PR_BROWSE},
               {ID_BUTTON2, T_RETRY, PR_RETRY},
               {ID_BUTTON3, T_SKIP, PR_SKIP},
               {ID_BUTTON4, T_ABORT, PR_CANCEL}},
              ID_BUTTON2,
              QueryIcon::Disc};
    case WP_SAME_VERSION:
      return {TextId(0), T_QUERY_CAPTION, {{ID_BUTTON3, T_EXISTING, PR_EXISTING}, {ID_BUTTON4, T_CLEAN, PR_CLEAN}},
              0, QueryIcon::Question};
    default: return {TextId(0), T_INFO_CAPTION, {{ID_BUTTON4, T_OK, PR_OK}}, 0, QueryIcon::Information};
  }
}

// On false the row is left untouched, so the caller must not read it.
bool ChooserMode(int mode, ModeRow& row) {
  if (mode == CHOOSE_DESTINATION) {
    row = {T_DEST_HEADING, T_DEST_CAPTION, {{ID_BUTTON3, T_CANCEL, PR_BACK}, {ID_BUTTON4, T_OK2, PR_OK, true}},
           ID_BUTTON4};
    return true;
  }
  if (mode == CHOOSE_MEDIA) {
    // The confirming button is on the left here and ends with PR_FINISH, while the destination
    // mode has it on the right with PR_OK. Only the confirming button validates, so Cancel works
    // with any path in the field.
    row = {T_MEDIA_HEADING, T_MEDIA_CHOOSER_CAPTION,
           {{ID_BUTTON3, T_OK2, PR_FINISH, true}, {ID_BUTTON4, T_CANCEL, PR_BACK}}, ID_BUTTON3};
    return true;
  }
  return false;
}

// A choice other than 0 or 1, such as no radio button picked, gives PR_NONE.
int RestartResult(int choice) {
  if (choice == 0) return PR_YES;
  if (choice == 1) return PR_NO;
  return PR_NONE;
}

std::array<StageState, 4> StageStates(int stage) {
  std::array<StageState, 4> out{};
  // Compares stage numbers, not positions, so the STAGE_ values in kStages must rise from top to
  // bottom. If the third row's stage is current, the result is Done, Done, Current, Pending. A
  // number that is not in the table leaves no row Current.
  for (std::size_t i = 0; i < kStages.size(); ++i)
    out[i] = kStages[i].stage < stage    ? StageState::Done
             : kStages[i].stage == stage ? StageState::Current
                                         : StageState::Pending;
  return out;
}

int StageImage(StageState state) {
  switch (state) {
    case StageState::Done: return IMG_CHECK;
    case StageState::Current: return IMG_QUESTION;
    default: return IMG_BLANK;
  }
}

int StageTop(int clientTop, int labelHeight, int clientHeight, int n) {
  // Both divisions are integer divisions. With client top 10, label height 20, client height 300
  // and n = 2 the top is 10 + 10 + 2 * 50 = 120.
  return clientTop + labelHeight / 2 + n * (clientHeight / 6);
}

// Works on backslash-separated paths and expands nothing, so references must be resolved
// beforehand. Use the available figure only when the result is true.
bool NearestFreeSpace(const std::string& directory, std::uint64_t& available) {
  std::string at = directory;
  std::uint64_t total = 0;
  while (!at.empty()) {
    if (CInstallEngine::GetFreeSpace(at, available, total)) return true;
    const std::size_t cut = at.find_last_of('\\');
    if (cut == std::string::npos) break;
    // Drops the last component: "C:\A\B" becomes "C:\A", then "C:", where no separator is left and
    // the walk stops. "\A" becomes "\" so that the root is still tried; "\" itself then becomes
    // empty, which ends the loop.
    at = cut == 0 && at.size() > 1 ? std::string("\\") : at.substr(0, cut);
  }
  return false;
}

std::string DestinationRefusal(const std::string& host) {
  if (host.empty() || host.front() != '/') return "The folder " + host + " is not a full path: it must begin with /.";
  // Works on a copy, so that most messages can still quote the path as it was entered. A lone "/"
  // is kept.
  std::string folder = host;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  // The nearest folder that is there is the one the new folders go into.
  while (::stat(folder.c_str(), &st) != 0) {
    // Only "not there" and "a file on the way" let the climb go on. For "/a/file/x" stat fails
    // with ENOTDIR, the climb reaches "/a/file", and the directory test below then names that
    // file. Other errors, such as a folder that may not be searched, are reported at once.
    if (errno != ENOENT && errno != ENOTDIR) return "The folder " + host + " cannot be reached: " + std::strerror(errno) + ".";
    const std::string up = PathFolder(folder);
    // Ends the loop when there is no higher folder; without this a path that is its own parent
    // would be tried forever.
    if (up.empty() || up == folder) return "The folder " + host + " cannot be reached.";
    folder = up;
  }
  if (!S_ISDIR(st.st_mode)) return "The folder " + host + " cannot be made: " + folder + " is a file.";
  // Creating an entry in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "You cannot write to the folder " + folder + ": " + std::strerror(errno) + ".";
  return {};
}

PanelFigures ComputePanelFigures(CInstallScript* script, const std::string& directory, bool programPanel) {
  PanelFigures out;
  // The script is optional; without one the directory is used as it stands and its free space is
  // still looked up.
  const std::string dir = script ? Expanded(*script, directory) : directory;
  std::uint64_t available = 0;
  if (!dir.empty()) {
    // A path of which no level can be read shows no free space.
    out.free = NearestFreeSpace(dir, available) ? CInstallEngine::FormatByteCount(available) : "-";
  } else {
    out.preinstalled = out.free = "-";
  }
  if (!script) {
    out.required = "?";
    out.preinstalled = CInstallEngine::FormatByteCount(0);
    return out;
  }
  // The panel's own directory comes first; the program panel adds the two system folders, but only
  // when it has a directory at all.
  std::vector<std::string> folders{dir};
  if (programPanel && !dir.empty())
    for (const char* token : {"WINDIR", "SYSTEMDIR"}) {
      std::string value;
      if (!script->GetToken(token, value)) continue;
      // A token's value may itself hold references, so it is expanded before it is compared with
      // destinations.
      script->ExpandTokens(value);
      if (!value.empty()) folders.push_back(value);
    }
  std::uint64_t required = 0, preinstalled = 0;
  for (const InstallItem& item : script->Items()) {
    // Headers are skipped because they stand for groups, and unselected items do not count. The
    // size test must come before the cast below, which would turn a negative size into a huge
    // unsigned one.
    if (Has(item.flags, flag::kHeader) || !Has(item.flags, flag::kSelected) || item.size <= 0) continue;
    const auto size = static_cast<std::uint64_t>(item.size);
    if (dir.empty()) {
      // An empty directory takes in every item, present or not.
      required += size;
      continue;
    }
    bool inside = false;
    // Collapses all folder matches into one flag, so an item lying in two of the folders is added
    // once. An installed item of 100 and a new one of 200 give 100 pre-installed and 200 required.
    for (const std::string& folder : folders) inside = inside || DestinationInFolder(item.text, folder);
    if (!inside) continue;
    (Has(item.flags, flag::kInstalled) ? preinstalled : required) += size;
  }
  out.required = CInstallEngine::FormatByteCount(required);
  out.preinstalled = CInstallEngine::FormatByteCount(preinstalled);
  return out;
}

void OptionsModel::Fill(CInstallScript& script, const std::vector<OptionEntry>& entries, const std::string& programDir,
                        const std::string& soundDir) {
  // The pointer is not owned: the script must outlive the model or be replaced by another Fill.
  // Rows store item indices, so they hold only while the script's items keep their positions.
  script_ = &script;
  rows_.clear();
  const std::string program = Expanded(script, programDir);
  const std::string sound = soundDir.empty() ? std::string() : Expanded(script, soundDir);
  const auto& items = script.Items();
  for (const OptionEntry& e : entries) {
    Row row;
    row.header = e.header;
    row.size = e.size;
    // The tick starts from the script's present selection. Each entry's header must be a valid
    // item index, as it is not checked.
    row.ticked = Has(items[e.header].flags, flag::kSelected);
    // Where it applies: the first item from its header on whose text lies in a directory.
    for (std::size_t i = e.header; i < items.size() && row.appliesTo < 0; ++i) {
      if (Has(items[i].flags, flag::kEntry)) continue;
      // The program directory is tested first, so an item lying in both directories counts for it.
      // An empty directory matches nothing, and the loop condition ends the search at the first
      // match.
      if (!program.empty() && DestinationInFolder(items[i].text, program)) row.appliesTo = 0;
      else if (!sound.empty() && DestinationInFolder(items[i].text, sound)) row.appliesTo = 1;
    }
    rows_.push_back(row);
  }
}

int OptionsModel::Image(std::size_t row) const {
  if (rows_[row].ticked) return IMG_CHECK;
  // The hourglass marks a row that is unticked while its header carries kChanged; a tick takes
  // precedence over it.
  return Has(Header(row).flags, flag::kChanged) ? IMG_HOURGLASS : IMG_BLANK;
}

std::string OptionsModel::AppliedTo(std::size_t row) const {
  // A row that matched neither directory (-1) is captioned like one in the program directory.
  return Text(T_APPLIED_TO) + Text(rows_[row].appliesTo == 1 ? T_SOUND_DIRECTORY : T_PROGRAM_DIRECTORY);
}

OptionsModel::Toggle OptionsModel::DoubleClick(std::size_t row) {
  Row& r = rows_[row];
  // Only the removal of a tick is refused; a required option that is unticked can still be ticked.
  // Refusal leaves both the row and the script unchanged.
  if (r.ticked && Has(Header(row).flags, flag::kRequired)) return Toggle::Refused;
  r.ticked = !r.ticked;
  // Written to the script at once, and for this row alone, so other rows' flags are not rewritten.
  ApplySelection(static_cast<long>(row));
  return r.ticked ? Toggle::Ticked : Toggle::Unticked;
}

// A row of 0 or more must be a valid index. Calling this before Fill gives false.
bool OptionsModel::ApplySelection(long row) {
  if (rows_.empty() || !script_) return false;
  const std::size_t first = row < 0 ? 0 : static_cast<std::size_t>(row);
  const std::size_t last = row < 0 ? rows_.size() : first + 1;
  for (std::size_t i = first; i < last; ++i) {
    InstallItem& header = script_->Items()[rows_[i].header];
    if (rows_[i].ticked) {
      // Selecting also clears kRemove, so a ticked group is not left marked for removal.
      header.flags = (header.flags | flag::kSelected) & ~flag::kRemove;
    } else if (Has(header.flags, flag::kSelected)) {
      header.flags &= ~flag::kSelected;
    } else {
      // An unticked row whose header is already unselected is passed over, so its group is not
      // marked again.
      continue;
    }
    // Runs after the header's flags are updated and carries the change on to the group by the
    // header's index.
    script_->MarkGroupSelection(static_cast<long>(rows_[i].header), false);
  }
  return true;
}

std::vector<std::string> SplitFilter(const std::string& filter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= filter.size()) {
    const std::size_t bar = filter.find('|', start);
    const std::string piece = filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // Empty pieces are dropped, so "txt||doc|" gives "txt" and "doc". An empty filter gives an
    // empty list, which IncludeFile treats as letting every file through.
    if (!piece.empty()) out.push_back(piece);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

bool IncludeFile(const std::vector<std::string>& filter, const std::string& name) {
  if (filter.empty()) return true;
  const std::size_t dot = name.find('.');
  // The extension starts after the first dot: "a.tar.gz" has "tar.gz", which the entry "gz" does
  // not match. A name without a dot is compared whole, and one that begins with a dot has an empty
  // extension, which no entry from SplitFilter equals.
  const std::string extension = dot == std::string::npos ? name : dot == 0 ? std::string() : name.substr(dot + 1);
  // Both sides are lowered, so "TXT" in the filter admits "notes.txt".
  const std::string lower = AsciiLower(extension);
  for (const std::string& e : filter)
    if (AsciiLower(e) == lower) return true;
  return false;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string StartPath(const std::string& path) { return path.empty() ? std::string("/") : WithoutTrailingSlash(path); }

}  // namespace orbi::setup::ui

namespace orbi::setup::ui {

std::string TimeRemainingText(std::uint64_t total, std::uint64_t done, std::int64_t elapsed) {
  std::string text = "Time Remaining: ";
  // Also keeps the division below from a zero divisor.
  if (total == 0 || done == 0) return text + "-";
  // The part still to go over the part done, from the completion ratio total / done.
  const double ratio = static_cast<double>(total) / static_cast<double>(done);
  // With 250 of 1000 bytes done after 30 seconds the ratio is 4, so (4 - 1) * 30 = 90 seconds
  // remain. More bytes done than the total makes this negative, hence the clamp to zero.
  auto remaining = static_cast<std::int64_t>((ratio - 1.0) * static_cast<double>(elapsed));
  if (remaining < 0) remaining = 0;
  // Adds 1 to 5 seconds, also to an exact multiple: 90 becomes 95, and 0 becomes 5, so the text
  // never shows zero time left.
  remaining += 5 - remaining % 5;
  // Splits 93785 into 1 day, 2 hours, 3 minutes and 5 seconds, shown as "1 day, 02 hours, 03
  // minutes, 05 seconds". Days, hours and minutes that are zero are left out; seconds always
  // appear.
  const std::int64_t days = remaining / 86400, hours = remaining / 3600 % 24, minutes = remaining / 60 % 60,
                     seconds = remaining % 60;
  // Holds only values below 60; days can grow longer and go through std::to_string instead.
  char two[8];
  const auto twoDigits = [&two](std::int64_t v) {
    std::snprintf(two, sizeof two, "%02d", static_cast<int>(v));
    return std::string(two);
  };
  if (days) text += days == 1 ? "1 day, " : std::to_string(days) + " days, ";
  if (hours) text += hours == 1 ? "1 hour, " : twoDigits(hours) + " hours, ";
  if (minutes) text += minutes == 1 ? "1 minute, " : twoDigits(minutes) + " minutes, ";
  return text + twoDigits(seconds) + " seconds";
}

Rgb BannerBandColour(int band) {
  // Red and green rise together while blue stays full. Band 0 gives 0 and band 126 gives 252 after
  // truncation, so the last band falls just short of white.
  const int grow = static_cast<int>(band * 255.0 / kBannerBands);
  return {grow, grow, 255};
}

std::string BannerTitle(const std::string& windowTitle) {
  // The search takes the first match and includes the leading space, so the title keeps no
  // trailing blank from it.
  const std::size_t at = windowTitle.find(" Installation");
  return at == std::string::npos ? std::string() : windowTitle.substr(0, at);
}

// The callback measures each height tried, and data is passed to it unchanged. With 20 characters,
// a width of 810 and an average width of half the height, the limit is 486: a start of 60 needs
// 600 and steps down to 48, which needs 480.
int FitTitleHeight(int start, std::size_t length, int clientWidth, int (*averageWidth)(int, void*), void* data) {
  int height = start;
  while (height > 2 && static_cast<double>(length) * averageWidth(height, data) > 0.6 * clientWidth) height -= 2;
  return height;
}

}  // namespace orbi::setup::ui
