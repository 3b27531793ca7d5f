// The object model: the root object, persistent objects that copy
// themselves, components with an owner and free notification, the pointer
// list, the string list, and collections of items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "platform/SysUtils.h"

// ---------------------------------------------------------------------------
// Root object
// ---------------------------------------------------------------------------

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();

  // The class name of the most derived type ("TIdHTTP").
  std::string ClassName() const;
};

// Name of the dynamic type of an object, or "nil" for none.
std::string ClassNameOf(const TObject* AObject);

// ---------------------------------------------------------------------------
// Persistent objects
// ---------------------------------------------------------------------------

// An object that can take the contents of another: Dest.Assign(Source) asks
// Source to copy itself into Dest (AssignTo). When neither side knows the
// other, EConvertError "Cannot assign a %s to a %s." is raised.
class TPersistent : public TObject {
public:
  virtual void Assign(const TPersistent* Source);

protected:
  virtual void AssignTo(TPersistent* Dest) const;
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

enum class TOperation { opInsert, opRemove };

// A component belongs to the owner given at construction, which frees it in
// its own destructor. A component may ask another one to tell it when that one
// is destroyed (FreeNotification), so references to components owned
// elsewhere can be cleared in Notification.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int Index) const;

  const std::string& Name() const { return name_; }
  void SetName(std::string AName) { name_ = std::move(AName); }

  // The design-state flag: true while the component is being edited in a
  // designer rather than running in a program.
  bool IsDesigning() const { return designing_; }
  void SetDesigning(bool AValue);
  bool IsDestroying() const { return destroying_; }

  // Asks this component to call AComponent->Notification(this, opRemove)
  // when it is destroyed. The registration is mutual, so whichever goes first
  // unregisters itself from the other. Components used on different threads
  // may register with one shared component at the same time (clients with
  // one cookie manager); the shared one must outlive their registrations.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  // Called when AComponent is inserted into or removed from this component's
  // owner, or when a component this one registered with is destroyed. The
  // base version passes removals on to the components this one owns.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void DestroyComponents();
  void NotifyFreeNotifiers();

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  // Guards free_notifies_; a registration takes both components' locks.
  std::mutex notifies_mutex_;
  std::string name_;
  bool designing_ = false;
  bool destroying_ = false;
};

// ---------------------------------------------------------------------------
// Pointer list
// ---------------------------------------------------------------------------

class TList : public TObject {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  void* Items(int Index) const;
  void SetItem(int Index, void* Item);
  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  int Remove(void* Item);
  int IndexOf(const void* Item) const;
  void* Extract(void* Item);
  void Clear() { items_.clear(); }
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

private:
  void CheckIndex(int Index, int Limit) const;
  std::vector<void*> items_;
};

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A list of lines, each with an optional object. Unsorted lists keep lines in
// insertion order; sorted ones keep them ordered and find by binary search.
// Comparisons ignore case unless CaseSensitive is set. The list does not own
// its objects.
class TStringList : public TPersistent {
public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int Index) const;
  const std::string& operator[](int Index) const { return Strings(Index); }
  virtual void Put(int Index, const std::string& S);
  TObject* Objects(int Index) const;
  void PutObject(int Index, TObject* AObject);

  virtual int Add(const std::string& S);
  // The same for a line the caller hands over: it is moved, not copied.
  int Add(std::string&& S);
  int AddObject(const std::string& S, TObject* AObject);
  void AddStrings(const TStringList& Strings);
  virtual void Insert(int Index, const std::string& S);
  void InsertObject(int Index, const std::string& S, TObject* AObject);
  virtual void Delete(int Index);
  virtual void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);

  // Index of the first line equal to S, or -1.
  virtual int IndexOf(std::string_view S) const;
  int IndexOfObject(const TObject* AObject) const;
  // Binary search in a sorted list: true when found; Index is where S is or
  // would go.
  bool Find(std::string_view S, int& Index) const;
  void Sort();

  // name=value access. The name of a line is the text before the first
  // NameValueSeparator; a line without one has no name.
  int IndexOfName(std::string_view Name) const;
  std::string Names(int Index) const;
  std::string Values(std::string_view Name) const;
  // Sets the value of the first line of that name; an empty value removes
  // the line; a new name adds a line at the end.
  void SetValue(std::string_view Name, std::string_view Value);
  std::string ValueFromIndex(int Index) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a last line without an end is kept.
  void SetText(std::string_view Value);
  // Lines joined by ",", a line with blanks, commas or quotes in double
  // quotes with inner quotes doubled.
  std::string CommaText() const;
  void SetCommaText(std::string_view Value);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool Value);
  char NameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(char Value) { name_value_separator_ = Value; }

  void Assign(const TPersistent* Source) override;
  bool Equals(const TStringList& Other) const;

protected:
  int CompareStrings(std::string_view A, std::string_view B) const;
  void CheckIndex(int Index, int Limit) const;

private:
  struct Item {
    std::string text;
    TObject* object = nullptr;
  };
  int InsertSorted(const std::string& S, TObject* AObject);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  char name_value_separator_ = '=';
};

using TStrings = TStringList;

// ---------------------------------------------------------------------------
// Collections
// ---------------------------------------------------------------------------

class TCollection;

// An item belongs to at most one collection; destroying it takes it out.
class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item to another collection, or takes it out with nullptr.
  void SetCollection(TCollection* ACollection);
  int Index() const;
  int ID() const { return id_; }

private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

// An ordered set of items of one kind, which it owns. The kind is given as a
// factory, so Add can build items of the right class.
class TCollection : public TPersistent {
public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

  explicit TCollection(TItemFactory AItemFactory);
  ~TCollection() override;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int Index) const;
  // Creates a new item of the collection's kind at the end.
  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  // Frees the item at Index.
  void Delete(int Index);
  // Frees every item.
  void Clear();
  TCollectionItem* FindItemID(int ID) const;

  virtual TPersistent* GetOwner() const { return nullptr; }

protected:
  // Called after an item came in and before one goes out.
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);

  TItemFactory factory_;
  std::vector<TCollectionItem*> items_;
  int next_id_ = 0;
};

// A collection that knows its owner.
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory AItemFactory)
      : TCollection(std::move(AItemFactory)), owner_(AOwner) {}
  TPersistent* GetOwner() const override { return owner_; }

private:
  TPersistent* owner_;
};

// Casts an object to a class it must be, raising EInvalidCast otherwise.
template <class T, class U>
T* CheckedCast(U* AObject) {
  if (AObject == nullptr) return nullptr;
  T* result = dynamic_cast<T*>(AObject);
  if (result == nullptr) throw EInvalidCast("Invalid class typecast");
  return result;
}
