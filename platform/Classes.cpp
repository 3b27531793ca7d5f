/*
 * Implements the base classes of a component framework: run-time class names, assignment between
 * objects, owner trees, pointer and string lists, and collections that own their items. Components
 * and collection items each sit in their parent's list and point back to it, so inserting,
 * removing and destroying update both sides together. Assignment starts at the destination, which
 * may hand the work to the source, and ends in EConvertError when neither knows the other's type.
 * In a string list the sorted flag sends adding and searching through one binary search, which
 * relies on the order that sorting set up. Mutexes guard the free-notification lists only; owner
 * trees and lists take no lock.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

// ---------------------------------------------------------------------------
// Root object
// ---------------------------------------------------------------------------

TObject::~TObject() = default;

// typeid on the dereferenced object yields the dynamic type, so a derived object reports its own
// class. Inside a base constructor or destructor it yields that base instead.
std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so the deleter has to be free rather than delete.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string ClassNameOf(const TObject* AObject) { return AObject ? AObject->ClassName() : std::string("nil"); }

// ---------------------------------------------------------------------------
// Persistent objects
// ---------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* Source) {
  // The source gets to convert itself through AssignTo, so a new source class can support an
  // existing destination without changing it. A null source has no one to ask and is reported as
  // "nil".
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  // AssignError always throws, so the throw below is reached only for a null Dest. Asking Dest to
  // raise the error puts the source's class first and the destination's second in the message.
  if (Dest) Dest->AssignError(this);
  throw EConvertError("Cannot assign a %s to a %s.", {ClassName(), "nil"});
}

void TPersistent::AssignError(const TPersistent* Source) const {
  throw EConvertError("Cannot assign a %s to a %s.", {ClassNameOf(Source), ClassName()});
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  // The owner's Notification runs inside this constructor, before any derived part of the new
  // component exists. An override that handles opInsert may keep the pointer but must not use the
  // derived class yet.
  if (AOwner) AOwner->InsertComponent(this);
}

// The order matters: registered components hear of the removal while the children still exist,
// then the children go, and the owner is told last. Derived parts are already destroyed by then,
// so receivers should only compare or drop the pointer.
TComponent::~TComponent() {
  // From here on RemoveComponent no longer sends opRemove for a child that leaves this component.
  destroying_ = true;
  NotifyFreeNotifiers();
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

// Takes one registration at a time and starts over, because a notified component may change the
// list. Each round removes the pair from both lists before notifying, so the same registration is
// not reported twice.
void TComponent::NotifyFreeNotifiers() {
  for (;;) {
    TComponent* other;
    {
      std::unique_lock own(notifies_mutex_);
      if (free_notifies_.empty()) return;
      other = free_notifies_.back();
      // Both mutexes must be taken together by scoped_lock, which avoids deadlock. Keeping this
      // one while waiting for the other could block forever against a component doing the same in
      // the opposite direction.
      own.unlock();
      std::scoped_lock both(notifies_mutex_, other->notifies_mutex_);
      // Another thread may have taken the registration back meanwhile.
      auto it = std::find(free_notifies_.begin(), free_notifies_.end(), other);
      // The pair is already gone, so nobody is notified; the next round picks a new last entry or
      // finds the list empty.
      if (it == free_notifies_.end()) continue;
      free_notifies_.erase(it);
      // The other side keeps this component in its own list too.
      auto& theirs = other->free_notifies_;
      theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    }
    // Outside the locks: the notified component may register or unregister.
    other->Notification(this, TOperation::opRemove);
  }
}

// Children are destroyed last first. The list is read afresh each round, so a child whose
// destructor removes siblings does not upset the loop.
void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Detach first so the child's destructor does not search this list.
    components_.pop_back();
    // With no owner set, the child's destructor skips RemoveComponent, so this component gets no
    // opRemove for it.
    child->owner_ = nullptr;
    delete child;
  }
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) throw EListError("List index out of bounds (%d)", {Index});
  return components_[static_cast<size_t>(Index)];
}

void TComponent::SetDesigning(bool AValue) {
  designing_ = AValue;
  for (TComponent* c : components_) c->SetDesigning(AValue);
}

// Registration is mutual: each component lists the other, so whichever dies first tells the
// survivor. Registering twice changes nothing. A component is never registered with itself, which
// would also mean locking one mutex twice.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  std::scoped_lock both(notifies_mutex_, AComponent->notifies_mutex_);
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) == free_notifies_.end())
    free_notifies_.push_back(AComponent);
  auto& theirs = AComponent->free_notifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  std::scoped_lock both(notifies_mutex_, AComponent->notifies_mutex_);
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), AComponent), free_notifies_.end());
  auto& theirs = AComponent->free_notifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

// A component has one owner at most, so it leaves the old one first. Inserting it again into the
// same owner moves it to the end of the list and sends opRemove followed by opInsert.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  if (designing_) AComponent->designing_ = true;
  Notification(AComponent, TOperation::opInsert);
}

// Only unlinks; the component itself is not deleted. The links are cut before Notification runs,
// so receivers see it without an owner. A component that is not in the list is ignored.
void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(components_.begin(), components_.end(), AComponent);
  if (it == components_.end()) return;
  components_.erase(it);
  AComponent->owner_ = nullptr;
  if (!destroying_) Notification(AComponent, TOperation::opRemove);
}

// The base version passes a removal down the whole owner tree and does nothing for opInsert. An
// override that leaves out the base call cuts its own children off from these messages.
void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent != nullptr) {
    // A copy: a notified component may change the list.
    std::vector<TComponent*> children = components_;
    for (TComponent* c : children)
      if (c != AComponent) c->Notification(AComponent, Operation);
  }
}

// ---------------------------------------------------------------------------
// Pointer list
// ---------------------------------------------------------------------------

void TList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit) throw EListError("List index out of bounds (%d)", {Index});
}

void* TList::Items(int Index) const {
  CheckIndex(Index, Count());
  return items_[static_cast<size_t>(Index)];
}

void TList::SetItem(int Index, void* Item) {
  CheckIndex(Index, Count());
  items_[static_cast<size_t>(Index)] = Item;
}

// The list stores bare pointers: it never deletes what they point to, and it accepts null and
// duplicates.
int TList::Add(void* Item) {
  items_.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  // The limit is one more than for reading, so that Index == Count() appends.
  CheckIndex(Index, Count() + 1);
  items_.insert(items_.begin() + Index, Item);
}

void TList::Delete(int Index) {
  CheckIndex(Index, Count());
  items_.erase(items_.begin() + Index);
}

// Drops the first match only and returns the index it had, or -1 when it is absent.
int TList::Remove(void* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

int TList::IndexOf(const void* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Hands the pointer back after unlinking it; null means it was not in the list.
void* TList::Extract(void* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  Delete(i);
  return Item;
}

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

TStringList::~TStringList() = default;

void TStringList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit) throw EListError("List index out of bounds (%d)", {Index});
}

const std::string& TStringList::Strings(int Index) const {
  CheckIndex(Index, Count());
  return items_[static_cast<size_t>(Index)].text;
}

void TStringList::Put(int Index, const std::string& S) {
  // Writing in place could break the order that Find depends on. Attached objects play no part in
  // that order, so PutObject has no such check.
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(Index, Count());
  items_[static_cast<size_t>(Index)].text = S;
}

TObject* TStringList::Objects(int Index) const {
  CheckIndex(Index, Count());
  return items_[static_cast<size_t>(Index)].object;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index, Count());
  items_[static_cast<size_t>(Index)].object = AObject;
}

int TStringList::CompareStrings(std::string_view A, std::string_view B) const {
  return case_sensitive_ ? CompareStr(A, B) : CompareText(A, B);
}

// Find sets index to the insertion point even when it finds nothing. With dupIgnore the existing
// entry stays and AObject is dropped. With dupAccept the new string goes before its equals: adding
// "b" to a, b, b inserts at index 1.
int TStringList::InsertSorted(const std::string& S, TObject* AObject) {
  int index;
  if (Find(S, index)) {
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw EListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{S, AObject});
  return index;
}

int TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

// The text is moved only into an unsorted list; the sorted path copies it.
int TStringList::Add(std::string&& S) {
  if (sorted_) return InsertSorted(S, nullptr);
  items_.push_back(Item{std::move(S), nullptr});
  return Count() - 1;
}

int TStringList::AddObject(const std::string& S, TObject* AObject) {
  if (sorted_) return InsertSorted(S, AObject);
  items_.push_back(Item{S, AObject});
  return Count() - 1;
}

void TStringList::AddStrings(const TStringList& Strings) {
  for (int i = 0; i < Strings.Count(); ++i) AddObject(Strings.Strings(i), Strings.Objects(i));
}

void TStringList::Insert(int Index, const std::string& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(Index, Count() + 1);
  items_.insert(items_.begin() + Index, Item{S, AObject});
}

void TStringList::Delete(int Index) {
  CheckIndex(Index, Count());
  items_.erase(items_.begin() + Index);
}

void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

// NewIndex is the position in the finished list, after the item has been taken out. Moving 0 to 2
// in a, b, c, d first leaves b, c, d and then gives b, c, a, d.
void TStringList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  Item tmp = std::move(items_[static_cast<size_t>(CurIndex)]);
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, std::move(tmp));
}

// An unsorted list returns the first match. A sorted one returns whatever Find settles on, which
// is the first match for certain only under dupAccept.
int TStringList::IndexOf(std::string_view S) const {
  if (sorted_) {
    int index;
    return Find(S, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[static_cast<size_t>(i)].text, S) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].object == AObject) return i;
  return -1;
}

// Binary search that needs the items ordered by CompareStrings. On a miss Index is where S
// belongs: for "d" in a, c, e, mid 1 moves lo to 2, mid 2 moves hi to 1, and Index is 2.
bool TStringList::Find(std::string_view S, int& Index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].text, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Since hi is already mid - 1, this ends the loop with Index on the match. Under dupAccept
        // the search goes on to the left instead, to reach the first of several equals.
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

// The sort is stable, so strings that compare equal keep their order, and each object travels with
// its string.
void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::SetSorted(bool Value) {
  if (Value && !sorted_) Sort();
  sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  case_sensitive_ = Value;
  // The comparison has changed, so the old order may no longer suit the binary search.
  if (sorted_) Sort();
}

// The name is what stands before the first separator, compared under the list's case setting.
// Lines without a separator are skipped, and the first match wins.
int TStringList::IndexOfName(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = items_[static_cast<size_t>(i)].text;
    size_t sep = line.find(name_value_separator_);
    if (sep != std::string::npos && CompareStrings(std::string_view(line).substr(0, sep), Name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Names(int Index) const {
  const std::string& line = Strings(Index);
  size_t sep = line.find(name_value_separator_);
  return sep == std::string::npos ? std::string() : line.substr(0, sep);
}

std::string TStringList::ValueFromIndex(int Index) const {
  const std::string& line = Strings(Index);
  size_t sep = line.find(name_value_separator_);
  return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

// A missing name and a name with nothing after the separator both give an empty string;
// IndexOfName tells them apart.
std::string TStringList::Values(std::string_view Name) const {
  int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value deletes the line instead of storing "name=", and does nothing when the name is
// absent. Only the first line with that name is affected.
void TStringList::SetValue(std::string_view Name, std::string_view Value) {
  int i = IndexOfName(Name);
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(Name) + name_value_separator_ + std::string(Value);
  if (i < 0)
    Add(line);
  else
    Put(i, line);
}

std::string TStringList::Text() const {
  size_t total = 0;
  // The 2 is for the CR LF that ends each line, the last one included.
  for (const Item& it : items_) total += it.text.size() + 2;
  std::string out;
  out.reserve(total);
  for (const Item& it : items_) {
    out += it.text;
    out += "\r\n";
  }
  return out;
}

// Accepts CR LF, a lone CR or a lone LF as a line end. "a", CR LF, CR LF, "b" gives three lines,
// the middle one empty, while a line end at the very end adds no empty line.
void TStringList::SetText(std::string_view Value) {
  Clear();
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = start;
    while (end < Value.size() && Value[end] != '\r' && Value[end] != '\n') ++end;
    Add(std::string(Value.substr(start, end - start)));
    if (end < Value.size() && Value[end] == '\r') ++end;
    if (end < Value.size() && Value[end] == '\n') ++end;
    start = end;
  }
}

std::string TStringList::CommaText() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i) out += ',';
    const std::string& s = items_[static_cast<size_t>(i)].text;
    // A single empty string is written as a pair of quotes; otherwise it would look the same as an
    // empty list.
    bool quote = s.empty() && Count() == 1;
    for (char c : s)
      if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') quote = true;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // A quote inside a quoted item is doubled, which SetCommaText turns back into one.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Blanks separate unquoted items just as commas do, so "a b,c" gives a, b and c. Quoted items keep
// blanks and commas, and a missing closing quote takes in the rest of the text.
void TStringList::SetCommaText(std::string_view Value) {
  Clear();
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < Value.size() && static_cast<unsigned char>(Value[i]) <= 32) ++i;
  };
  skipBlanks();
  while (i < Value.size()) {
    std::string item;
    if (Value[i] == '"') {
      ++i;
      while (i < Value.size()) {
        if (Value[i] == '"') {
          if (i + 1 < Value.size() && Value[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
    } else {
      while (i < Value.size() && Value[i] != ',' && static_cast<unsigned char>(Value[i]) > 32) item += Value[i++];
    }
    Add(item);
    skipBlanks();
    if (i < Value.size() && Value[i] == ',') {
      ++i;
      skipBlanks();
      // A comma at the end announces one more, empty item: "a," gives "a" and an empty string.
      if (i >= Value.size()) Add(std::string());
    }
  }
}

// Copies strings and object pointers but not the sorting, case or duplicate settings; those of
// this list apply as the items are added. Other sources, null included, go to the base class.
void TStringList::Assign(const TPersistent* Source) {
  if (auto* other = dynamic_cast<const TStringList*>(Source)) {
    // Clear would empty the source as well.
    if (other == this) return;
    Clear();
    AddStrings(*other);
    return;
  }
  TPersistent::Assign(Source);
}

// Compares the exact bytes in order, whatever the case setting, and ignores the attached objects.
bool TStringList::Equals(const TStringList& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) != Other.Strings(i)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Collections
// ---------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

// Deleting an item is enough to take it out of its collection; Delete and Clear rely on this.
TCollectionItem::~TCollectionItem() {
  if (collection_) collection_->RemoveItem(this);
}

// Null just detaches the item. Moving to another collection appends it there under a new ID.
void TCollectionItem::SetCollection(TCollection* ACollection) {
  if (collection_ == ACollection) return;
  if (collection_) collection_->RemoveItem(this);
  if (ACollection) ACollection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  const auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

TCollection::TCollection(TItemFactory AItemFactory) : factory_(std::move(AItemFactory)) {}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (%d)", {Index});
  return items_[static_cast<size_t>(Index)];
}

TCollectionItem* TCollection::Add() {
  if (!factory_) throw EInvalidOperation("Collection has no item class");
  // The item's constructor inserts it into this collection.
  return factory_(this);
}

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) throw EListError("List index out of bounds (%d)", {Index});
  TCollectionItem* item = Add();
  // Add has put the new item at the end, so it is taken from there and placed at Index. Notify
  // with cnAdded has already run by then and saw it in the last position.
  items_.pop_back();
  items_.insert(items_.begin() + Index, item);
  return item;
}

void TCollection::Delete(int Index) { delete Items(Index); }

void TCollection::Clear() {
  while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == ID) return item;
  return nullptr;
}

// A hook for derived collections. It has no effect during ~TCollection, where a virtual call no
// longer reaches an override.
void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* Item) {
  items_.push_back(Item);
  Item->collection_ = this;
  // IDs only count up and are not given out again after a removal, so unlike an index an ID stays
  // with its item while it remains in this collection.
  Item->id_ = next_id_++;
  Notify(Item, TCollectionNotification::cnAdded);
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  auto it = std::find(items_.begin(), items_.end(), Item);
  if (it == items_.end()) return;
  // Sent while the item is still listed and still points to this collection, so an override can
  // look up its index. The override must not remove this item itself.
  Notify(Item, TCollectionNotification::cnExtracting);
  // Searched again because Notify may have changed the list and made the earlier iterator invalid.
  items_.erase(std::find(items_.begin(), items_.end(), Item));
  Item->collection_ = nullptr;
}
