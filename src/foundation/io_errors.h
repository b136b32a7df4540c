// The program's result codes, their texts, and where the latest file or
// archive operation failed.
//
// A result code is: 0 success; a positive number below 20001, the system's
// error number of the failing call; 20001 and above, the program's own
// codes (kErrMsgs holds each with its text, 20001 to 20014; the constants
// below name those the program still gives); a negative number, a code of
// the zip layer, passed through unchanged. Users are shown the texts and
// logs quote the codes, so a code never changes its meaning. Nothing here
// throws.
#pragma once
#include <string>

constexpr int kErrZipOpen = 20001;     // the archive cannot be opened
constexpr int kErrZipShort = 20002;    // an entry yields fewer bytes than recorded
constexpr int kErrZipCreate = 20003;   // the archive cannot be created
constexpr int kErrFileRead = 20006;    // a file cannot be opened to read it
constexpr int kErrNetAlloc = 20009;    // a transfer that has no connection
constexpr int kErrNetResolve = 20011;  // a host name cannot be resolved
constexpr int kErrKeepsChanging = 20013;  // something else keeps changing a place a step acts on
// A link on the way that a walk does not follow (it belongs to someone the
// walk does not trust). Told apart from 40 (ELOOP), which is only ever the
// kernel's or a walk's count of links running out: links in a loop.
constexpr int kErrLinkRefused = 20014;

struct err_msg_struct {
  int code;
  const char* text;  // null in the row that ends the table
};
// The user's text of every known code: the program's own, the zip layer's
// that a damaged archive gives, and the system's error numbers; ended by a
// row with a null text.
extern const err_msg_struct kErrMsgs[];

// The user's text for `code`; "Unknown error occurred (<code>)" for a code
// the table does not hold (0 among them; the zip layer's codes that a
// damaged archive gives are held).
std::string error_str(int code);
// 1 when a result of make_folder is to be shown to the user (neither 0 nor
// 17, the folder already being there), else 0.
int show_make_dir_err(int code);
// Deletion failures are never shown to the user: always 0.
int show_del_err(int code);

// Where the latest failing file or archive operation failed: a source file
// name ("" before any failure) and line (-1 before any failure). Never
// cleared on success; the archive operations print it in their log reports.
const char* io_err_file();
int io_err_line();
// Records where an operation failed. For the file and archive units only
// (io_utils, io_zip), which call IO_ERR_HERE() where an operation fails.
void io_err_set(const char* file, int line);
#define IO_ERR_HERE() io_err_set(__FILE__, __LINE__)
