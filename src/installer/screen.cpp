#include "installer/screen.h"
#include "foundation/site.h"

#include <set>

#include "draw/font_metrics.h"
#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "engine/next.h"
#include "foundation/xtim.h"
#include "installer/dest.h"
#include "installer/fetch.h"
#include "installer/image_buttons.h"
#include "installer/sub_wins.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/app_hooks.h"
#include "shell/log.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"


screen_view screen_last;

namespace {

int g_globe = 21;
// Set while a frame of the screen runs: a modal window that closes inside
// the frame (licence, preferences, the folder chooser) may make the shell
// run a frame of the main screen before the button's handler has returned.
int g_in_frame = 0;

// The 0.1-second flag of the frame loop's timers.
constexpr int kTenthTimer = 6;
// Width of the text inside the destination field.
constexpr float kDestTextWidth = 286.0f;

// The status panel and the rows of its three lines.
constexpr float kStatusLeft = 135.0f, kStatusBottom = 32.0f;
constexpr float kStatusWidth = 880.0f, kStatusHeight = 40.0f;
constexpr float kStatusTextX = 144.0f, kStatusTopRow = 58.0f, kStatusRowStep = 10.0f;
constexpr int kStatusRows = 3;
// Text keeps the same margin on the right as on the left; a line that
// would reach past it is wrapped, with room for the font's widest glyph
// beyond the wrap's estimate of six pixels a character.
constexpr float kStatusTextRight = kStatusLeft + kStatusWidth - (kStatusTextX - kStatusLeft);
constexpr float kStatusWrap = kStatusTextRight - kStatusTextX - 12.0f;
constexpr float kNoWrap = 9999.0f;

// How `text` lies in the panel when drawn with `wrap` from the top row:
// its number of rows, and whether every glyph ends inside the margins.
struct status_fit {
  int rows;
  bool inside;
};
status_fit fit_of(const std::string& text, float wrap) {
  std::set<float> rows;
  bool inside = true;
  for (const glyph_at& g : string_layout(kStatusTextX, kStatusTopRow, text, wrap, 100)) {
    rows.insert(g.y);
    if (g.x + static_cast<float>(glyph_advance(g.code)) > kStatusTextRight) inside = false;
  }
  return {rows.empty() ? 1 : static_cast<int>(rows.size()), inside};
}

float wrap_for(const std::string& text) {
  return static_cast<float>(text_width(text, 100)) <= kStatusTextRight - kStatusTextX ? kNoWrap
                                                                                       : kStatusWrap;
}

bool fits(const std::string& text, int rows) {
  const status_fit f = fit_of(text, wrap_for(text));
  return f.inside && f.rows <= rows;
}

// `text` with its middle given up for "..." until it takes at most `rows`
// rows inside the margins: what the user reads first and last of a long
// line (its cause, and the start and end of a path) stays.
std::string fitted(const std::string& text, int rows) {
  if (fits(text, rows)) return text;
  auto cut = [&text](size_t drop) {
    const size_t keep = text.size() - drop;
    const size_t head = (keep + 1) / 2;
    return text.substr(0, head) + "..." + text.substr(text.size() - (keep - head));
  };
  size_t lo = 0, hi = text.size();  // cut(hi) fits; cut(lo) does not
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(cut(mid), rows))
      hi = mid;
    else
      lo = mid;
  }
  return cut(hi);
}

void backdrop() {
  OGL_2dquad(377, 48, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             5);
}

struct frame_guard {
  frame_guard() { ++g_in_frame; }
  ~frame_guard() { --g_in_frame; }
};

}  // namespace

std::string shop_address() {
  return std::string("http://") + kShopHost + "/cart.php?m=product_list&c=3";
}

void screen_reset() {
  g_globe = 21;
  progress = progress_state{};
  screen_last = screen_view{};
}

int next_globe_frame(int frame, int inst_phase, int tick) {
  if (inst_phase != 1) return 21;
  if (!tick) return frame;
  return frame >= 23 || frame < 8 ? 8 : frame + 1;
}

std::string dest_field_text(const std::string& path, float width) {
  if (static_cast<float>(text_width(path, 100)) <= width) return path;
  const std::string dots = "...";
  // Drop characters from the front until the rest fits after the dots.
  for (size_t cut = 1; cut < path.size(); ++cut) {
    std::string shown = dots + path.substr(cut);
    if (static_cast<float>(text_width(shown, 100)) <= width) return shown;
  }
  return dots;
}

std::vector<status_row> status_panel_layout(const status_lines& lines) {
  int last = -1;  // the last line with text: the rows after it stay free
  for (int i = 0; i < 3; ++i)
    if (!lines.line[i].empty()) last = i;
  std::vector<status_row> out;
  int row = 0;
  for (int i = 0; i <= last; ++i) {
    // Each later line keeps at least its own row.
    const int rows = kStatusRows - row - (last - i);
    status_row r;
    r.text = fitted(lines.line[i], rows);
    r.color = lines.color[i];
    r.y = kStatusTopRow - kStatusRowStep * static_cast<float>(row);
    r.wrap = wrap_for(r.text);
    out.push_back(r);
    row += fit_of(r.text, r.wrap).rows;
  }
  return out;
}

std::string info_line(int* color) {
  *color = 45;
  if (current_fetch_trouble() == kNoTempFolder) {
    *color = 1;
    return "I could not make a private temporary folder in " + temp_bases_text() +
           ", so I cannot download anything!";
  }
  if (stg.num_servers == -1) {
    const std::string& why = serverlist_failure().text;
    if (why.empty()) return "Looking for servers... you need internet for this...";
    *color = 1;
    return "I could not get the list of servers (" + why +
           "). I keep trying... you need internet for this.";
  }
  if (stg.num_servers == 0) {
    *color = 1;
    return "I could not find any servers to get Velkaro from!";
  }
  if (next.all_done) {
    *color = 13;
    return "INSTALLATION COMPLETE!";
  }
  if (stg.inst_phase == 1) return "OK I am installing this now...";
  if (stg.found_install == 0)
    return "To make the download a LOT faster, if you have an earlier version of Velkaro 8.00 "
           "on your hard drive, choose that with the DESTINATION button below, and I will "
           "UPDATE THAT FOLDER!";
  return "You have selected an earlier version of Velkaro in the DESTINATION field below, so I "
         "will update that installation  by just grabbing new updated files!";
}

void APP_update() {
  if (g_in_frame) {
    backdrop();
    return;
  }
  frame_guard guard;
  screen_view view;

  // 1-3. Backdrop, then the two fetches.
  backdrop();
  serverlist_step();
  dirlist_step();

  // 4, 5. Destination field and hint.
  BTN_frame1(9, 285, 89, 300, 0);
  OGL_string(44, 142, 86, dest_field_text(dest_dir_path, kDestTextWidth), 9999, 100);
  const bool field_clicked = mnw.click_down && 135 <= mnw.mouse_x && mnw.mouse_x <= 435 &&
                             79 <= mnw.mouse_y && mnw.mouse_y <= 99;
  OGL_string(45, 134, 112,
             "Click on the 'DESTINATION' button below to choose the copy of Velkaro you wish to "
             "update, or choose the destination you wish to install a new copy of Velkaro to!",
             9999, 100);

  // 6. A new destination, only while nothing is being installed.
  if (stg.inst_phase == 0 || stg.inst_phase == 2) {
    view.destination_shown = true;
    const int pressed = interface_rect(10, 78, 513, 166, 126, 22, 1, 1);
    if ((pressed || field_clicked) && pick_dest_path() == 1) {
      next.reset_all_streams();
      // What was said of the old folder does not hold for the new one: an
      // earlier installation's completion, or why one did not start.
      next.all_done = 0;
      progress.not_started.clear();
      stg.inst_error = 0;
      stg.inst_phase = 0;
      // The list in hand is compared again with the new folder.
      dirlist_destination_changed();
    }
  }

  // 7. The list read and compared.
  const int was = stg.dir_status;
  dirlist_read_step();
  if (was == 1 && stg.dir_status == 3) {
    xer << "Directory list compared with " << dest_dir_path << ": " << stg.disk_kb_req
        << " KB to install, " << stg.down_kb_req << " KB to download\n";
    xer.flush();
  }

  // 8. Globe.
  g_globe = next_globe_frame(g_globe, stg.inst_phase, xtim.on_timer[kTenthTimer]);
  view.globe = g_globe;

  // 9. Servers.
  const int servers = stg.num_servers < kMaxServers ? stg.num_servers : kMaxServers;
  for (int i = 0; i < servers; ++i)
    BTN_is_int(142, 578 - 20.0f * i, &stg.server_index, i, server_desc[i]);
  view.server_buttons = servers > 0 ? servers : 0;

  // 10. Preferences.
  if (BTN_action(50, 750, -1, 0, 1, "preferences")) handle_prefs();

  // 11. Picture with the globe.
  interface_rect(0, 595, 644, 33, 128, 86, 0, 0);
  interface_icon(29, 608, g_globe);

  // 12, 13. Release and download panels.
  view.release_title = install_name == no_install_name ? "" : "NET: " + install_name;
  BTN_frame2(20, 135, 600, 790, 72, view.release_title);
  BTN_frame2(20, 935, 600, 80, 72, "Download");
  OGL_string(45, 154, 635, "Latest version of Velkaro, which we will download from Tarnwell.",
             780, 100);
  set_size_str(stg.down_kb_req, &view.size_text);
  OGL_string(45, 954, 635, view.size_text, 780, 100);

  // 14. Info line.
  view.info = info_line(&view.info_color);
  OGL_string(view.info_color, 154, 615, view.info, 780, 100);

  // 15. INSTALL, live once the list has been compared with the folder.
  if (stg.inst_phase == 0) {
    const int live = stg.dir_status == 3 ? 1 : 0;
    view.install_shown = true;
    view.install_live = live != 0;
    if (interface_rect(450, 78, 640, 166, 83, 22, live, 2 - live) && live) install_pressed();
  }

  // 16, 17. BUY ONLINE and EXIT.
  if (interface_rect(700, 78, 822, 235, 116, 22, 1, 1)) go_to_URL(shop_address());
  if (interface_rect(960, 78, 780, 166, 51, 22, 1, 1)) exit_pressed();

  // 18. Status lines; the installing phase does its work here.
  status_lines lines;
  if (stg.inst_phase == 0) {
    progress.tot_down_req = stg.down_kb_req;
    progress.tot_disk_req = stg.disk_kb_req;
    progress.totl_inst_rat = 0;
    lines = idle_lines(stg.dir_status, current_fetch_trouble(), progress.tot_disk_req,
                       install_name, &progress.tot_disk_req_str);
    if (!progress.not_started.empty()) lines = not_started_lines(progress.not_started);
  } else if (stg.inst_phase == 1) {
    install_slice();
    progress.totl_inst_rat = smooth_fraction(progress.totl_inst_rat, xtim.prd_UI,
                                             next.kb_done_disk, progress.tot_disk_req);
    lines = installing_lines();
  } else if (stg.inst_phase == 2) {
    lines = finished_lines(stg.inst_error, progress.cancelled);
  }
  // The failure lines tell what the engine does about the file: true only
  // while it installs. Once the run has ended its own lines tell how.
  if (stg.down_failed && stg.inst_phase == 1)
    lines = failure_lines(next.failed_file, next_failed_retry());
  view.status = lines;

  // 19. Status panel.
  BTN_frame2(20, kStatusLeft, kStatusBottom, kStatusWidth, kStatusHeight, "");
  view.status_drawn = status_panel_layout(lines);
  for (const status_row& r : view.status_drawn)
    OGL_string(r.color, kStatusTextX, r.y, r.text, r.wrap, 100);

  // 20. Progress bar.
  float xc, w;
  progress_bar_span(kBarRight, &xc, &w);
  BTN_frame1(4, xc, 15, w, 0);
  float right;
  if (stg.inst_phase == 1 && progress_fill_right(progress.totl_inst_rat, &right)) {
    progress_bar_span(right, &xc, &w);
    BTN_frame1(5, xc, 15, w, 0);
    view.fill_shown = true;
    view.fill_x = xc;
    view.fill_w = w;
  }
  screen_last = view;
}

void APP_handlekey(int, int) {}
void APP_handlemenu(int) {}
void function_key(int) {}
