// The program's result codes and their texts, and the record of where the
// latest file or archive operation failed.
#include "foundation/io_errors.h"

#include <cerrno>
#include <string>

// ---- Result codes ----------------------------------------------------------

const err_msg_struct kErrMsgs[] = {
    {20001, "We were unable to open a zip file.  It may be missing or damaged"},
    {20002, "We were unable to read from a zip file.  It may be missing or damaged"},
    {20003, "We were unable to create a zip file"},
    {20004, "We were unable to write to a zip file.  It may be missing or damaged"},
    {20005, "We cannot compress a zip file because its source file resource fork is more than 2 GB.  The source file is probably damaged"},
    {20006, "We could not open a file to read from it"},
    {20007, "We were unable to connct to the network due to an internal reconnect error"},
    {20008, "We wre unable to connect to the network due to a bad state error"},
    {20009, "We could not allocate a connection to the network"},
    {20010, "We could not write the incoming file from the web to disk"},
    {20011, "We could not find the server over the network"},
    {20012, "Part of the downloaded zip file is corrupted (the resource fork header is bad)"},
    {20013, "Something else kept changing that place on the disk while I was working on it"},
    {20014, "A symbolic link of another user is on the way, and I never follow one"},
    // The zip layer's own codes (and those of the inflater under it), which
    // the archive operations pass on as they come: a damaged or cut
    // download gives them. -100 ends every walk and never reaches a user;
    // -102 and -2 would be this program's fault and stay unknown.
    {-1, "We were unable to read from a zip file.  It may be cut short or damaged"},
    {-3, "The zip file is damaged: its compressed data cannot be unpacked"},
    {-4, "There was not enough memory to unpack a zip file"},
    {-5, "The zip file is damaged: its compressed data ends too early"},
    {-103, "The zip file is damaged: it is not a valid zip archive"},
    {-104, "An internal error occurred while unpacking a zip file"},
    {-105, "The zip file is damaged: its data does not match its checksum (CRC)"},
    {11, "Resource temporarily unavailable"},
    {35, "Resource deadlock avoided"},
    {36, "File name too long"},
    {38, "Function not implemented"},
    {40, "Too many levels of symbolic links: the links lead round in a loop"},
    {39, "Directory not empty"},
    {84, "Wide character encoding error"},
    {7, "Argument list too long"},
    {13, "Permission denied.  Perhaps you do not have access to a directory or file system"},
    {9, "Bad file descriptor"},
    {16, "Device busy"},
    {10, "No child processes"},
    {33, "Numerical argument out of domain"},
    {17, "File exists"},
    {14, "Bad address"},
    {27, "File too large"},
    {4, "Interrupted system call"},
    {22, "Invalid argument"},
    {5, "Input/output error"},
    {21, "Is a directory"},
    {24, "Too many open files"},
    {31, "Too many links"},
    {23, "Too many open files in system"},
    {19, "Operation not supported by device"},
    {2, "No such file or directory"},
    {8, "Exec format error"},
    {37, "No locks available"},
    {12, "Out of memory"},
    {28, "No space left on device.  Perhaps your hard drive is full"},
    {20, "Not a directory"},
    {25, "Inappropriate ioctl for device"},
    {6, "Device not configured"},
    {1, "Operation not permitted.  Perhaps you do not have access to a directory or file system"},
    {32, "Broken pipe"},
    {34, "Result too large"},
    {30, "The destination file system is read-only"},
    {29, "Illegal seek"},
    {3, "No such process"},
    {18, "Cross-device link"},
    {116, "The file or folder is no longer the one I opened: it was moved or replaced"},
    {0, nullptr},
};

// Scans kErrMsgs in order and returns the first row whose code matches, so a code listed twice
// would show its first text. For example, error_str(28) gives the disk-full text, and
// error_str(20013) gives the text for something else changing the place.
std::string error_str(int code) {
  // The loop stops at the row with a null text, so that ending row's code of 0 is never compared.
  // A lookup of 0 therefore falls through to the unknown text, "Unknown error occurred (0)".
  for (const err_msg_struct* row = kErrMsgs; row->text; ++row)
    if (row->code == code) return row->text;
  // Any code the table lacks still reaches the user with its number, so a report can be matched
  // against the logs.
  return "Unknown error occurred (" + std::to_string(code) + ")";
}

// Only a real failure counts. make_folder returning 0 gives 0, and 17 (EEXIST, the folder already
// there) gives 0. Any other code, such as 13 or 28, gives 1.
int show_make_dir_err(int code) { return code != 0 && code != EEXIST ? 1 : 0; }

// The code is ignored, so no deletion result is ever shown, whatever it is.
int show_del_err(int /*code*/) { return 0; }

// ---- Failure location record -------------------------------------------------

namespace {
// Only the pointer is kept, not a copy of the text. IO_ERR_HERE passes __FILE__, a string literal
// that lasts the whole run.
const char* sErrFile = "";
// Starts at -1 so a reader can tell that no failure has been recorded yet, since no real source
// line is -1.
int sErrLine = -1;
}  // namespace

// Each call overwrites both fields together. The record therefore names only the most recent
// failure, and an earlier one is lost.
void io_err_set(const char* file, int line) {
  sErrFile = file;
  sErrLine = line;
}
// Returns the record exactly as the latest io_err_set left it, with no reset between operations.
const char* io_err_file() { return sErrFile; }
int io_err_line() { return sErrLine; }
