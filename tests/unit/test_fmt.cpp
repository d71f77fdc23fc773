// Formatted printing into a buffer.
#include <gtest/gtest.h>

#include <string>

#include "fmt.h"

// Formats into one shared buffer and compares the text, then checks what happens when the buffer
// is too small or absent. The F conversion takes an integer already scaled by its precision, so
// 37000 under %3.3F prints as 37.000.
TEST(Format, ConversionsWidthsAndCuts) {
  char buf[32];
  struct Case {
    // The comma expression drops the returned length and copies buf into a string, so the next row
    // can reuse the buffer.
    std::string got, want;
  } cases[] = {
      {(fmt_Print(buf, sizeof buf, "%d \xF1\xE5\xEA", 4), buf), "4 \xF1\xE5\xEA"},
      {(fmt_Print(buf, sizeof buf, "%d", -1), buf), "-1"},
      {(fmt_Print(buf, sizeof buf, "%d", -2147483647 - 1), buf), "-2147483648"},
      {(fmt_Print(buf, sizeof buf, "ver %d.%d", 1, 0), buf), "ver 1.0"},
      {(fmt_Print(buf, sizeof buf, "%02d.%02d.%02d", 11, 6, 2013), buf), "11.06.2013"},
      {(fmt_Print(buf, sizeof buf, "%02d:%02d:%02d%s", 9, 5, 7, "  "), buf), "09:05:07  "},
      {(fmt_Print(buf, sizeof buf, "%d.%d.%d %d:%d:%d \r\n> ", 2013, 6, 11, 14, 30, 5), buf),
       "2013.6.11 14:30:5 \r\n> "},
      {(fmt_Print(buf, sizeof buf, "%5u|%-|%c|%x|%X|%%", 42u, 'z', 0xBEEFu, 0xBEEFu), buf), "   42|%-|z|beef|BEEF|%"},
      {(fmt_Print(buf, sizeof buf, "%3s|%s", "a", ""), buf), "  a|"},
      // Fixed point, as printf's %f prints the value.
      {(fmt_Print(buf, sizeof buf, "%3.3F%%", 37000), buf), "37.000%"},
      {(fmt_Print(buf, sizeof buf, "%3.3F|%3.3F", 0, 100000), buf), "0.000|100.000"},
      {(fmt_Print(buf, sizeof buf, "%8.2F|%08.2F|%.1F", -1205, 1205, 7), buf), "  -12.05|00012.05|0.7"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want);

  // Five bytes leave room for four characters and the terminator, yet the return value still
  // counts all six digits.
  char small[5];
  EXPECT_EQ(fmt_Print(small, sizeof small, "%d", 123456), 6) << "the length the text would have had";
  EXPECT_EQ(std::string(small), "1234");
  // With size 0 the call only measures, so a null buffer is allowed.
  EXPECT_EQ(fmt_Print(nullptr, 0, "%s", "abc"), 3);
}
