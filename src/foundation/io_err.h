// Failure location record shared by the file and archive units: where the
// latest failing operation failed. Internal to those units.
#pragma once

void io_err_set(const char* file, int line);
#define IO_ERR_HERE() io_err_set(__FILE__, __LINE__)
