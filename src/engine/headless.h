// A driver that runs one installation with the engine's own code and no
// window: fetch the directory list, read it, make the folders, decide, and
// run the download scheduler to its end. Used by tests and benchmarks.
//
//   --proxy HOST:PORT         every request goes through it
//   --server NAME PATH        repeatable: a host and its folder ending in '/'
//                             (the release name and '/' are appended, as the
//                             server list does), in server-list order
//   --release NAME            the release name (install_name)
//   --dest DIR/               the installation folder (absolute)
//   --os N                    operating-system code (default 3)
//   --streams N               0 adaptive (default), else 1..4
//   --changed overwrite|keep|cancel   answer to the modified-file question
//                             (default keep)
//   --rename 0|1              rename the folder to the release (default 1)
//   --log FILE                the log, with action logging on
//   --timeout S               give up after S seconds (default: never)
//
// Exit status 0 when the installation completed without error, 1 when it
// ended with an error (or was cancelled, or timed out), 2 on bad arguments.
// The last line on standard output is
//   files F downloaded_kb D installed_kb I deleted X failed_downloads R seconds S
#pragma once

int headless_main(int argc, char** argv);
