// The movie recorder's interface. Recording does nothing on this platform;
// the frame loop adds a frame only while the recording flag is set, and
// nothing in this program sets it.
#pragma once
#include <string>

class qtim_class {
 public:
  qtim_class();
  ~qtim_class();
  void mov_addframe();
  void mov_toggle();
  // The recorder's settings panel, drawn each frame of a sub-window.
  void qtim_wind();

  int recording;     // 1 while a movie is being recorded
  int movie_size;    // pixels across, 160 to 1024
  float movie_rate;  // frames a second, 10 to 99
};

extern qtim_class qtim;

void mov_startrecord();
void mov_stoprecord();
// Raises the fatal alert of a recorder error; `code` is shown with a sign.
void mov_alert(std::string line1, std::string line2, const char* line3, int code);
// The code as mov_alert shows it: "+" for zero and above, "-" below.
std::string mov_code_text(int code);
