// The level changes of one signal in a VCD file as vboard writes it, for the
// tests that check how long a button was held: each change's time in
// nanoseconds and the new level. The values dumped at the start are left out.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct VcdEdge {
  uint64_t ns;
  char level;  // '0' or '1'
};

inline std::vector<VcdEdge> vcd_edges(const std::string& path, const std::string& signal) {
  std::ifstream f(path);
  std::vector<VcdEdge> edges;
  std::string line, id;
  uint64_t now = 0;
  bool dumping = false;
  while (std::getline(f, line)) {
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "$var") {
      std::string type, width, code, name;
      words >> type >> width >> code >> name;
      if (name == signal) id = code;
    } else if (w == "$dumpvars") {
      dumping = true;
    } else if (w == "$end") {
      dumping = false;
    } else if (!w.empty() && w[0] == '#') {
      now = std::stoull(w.substr(1));
    } else if (!dumping && !id.empty() && w.size() > 1 && (w[0] == '0' || w[0] == '1') && w.substr(1) == id) {
      edges.push_back({now, w[0]});
    }
  }
  return edges;
}
