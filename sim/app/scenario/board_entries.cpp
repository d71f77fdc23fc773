// The board: mapping of scenario files; see board_entries.h.
#include "app/scenario/board_entries.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/scenario/text.h"
#include "app/scenario/values.h"

namespace sim::scenario {

namespace {

// A preset date the board's calendar can hold, "YYYY-MM-DD": the firmware keeps
// the year as 2000 plus two digits (its time entry edits those two), and takes
// every fourth year as a leap year, as that century has them. Empty when the
// date is good, else what is wrong with it.
std::string read_date(const std::string& text, int& y, int& m, int& d) {
  const char* const kForm = "date: takes YYYY-MM-DD";
  // Starts with one empty part, and each dash opens another: "2024-02-29" ends as three parts,
  // while "2024--9" leaves an empty middle one for the length test below to refuse.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '-') parts.emplace_back();
    else if (std::isdigit(static_cast<unsigned char>(c))) parts.back() += c;
    else return kForm;
  }
  // These lengths also protect the conversions that follow: std::stoi throws on an empty string or
  // an overflowing number, and neither gets past here. A single digit is enough for month or day,
  // so "2024-2-9" is accepted.
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].empty() || parts[1].size() > 2 || parts[2].empty() ||
      parts[2].size() > 2)
    return kForm;
  // The outputs are set before the range checks, so they mean something only when the returned
  // message is empty.
  y = std::stoi(parts[0]);
  m = std::stoi(parts[1]);
  d = std::stoi(parts[2]);
  // Within these years the plain y % 4 test below is exact; 2100, the next year divisible by four
  // that is no leap year, is already out.
  if (y < 2000 || y > 2099) return "date: the board's calendar holds the years 2000 to 2099";
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, so kDays is indexed only with 0 to 11. For 2023-02-29, 2023 % 4 is
  // 3, the limit stays 28 and the date is refused.
  if (m < 1 || m > 12 || d < 1 || d > (m == 2 && y % 4 == 0 ? 29 : kDays[m - 1]))
    return "date: " + text + " is no day of the calendar";
  return "";
}

// An entry of the mapping: its key, its reader (the value, the scenario
// file's path), its writer (the value that gives the options' setting, empty
// for the default), and the option of vboard's command line that sets the
// same (null where none does).
struct BoardEntry {
  const char* key;
  void (*read)(const YAML::Node& value, const std::string& path, BoardOptions& o);
  std::string (*write)(const BoardOptions& o);
  // Left null, the entry never yields a note about the command line.
  const char* option = nullptr;
};

// The order here is the order in which board_entries_text writes the entries. The lambdas capture
// nothing, as plain function pointers require.
const BoardEntry kBoardEntries[] = {
    {"hse",
     [](const YAML::Node& v, const std::string&, BoardOptions& o) {
       if (v.as<std::string>() != "fail") throw Malformed{line_of(v), "hse: takes only 'fail'"};
       o.hse_fails = true;
     },
     [](const BoardOptions& o) { return std::string(o.hse_fails ? "fail" : ""); }, "--hse-fail"},
    {"bounce",
     [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.button_bounce = duration_of(v, "bounce"); },
     [](const BoardOptions& o) { return o.button_bounce == 0 ? std::string() : exact_duration(o.button_bounce); }},
    {"date",
     [](const YAML::Node& v, const std::string&, BoardOptions& o) {
       // Read into locals so that a refused date leaves the options as they were.
       int y = 0, m = 0, d = 0;
       const std::string wrong = read_date(v.as<std::string>(), y, m, d);
       if (!wrong.empty()) throw Malformed{line_of(v), wrong};
       o.preset_year = y;
       o.preset_month = m;
       o.preset_day = d;
     },
     [](const BoardOptions& o) {
       // Year 0 stands for no preset; it can't clash with a date from a file, whose year is at
       // least 2000.
       if (o.preset_year == 0) return std::string();
       char date[16];
       std::snprintf(date, sizeof date, "%04d-%02d-%02d", o.preset_year, o.preset_month, o.preset_day);
       return std::string(date);
     }},
    {"sa2", [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.sa2_encoder = sa2_of(v); },
     [](const BoardOptions& o) { return std::string(o.sa2_encoder ? "encoder" : ""); }, "--sa2"},
    {"ps2", [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.ps2 = ps2_of(v); },
     [](const BoardOptions& o) {
       return o.ps2 == Ps2Device::Keyboard ? std::string() : std::string(ps2_device_name(o.ps2));
     },
     "--ps2"},
    {"ps2_clock",
     [](const YAML::Node& v, const std::string&, BoardOptions& o) {
       const int hz = int_of(v, "ps2_clock");
       // Checked while still signed, so a negative number is refused before the cast could turn it
       // into a huge one.
       if (hz < 10000 || hz > 16700) throw Malformed{line_of(v), "ps2_clock: 10000 to 16700 (Hz)"};
       o.ps2_clock_hz = static_cast<uint32_t>(hz);
     },
     [](const BoardOptions& o) { return o.ps2_clock_hz == 12500 ? std::string() : std::to_string(o.ps2_clock_hz); }},
    {"adc", [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.adc_mv = millivolts_of(v); },
     [](const BoardOptions& o) { return o.adc_mv == 1650 ? std::string() : std::to_string(o.adc_mv) + "mV"; }, "--adc"},
    {"lines", [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.lines_loopback = lines_of(v); },
     [](const BoardOptions& o) { return std::string(o.lines_loopback ? "" : "open"); }, "--lines"},
    {"strict", [](const YAML::Node& v, const std::string&, BoardOptions& o) { o.strict = bool_of(v, "strict"); },
     [](const BoardOptions& o) { return std::string(o.strict ? "true" : ""); }, "--strict"},
    {"backup",
     [](const YAML::Node& v, const std::string& path, BoardOptions& o) {
       // With the scenario at "tests/a.yaml", "b.bin" becomes "tests/b.bin"; an absolute path
       // replaces the folder altogether.
       o.backup_path = (std::filesystem::path(path).parent_path() / v.as<std::string>()).string();
     },
     [](const BoardOptions&) { return std::string(); }, "--backup"},
};

}  // namespace

// Entries are applied in turn, so when one throws, those before it have already changed the
// options.
void read_board_entries(const YAML::Node& board, const std::string& path, BoardOptions& options,
                        const GivenOptions& given, std::vector<std::string>* notes) {
  // Comes first, so a repeated key is refused before any option is set.
  check_unique_keys(board);
  for (const auto& opt : board) {
    const std::string key = opt.first.as<std::string>();
    const BoardEntry* entry = nullptr;
    for (const BoardEntry& e : kBoardEntries)
      if (key == e.key) entry = &e;
    if (entry == nullptr) throw Malformed{line_of(opt.first), "unknown board option " + quote_name(key)};
    // Read before the note is made: a value that throws leaves no note claiming it was used.
    entry->read(opt.second, path, options);
    if (notes == nullptr || entry->option == nullptr) continue;
    // Typed as --adc 1.2V against "adc: 900mV", this notes "board: adc: 900mV from the file, not
    // --adc 1.2V from the command line". The values aren't compared, so equal ones are noted too.
    for (const auto& [option, value] : given)
      if (option == entry->option)
        notes->push_back("board: " + key + ": " + printable(opt.second.Scalar()) + " from the file, not " + option +
                         (value.empty() ? "" : " " + printable(value)) + " from the command line");
  }
}

std::string board_entries_text(const BoardOptions& options) {
  std::string text;
  for (const BoardEntry& e : kBoardEntries) {
    const std::string value = e.write(options);
    // An adc of 1200 with strict set, all else at default, gives "adc: 1200mV, strict: true".
    if (!value.empty()) text += (text.empty() ? "" : ", ") + std::string(e.key) + ": " + value;
  }
  return text;
}

}  // namespace sim::scenario
