// The JUnit XML report; see junit.h.
#include "app/scenario/junit.h"

#include <cstdio>
#include <fstream>

#include "app/scenario/text.h"

namespace sim::scenario {

namespace {

// XML 1.0's characters: tab, line feed, carriage return, and from the space
// on, without the surrogates and U+FFFE, U+FFFF.
bool xml_char(unsigned cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

// Three decimals; a negative time, say -0.5, is written as 0.000.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s < 0 ? 0.0 : s);
  return buf;
}

std::string virtual_seconds(Time t) {
  std::string s = format_time(t);  // "12.340000 s"
  // Drops the unit, so the property holds the bare number, "12.340000".
  return s.substr(0, s.find(' '));
}

// Names both the opening and the closing tag, so the two agree; junit_xml doesn't call it for a
// passed case, which would give an empty name.
const char* kind_of(JunitCase::Outcome o) {
  switch (o) {
    case JunitCase::Outcome::Failed: return "failure";
    case JunitCase::Outcome::Error: return "error";
    case JunitCase::Outcome::Skipped: return "skipped";
    default: return "";
  }
}

}  // namespace

std::string xml_text(const std::string& s, bool attribute) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    size_t len = 1;
    char buf[8];
    // Only one byte is skipped after a bad one, so a valid character right behind it is still
    // read: 0xFF before "A" gives \xFF and then A.
    if (!utf8_at(s, i, cp, len)) {
      // A byte that starts no character: written as the runner's own escape,
      // so the reader still sees it was there.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += buf;
      i++;
      continue;
    }
    if (!xml_char(cp) || (cp >= 0x7F && cp < 0xA0)) {  // a control character, C0 or C1
      std::snprintf(buf, sizeof buf, cp < 0x80 ? "\\x%02X" : "\\u%04X", cp);
      out += buf;
      i += len;
      continue;
    }
    switch (cp) {
      case '<': out += "&lt;"; break;
      // Escaped in text as well, because "]]>" may not stand in character data.
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\'': out += attribute ? "&apos;" : "'"; break;
      // An XML parser turns a bare line feed or tab in an attribute into a space; the reference
      // survives.
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += "&#13;"; break;  // a bare CR would read back as a line feed
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

std::string junit_xml(const std::vector<JunitCase>& cases, double wall_s) {
  size_t failures = 0, errors = 0, skipped = 0;
  for (const JunitCase& c : cases) {
    // Each comparison adds 0 or 1. Passed cases have no counter and show only in the tests total.
    failures += c.outcome == JunitCase::Outcome::Failed;
    errors += c.outcome == JunitCase::Outcome::Error;
    skipped += c.outcome == JunitCase::Outcome::Skipped;
  }
  // Shared by the root and its single suite, whose totals are the same.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                             "\" time=\"" + seconds(wall_s) + "\"";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"vboard scenario\"" + counts + ">\n";
  x += "  <testsuite name=\"vboard scenario\"" + counts + ">\n";
  for (const JunitCase& c : cases) {
    x += "    <testcase name=\"" + xml_text(c.name, true) + "\" classname=\"" + xml_text(c.classname, true) +
         "\" time=\"" + seconds(c.wall_s) + "\">\n";
    // Without a run there is no virtual time to give, so the whole properties block is left out
    // rather than showing a false 0.
    if (c.ran) {
      x += "      <properties>\n        <property name=\"virtual_time\" value=\"" + virtual_seconds(c.virtual_time) +
           "\"/>\n";
      if (c.shared_steps > 0)
        x += "        <property name=\"shared_steps\" value=\"" + std::to_string(c.shared_steps) + "\"/>\n";
      x += "      </properties>\n";
    }
    if (c.outcome != JunitCase::Outcome::Passed) {
      x += std::string("      <") + kind_of(c.outcome) + " message=\"" + xml_text(c.message, true) + "\"";
      if (c.body.empty()) x += "/>\n";
      else x += ">" + xml_text(c.body, false) + "</" + kind_of(c.outcome) + ">\n";
    }
    // Depends on the path alone, not on the outcome. The path is element text, so its quotes stay
    // as they are.
    if (!c.screenshot.empty())
      x += "      <system-out>[[ATTACHMENT|" + xml_text(c.screenshot, false) + "]]</system-out>\n";
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

bool write_junit(const std::string& path, const std::vector<JunitCase>& cases, double wall_s, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f << junit_xml(cases, wall_s);
  // Pushes the buffered bytes out before the check below; a full disk might otherwise show only
  // when the destructor closes the file, where the error would be lost. A failed open skips both
  // writes and ends in the same message.
  if (f) f.flush();
  if (!f) {
    error = "--junit " + path + ": cannot write the file";
    return false;
  }
  return true;
}

}  // namespace sim::scenario
