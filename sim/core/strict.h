// The strict board's watch. A strict board fails the run at the first thing
// the firmware does that the board would not answer as the chip does: an
// access where no register sits, a write of bits a model keeps but does not
// act on, a net driven high and low at once, a platform call refusing an
// argument. The models and nets say what they found here; with no strict board
// (the default) nobody watches, and each keeps its own report on stderr.
#pragma once
#include <string>

namespace sim {

class StrictWatch {
 public:
  virtual ~StrictWatch() = default;
  // What was found and where on the board ("the firmware wrote to SSP1
  // offset 0x28, where the model has no register"); the watch adds the
  // virtual time and the firmware's place, and stops the board.
  virtual void refuse(const std::string& what) = 0;
};

// The strict board's watch, while there is one.
inline StrictWatch* g_strict_watch = nullptr;

inline bool strict_board() { return g_strict_watch != nullptr; }

// True when a strict board has taken the refusal: the caller then makes no
// report of its own.
inline bool strict_refuse(const std::string& what) {
  if (g_strict_watch == nullptr) return false;
  g_strict_watch->refuse(what);
  return true;
}

}  // namespace sim
