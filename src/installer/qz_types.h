// The application-wide globals. Each is defined once, in qz_types.cpp, and
// lives from before main() until the process exits. Class-typed globals are
// declared in their own unit's header (xtim in foundation/xtim.h, ...).
#pragma once
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/log.h"

// Name shown until the server list names the release.
extern const std::string no_install_name;
extern const std::string ear_path;  // "Resources:Home map data:"; unused here
extern const std::string mar_path;  // "Resources:Far map data:"; unused here
extern const std::string mdl_path;  // "Models:"; unused here
extern const std::string pfl_path;  // "Profiles:"; unused here
extern const std::string wpn_path;  // "Weapons:"; unused here

// Build constants: files come from the net (1); a network installation (0).
constexpr int is_net = 1;
constexpr int install_type = 0;
constexpr int build = 0;

// ---- Folder strings ----------------------------------------------------
extern std::string app_path;       // prefix of relative paths; empty after start-up
extern std::string dvd_path;       // stays empty
extern std::string wrk_path;       // folder listed by opensave_getitems
extern std::string dest_dir_path;  // installation folder, absolute, ends in '/'
extern std::string temp_path;      // private temporary folder of this run
extern std::string install_name;   // release name from the server list

// ---- Text --------------------------------------------------------------
extern std::string stl_input;   // typed text taken by the focused text field
extern std::string stl_global;  // scratch text

// Interface strings, addressed by slot number (0 current title, 603 the
// alert button's label, 1803 the hover-help line, ...).
struct stls_struct {
  static constexpr int kSlots = 2209;
  std::string s[kSlots];
  int words[3] = {0, 0, 0};
  std::string& operator[](int slot) { return s[slot]; }
};
extern stls_struct stls;

// ---- Folder listing tables (filled by opensave_getitems) ----------------
constexpr int kListSlots = 3000;
extern std::string g_file[kListSlots];
extern std::string g_path_rel[kListSlots];
extern int g_file_type[kListSlots];

// ---- Output streams: ouf carries files opened by ouf_open, xer the log --
extern std::ofstream ouf;
extern std::ofstream cyc;
extern std::ofstream dat;

// ---- Flags -------------------------------------------------------------
extern int g_case_sensitive;  // 1: the file system tells letter case apart
extern int app_done;          // the main loop ends when set
extern int ogl_inited;        // the window and OpenGL are ready
extern int ot_inited;         // networking was started
extern int return_hit;        // Return pressed this frame
extern int plot_init_lights;
extern int active_popup_code;
extern int select_popup_code;
extern int popup_menu_select;
extern int is_compile_dl;

// ---- Installer state ---------------------------------------------------
constexpr int kMaxServers = 10;

// The installer's settings and state. Zero-filled at program start; main
// gives it its defaults (installer_defaults) before the preferences are read.
struct stg_struct {
  int dir_status;      // 0 not fetched, 1 unpacked, 2 rejected, 3 read and compared
  int found_install;   // 1: the destination already holds an installation
  int download_os;     // operating-system code of the files to install (1..5)
  int log_actions;     // 1: log every expansion, deletion and clean-up
  int inst_phase;      // 0 idle, 1 installing, 2 finished, failed or quitting
  int down_failed;     // 1 after a failed download, 0 after a good one
  int inst_error;      // 1 after an archive could not be unpacked
  int num_servers;     // -1 until the server list is read, then 0..10
  int server_index;    // chosen server, 0..num_servers-1
  int file_action;     // 0 deleting, 1 installing, 2 up to date, 3 not needed
  float file_ratio;    // share of the current file received; -0.01 unknown
  int use_max_cpu;     // 1: the frame loop does not wait for input
  int rename_folder;   // 1: give the finished installation the release's name
  int stream_count;    // 0 automatic, else 1..4
  int always_ask_dir;  // 1: open the folder chooser at start
  float down_kb_req;   // kilobytes to download
  float disk_kb_req;   // kilobytes to install
};
extern stg_struct stg;

extern std::string server_name[kMaxServers];  // host names
extern std::string server_path[kMaxServers];  // '/'...release name '/'
extern std::string server_desc[kMaxServers];  // label of the server's button
extern std::string crnt_file_path;
extern std::string crnt_file_name;

// ---- Tables filled at start-up -----------------------------------------
constexpr int kScratchBytes = 4194304;
extern unsigned char scratch_array_storage[kScratchBytes + 15];
extern unsigned char* scratch_array;  // 16-byte aligned start of the storage
extern int scratch_dx;
extern int scratch_dy;
extern float randrat[10000];
extern float lookup_sin[361];
extern float lookup_cos[361];

// ---- Next free panel positions of BTN_subwin ---------------------------
extern float wx, wy, wx1, wy1, wx2, wy2, wx3, wy3;

// ---- Records of features this program does not have ----------------------
// Kept so that the set of globals is complete; nothing reads them.
struct msc_struct { int unused[4]; };
struct scn_struct { int unused[4]; };
struct plg_struct { int unused[4]; };
extern msc_struct msc;
extern scn_struct scn;
extern plg_struct plg;
extern float magv;

// Local-to-world records and their vectors.
struct lcl_to_wrl_struct {
  float m[16];
};
extern std::vector<float> vec_lo, vec_hi, vec_pt, vec_mk;
extern std::vector<lcl_to_wrl_struct> lo_lcl_to_wrl, hi_lcl_to_wrl, pt_lcl_to_wrl,
    mk_lcl_to_wrl, bk_lcl_to_wrl;
// Made with 100 buckets.
extern std::unordered_map<std::string, int> mark_freq_hash;

// Entry points of the ARB program extensions. The capability probe keeps
// its own in glExt; these are never set or read. They live in a namespace
// of their own so that they never stand in for the GL library's functions
// of the same names.
using gl_entry_point = void (*)();
namespace arb_program_entry_points {
extern gl_entry_point glProgramStringARB;
extern gl_entry_point glBindProgramARB;
extern gl_entry_point glDeleteProgramsARB;
extern gl_entry_point glGenProgramsARB;
extern gl_entry_point glProgramEnvParameter4dARB;
extern gl_entry_point glProgramEnvParameter4dvARB;
extern gl_entry_point glProgramEnvParameter4fARB;
extern gl_entry_point glProgramEnvParameter4fvARB;
extern gl_entry_point glProgramLocalParameter4dARB;
extern gl_entry_point glProgramLocalParameter4dvARB;
extern gl_entry_point glProgramLocalParameter4fARB;
extern gl_entry_point glProgramLocalParameter4fvARB;
extern gl_entry_point glGetProgramEnvParameterdvARB;
extern gl_entry_point glGetProgramEnvParameterfvARB;
extern gl_entry_point glGetProgramLocalParameterdvARB;
extern gl_entry_point glGetProgramLocalParameterfvARB;
extern gl_entry_point glGetProgramivARB;
extern gl_entry_point glGetProgramStringARB;
extern gl_entry_point glIsProgramARB;
}  // namespace arb_program_entry_points
