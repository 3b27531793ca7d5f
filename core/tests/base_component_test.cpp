// The component base: status texts, nested work sections, and the live
// component count that brings the socket stack up and down.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "stack/IdStack.h"

namespace {

// Counts the stacks made while it is installed as the stack factory, and can
// make the factory fail.
class StackFactoryProbe {
public:
  StackFactoryProbe() : saved_(StackClassRef) {
    instance_ = this;
    StackClassRef = &Make;
  }
  ~StackFactoryProbe() {
    StackClassRef = saved_;
    instance_ = nullptr;
  }
  int made = 0;
  bool fail = false;

private:
  static std::unique_ptr<TIdStack> Make() {
    if (instance_->fail) throw EIdStackInitializationFailed("Winsock Initialization Error.");
    ++instance_->made;
    return instance_->saved_();
  }
  static inline StackFactoryProbe* instance_ = nullptr;
  TIdStackClass saved_;
};

struct TStatusLog {
  std::vector<std::string> texts;
  std::vector<TIdStatus> statuses;
  std::vector<TObject*> senders;
  TIdStatusEvent Handler() {
    return [this](TObject* s, TIdStatus st, const std::string& text) {
      senders.push_back(s);
      statuses.push_back(st);
      texts.push_back(text);
    };
  }
};

struct TWorkLog {
  std::vector<std::string> events;
  void Watch(TIdComponent& AComponent) {
    auto mode = [](TWorkMode m) { return std::string(m == wmReceive ? "r" : "s"); };
    AComponent.OnWorkBegin = [this, mode](TObject*, TWorkMode m, int64_t max) {
      events.push_back("begin " + mode(m) + " " + std::to_string(max));
    };
    AComponent.OnWork = [this, mode](TObject*, TWorkMode m, int64_t count) {
      events.push_back("work " + mode(m) + " " + std::to_string(count));
    };
    AComponent.OnWorkEnd = [this, mode](TObject*, TWorkMode m) { events.push_back("end " + mode(m)); };
  }
};

}  // namespace

TEST(ComponentStatus, TemplatesComeFromTheCatalogue) {
  const char* expected[kIdStatusCount] = {"Resolving hostname %s.", "Connecting to %s.", "Connected.",
                                          "Disconnecting.", "Disconnected.", "%s", "%s", "%s", "%s"};
  for (int i = 0; i < kIdStatusCount; ++i) EXPECT_EQ(StatusTexts(static_cast<TIdStatus>(i)), expected[i]) << i;
}

TEST(ComponentStatus, FormatsTheTemplateWithTheArguments) {
  TIdComponent component(nullptr);
  TStatusLog log;
  component.OnStatus = log.Handler();

  component.ReportStatus(stResolving, {"example.org"});
  component.ReportStatus(stConnecting, {"127.0.0.1"});
  component.ReportStatus(stConnected, {"example.org"});  // the template has no placeholder
  component.ReportStatus(stText);                        // no arguments: one empty text
  component.ReportStatus(stText, {"Chunk Started"});
  component.ReportStatus(stDisconnected);
  component.ReportStatus(stCustom2, {"mine"});

  EXPECT_EQ(log.texts, (std::vector<std::string>{"Resolving hostname example.org.", "Connecting to 127.0.0.1.",
                                                 "Connected.", "", "Chunk Started", "Disconnected.", "mine"}));
  EXPECT_EQ(log.statuses, (std::vector<TIdStatus>{stResolving, stConnecting, stConnected, stText, stText,
                                                  stDisconnected, stCustom2}));
  for (TObject* sender : log.senders) EXPECT_EQ(sender, &component);
}

TEST(ComponentStatus, WithoutAHandlerNothingIsFormatted) {
  TIdComponent component(nullptr);
  // An integer for a text placeholder fails only when it is formatted.
  EXPECT_NO_THROW(component.ReportStatus(stResolving, {42}));
  TStatusLog log;
  component.OnStatus = log.Handler();
  EXPECT_THROW(component.ReportStatus(stResolving, {42}), EConvertError);
  EXPECT_TRUE(log.texts.empty());
}

TEST(ComponentWork, NestedSectionsReportOnceWithTheRunningTotal) {
  TIdComponent component(nullptr);
  TWorkLog log;
  log.Watch(component);

  component.StartWork(wmReceive, 100);
  component.AdvanceWork(wmReceive, 10);
  component.StartWork(wmReceive, 40);  // inner: neither resets nor fires
  component.AdvanceWork(wmReceive, 15);
  EXPECT_EQ(component.WorkProgress(wmReceive).Level, 2);
  component.FinishWork(wmReceive);
  component.AdvanceWork(wmReceive, 5);
  component.FinishWork(wmReceive);

  EXPECT_EQ(log.events, (std::vector<std::string>{"begin r 100", "work r 10", "work r 25", "work r 30", "end r"}));
  const TWorkProgress& w = component.WorkProgress(wmReceive);
  EXPECT_EQ(w.Level, 0);
  EXPECT_EQ(w.Count, 30);
  EXPECT_EQ(w.CountMax, 100);
}

TEST(ComponentWork, DirectionsAreIndependent) {
  TIdComponent component(nullptr);
  TWorkLog log;
  log.Watch(component);
  component.StartWork(wmSend, 0);
  component.StartWork(wmReceive, 7);
  component.AdvanceWork(wmSend, 3);
  component.FinishWork(wmSend);
  component.AdvanceWork(wmReceive, 7);
  component.FinishWork(wmReceive);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"begin s 0", "begin r 7", "work s 3", "end s", "work r 7", "end r"}));
}

TEST(ComponentWork, UnpairedCallsFireNothing) {
  TIdComponent component(nullptr);
  TWorkLog log;
  log.Watch(component);

  component.AdvanceWork(wmSend, 50);  // no open section
  EXPECT_EQ(component.WorkProgress(wmSend).Count, 0);
  component.FinishWork(wmSend);  // without StartWork
  EXPECT_EQ(component.WorkProgress(wmSend).Level, -1);
  component.StartWork(wmSend, 10);  // only back to 0
  EXPECT_EQ(component.WorkProgress(wmSend).Level, 0);
  component.AdvanceWork(wmSend, 1);
  EXPECT_TRUE(log.events.empty());
}

TEST(ComponentWork, SectionClosesWhenTheTransferRaisesAndTotalsPass2GiB) {
  TIdComponent component(nullptr);
  TWorkLog log;
  log.Watch(component);
  try {
    TIdWorkSection section(component, wmReceive, 0);
    component.AdvanceWork(wmReceive, 2'000'000'000);
    component.AdvanceWork(wmReceive, 2'000'000'000);
    throw std::runtime_error("transfer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(component.WorkProgress(wmReceive).Level, 0);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"begin r 0", "work r 2000000000", "work r 4000000000", "end r"}));
}

TEST(ComponentWork, LevelDropsEvenWhenTheEndHandlerRaises) {
  TIdComponent component(nullptr);
  component.OnWorkEnd = [](TObject*, TWorkMode) { throw std::runtime_error("handler"); };
  component.StartWork(wmSend, 1);
  EXPECT_THROW(component.FinishWork(wmSend), std::runtime_error);
  EXPECT_EQ(component.WorkProgress(wmSend).Level, 0);
}

// A handler that raises to abort the transfer at its start opens no section:
// the next transfer is reported from its beginning again.
TEST(ComponentWork, ARaisingBeginHandlerLeavesNoSectionOpen) {
  TIdComponent component(nullptr);
  TWorkLog log;
  log.Watch(component);
  const TWorkBeginEvent logBegin = component.OnWorkBegin;
  bool abort = true;
  component.OnWorkBegin = [&](TObject* s, TWorkMode m, int64_t max) {
    logBegin(s, m, max);
    if (abort) throw std::runtime_error("aborted by the handler");
  };

  EXPECT_THROW(TIdWorkSection(component, wmReceive, 10), std::runtime_error);
  EXPECT_EQ(component.WorkProgress(wmReceive).Level, 0);

  abort = false;
  {
    TIdWorkSection section(component, wmReceive, 20);
    component.AdvanceWork(wmReceive, 5);
  }
  EXPECT_EQ(component.WorkProgress(wmReceive).Level, 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin r 10", "begin r 20", "work r 5", "end r"}));
}

// The end handler's error reaches the caller when the transfer went well;
// when the transfer itself raised, the transfer's error is the one that
// arrives. Either way the section is closed and the program goes on.
TEST(ComponentWork, ARaisingEndHandlerNeitherHidesNorReplacesTheTransferError) {
  TIdComponent component(nullptr);
  component.OnWorkEnd = [](TObject*, TWorkMode) { throw std::runtime_error("end handler"); };

  try {
    TIdWorkSection section(component, wmSend, 1);
    component.AdvanceWork(wmSend, 1);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "end handler");
  }
  EXPECT_EQ(component.WorkProgress(wmSend).Level, 0);

  try {
    TIdWorkSection section(component, wmSend, 1);
    throw std::logic_error("transfer failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "transfer failed");
  } catch (const std::runtime_error&) {
    ADD_FAILURE() << "the end handler's error replaced the transfer's";
  }
  EXPECT_EQ(component.WorkProgress(wmSend).Level, 0);
}

class ComponentStackLifetime : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TIdComponent::LiveComponentCount(), 0);
    ASSERT_EQ(ActiveStack, nullptr);
  }
  StackFactoryProbe probe;
};

TEST_F(ComponentStackLifetime, FirstComponentMakesTheStackAndTheLastFreesIt) {
  // Every destruction order of three components.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    probe.made = 0;
    std::unique_ptr<TIdComponent> c[3];
    for (auto& p : c) p = std::make_unique<TIdComponent>(nullptr);
    EXPECT_EQ(probe.made, 1);
    EXPECT_EQ(TIdComponent::LiveComponentCount(), 3);
    TIdStack* stack = ActiveStack.get();
    ASSERT_NE(stack, nullptr);
    for (int step = 0; step < 3; ++step) {
      c[order[step]].reset();
      if (step < 2) {
        EXPECT_EQ(ActiveStack.get(), stack);
      }
    }
    EXPECT_EQ(ActiveStack, nullptr);
    EXPECT_EQ(TIdComponent::LiveComponentCount(), 0);
  }
}

TEST_F(ComponentStackLifetime, OwnedComponentsAreCountedToo) {
  auto owner = std::make_unique<TIdComponent>(nullptr);
  new TIdComponent(owner.get());
  new TIdComponent(owner.get());
  EXPECT_EQ(TIdComponent::LiveComponentCount(), 3);
  owner.reset();
  EXPECT_EQ(TIdComponent::LiveComponentCount(), 0);
  EXPECT_EQ(ActiveStack, nullptr);
  EXPECT_EQ(probe.made, 1);
}

TEST_F(ComponentStackLifetime, AFailedStackStartUndoesTheCount) {
  TComponent owner(nullptr);
  probe.fail = true;
  try {
    new TIdComponent(&owner);
    FAIL() << "the component was built without a stack";
  } catch (const EIdStackInitializationFailed& e) {
    EXPECT_EQ(e.Message(), "Winsock Initialization Error.");
  }
  EXPECT_EQ(TIdComponent::LiveComponentCount(), 0);
  EXPECT_EQ(ActiveStack, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);  // the half-built component left its owner

  probe.fail = false;
  {
    TIdComponent retry(nullptr);  // the next construction tries again
    EXPECT_EQ(probe.made, 1);
    EXPECT_NE(ActiveStack, nullptr);
  }
  EXPECT_EQ(ActiveStack, nullptr);
}

TEST_F(ComponentStackLifetime, ComponentsComeAndGoOnManyThreads) {
  TIdComponent keeper(nullptr);  // holds the stack while the threads churn
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        TIdComponent a(nullptr);
        TIdComponent b(nullptr);
        if (ActiveStack == nullptr) {
          ADD_FAILURE() << "a component exists without the stack";
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(TIdComponent::LiveComponentCount(), 1);
  EXPECT_EQ(probe.made, 1);
}

TEST_F(ComponentStackLifetime, TheStackComesAndGoesSafelyUnderConcurrentChurn) {
  // Without a component that holds it, the stack is made and freed again and
  // again by racing threads; the lock keeps each make and free whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        auto owner = std::make_unique<TIdComponent>(nullptr);
        new TIdComponent(owner.get());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(TIdComponent::LiveComponentCount(), 0);
  EXPECT_EQ(ActiveStack, nullptr);
  EXPECT_GE(probe.made, 1);
}
