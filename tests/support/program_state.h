// The program's shared state for tests that must pass in any order: one
// reset of the globals and test seams, and guards that put a seam or a
// variable back when a test ends, also when it ends early on a failed
// assertion.
//
// What the reset covers: the installer's and the engine's globals (the
// settings record, the folder strings, the release's file table, the
// scheduler, the servers), the interface strings and the window record, the
// frame counters, the menus, the colour and texture tables, the option
// table, the download client's proxy settings and transfers, and every test
// seam. The window that a window test opens once per process and keeps is
// set aside: the display, window and context handles start empty as in a
// fresh process, so that nothing the test runs (a frame, a shutdown in a
// forked child) reaches that window, and they are given back after. The
// context stays current on the thread, though, so the records of what it
// can do and holds are left alone (the capability probe glExt, the render
// record ren, the camera xcam with the matrices GL was given, and
// num_units, by which the GL state cache goes): resetting them would make
// them disagree with GL for every window test after.
// The log stream and the tables that start-up fills (init_tables) are
// left alone too.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

// Records the globals as they are now, as the state that the reset goes
// back to. The test programs' entry calls it before the first test.
void record_program_start_state();

// Puts the globals and seams back to the recorded start state.
void reset_program_state();

// For the life of the object the program's state starts afresh: the
// globals and seams are recorded, then reset; when the object goes the
// recorded values are put back (the hidden state of the units, such as
// the fetch pauses and the accepted licence, is reset instead), so a test
// leaves behind what it found.
class program_state_guard {
 public:
  program_state_guard();
  ~program_state_guard();
  program_state_guard(const program_state_guard&) = delete;
  program_state_guard& operator=(const program_state_guard&) = delete;

  struct saved;

 private:
  std::unique_ptr<saved> saved_;
};

// The base of the fixtures of tests that use the program's globals: every
// test starts from the program's start state and leaves nothing changed.
class program_test : public ::testing::Test {
 private:
  program_state_guard program_state_;
};

// Puts `fn` into a seam through its setter, which returns the seam it
// replaces; that one is put back when the guard goes.
//   seam_guard fetch(set_next_fetch, scripted_fetch);
template <class Fn>
class seam_guard {
 public:
  seam_guard(Fn (*setter)(Fn), std::common_type_t<Fn> fn)
      : setter_(setter), previous_(setter(fn)) {}
  ~seam_guard() { setter_(previous_); }
  seam_guard(const seam_guard&) = delete;
  seam_guard& operator=(const seam_guard&) = delete;

 private:
  Fn (*setter_)(Fn);
  Fn previous_;
};

// Gives a variable (a seam held in a plain variable, or any global) a value
// for the life of the object and puts the old one back when it goes.
//   value_guard sink(gl_colour_sink, record_colour);
template <class T>
class value_guard {
 public:
  value_guard(T& var, std::common_type_t<T> value) : var_(var), previous_(var) { var_ = value; }
  ~value_guard() { var_ = previous_; }
  value_guard(const value_guard&) = delete;
  value_guard& operator=(const value_guard&) = delete;

 private:
  T& var_;
  T previous_;
};
