// The setter of the failure location record (io_err_file and io_err_line in
// io_errors.h): for the file and archive units only, which call
// IO_ERR_HERE() where an operation fails.
#pragma once

void io_err_set(const char* file, int line);
#define IO_ERR_HERE() io_err_set(__FILE__, __LINE__)
