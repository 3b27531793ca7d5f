// The responsiveness hook: registration, the idle rule and the main-thread
// rule.
#include <gtest/gtest.h>

#include <thread>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "platform/Threads.h"

namespace {

class TCountingAntiFreeze : public TIdAntiFreezeBase {
public:
  using TIdAntiFreezeBase::TIdAntiFreezeBase;
  void ProcessPending() override { ++turns; }
  int turns = 0;
};

}  // namespace

TEST(AntiFreeze, WithoutAHookNothingHappens) {
  ASSERT_EQ(RegisteredAntiFreeze(), nullptr);
  EXPECT_FALSE(TIdAntiFreezeBase::InUse());
  for (bool idle : {false, true})
    for (bool override_ : {false, true}) TIdAntiFreezeBase::KeepResponsive(idle, override_);
}

TEST(AntiFreeze, DefaultsAndRegistration) {
  ASSERT_TRUE(IsMainThread());
  TCountingAntiFreeze hook(nullptr);
  EXPECT_TRUE(hook.Active);
  EXPECT_TRUE(hook.ApplicationHasPriority);
  EXPECT_EQ(hook.IdleTimeOut, 250);
  EXPECT_TRUE(hook.OnlyWhenIdle);
  EXPECT_EQ(RegisteredAntiFreeze(), &hook);
  EXPECT_TRUE(TIdAntiFreezeBase::InUse());
  hook.Active = false;
  EXPECT_FALSE(TIdAntiFreezeBase::InUse());
}

TEST(AntiFreeze, WhichCallsGiveTheHookATurn) {
  TCountingAntiFreeze hook(nullptr);
  struct Case {
    bool only_when_idle, active, idle, override_;
    int turns;
  };
  const Case cases[] = {
      {true, true, true, false, 1},    // an idle readability wait
      {true, true, false, false, 0},   // after a send
      {true, true, false, true, 1},    // the caller insists
      {false, true, false, false, 1},  // the hook takes every call
      {false, false, true, true, 0},   // inactive
  };
  for (const Case& c : cases) {
    hook.turns = 0;
    hook.OnlyWhenIdle = c.only_when_idle;
    hook.Active = c.active;
    TIdAntiFreezeBase::KeepResponsive(c.idle, c.override_);
    EXPECT_EQ(hook.turns, c.turns) << c.only_when_idle << c.active << c.idle << c.override_;
  }
}

TEST(AntiFreeze, CallsFromOtherThreadsReturnAtOnce) {
  TCountingAntiFreeze hook(nullptr);
  bool in_use = true;
  std::thread worker([&] {
    in_use = TIdAntiFreezeBase::InUse();
    TIdAntiFreezeBase::KeepResponsive(true, true);
  });
  worker.join();
  EXPECT_FALSE(in_use);
  EXPECT_EQ(hook.turns, 0);
}

TEST(AntiFreeze, ALaterHookReplacesTheEarlierOne) {
  auto first = std::make_unique<TCountingAntiFreeze>(nullptr);
  TCountingAntiFreeze second(nullptr);
  EXPECT_EQ(RegisteredAntiFreeze(), &second);
  // Freeing the replaced hook leaves the live one registered.
  first.reset();
  EXPECT_EQ(RegisteredAntiFreeze(), &second);
  TIdAntiFreezeBase::KeepResponsive(true, false);
  EXPECT_EQ(second.turns, 1);
}

TEST(AntiFreeze, DestroyingTheHookWithdrawsIt) {
  { TCountingAntiFreeze hook(nullptr); }
  EXPECT_EQ(RegisteredAntiFreeze(), nullptr);
  EXPECT_FALSE(TIdAntiFreezeBase::InUse());
}

TEST(AntiFreeze, InDesignModeOnlyOneMayExist) {
  TComponent designer(nullptr);
  designer.SetDesigning(true);
  {
    // None registered yet: the design-time hook is accepted but not registered.
    TCountingAntiFreeze design_hook(&designer);
    EXPECT_EQ(RegisteredAntiFreeze(), nullptr);
  }
  TCountingAntiFreeze running(nullptr);
  try {
    TCountingAntiFreeze second(&designer);
    FAIL() << "a second hook in design mode was accepted";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Only one TIdAntiFreeze can exist per application.");
  }
  EXPECT_EQ(RegisteredAntiFreeze(), &running);
  EXPECT_EQ(designer.ComponentCount(), 0);
}
