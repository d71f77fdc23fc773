// The scheduler's order: events run in time order and, at equal times, in the
// order they were scheduled, whether they sit in a lane or in the heap; a
// lane scheduled again or cancelled gives up its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scheduler.h"

namespace {

struct Step {
  char op;  // 'h': a heap event, 'l': a lane's event, 'x': cancel a lane
  int lane;
  sim::Time at;
  const char* name;
};

struct Lanes {
  sim::Scheduler sched;
  std::vector<std::string> ran;
  struct Ctx {
    Lanes* self;
    std::string name;
  } ctx[2];
  int id[2];
  Lanes() {
    for (int i = 0; i < 2; i++) {
      ctx[i] = {this, ""};
      id[i] = sched.add_lane(
          [](void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->self->ran.push_back(x->name);
          },
          &ctx[i]);
    }
  }
  void apply(const Step& s) {
    if (s.op == 'h') {
      const std::string name = s.name;
      sched.schedule_at(s.at, [this, name] { ran.push_back(name); });
    } else if (s.op == 'l') {
      ctx[s.lane].name = s.name;
      sched.schedule_lane(id[s.lane], s.at);
    } else {
      sched.cancel_lane(id[s.lane]);
    }
  }
};

TEST(Scheduler, RunsInTimeThenSchedulingOrder) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    sim::Time next;  // next_time() after the steps
    std::vector<std::string> order;
  } cases[] = {
      {"equal times in the order scheduled",
       {{'l', 0, 10, "lane0"}, {'h', 0, 10, "a"}, {'l', 1, 10, "lane1"}, {'h', 0, 5, "b"}},
       5,
       {"b", "lane0", "a", "lane1"}},
      {"a lane scheduled again goes behind",
       {{'l', 0, 10, "lane0"}, {'l', 1, 20, "lane1"}, {'h', 0, 30, "a"}, {'l', 0, 30, "lane0 again"}},
       20,
       {"lane1", "a", "lane0 again"}},
      {"a lane scheduled earlier comes first",
       {{'l', 0, 20, "lane0"}, {'l', 1, 30, "lane1"}, {'l', 1, 10, "lane1 earlier"}},
       10,
       {"lane1 earlier", "lane0"}},
      {"a cancelled lane does not run",
       {{'l', 0, 10, "lane0"}, {'l', 1, 15, "lane1"}, {'h', 0, 12, "a"}, {'x', 0, 0, ""}},
       12,
       {"a", "lane1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lanes l;
    for (const Step& s : c.steps) l.apply(s);
    EXPECT_EQ(l.sched.next_time(), c.next);
    EXPECT_FALSE(l.sched.run_one_due(c.next - 1)) << "nothing is due before the next time";
    sim::Time clock = 0, last = 0;
    while (l.sched.run_one_due(sim::kNever - 1, &clock)) {
      EXPECT_GE(clock, last);
      last = clock;
    }
    EXPECT_EQ(l.ran, c.order);
    EXPECT_EQ(l.sched.next_time(), sim::kNever);
  }
}

// A lane's event that schedules the lane again from its own callback (the
// SSP's next word) runs again, at its new time, after what is due before.
TEST(Scheduler, LaneScheduledFromItsOwnEvent) {
  sim::Scheduler sched;
  std::vector<sim::Time> runs;
  struct Ctx {
    sim::Scheduler* sched;
    std::vector<sim::Time>* runs;
    sim::Time* clock;
    int lane;
  } ctx{&sched, &runs, nullptr, 0};
  sim::Time clock = 0;
  ctx.clock = &clock;
  ctx.lane = sched.add_lane(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->runs->push_back(*c->clock);
        if (c->runs->size() < 3) c->sched->schedule_lane(c->lane, *c->clock + 7);
      },
      &ctx);
  sched.schedule_lane(ctx.lane, 7);
  bool other = false;
  sched.schedule_at(15, [&] { other = runs.size() == 2; });
  while (sched.run_one_due(100, &clock)) {}
  EXPECT_EQ(runs, (std::vector<sim::Time>{7, 14, 21}));
  EXPECT_TRUE(other) << "the heap event at 15 ran between the lane's second and third";
}

}  // namespace
