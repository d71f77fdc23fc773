// Marshalling of the platform operations' arguments from the image's registers,
// generated from platform_ops.def by the parameter types.
#include "thumb/platform_calls.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <type_traits>

#include "mcu.h"
#include "mcu/ops.h"

namespace sim::thumb {

namespace {

struct Context {
  ImageMemory& memory;
  const char* op;
  std::string& fault;
  int index = 0;
  bool refuse(uint32_t value, const char* what) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: argument %d (0x%08x) %s", op, index + 1, value, what);
    fault = buf;
    return false;
  }
};

template <typename T>
constexpr bool is_register_record = std::is_same_v<T, PORT_Regs> || std::is_same_v<T, TIMER_Regs> ||
                                    std::is_same_v<T, SSP_Regs> || std::is_same_v<T, UART_Regs>;

// The image's layout of the two DMA records, whose pointers are 32 bits there.
struct ImageDmaCtrlData {
  uint32_t source, dest, source_inc, dest_inc, data_size, mode, cycle_size, num_continuous, source_prot, dest_prot;
};
struct ImageDmaChannelInit {
  uint32_t pri, alt, prot, priority, use_burst, select;
};
static_assert(sizeof(ImageDmaCtrlData) == 40 && sizeof(ImageDmaChannelInit) == 24);

// One argument: its host value, and for a record the operation writes, what
// goes back to the image afterwards.
template <typename T, typename = void>
struct Arg;

template <typename T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  T value{};
  bool get(Context&, uint32_t v) {
    value = static_cast<T>(v);
    return true;
  }
  void put_back() {}
};

template <typename R>
struct Arg<R*, std::enable_if_t<is_register_record<std::remove_cv_t<R>>>> {
  R* value = nullptr;
  bool get(Context& c, uint32_t v) {
    if (v < MCU_PERIPH_BASE || v >= MCU_PERIPH_ADDR(MCU_PERIPH_COUNT))
      return c.refuse(v, "is not in the peripheral window");
    value = reinterpret_cast<R*>(static_cast<uintptr_t>(v));
    return true;
  }
  void put_back() {}
};

// Bytes the operation reads (the Ethernet record: its length is checked
// before the call, with the second argument).
template <typename T>
struct Arg<const T*, std::enable_if_t<std::is_integral_v<T>>> {
  const T* value = nullptr;
  bool get(Context& c, uint32_t v) {
    unsigned char* p = c.memory.host(v, sizeof(T), true);
    if (p == nullptr) return c.refuse(v, "is outside the image's RAM");
    value = reinterpret_cast<const T*>(p);
    return true;
  }
  void put_back() {}
};

// A record of 32- and 16-bit fields: the same layout on both sides.
template <typename S>
struct Arg<S*, std::enable_if_t<std::is_class_v<S> && !is_register_record<std::remove_cv_t<S>> &&
                                !std::is_same_v<std::remove_cv_t<S>, DMA_ChannelInitTypeDef>>> {
  S* value = nullptr;
  bool get(Context& c, uint32_t v) {
    constexpr bool writable = !std::is_const_v<S>;
    if (v % alignof(S) != 0) return c.refuse(v, "is not aligned for its record");
    unsigned char* p = c.memory.host(v, sizeof(S), writable);
    if (p == nullptr)
      return c.refuse(v, writable ? "is outside the image's RAM" : "is outside the image's RAM and flash");
    value = reinterpret_cast<S*>(p);
    return true;
  }
  void put_back() {}
};

// The DMA channel set-up, converted both ways: its transfer descriptions'
// addresses become host pointers into the image's RAM (or stay peripheral
// addresses), which is what the operation turns back into bus addresses.
template <typename S>
struct Arg<S*, std::enable_if_t<std::is_same_v<std::remove_cv_t<S>, DMA_ChannelInitTypeDef>>> {
  DMA_ChannelInitTypeDef host{};
  DMA_CtrlDataInitTypeDef ctrl[2]{};
  unsigned char* image = nullptr;
  S* value = &host;

  bool address(Context& c, uint32_t a, uintptr_t& out) {
    if (a >= MCU_PERIPH_BASE && a < MCU_PERIPH_ADDR(MCU_PERIPH_COUNT)) {
      out = a;
      return true;
    }
    unsigned char* p = c.memory.host(a, 1, true);
    if (p == nullptr) return c.refuse(a, "names a transfer address outside RAM and the peripheral window");
    out = reinterpret_cast<uintptr_t>(p);
    return true;
  }
  bool get_ctrl(Context& c, uint32_t a, DMA_CtrlDataInitTypeDef*& out, DMA_CtrlDataInitTypeDef& into) {
    out = nullptr;
    if (a == 0) return true;
    const unsigned char* p = a % 4 == 0 ? c.memory.host(a, sizeof(ImageDmaCtrlData), false) : nullptr;
    if (p == nullptr) return c.refuse(a, "names a transfer description outside the image's memory");
    ImageDmaCtrlData d;
    std::memcpy(&d, p, sizeof d);
    if (!address(c, d.source, into.DMA_SourceBaseAddr) || !address(c, d.dest, into.DMA_DestBaseAddr)) return false;
    into.DMA_SourceIncSize = d.source_inc;
    into.DMA_DestIncSize = d.dest_inc;
    into.DMA_MemoryDataSize = d.data_size;
    into.DMA_Mode = d.mode;
    into.DMA_CycleSize = d.cycle_size;
    into.DMA_NumContinuous = d.num_continuous;
    into.DMA_SourceProtCtrl = d.source_prot;
    into.DMA_DestProtCtrl = d.dest_prot;
    out = &into;
    return true;
  }
  bool get(Context& c, uint32_t v) {
    constexpr bool writable = !std::is_const_v<S>;
    image = v % 4 == 0 ? c.memory.host(v, sizeof(ImageDmaChannelInit), writable) : nullptr;
    if (image == nullptr) return c.refuse(v, "is outside the image's memory or not aligned");
    if (writable) return true;  // filled in by the operation
    ImageDmaChannelInit d;
    std::memcpy(&d, image, sizeof d);
    host.DMA_ProtCtrl = d.prot;
    host.DMA_Priority = d.priority;
    host.DMA_UseBurst = d.use_burst;
    host.DMA_SelectDataStructure = d.select;
    return get_ctrl(c, d.pri, host.DMA_PriCtrlData, ctrl[0]) && get_ctrl(c, d.alt, host.DMA_AltCtrlData, ctrl[1]);
  }
  void put_back() {
    if constexpr (!std::is_const_v<S>) {
      // Only the structure initialiser writes it; it has no descriptions to point at.
      const ImageDmaChannelInit d{
          0, 0, host.DMA_ProtCtrl, host.DMA_Priority, host.DMA_UseBurst, host.DMA_SelectDataStructure};
      std::memcpy(image, &d, sizeof d);
    }
  }
};

template <auto Fn>
struct Op;

template <typename R, typename... A, R (*Fn)(A...)>
struct Op<Fn> {
  static constexpr int kArguments = sizeof...(A);
  template <size_t... I>
  static bool get_all(Context& c, std::tuple<Arg<A>...>& args, const PlatformCall& pc, std::index_sequence<I...>) {
    return ((c.index = static_cast<int>(I), std::get<I>(args).get(c, pc.args[I])) && ...);
  }
  static void call(const char* name, ImageMemory& memory, PlatformCall& pc) {
    static_assert(sizeof...(A) <= 4, "an operation takes at most four arguments in registers");
    Context c{memory, name, pc.fault};
    std::tuple<Arg<A>...> args;
    const bool ok = get_all(c, args, pc, std::index_sequence_for<A...>{});
    if (!ok) return;
    if constexpr (std::is_void_v<R>) {
      std::apply([](auto&... a) { Fn(a.value...); }, args);
    } else {
      pc.result = static_cast<uint32_t>(std::apply([](auto&... a) { return Fn(a.value...); }, args));
    }
    std::apply([](auto&... a) { (a.put_back(), ...); }, args);
  }
};

using Caller = void (*)(const char*, ImageMemory&, PlatformCall&);
struct Entry {
  const char* name = nullptr;
  Caller call = nullptr;
  int arguments = 0;
  // ETH_Configure: the record's length is the second argument.
  bool record_of_arg2_bytes = false;
};

struct Table {
  Entry entries[256];
  Table() {
#define PLATFORM_OP(number, cycles, ret, name, params) \
  entries[number] = {#name, &Op<&name>::call, Op<&name>::kArguments, std::strcmp(#name, "ETH_Configure") == 0};
#include "platform_ops.def"
#undef PLATFORM_OP
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

const char* platform_op_name(unsigned number) { return number < 256 ? table().entries[number].name : nullptr; }

int platform_op_arguments(unsigned number) {
  return number < 256 && table().entries[number].call != nullptr ? table().entries[number].arguments : -1;
}

bool call_platform_op(unsigned number, ImageMemory& memory, PlatformCall& call) {
  if (number >= 256) return false;
  const Table& t = table();
  const Entry& e = t.entries[number];
  if (e.call == nullptr) return false;
  // The Ethernet record's length is the second argument: the whole record
  // must be in the image's memory.
  if (e.record_of_arg2_bytes && memory.host(call.args[0], call.args[1], true) == nullptr) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "ETH_Configure: argument 1 (0x%08x) with %u bytes is outside the image's RAM",
                  call.args[0], call.args[1]);
    call.fault = buf;
    return true;
  }
  // An argument the operation itself refuses (a divider out of range, a
  // channel the controller lacks) ends the operation there, as a fault.
  struct Refused {
    std::string message;
  };
  struct Handler {
    Handler() {
      g_refused_argument = [](const char* message) { throw Refused{message}; };
    }
    ~Handler() { g_refused_argument = nullptr; }
  } handler;
  try {
    e.call(e.name, memory, call);
  } catch (const Refused& r) {
    call.fault = r.message;
  }
  return true;
}

}  // namespace sim::thumb
