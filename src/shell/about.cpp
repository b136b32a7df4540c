#include "shell/about.h"
#include "foundation/site.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "foundation/http.h"
#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "foundation/io_zip.h"
#include "foundation/xmap.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/launch.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"

#ifndef VELKARO_UPDATE_PUBLIC_KEY
#define VELKARO_UPDATE_PUBLIC_KEY ""
#endif

const char kAboutServerList[] = "Resources:preferences:serverlist.txt";
const char kUnverifiedInstaller[] =
    "The downloaded installer could not be verified as an authentic Velkaro installer, so it "
    "was neither unpacked nor started.";
const char kNoUpdateFolder[] =
    "There is no private temporary folder to download the installer into, so the update was "
    "not started.";
std::string about_web_host = kWebHost;

namespace {

std::string g_test_key;  // hex; empty: the build setting
void (*g_verified_hook)() = nullptr;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string rest_trimmed(xmap_class& f) {
  std::string rest;
  f.TXT_str_scan_eoln(&rest);
  const size_t start = rest.find_first_not_of(" \t");
  rest = start == std::string::npos ? std::string() : rest.substr(start);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  return rest;
}

std::string code_text(const char* what, int code) {
  char buf[600];
  std::snprintf(buf, sizeof buf, "%s%s (%d)", what, error_str(code).c_str(), code);
  return buf;
}

// The downloaded archive and signature are used once, then removed.
void discard_download() {
  const std::string archive = about_archive_path();
  if (archive.empty()) return;
  delete_file(archive);
  delete_file(archive + ".sig");
}

// The whole file at app_path + path, copied out of the mapping at once;
// false when it cannot be read.
bool read_whole(const std::string& path, std::string* out) {
  xmap_class f(path);
  if (!f.start) return false;
  out->assign(reinterpret_cast<const char*>(f.start), static_cast<size_t>(f.end - f.start));
  return true;
}

// Writes `data` to a new file (never an existing one, never through a
// link); 0 or the error number.
int write_new_file(const std::string& path, const std::string& data) {
  const int fd = open((app_path + path).c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno ? errno : EIO;
  int err = 0;
  for (size_t done = 0; done < data.size() && err == 0;) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  return err;
}

// The HTTP client has six download slots and the installer holds them all:
// 0 the server list, 1 the directory list, 2 to 5 the file streams (whose
// transfers a reset ends). A busy slot ignores a new request's server and
// destination, so two users of one slot would receive each other's answers.
// The about window takes slot 0 alone, for its server list and then, once
// the version was decided, the archive and its signature one after the
// other; it asks only once the installer's server list is in (num_servers
// is -1 only until then, and 0 in a program that runs no installer), after
// which the installer never asks on slot 0 again. Until then the window's
// check waits.
constexpr int kAboutSlot = 0;
bool about_slot_free() { return stg.num_servers != -1; }

}  // namespace

std::string about_web_address() { return "http://" + about_web_host + "/"; }

about_state& about_statics() {
  static about_state s;
  return s;
}

// ======================================================================
// Server list and the version decision
// ======================================================================

void about_read_server_list(const std::string& path, about_state* s) {
  xmap_class f(path);
  static const int kVersions[] = {820, 0};
  if (!f.start || !f.check_file(kFileText, kVersions, "SERVERS", nullptr)) return;
  while (f.cursor && f.cursor < f.end) {
    if (f.TXT_str_scan_match("BETA_INSTALLER_LIN", 1)) {
      f.TXT_str_scan_space(&s->beta_server);
      s->beta_path = rest_trimmed(f);
    } else if (f.TXT_str_scan_match("FINAL_INSTALLER_LIN", 1)) {
      f.TXT_str_scan_space(&s->final_server);
      s->final_path = rest_trimmed(f);
    } else if (f.TXT_str_scan_match("BETA_VERSION", 1)) {
      s->version_beta = f.TXT_int_scan();
      f.TXT_str_scan_eoln(nullptr);
    } else if (f.TXT_str_scan_match("FINAL_VERSION", 1)) {
      s->version_final = f.TXT_int_scan();
      f.TXT_str_scan_eoln(nullptr);
    } else if (f.TXT_str_scan_match("FINAL", 1)) {
      s->version_str_net = rest_trimmed(f);
      s->version_str_found = 1;
    } else {
      // "BETA" lines and everything else.
      f.TXT_str_scan_eoln(nullptr);
    }
  }
}

void about_decide(about_state* s) {
  s->is_latest = 1;
  s->is_beta = 0;
  s->ins_state = 4;
  if (s->version_final == -1) {
    s->err_msg = "Can't connect to the net to find latest version.";
  } else if (s->version_final == kOwnVersion) {
    s->err_msg = "Your version of Velkaro is up to date.";
  } else if (s->version_final < kOwnVersion) {
    if (s->version_beta <= kOwnVersion) {
      s->err_msg = "You have the latest Velkaro beta.";
    } else {
      s->is_beta = 1;
      s->is_latest = 0;
    }
  } else {
    s->is_latest = 0;
  }
  if (s->is_latest == 0) {
    s->installer_server = s->is_beta ? s->beta_server : s->final_server;
    s->installer_path = s->is_beta ? s->beta_path : s->final_path;
    if (!s->installer_server.empty() && !s->installer_path.empty()) {
      s->ins_state = 1;
    } else {
      s->err_msg = s->is_beta ? "There is a newer beta of Velkaro available; visit our website "
                                "to download the update."
                              : "There is a new version of Velkaro available; visit our "
                                "website to download the update.";
    }
  }
}

std::string about_archive_path() {
  return temp_path.empty() ? std::string() : temp_path + "installer.zip";
}

void set_about_verified_hook(void (*hook)()) { g_verified_hook = hook; }

void about_poll_version(about_state* s) {
  // Once the version is decided the slot belongs to the update.
  if (s->version_str_found || s->ins_state != 0 || !about_slot_free()) return;
  const int r = http.net_check(kAboutSlot, about_web_host, "/serverlist.txt", kAboutServerList);
  if (r != 1) return;  // running, or failed: tried again on the next pass
  about_read_server_list(kAboutServerList, s);
  about_decide(s);
}

// ======================================================================
// The update
// ======================================================================

std::string about_download_text(long long written, long long length) {
  if (length <= 0) return "Downloading the installer...";
  char buf[80];
  std::snprintf(buf, sizeof buf, "Downloading the installer...%d%% complete",
                static_cast<int>(written * 100 / length));
  return buf;
}

void about_update_step(about_state* s) {
  if (s->ins_state == 3) {
    const int err = launch_app(s->installer_app_name, app_path);  // returns only on failure
    s->err_msg = code_text("There was an error launching the installer: ", err);
    s->ins_state = 4;
    return;
  }
  if (s->ins_state != 2) return;

  // Everything fetched and unpacked stays in this run's private folder.
  const std::string archive = about_archive_path();
  if (archive.empty()) {
    s->err_msg = kNoUpdateFolder;
    s->ins_state = 4;
    return;
  }
  if (!about_slot_free()) return;
  const std::string sig_local = archive + ".sig";
  if (!s->fetching_signature) {
    const int r = http.net_check(kAboutSlot, s->installer_server, s->installer_path, archive);
    if (r == 0) {
      const down_class* d = http.slot[kAboutSlot];
      s->progress = d ? about_download_text(d->bytes_written, d->content_length)
                      : about_download_text(0, -1);
      return;
    }
    if (r == 2) {
      discard_download();
      s->err_msg = "I was unable to download the installer from the net.";
      s->ins_state = 4;
      return;
    }
    s->fetching_signature = 1;  // the archive is in: its signature next
    s->progress = about_download_text(0, -1);
    return;
  }

  const int r = http.net_check(kAboutSlot, s->installer_server, s->installer_path + ".sig",
                               sig_local);
  if (r == 0) return;
  s->fetching_signature = 0;
  // The archive is read once: the bytes checked are the bytes unpacked,
  // whatever happens to the downloaded file afterwards. A signature that
  // cannot be fetched is as good as a wrong one.
  std::string data, sig;
  const bool have = r == 1 && read_whole(archive, &data) && read_whole(sig_local, &sig);
  discard_download();
  if (!have || verify_signed_bytes(data, sig) != kSigOk) {
    s->err_msg = kUnverifiedInstaller;
    s->ins_state = 4;
    return;
  }
  if (g_verified_hook) g_verified_hook();

  // A fresh private folder (0700) receives exactly those bytes and what
  // they unpack to; the new installer starts from there. It stands beside
  // this run's temporary folder, not in it, because that one is removed
  // when this program ends and the new installer goes on running.
  std::string base = temp_path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base = base.substr(0, base.rfind('/') + 1);
  std::string made = app_path + base + "velkaro-update-XXXXXX";
  int err = 0;
  if (!mkdtemp(made.data())) err = errno ? errno : EIO;
  const std::string folder = made.substr(app_path.size());
  const std::string copy = folder + "/installer.zip";
  if (err == 0) err = write_new_file(copy, data);
  std::string name;
  if (err == 0) err = zip_to_file(copy, folder, &name, 0, folder);
  delete_file(copy);
  if (err != 0) {
    s->err_msg = code_text("There was an error unzipping the installer: ", err);
    s->ins_state = 4;
    return;
  }
  if (!name.empty() && (name.back() == '\\' || name.back() == ':' || name.back() == '/'))
    name.pop_back();
  s->installer_app_name = folder + "/" + name;
  s->ins_state = 3;
}

// ======================================================================
// Verification
// ======================================================================

void set_update_public_key(const std::string& hex) { g_test_key = hex; }

bool update_public_key(unsigned char out[32]) {
  const std::string hex = g_test_key.empty() ? std::string(VELKARO_UPDATE_PUBLIC_KEY) : g_test_key;
  if (hex.size() != 64) return false;
  for (int i = 0; i < 32; ++i) {
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

int verify_signed_bytes(const std::string& data, const std::string& sig) {
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  static_assert(crypto_sign_PUBLICKEYBYTES == 32, "Ed25519 public keys are 32 bytes");
  if (!update_public_key(key)) return kSigNoKey;
  if (sodium_init() < 0) return kSigNoKey;
  if (sig.size() != crypto_sign_BYTES) return kSigMissing;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key) == 0
             ? kSigOk
             : kSigBad;
}

int verify_signed_file(const std::string& path, const std::string& sig_path) {
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!update_public_key(key)) return kSigNoKey;
  std::string sig, data;
  if (!read_whole(sig_path, &sig) || sig.size() != crypto_sign_BYTES) return kSigMissing;
  if (!read_whole(path, &data)) return kSigUnreadable;
  return verify_signed_bytes(data, sig);
}

// ======================================================================
// Windows
// ======================================================================

void MACIBM_about() {
  about_state& s = about_statics();
  MACIBM_startwind(994);
  while (mnw.cur_win == 994) {
    about_poll_version(&s);

    OGL_plot_back_col();
    BTN_fillwin(1, 21);
    float next_x = 0, next_y = 0;
    BTN_subwin(0, 15, -1, 35, -1, -1, "", &next_x, &next_y);
    wx = next_x;
    wy = next_y;
    const float wrap = mnw.win_dx - 40.0f;
    const float top = mnw.win_dy;
    OGL_string(46, 20, top - 45, "Velkaro 8.50 RC-2", wrap, 100);
    const std::string where = about_web_address();
    OGL_string(46, 20, top - 55,
               s.version_str_found
                   ? "The current version of Velkaro is " + s.version_str_net + ", found at " +
                         where + "."
                   : "The current version of Velkaro was not found on the net at " + where + ".",
               wrap, 100);
    static const char* const kCredits[] = {
        "Velkaro installer and updater",  "Design and programming: the Velkaro team",
        "Artwork: the Velkaro team",      "Testing: the Velkaro users",
        "Thanks to everyone who reported a problem.",
    };
    for (int i = 0; i < 5; ++i)
      OGL_string(i == 0 ? 48 : 46, 20, top - 75 - 25.0f * static_cast<float>(i), kCredits[i],
                 wrap, 100);

    if (BTN_action(190, 17, 0, 0, 1, "Visit " + where + " for free updates"))
      go_to_URL(where);
    if (s.ins_state == 1 &&
        BTN_action(442, 17, 0, 0, 1, s.is_beta ? " Get New Beta! " : "Update Velkaro!"))
      s.ins_state = 2;
    if (s.ins_state == 2 || s.ins_state == 3) about_update_step(&s);
    if (s.ins_state == 2) OGL_string(57, 20, top - 215, s.progress, wrap, 100);
    if (s.ins_state == 4) OGL_string(57, 20, top - 215, s.err_msg, wrap, 100);

    MACIBM_event_proc();
  }
}

int MACIBM_nuke_alert(std::string name, int allow_third) {
  MACIBM_startwind(996);
  while (mnw.cur_win == 996) {
    const std::string text = stls[611] + name + " " + stls[612];
    OGL_plot_back_col();
    BTN_fillwin(1, 21);
    OGL_string(42, 20, mnw.win_dy - 40, text, mnw.win_dx - 40, 100);
    const std::string labels[3] = {stls[608], stls[609], stls[610]};
    float w[3];
    for (int i = 0; i < 3; ++i) w[i] = static_cast<float>(text_width(labels[i], 100));
    if (BTN_action(w[0] / 2 + 20, 60, 0, 0, 1, labels[0])) {
      MACIBM_startwind(0);
      return 1;
    }
    if (BTN_action(w[1] / 2 + 20, 25, 0, 0, 1, labels[1])) {
      MACIBM_startwind(0);
      return 2;
    }
    if (allow_third && BTN_action(mnw.win_dx - w[2] / 2 - 20, 25, 0, 0, 1, labels[2])) {
      MACIBM_startwind(0);
      return 3;
    }
    MACIBM_event_proc();
  }
  return 3;
}
