// The texts of the result codes and which failures are shown.
#include "foundation/io_errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "foundation/io_zip.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

TEST(ErrorStr, TextsAndFallback) {
  const struct {
    int code;
    const char* want;
  } cases[] = {
      {20008, "We wre unable to connect to the network due to a bad state error"},
      {20007, "We were unable to connct to the network due to an internal reconnect error"},
      {20001, "We were unable to open a zip file.  It may be missing or damaged"},
      {20012, "Part of the downloaded zip file is corrupted (the resource fork header is bad)"},
      {19, "Operation not supported by device"},
      {6, "Device not configured"},
      {28, "No space left on device.  Perhaps your hard drive is full"},
      {18, "Cross-device link"},
      {-1, "We were unable to read from a zip file.  It may be cut short or damaged"},
      {-3, "The zip file is damaged: its compressed data cannot be unpacked"},
      {-105, "The zip file is damaged: its data does not match its checksum (CRC)"},
      {0, "Unknown error occurred (0)"},
      {-100, "Unknown error occurred (-100)"},
      {-102, "Unknown error occurred (-102)"},
      {20013, "Something else kept changing that place on the disk while I was working on it"},
      {20014, "A symbolic link of another user is on the way, and I never follow one"},
      {20015, "Unknown error occurred (20015)"},
      // A loop, and a folder that is no longer the one opened, in words.
      {40, "Too many levels of symbolic links: the links lead round in a loop"},
      {116, "The file or folder is no longer the one I opened: it was moved or replaced"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_str(c.code), c.want) << c.code;
}

TEST(ErrorStr, TableHasUniqueRowsAndATerminator) {
  std::set<int> codes;
  int rows = 0;
  for (; kErrMsgs[rows].text; ++rows) codes.insert(kErrMsgs[rows].code);
  EXPECT_EQ(rows, 61);
  EXPECT_EQ(codes.size(), 61u);
  EXPECT_EQ(kErrMsgs[rows].code, 0);
}

// A damaged download is told as damaged, whatever the zip layer found:
// an entry whose data does not match its checksum, or whose compressed
// data is no deflate stream.
TEST(ErrorStr, DamagedArchivesAreToldAsDamaged) {
  temp_dir tmp;
  const std::string data(10000, 'q');
  zip_entry bad_crc = zip_file_entry("f.bin", data);
  bad_crc.recorded_crc = 1;
  ASSERT_TRUE(build_zip(tmp / "crc.zip", {bad_crc}));

  ASSERT_TRUE(build_zip(tmp / "deflate.zip", {zip_file_entry("f.bin", data)}));
  std::string bytes = read_file(tmp / "deflate.zip");
  // The first block of the entry's data gets the block type that does not
  // exist (the local header is 30 bytes, then the name and the extra field).
  const size_t body = 30 + static_cast<unsigned char>(bytes[26]) +
                      256u * static_cast<unsigned char>(bytes[27]) +
                      static_cast<unsigned char>(bytes[28]) +
                      256u * static_cast<unsigned char>(bytes[29]);
  ASSERT_LT(body, bytes.size());
  bytes[body] = static_cast<char>(0xFF);
  write_file(tmp / "deflate.zip", bytes);
  ASSERT_EQ(mkdir((tmp / "out").c_str(), 0700), 0);

  for (const char* name : {"crc.zip", "deflate.zip"}) {
    SCOPED_TRACE(name);
    log_capture log;  // the zip layer logs each failure
    const int code = zip_to_file(tmp / name, tmp / "out/", nullptr, 0);
    EXPECT_LT(code, 0);
    EXPECT_EQ(error_str(code).rfind("The zip file is damaged: ", 0), 0u) << error_str(code);
  }
}

TEST(ErrorPolicy, OnlyRealFolderCreationFailuresAreShown) {
  EXPECT_EQ(show_make_dir_err(0), 0);
  EXPECT_EQ(show_make_dir_err(17), 0);
  EXPECT_EQ(show_make_dir_err(13), 1);
  EXPECT_EQ(show_make_dir_err(2), 1);
  EXPECT_EQ(show_del_err(13), 0);
  EXPECT_EQ(show_del_err(0), 0);
}

}  // namespace
