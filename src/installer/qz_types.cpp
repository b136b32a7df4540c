// Definitions of the application-wide globals, in their order of
// construction.
#include "installer/qz_types.h"

// screen.cpp compares install_name with this text and shows no release title while the two match.
const std::string no_install_name = "Not Yet Scanned";
const std::string ear_path = "Resources:Home map data:";
const std::string mar_path = "Resources:Far map data:";
const std::string mdl_path = "Models:";
const std::string pfl_path = "Profiles:";
const std::string wpn_path = "Weapons:";

std::string stl_input;
std::string stl_global;
std::string g_file[kListSlots];
std::string g_path_rel[kListSlots];
std::string app_path;
std::string dvd_path;
std::string wrk_path;
// These streams start with no file attached, and writes to them fail until a file is opened.
std::ofstream ouf;
std::ofstream xer;
std::ofstream cyc;
std::ofstream dat;
stls_struct stls;
// The empty braces value-initialize these records, so every int and float member reads 0 until
// something sets it.
msc_struct msc{};
scn_struct scn{};
stg_struct stg{};
plg_struct plg{};
float magv = 0;

std::string dest_dir_path;
std::string temp_path;
std::string install_name;
std::string server_name[kMaxServers];
std::string server_path[kMaxServers];
std::string server_desc[kMaxServers];
std::string crnt_file_path;
std::string crnt_file_name;

int g_file_type[kListSlots];
// Starts at 1, so letter case is told apart unless something changes this value.
int g_case_sensitive = 1;
// exit_pressed sets this to 1 to end the main loop.
int app_done = 0;
int ogl_inited = 0;
int ot_inited = 0;
int return_hit = 0;
int plot_init_lights = 0;
int active_popup_code = 0;
int select_popup_code = 0;
int popup_menu_select = 0;
int is_compile_dl = 0;

// The fifteen spare bytes let a 16-byte aligned start lie inside the storage with kScratchBytes
// still after it; scratch_array stays null until that start is stored.
unsigned char scratch_array_storage[kScratchBytes + 15];
unsigned char* scratch_array = nullptr;
int scratch_dx = 0;
int scratch_dy = 0;
float randrat[10000];
float lookup_sin[361];
float lookup_cos[361];

float wx, wy, wx1, wy1, wx2, wy2, wx3, wy3;

#include "engine/release_files.h"

// This is defined after the strings and records above, so within this unit it is constructed after
// them; the language fixes no order against other units' globals.
release_files_class release_files;
std::set<std::string> deleted_files;
int this_install_has_exes = 0;

#include "foundation/xtim.h"

xtim_class xtim;

std::vector<float> vec_lo, vec_hi, vec_pt, vec_mk;
std::vector<lcl_to_wrl_struct> lo_lcl_to_wrl, hi_lcl_to_wrl, pt_lcl_to_wrl, mk_lcl_to_wrl,
    bk_lcl_to_wrl;
std::unordered_map<std::string, int> mark_freq_hash(100);

namespace arb_program_entry_points {
gl_entry_point glProgramStringARB = nullptr;
gl_entry_point glBindProgramARB = nullptr;
gl_entry_point glDeleteProgramsARB = nullptr;
gl_entry_point glGenProgramsARB = nullptr;
gl_entry_point glProgramEnvParameter4dARB = nullptr;
gl_entry_point glProgramEnvParameter4dvARB = nullptr;
gl_entry_point glProgramEnvParameter4fARB = nullptr;
gl_entry_point glProgramEnvParameter4fvARB = nullptr;
gl_entry_point glProgramLocalParameter4dARB = nullptr;
gl_entry_point glProgramLocalParameter4dvARB = nullptr;
gl_entry_point glProgramLocalParameter4fARB = nullptr;
gl_entry_point glProgramLocalParameter4fvARB = nullptr;
gl_entry_point glGetProgramEnvParameterdvARB = nullptr;
gl_entry_point glGetProgramEnvParameterfvARB = nullptr;
gl_entry_point glGetProgramLocalParameterdvARB = nullptr;
gl_entry_point glGetProgramLocalParameterfvARB = nullptr;
gl_entry_point glGetProgramivARB = nullptr;
gl_entry_point glGetProgramStringARB = nullptr;
gl_entry_point glIsProgramARB = nullptr;
}  // namespace arb_program_entry_points
