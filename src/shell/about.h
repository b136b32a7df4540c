// The about window (screen 994) with the update check and the verified
// self-update, and the three-button question window (screen 996). The
// installer itself opens neither.
#pragma once
#include <string>

// The program's own version number, compared with the server list's.
constexpr int kOwnVersion = 85014;
// Where the about window keeps the server list (program path notation).
extern const char kAboutServerList[];  // "Resources:preferences:serverlist.txt"
// Where the update's archive is downloaded, its signature beside it with
// ".sig" added: "installer.zip" in the run's private temporary folder; ""
// when there is none (the update is then refused with kNoUpdateFolder).
std::string about_archive_path();
extern const char kNoUpdateFolder[];
// The maker's web server (a build setting) and its page address.
extern std::string about_web_host;
std::string about_web_address();

// What the about window keeps between openings.
struct about_state {
  int version_final = -1;
  int version_beta = -1;
  int is_latest = 1;
  int is_beta = 0;
  int ins_state = 0;  // 0 nothing, 1 update offered, 2 downloading, 3 start it, 4 status text
  int version_str_found = 0;
  std::string version_str_net;
  std::string beta_server, beta_path, final_server, final_path;
  std::string installer_server, installer_path, installer_app_name;
  std::string err_msg;
  int fetching_signature = 0;  // while downloading: the archive is in, its signature comes
  std::string progress;        // the downloading line
};
// The statics of the about window.
about_state& about_statics();

// Reads the lines of a server list (common header: text, 820, "SERVERS");
// a rejected header reads nothing. Then the decision on the own version.
void about_read_server_list(const std::string& path, about_state* s);
void about_decide(about_state* s);
// One poll of the server-list fetch, while no "FINAL" line was read and no
// version decided; it waits while the installer's own server list is out
// (download slot 0 is the installer's until then).
void about_poll_version(about_state* s);
// One pass of the update in states 2 (downloading archive and signature,
// verifying, unpacking) and 3 (starting the new installer). The archive is
// read once and its bytes verified; exactly those bytes are written to a
// new private folder made below temp_path, unpacked there, and the
// installer is started from there (installer_app_name is its path). The
// downloaded archive and signature are removed whatever the outcome.
void about_update_step(about_state* s);
// Test seam: called once the archive's bytes passed the check, before they
// are written out and unpacked (null: nothing).
void set_about_verified_hook(void (*hook)());
// The downloading line for the bytes so far (-1: no length announced).
std::string about_download_text(long long written, long long length);

// ---- Verification --------------------------------------------------------
// Results of verify_signed_file.
enum {
  kSigOk = 0,
  kSigNoKey = 1,       // no valid public key was built in
  kSigMissing = 2,     // no signature file, or not 64 bytes
  kSigUnreadable = 3,  // the file cannot be read
  kSigBad = 4          // the signature does not match the file and key
};
// Checks the detached Ed25519 signature `sig_path` of `path` (both taken
// after app_path) against the update public key.
int verify_signed_file(const std::string& path, const std::string& sig_path);
// The same check of bytes in hand: `sig` must be the 64 signature bytes.
int verify_signed_bytes(const std::string& data, const std::string& sig);
// The public key the updates are signed with: the build setting
// VELKARO_UPDATE_PUBLIC_KEY (64 hex digits). False when none is set.
bool update_public_key(unsigned char out[32]);
// Test seam: replaces the key (64 hex digits); "" returns to the build
// setting.
void set_update_public_key(const std::string& hex);
// The status shown for an archive that fails the check.
extern const char kUnverifiedInstaller[];

// ---- Windows -------------------------------------------------------------
void MACIBM_about();
// 1, 2 or 3 for the button pressed; 3 also when the window closed otherwise.
int MACIBM_nuke_alert(std::string name, int allow_third);
