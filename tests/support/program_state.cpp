#include "support/program_state.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>

#include "draw/OGL_extensions.h"
#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/ogl_text.h"
#include "draw/tman.h"
#include "draw/tman_scale.h"
#include "engine/comparison.h"
#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/next.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/UTL_cmdline.h"
#include "foundation/http.h"
#include "foundation/io_temporaries.h"
#include "foundation/xtim.h"
#include "installer/dest.h"
#include "installer/fetch.h"
#include "installer/modal_frame.h"
#include "installer/pref.h"
#include "installer/progress.h"
#include "installer/qz_types.h"
#include "installer/screen.h"
#include "installer/sub_wins.h"
#include "shell/alert.h"
#include "shell/keys.h"
#include "shell/lin_globals.h"
#include "shell/qtim.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"
#include "widgets/butn_lists.h"
#include "widgets/file_dialogs.h"

// In program_state_about.cpp.
std::string program_state_about_host();
void program_state_set_about_host(const std::string& host);
void program_state_clear_about_seams();

namespace {

// The globals that are copied as they are. A global added to the program
// that a test reads or writes belongs here, unless it describes the GL
// context of a window test (see program_state.h).
#define PROGRAM_GLOBALS(X)                                                                     \
  /* folders, texts and flags of the installer */                                              \
  X(app_path) X(dvd_path) X(wrk_path) X(dest_dir_path) X(temp_path) X(install_name)            \
  X(stl_input) X(stl_global) X(stls) X(g_file) X(g_path_rel) X(g_file_type)                    \
  X(g_case_sensitive) X(app_done) X(ogl_inited) X(ot_inited) X(return_hit)                     \
  X(plot_init_lights) X(active_popup_code) X(select_popup_code) X(popup_menu_select)           \
  X(is_compile_dl) X(stg) X(server_name) X(server_path) X(server_desc) X(crnt_file_path)       \
  X(crnt_file_name) X(wx) X(wy) X(wx1) X(wy1) X(wx2) X(wy2) X(wx3) X(wy3)                      \
  X(pref_installer_loaded) X(pref_dangling_link_told) X(serverlist_host) X(progress)           \
  X(screen_last)                                                                               \
  /* the install engine */                                                                     \
  X(release_files) X(deleted_files) X(this_install_has_exes) X(next)                           \
  /* the shell: the window session set aside, window record, keys, menus, timing */            \
  X(dpy) X(win) X(vi) X(cx) X(mnw) X(have_created_ibm_win) X(linkey_shft) X(linkey_ctrl)       \
  X(keys) X(menu)                                                                              \
  X(m_x1) X(m_y1) X(m_x2) X(m_y2) X(qtim) X(xtim)                                              \
  /* drawing: colours, textures; the seams held in variables */                                \
  X(colr) X(tman) X(oglp) X(maxtexdim) X(key_color) X(ping_path) X(tex_res_source)             \
  X(colour_inputs_source) X(gl_colour_sink)                                                    \
  /* widgets; the option table and the proxy exceptions */                                     \
  X(butn) X(slider_grabbed) X(cmdline) X(gProxyExclude)

// The seams set through a function that returns the one it replaces.
#define SETTER_SEAMS(X)                                                                        \
  X(set_net_fetch) X(set_fetch_clock) X(set_rand_source) X(set_modal_frame)                    \
  X(set_folder_chooser) X(set_install_grab) X(set_slice_clock) X(set_next_fetch)               \
  X(set_next_clock) X(set_next_rand) X(set_dir_progress_hook) X(set_key_hook)                  \
  X(set_alert_hook) X(set_net_clock) X(set_dialog_frame_hook) X(set_home_folders_source)      \
  X(set_fresh_file_hook) X(set_comparison_clock)

template <class T>
void copy_value(T& to, const T& from) {
  to = from;
}
template <class T, std::size_t N>
void copy_value(T (&to)[N], const T (&from)[N]) {
  std::copy(std::begin(from), std::end(from), to);
}

// The seams without a way to read them back start empty in the program;
// they go back to that.
void clear_write_only_seams() {
  set_question_seam(nullptr);
  program_state_clear_about_seams();
}

// State kept inside the units, which tests can only put back to the start:
// the open installation folder, what the comparison saw and the answers
// about files changed since, the pauses and failures of the list fetches,
// the accepted licence, the globe of the installer screen (and its
// progress values, which the copy then overwrites).
void forget_unit_state() {
  forget_installation();
  forget_comparison();
  forget_changed_answers();
  fetch_forget();
  licence_forget();
  screen_reset();
}

// Ends what the download client's slots still have running: their partial
// files go, and a slot starts afresh.
void end_transfers() {
  for (int slot = 0; slot < static_cast<int>(std::size(http.slot)); ++slot) http.end_transfer(slot);
  net_forget_failures();
}

}  // namespace

struct program_state_guard::saved {
#define X(g) std::remove_reference_t<decltype(::g)> g##_;
  PROGRAM_GLOBALS(X)
#undef X
#define X(setter) decltype(setter(nullptr)) setter##_;
  SETTER_SEAMS(X)
#undef X
  std::string about_web_host;
  std::string proxy_host, proxy_port;
  int proxy_port_int = 0;

  // From the program's globals and seams.
  void take() {
#define X(g) copy_value(g##_, ::g);
    PROGRAM_GLOBALS(X)
#undef X
#define X(setter) setter##_ = setter(nullptr), setter(setter##_);
    SETTER_SEAMS(X)
#undef X
    about_web_host = program_state_about_host();
    proxy_host = http.proxy_host;
    proxy_port = http.proxy_port;
    proxy_port_int = http.proxy_port_int;
  }

  // Into them.
  void put() const {
    forget_unit_state();
    clear_write_only_seams();
    end_transfers();
#define X(g) copy_value(::g, g##_);
    PROGRAM_GLOBALS(X)
#undef X
#define X(setter) setter(setter##_);
    SETTER_SEAMS(X)
#undef X
    program_state_set_about_host(about_web_host);
    http.proxy_host = proxy_host;
    http.proxy_port = proxy_port;
    http.proxy_port_int = proxy_port_int;
  }
};

namespace {

program_state_guard::saved& start_state() {
  static auto* s = new program_state_guard::saved();
  return *s;
}
bool g_start_recorded = false;

}  // namespace

void record_program_start_state() {
  start_state().take();
  g_start_recorded = true;
}

void reset_program_state() {
  if (!g_start_recorded) {
    ADD_FAILURE() << "record_program_start_state() was not called before the first test";
    return;
  }
  start_state().put();
}

program_state_guard::program_state_guard() : saved_(new saved()) {
  saved_->take();
  reset_program_state();
}

program_state_guard::~program_state_guard() { saved_->put(); }
