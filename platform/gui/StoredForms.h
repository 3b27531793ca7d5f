// Stored form descriptions: the compiled-in text that lists a form's own
// property values and the components it holds with theirs. Creating a form
// reads its description, creates each component by class name, binds it to
// the form's published field of that name and applies the stored values.
//
// The text, one item a line:
//   object Form1: TForm1        a component (the first one is the form)
//     Left = 206                integer
//     Caption = 'Form1'         string, '' stands for one quote
//     Color = clBtnFace         identifier (enumeration member, True, False)
//     HTTPOptions = [hoA, hoB]  set
//     OnClick = Button1Click    event: a published method of the form
//     Font.Name = 'Sans'        a property of a sub-object
//   end
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/Streams.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

// No class of that name is registered.
class EClassNotFound : public EReadError {
public:
  using EReadError::EReadError;
};
// No stored description of that name exists.
class EResNotFound : public Exception {
public:
  using Exception::Exception;
};

struct TStoredValue {
  enum class TKind { vaInteger, vaString, vaIdent, vaSet };
  TKind Kind = TKind::vaInteger;
  int64_t Integer = 0;
  std::string Text;                  // string text or identifier
  std::vector<std::string> Members;  // set members

  // Each raises EReadError "Invalid property value" for a value of another
  // kind or out of range.
  int AsInteger() const;
  const std::string& AsString() const;
  const std::string& AsIdent() const;
  bool AsBoolean() const;
  const std::vector<std::string>& AsSet() const;
};

// Raises EReadError "Invalid property value": the stored value is one the
// property cannot take.
[[noreturn]] void RaiseInvalidPropertyValue();

struct TStoredProperty {
  std::string Name;
  TStoredValue Value;
  int Line = 0;
};

struct TStoredObject {
  std::string Name;
  std::string ClassName;
  std::vector<TStoredProperty> Properties;
  std::vector<TStoredObject> Children;
  int Line = 0;
};

// Parses a description; a malformed one raises EReadError naming the line.
TStoredObject ParseStoredForm(std::string_view Text);

// Compiled-in descriptions, looked up by upper-case resource name ("TFORM1").
void RegisterStoredForm(const std::string& ResourceName, std::string_view Text);
// The text of a registered description; raises EResNotFound
// "Resource %s not found".
const std::string& FindStoredForm(const std::string& ResourceName);

// What the reader needs of the form it fills.
class TStoredRoot {
public:
  virtual ~TStoredRoot() = default;
  // The published method of that name, or an empty event.
  virtual TNotifyEvent FindMethod(const std::string& Name) = 0;
  // A component was created from the description and named; the root binds
  // its field and, for a control, becomes its parent.
  virtual void ComponentCreated(TComponent* AComponent) = 0;
  // Applies one of the root's own properties; false for an unknown name.
  virtual bool WriteOwnProperty(const std::string& Name, const TStoredValue& Value) = 0;
};

using TComponentFactory = std::function<TComponent*(TComponent* AOwner)>;
// Applies one stored property to an instance of the class; false when the
// class has no property of that name.
using TPropertyWriter =
    std::function<bool(TComponent* Instance, const std::string& Name, const TStoredValue& Value, TStoredRoot& Root)>;

// Makes a class known to the reader under its name. Registering a name again
// replaces the entry.
void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory, TPropertyWriter Writer);
bool IsComponentClassRegistered(const std::string& ClassName);

// Fills Root (a component that is also a TStoredRoot) from Description:
// its own values, then each component in order. A failure raises EReadError
// "Error reading %s.%s: %s" (component, property, reason) or EClassNotFound
// "Class %s not found"; components created so far stay owned by Root.
void ReadStoredForm(TComponent* RootComponent, TStoredRoot& Root, const TStoredObject& Description);
