// The modal file dialogs: the folder chooser (screen 998), the path fields
// that open it, and the general open and save dialog (screens 998 and 999).
// Each dialog runs its own frame loop: one pass draws the whole window with
// the immediate-mode widgets and acts on this frame's input, then one frame
// of the shell runs, until a button ends the dialog or another screen has
// become current.
#pragma once
#include <string>
#include <vector>

// ---- Folder chooser ------------------------------------------------------

constexpr int kChooserWin = 998;
constexpr int kOpenWin = 998;
constexpr int kSaveWin = 999;

// Lets the user pick a folder, starting in start_folder ("/" when null; it
// must end with a separator). Returns 1 on "Select" with the folder in
// out_path (room for 500 characters), 0 on "Cancel" or when another screen
// took over. type, prompt, action and id are not read.
int GetFilePathFromUser(int type, const char* prompt, const char* action, int id,
                        const char* start_folder, char* out_path);

// What one open chooser keeps between its passes.
struct folder_chooser_state {
  int centre = 0;      // entry in the middle row of the list
  int hover = 0;       // entry under the pointer (or the last one there)
  int return_win = 0;  // the screen current when the chooser opened
};
// Opening: empties app_path, sets wrk_path, lists it and makes screen 998
// current.
void folder_chooser_open(const char* start_folder, folder_chooser_state* s);
// One pass of the chooser's loop for the input of this frame: -1 while it
// stays open, 1 after "Select" (out_path filled), 0 after "Cancel" or when
// screen 998 is no longer current at the start of the pass.
int folder_chooser_frame(folder_chooser_state* s, char* out_path);
// The popup's selection; it survives between openings.
int folder_chooser_level();

// ---- Folder levels -------------------------------------------------------

// The chain of folders of a path as the dialogs show it: the popup list's
// items joined by '-', one display name per component, and the path each
// popup item moves to (levels[i] belongs to item i).
struct folder_levels {
  std::string items;
  std::vector<std::string> names;
  std::vector<std::string> levels;
};
// A folder name as an item of the popup list: the list's separators '-'
// and '|' become blanks, so no name on disk can split or refuse the list.
std::string level_display_name(const std::string& component);
// The chooser's levels: the first item "/" stands for the first component,
// item k moves to the path up to the separator that ends component k.
folder_levels chooser_levels(const std::string& path);
// The open and save dialog's levels: item 0 "Brennick folder" moves to the
// empty path, item k + 1 to the path up to the end of component k.
folder_levels opensave_levels(const std::string& path);
// The index of the last level equal to `path`, else `current`.
int level_of(const folder_levels& l, const std::string& path, int current);

// ---- Typed names ---------------------------------------------------------

// Why a typed name cannot be a new folder or a file to save in the listed
// folder: "" when it can; otherwise the message for the user. A name may
// hold no separator ('/', ':', '\'), no control character, and may not be
// "." or "..".
std::string typed_name_problem(const std::string& name);
// The typed name is cut to this many characters every pass.
constexpr size_t kTypedNameMax = 30;

// ---- Path fields ---------------------------------------------------------

// A read-only field showing the last part of *path, a folder button on its
// left at (x - 30 .. x - 4). A press on the button opens the folder chooser
// at "/"; "Select" there replaces *path and returns 1. open_save must be
// 998 or 999, file_path 0 or 1, file_type 0 to 17 (else a fatal alert).
int BTN_select_file_stl(float x, float y, int open_save, int file_path, int file_type,
                        std::string* path, std::string label);
// The same on a NUL-terminated buffer of `size` bytes, written back cut to
// size - 1 characters. A size below 1 draws and changes nothing.
int BTN_select_file_chr(float x, float y, int open_save, int file_path, int file_type,
                        char* path, int size, std::string label);

// ---- Open and save dialog ------------------------------------------------

// Opens (open_save 998) or saves (999) a file of type file_type (0 to 17).
// Returns 1 with *path replaced by the file name (file_path 0) or by the
// folder and the name (file_path 1), 0 on cancel. *path is read for the
// start folder.
int BTN_opensave(int open_save, int file_path, int file_type, std::string* path);

struct opensave_state {
  int mode = kOpenWin;  // the dialog's screen: 998 open, 999 save
  int form = 0;         // 0 the name, 1 the folder and the name
  int type = 0;         // the listing filter and file type
  int centre = 0, hover = 0;
  int return_win = 0;
};
// Opening: checks the arguments (fatal alerts), picks the start folder,
// lists it and makes the dialog's screen current.
void opensave_open(int open_save, int file_path, int file_type, const std::string& path,
                   opensave_state* s);
// One pass of the dialog's loop: -1 while open, 1 accepted (*path
// replaced), 0 cancelled or another screen current.
int opensave_frame(opensave_state* s, std::string* path);

// The extension a saved name of this type gets ("" for none) and the
// folder the dialog starts in for it (null: taken from the caller's path).
const char* opensave_extension(int file_type);
const char* opensave_start_folder(int file_type);
// The typed name with its extension: a 4-character extension after a
// point is cut first (only from a name longer than 4 characters).
std::string opensave_save_name(const std::string& typed, int file_type);
// Reads the comment line of a text file of the program (header version 1):
// the rest of the first line whose first comma field is "COMM" in any
// letter case. False for a missing file, anything but a regular file, a
// bad header or no comment line.
bool read_rcd_comment(const std::string& rel_path, std::string* comment);
// The comment shown for the last ".RCD" file read, and that file.
const std::string& opensave_comment();
const std::string& opensave_rcd_path();

// ---- Test seam -----------------------------------------------------------

// While set, the dialogs' loops call this instead of one frame of the shell
// (MACIBM_event_proc) between their passes. Returns the previous one.
using dialog_frame_fn = void (*)();
dialog_frame_fn set_dialog_frame_hook(dialog_frame_fn hook);
