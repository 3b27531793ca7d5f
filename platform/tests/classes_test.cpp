/*
 * Checks ownership, notification, text, list and collection behaviour of the platform classes
 * through their public calls. Probe components write their destruction and the removals they hear
 * of into a log shared by the test, so the order of events can be compared as text. Item keeps a
 * count of live instances and Recording turns membership changes into signed IDs, which together
 * show who frees what and when. The log must outlive the probes that write to it, so the tests
 * declare it first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Classes.h"

namespace {

// A component that records the removals it is told about.
class Probe : public TComponent {
public:
  // The owner may be null, which leaves the probe to its creator. The log is borrowed, and a null
  // one switches recording off.
  Probe(TComponent* owner, std::vector<std::string>* log, std::string name) : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~Probe() override {
    if (log_) log_->push_back("free " + Name());
  }
  // The destructor body of c has already run when this is called ("free target" is logged before
  // "holder lost target"), so only what belongs to the TComponent part of c, such as its name, may
  // still be used here.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == watched) {
      watched = nullptr;
      if (log_) log_->push_back(Name() + " lost " + c->Name());
    }
  }
  // Not owned; Notification resets it when the watched component goes.
  TComponent* watched = nullptr;

private:
  std::vector<std::string>* log_;
};

TEST(Component, OwnerFreesWhatItOwns) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Probe>(nullptr, &log, "owner");
  // No pointer is kept because the owner frees this one; "free a" in the log proves it.
  new Probe(owner.get(), &log, "a");
  auto* b = new Probe(owner.get(), &log, "b");
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete b;  // freeing an owned component takes it out of its owner
  EXPECT_EQ(owner->ComponentCount(), 1);
  owner.reset();
  // The owner's own destructor body runs first, then the base frees "a".
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "free owner", "free a"}));
}

// Neither probe has an owner, so the registration made by FreeNotification is the only way the
// news can reach the holder.
TEST(Component, FreeNotificationClearsReferencesBothWays) {
  std::vector<std::string> log;
  auto holder = std::make_unique<Probe>(nullptr, &log, "holder");
  auto target = std::make_unique<Probe>(nullptr, &log, "target");
  holder->watched = target.get();
  target->FreeNotification(holder.get());
  target.reset();
  EXPECT_EQ(holder->watched, nullptr);
  EXPECT_EQ(log[0], "free target");
  EXPECT_EQ(log[1], "holder lost target");

  // The registration is mutual: the watcher going first leaves nothing
  // dangling in the watched one.
  auto t2 = std::make_unique<Probe>(nullptr, &log, "t2");
  auto h2 = std::make_unique<Probe>(nullptr, &log, "h2");
  t2->FreeNotification(h2.get());
  h2.reset();
  t2.reset();  // must not call into the freed h2 (ASan checks this)
}

// There is no FreeNotification call here: a and b only share an owner, and that alone must bring
// the removal of b to a.
TEST(Component, SiblingsHearOfRemoval) {
  std::vector<std::string> log;
  Probe owner(nullptr, &log, "owner");
  auto* a = new Probe(&owner, &log, "a");
  auto* b = new Probe(&owner, &log, "b");
  a->watched = b;
  delete b;
  EXPECT_EQ(a->watched, nullptr);
}

// The owner is set to designing before the child is created, so the child has to pick up the state
// as it joins.
TEST(Component, DesignStateIsInherited) {
  TComponent owner(nullptr);
  owner.SetDesigning(true);
  auto* child = new TComponent(&owner);
  EXPECT_TRUE(child->IsDesigning());
  EXPECT_EQ(owner.ClassName(), "TComponent");
}

// The message names the source first and the destination second, and a null source reads as "nil".
// FAIL() returns from the test instead of throwing, so the catch clause cannot swallow it.
TEST(Persistent, UnrelatedAssignmentRaisesClearError) {
  TStringList list;
  TComponent comp(nullptr);
  try {
    list.Assign(&comp);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TStringList.");
  }
  try {
    comp.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TComponent.");
  }
}

TEST(StringList, UnsortedKeepsOrderAndDuplicates) {
  TStringList l;
  l.Add("b");
  l.Add("a");
  l.Add("B");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.IndexOf("A"), 1);  // case-insensitive by default
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("A"), -1);
  // Each line is ended by CR LF, the last one included. Index 3 below equals the count and is
  // therefore already out of range.
  EXPECT_EQ(l.Text(), "b\r\na\r\nB\r\n");
  EXPECT_THROW(l.Strings(3), EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
}

TEST(StringList, SortedWithDuplicateRules) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"pear", "apple", "Fig", "apple"}) l.Add(s);
  // The order ignores case: by byte value "Fig" would come first, as F (70) sorts before a (97).
  EXPECT_EQ(l.CommaText(), "apple,Fig,pear");  // dupIgnore drops the second apple
  int index;
  EXPECT_TRUE(l.Find("FIG", index));
  EXPECT_EQ(index, 1);
  // A failed Find still sets the index to the place where the text belongs: "grape" falls between
  // "Fig" at 1 and "pear" at 2, giving 2.
  EXPECT_FALSE(l.Find("grape", index));
  EXPECT_EQ(index, 2);
  l.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(l.Add("pear"), EListError);
  l.SetDuplicates(TDuplicates::dupAccept);
  l.Add("pear");
  EXPECT_EQ(l.Count(), 4);
  // A sorted list picks the position itself, so inserting at a given index is refused.
  EXPECT_THROW(l.Insert(0, "x"), EListError);
}

TEST(StringList, NameValueAccess) {
  TStringList l;
  l.Add("Username=joe");
  l.Add("plain line");
  l.Add("Password=a=b");
  EXPECT_EQ(l.Values("username"), "joe");
  // The name ends at the first equals sign; later ones belong to the value.
  EXPECT_EQ(l.Values("Password"), "a=b");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.Names(1), "");
  l.SetValue("Username", "ann");
  EXPECT_EQ(l.Strings(0), "Username=ann");
  l.SetValue("New", "1");
  EXPECT_EQ(l.Strings(3), "New=1");
  // An empty value deletes the line, so three lines plus "New" minus "Username" leaves three.
  l.SetValue("Username", "");
  EXPECT_EQ(l.IndexOfName("Username"), -1);
  EXPECT_EQ(l.Count(), 3);
}

TEST(StringList, TextAndCommaTextRoundTrip) {
  TStringList l;
  l.SetText("one\r\ntwo\nthree\rfour");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Strings(3), "four");
  // The empty line in the middle counts, while the final line break does not open a fourth line.
  l.SetText("a\r\n\r\nb\r\n");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Strings(1), "");

  TStringList c;
  c.Add("plain");
  c.Add("with blank");
  c.Add("say \"hi\"");
  c.Add("a,b");
  const std::string text = c.CommaText();
  // Blanks, quotes and commas force quoting, and a quote inside is doubled, so reading the text
  // back yields the same four lines.
  EXPECT_EQ(text, "plain,\"with blank\",\"say \"\"hi\"\"\",\"a,b\"");
  TStringList back;
  back.SetCommaText(text);
  EXPECT_TRUE(back.Equals(c));
}

TEST(StringList, ObjectsTravelWithLines) {
  TStringList l;
  // These locals are destroyed before the list, so the list must neither free them nor follow
  // their pointers when it goes.
  TComponent o1(nullptr), o2(nullptr);
  l.AddObject("x", &o1);
  l.AddObject("y", &o2);
  l.Exchange(0, 1);
  EXPECT_EQ(l.Objects(0), &o2);
  EXPECT_EQ(l.IndexOfObject(&o1), 1);
  TStringList copy;
  copy.Assign(&l);
  EXPECT_EQ(copy.Objects(1), &o1);
}

TEST(List, PointerList) {
  TList l;
  int a, b, c;
  l.Add(&a);
  l.Add(&b);
  l.Insert(0, &c);
  EXPECT_EQ(l.IndexOf(&a), 1);
  EXPECT_EQ(l.Extract(&a), &a);
  EXPECT_EQ(l.Count(), 2);
  // Extract has already taken the pointer out, so Remove finds nothing and answers -1.
  EXPECT_EQ(l.Remove(&a), -1);
  EXPECT_THROW(l.Items(2), EListError);
}

// Counts its live instances, so a test can tell whether the collection freed what it held.
class Item : public TCollectionItem {
public:
  explicit Item(TCollection* c) : TCollectionItem(c) { ++alive; }
  ~Item() override { --alive; }
  static int alive;
  std::string value;
};
int Item::alive = 0;

// The function handed to the base creates the items, which is what makes the casts from Add and
// Insert to Item valid.
class Recording : public TOwnedCollection {
public:
  explicit Recording(TPersistent* owner)
      : TOwnedCollection(owner, [](TCollection* c) { return new Item(c); }) {}
  std::vector<std::string> events;

protected:
  // Once Recording's destructor has finished, virtual calls from the base no longer arrive here,
  // so items freed by the base's teardown are not recorded.
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    events.push_back((action == TCollectionNotification::cnAdded ? "+" : "-") +
                     std::to_string(item->ID()));
  }
};

TEST(Collection, OwnsItemsAndTracksMembership) {
  TComponent owner(nullptr);
  {
    Recording col(&owner);
    EXPECT_EQ(col.GetOwner(), &owner);
    auto* first = static_cast<Item*>(col.Add());
    auto* second = static_cast<Item*>(col.Add());
    auto* inserted = static_cast<Item*>(col.Insert(0));
    EXPECT_EQ(Item::alive, 3);
    EXPECT_EQ(inserted->Index(), 0);
    EXPECT_EQ(first->Index(), 1);
    EXPECT_EQ(col.FindItemID(second->ID()), second);
    delete first;  // an item freed directly leaves its collection
    EXPECT_EQ(col.Count(), 2);
    second->SetCollection(nullptr);  // taken out, now the caller's
    EXPECT_EQ(col.Count(), 1);
    delete second;
    col.Delete(0);
    EXPECT_EQ(col.Count(), 0);
    col.Add();
    // IDs follow creation, not position: the item inserted at index 0 has ID 2. Removal is
    // recorded when an item leaves, so deleting the detached second adds nothing after "-1". The
    // last item gets 3 although the collection was empty, so IDs are not reused.
    EXPECT_EQ(col.events, (std::vector<std::string>{"+0", "+1", "+2", "-0", "-1", "-2", "+3"}));
  }
  // The item added last was still in the collection when the scope closed, so zero shows that the
  // collection freed it.
  EXPECT_EQ(Item::alive, 0);
}

TEST(Cast, CheckedCastRaisesOnWrongClass) {
  TComponent comp(nullptr);
  TObject* obj = &comp;
  EXPECT_EQ(CheckedCast<TComponent>(obj), &comp);
  EXPECT_THROW(CheckedCast<TStringList>(obj), EInvalidCast);
  // A null pointer has no wrong class: it comes back as null instead of raising.
  EXPECT_EQ(CheckedCast<TStringList>(static_cast<TObject*>(nullptr)), nullptr);
}

}  // namespace
