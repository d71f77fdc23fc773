// VCD output.
#include "vcd.h"

#include "cpu.h"

namespace sim {

VcdWriter::VcdWriter(Cpu& cpu, const std::string& path) : cpu_(cpu) { file_ = std::fopen(path.c_str(), "w"); }

VcdWriter::~VcdWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string VcdWriter::id_of(size_t index) const {
  // Printable identifier codes '!'..'~', as many characters as needed.
  std::string id;
  do {
    id += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return id;
}

void VcdWriter::trace(Net& net) {
  const size_t index = nets_.size();
  nets_.push_back(&net);
  net.listen([this, index](bool level) {
    if (!started_ || file_ == nullptr) return;
    stamp();
    std::fprintf(file_, "%c%s\n", level ? '1' : '0', id_of(index).c_str());
  });
}

void VcdWriter::stamp() {
  const unsigned long long ns = cpu_.now() * 1000ull / (kUnitsPerSecond / 1000000ull);
  if (ns != last_ns_) {
    std::fprintf(file_, "#%llu\n", ns);
    last_ns_ = ns;
  }
}

void VcdWriter::start() {
  if (file_ == nullptr) return;
  reset_index_ = nets_.size();
  std::fprintf(file_, "$date virtual board $end\n$version vboard $end\n$timescale 1ns $end\n");
  std::fprintf(file_, "$scope module board $end\n");
  for (size_t i = 0; i < nets_.size(); i++)
    std::fprintf(file_, "$var wire 1 %s %s $end\n", id_of(i).c_str(), nets_[i]->name().c_str());
  std::fprintf(file_, "$var wire 2 %s RESET_CAUSE $end\n", id_of(reset_index_).c_str());
  std::fprintf(file_, "$var integer 16 %s RESETS $end\n", id_of(reset_index_ + 1).c_str());
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
  stamp();
  std::fprintf(file_, "$dumpvars\n");
  for (size_t i = 0; i < nets_.size(); i++)
    std::fprintf(file_, "%c%s\n", nets_[i]->level() ? '1' : '0', id_of(i).c_str());
  std::fprintf(file_, "b00 %s\nb0 %s\n$end\n", id_of(reset_index_).c_str(), id_of(reset_index_ + 1).c_str());
  started_ = true;
}

// The cause of the last reset (01 power-on, 10 watchdog) and a count of resets.
void VcdWriter::reset_event(int cause) {
  if (!started_ || file_ == nullptr) return;
  stamp();
  resets_++;
  std::string count;
  for (unsigned v = resets_; v != 0; v >>= 1) count.insert(count.begin(), (v & 1) ? '1' : '0');
  std::fprintf(file_, "b%d%d %s\nb%s %s\n", (cause >> 1) & 1, cause & 1, id_of(reset_index_).c_str(), count.c_str(),
               id_of(reset_index_ + 1).c_str());
}

}  // namespace sim
