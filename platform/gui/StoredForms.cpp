/*
 * Turns the text of a stored form into live components in two stages. The parser first builds a
 * tree of objects, properties and typed values without touching any component; ReadStoredForm then
 * walks that tree, creating each child through the class registry and passing its values to the
 * registered writer. Two process-wide registries, one for classes and one for form texts, must be
 * filled before the lookups that need them.
 */
#include "platform/gui/StoredForms.h"

#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace {

// The cast matters: isalpha is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool IsIdentChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }
// Each part between dots must start like an identifier, so Font.Name passes while .Name, Font.,
// Font..Name and Font.2x fail.
bool IsDottedIdent(std::string_view S) {
  if (S.empty() || !IsIdentStart(S.front()) || S.back() == '.') return false;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '.') {
      if (i + 1 < S.size() && !IsIdentStart(S[i + 1])) return false;
    } else if (!IsIdentChar(S[i])) {
      return false;
    }
  }
  return true;
}

bool IsIdent(std::string_view S) { return IsDottedIdent(S) && S.find('.') == std::string_view::npos; }

// Reads the description line by line.
class TDescriptionParser {
public:
  explicit TDescriptionParser(std::string_view Text) : text_(Text) {}

  // Accepts exactly one top-level object; another non-blank line after its end is an error.
  TStoredObject ParseRoot() {
    std::string line;
    if (!NextLine(line)) Fail("the description is empty");
    TStoredObject root = ParseObject(line);
    if (NextLine(line)) Fail("text after the last end");
    return root;
  }

private:
  [[noreturn]] void Fail(const char* Reason) const {
    throw EReadError("Stored form description, line %d: %s", {line_, Reason});
  }

  // The next line that is not blank, trimmed; false at the end of the text.
  bool NextLine(std::string& Line) {
    while (pos_ < text_.size()) {
      size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      Line = Trim(text_.substr(pos_, end - pos_));
      // Steps over the line break. After a last line without one this lands past the end of the
      // text, which the loop condition handles. Blank lines are counted too, so error messages
      // give the true line number.
      pos_ = end + 1;
      ++line_;
      if (!Line.empty()) return true;
    }
    return false;
  }

  // The caller has already read the header line; this consumes everything up to the matching end.
  // A nested object calls it again and takes its own end, so the next end seen here belongs to
  // this object.
  TStoredObject ParseObject(const std::string& Header) {
    TStoredObject object;
    object.Line = line_;
    ParseHeader(Header, object);
    std::string line;
    while (NextLine(line)) {
      if (line == "end") return object;
      if (line.rfind("object ", 0) == 0) object.Children.push_back(ParseObject(line));
      else object.Properties.push_back(ParseProperty(line));
    }
    Fail("missing end");
  }

  void ParseHeader(const std::string& Line, TStoredObject& Object) {
    if (Line.rfind("object ", 0) != 0) Fail("expected object");
    const std::string rest = Line.substr(7);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) Fail("expected name: class");
    Object.Name = Trim(rest.substr(0, colon));
    Object.ClassName = Trim(rest.substr(colon + 1));
    if (!IsIdent(Object.Name)) Fail("bad object name");
    if (!IsIdent(Object.ClassName)) Fail("bad class name");
  }

  TStoredProperty ParseProperty(const std::string& Line) {
    TStoredProperty property;
    property.Line = line_;
    // Splits at the first equals sign, so a value may hold more of them: Caption = 'a=b' gives the
    // name Caption and the text a=b.
    const size_t eq = Line.find('=');
    if (eq == std::string::npos) Fail("expected name = value");
    property.Name = Trim(Line.substr(0, eq));
    if (!IsDottedIdent(property.Name)) Fail("bad property name");
    property.Value = ParseValue(Trim(Line.substr(eq + 1)));
    return property;
  }

  // The first character alone chooses the kind, so a value starting with a digit or a minus sign
  // is never tried as an identifier.
  TStoredValue ParseValue(const std::string& S) {
    TStoredValue value;
    if (S.empty()) Fail("missing value");
    if (S.front() == '\'') {
      value.Kind = TStoredValue::TKind::vaString;
      size_t i = 1;
      for (;;) {
        if (i >= S.size()) Fail("unterminated string");
        // A quote followed by another adds one quote and goes on, so 'It''s' yields It's. A single
        // quote ends the string and must be the last character.
        if (S[i] == '\'') {
          if (i + 1 < S.size() && S[i + 1] == '\'') {
            value.Text += '\'';
            i += 2;
            continue;
          }
          if (i + 1 != S.size()) Fail("text after a string");
          break;
        }
        value.Text += S[i++];
      }
    } else if (S.front() == '[') {
      value.Kind = TStoredValue::TKind::vaSet;
      // Also refuses a lone opening bracket, so the substr below always has both brackets to
      // strip.
      if (S.back() != ']') Fail("unterminated set");
      const std::string inner = Trim(S.substr(1, S.size() - 2));
      size_t start = 0;
      // An empty set skips the loop. The <= lets a trailing comma through to one more round: for
      // [hoA,] the start reaches 4, the length of the inner text, and the empty member found there
      // is refused.
      while (!inner.empty() && start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) comma = inner.size();
        std::string member = Trim(inner.substr(start, comma - start));
        if (!IsIdent(member)) Fail("bad set member");
        value.Members.push_back(std::move(member));
        start = comma + 1;
      }
    } else if (S.front() == '-' || std::isdigit(static_cast<unsigned char>(S.front()))) {
      value.Kind = TStoredValue::TKind::vaInteger;
      if (!TryStrToInt64(S, value.Integer)) Fail("bad number");
    } else {
      value.Kind = TStoredValue::TKind::vaIdent;
      if (!IsIdent(S)) Fail("bad identifier");
      value.Text = S;
    }
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
};

struct TClassEntry {
  TComponentFactory Factory;
  TPropertyWriter Writer;
};

// Built on first call, so classes can be registered from static initialisers whatever order the
// source files are initialised in.
std::map<std::string, TClassEntry, std::less<>>& ClassRegistry() {
  static std::map<std::string, TClassEntry, std::less<>> registry;
  return registry;
}

std::map<std::string, std::string, std::less<>>& FormRegistry() {
  static std::map<std::string, std::string, std::less<>> registry;
  return registry;
}

// Applies one property, wrapping a failure in the reader's message.
void ApplyProperty(const std::string& ObjectName, const TStoredProperty& Property,
                   const std::function<bool(const std::string&, const TStoredValue&)>& Write) {
  try {
    // Thrown inside the try so that an unknown name also gets the component and property put in
    // front of its message.
    if (!Write(Property.Name, Property.Value)) throw EReadError("Property %s does not exist", {Property.Name});
  } catch (const EClassNotFound&) {
    throw;
  } catch (const Exception& E) {
    throw EReadError("Error reading %s.%s: %s", {ObjectName, Property.Name, E.Message()});
  }
}

}  // namespace

void RaiseInvalidPropertyValue() { throw EReadError("Invalid property value"); }

int TStoredValue::AsInteger() const {
  // Values are parsed as 64-bit, so the range is checked before narrowing; 3000000000 parses but
  // is refused here.
  if (Kind != TKind::vaInteger || Integer < std::numeric_limits<int>::min() || Integer > std::numeric_limits<int>::max())
    RaiseInvalidPropertyValue();
  return static_cast<int>(Integer);
}

const std::string& TStoredValue::AsString() const {
  if (Kind != TKind::vaString) RaiseInvalidPropertyValue();
  return Text;
}

const std::string& TStoredValue::AsIdent() const {
  if (Kind != TKind::vaIdent) RaiseInvalidPropertyValue();
  return Text;
}

bool TStoredValue::AsBoolean() const {
  // Only bare words count: a quoted 'True' is a vaString and is refused.
  if (Kind == TKind::vaIdent) {
    if (SameText(Text, "True")) return true;
    if (SameText(Text, "False")) return false;
  }
  RaiseInvalidPropertyValue();
}

const std::vector<std::string>& TStoredValue::AsSet() const {
  if (Kind != TKind::vaSet) RaiseInvalidPropertyValue();
  return Members;
}

TStoredObject ParseStoredForm(std::string_view Text) { return TDescriptionParser(Text).ParseRoot(); }

void RegisterStoredForm(const std::string& ResourceName, std::string_view Text) {
  // The name is upper-cased here and in FindStoredForm, so TForm1 and TFORM1 reach the same entry.
  // Registering it again replaces the text.
  FormRegistry()[UpperCase(ResourceName)] = std::string(Text);
}

const std::string& FindStoredForm(const std::string& ResourceName) {
  auto& registry = FormRegistry();
  auto it = registry.find(UpperCase(ResourceName));
  if (it == registry.end()) throw EResNotFound("Resource %s not found", {ResourceName});
  // Refers to the registry's own string, which stays in place when other forms are added, but
  // registering this name again changes it.
  return it->second;
}

void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory, TPropertyWriter Writer) {
  // Class names are kept as given, so unlike resource names their case must match the description.
  ClassRegistry()[ClassName] = TClassEntry{std::move(Factory), std::move(Writer)};
}

bool IsComponentClassRegistered(const std::string& ClassName) { return ClassRegistry().count(ClassName) != 0; }

void ReadStoredForm(TComponent* RootComponent, TStoredRoot& Root, const TStoredObject& Description) {
  RootComponent->SetName(Description.Name);
  for (const TStoredProperty& property : Description.Properties)
    ApplyProperty(Description.Name, property,
                  [&](const std::string& Name, const TStoredValue& Value) { return Root.WriteOwnProperty(Name, Value); });

  for (const TStoredObject& child : Description.Children) {
    // The parser accepts objects nested to any depth, but a form is filled one level deep; the
    // check runs before this child is created.
    if (!child.Children.empty())
      throw EReadError("Error reading %s: a %s cannot hold components", {child.Name, child.ClassName});
    auto it = ClassRegistry().find(child.ClassName);
    if (it == ClassRegistry().end()) throw EClassNotFound("Class %s not found", {child.ClassName});
    const TClassEntry& entry = it->second;
    // Owned by the root from here on, so a failure below frees it with the root.
    TComponent* component = entry.Factory(RootComponent);
    // A factory may or may not have attached the component to the owner it was given; inserting
    // only when needed avoids doing so twice.
    if (component->Owner() != RootComponent) RootComponent->InsertComponent(component);
    // The order counts: the root binds its field by name, so the name is set first, and a control
    // has its parent before its stored values are applied.
    component->SetName(child.Name);
    Root.ComponentCreated(component);
    for (const TStoredProperty& property : child.Properties)
      ApplyProperty(child.Name, property, [&](const std::string& Name, const TStoredValue& Value) {
        // Root goes along so that a writer can turn a stored event name into one of the form's
        // methods.
        return entry.Writer(component, Name, Value, Root);
      });
  }
}
