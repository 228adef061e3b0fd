// Outside text in log lines: control characters are shown, never obeyed.
#include <gtest/gtest.h>

#include "core/app_log.h"
#include "core/text.h"

namespace tarnwell::core {
namespace {

TEST(LogEscape, ControlCharactersAreWrittenOut) {
  struct Case {
    // std::string rather than a C string, so that a value can hold a NUL. The length 8 given with
    // "nul\0byte" counts it.
    std::string in, out;
  };
  // U+009B and U+00A0 both start with the byte \xc2, yet the first is escaped and the second
  // stays, so the lead byte alone cannot decide. The literal after \x9b is split because "31"
  // would otherwise be read as more hex digits.
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"evil\r\n[SUCCESS] Server started successfully\r\nx.txt",
       "evil\\r\\n[SUCCESS] Server started successfully\\r\\nx.txt"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},
      {"na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x93\xa6",
       "na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x93\xa6"},
      {"\xc2\xa0no-break space stays", "\xc2\xa0no-break space stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control(c.in), c.out) << c.out;
}

TEST(LogEscape, ControlLogLinesAreOneLineEach) {
  ::testing::internal::CaptureStdout();
  log_line(LogLevel::info, "Device waiting for approval: 192.168.1.5 (\x1b[31mPhone\r\n[SUCCESS] forged - Chrome)");
  std::string out = ::testing::internal::GetCapturedStdout();
  // The one real newline is the end that log_line adds.
  EXPECT_EQ(out, "[INFO] Device waiting for approval: 192.168.1.5 (\\x1b[31mPhone\\r\\n[SUCCESS] forged - Chrome)\n");
}

}  // namespace
}  // namespace tarnwell::core
