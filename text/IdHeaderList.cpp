#include "text/IdHeaderList.h"

#include <algorithm>

#include "text/IdGlobal.h"

namespace {

// Folded lines are cut after these characters.
constexpr std::string_view kFoldBreakChars = " \t,";
// Inserted at each cut: the line end plus the blank that marks the next line
// as a continuation.
constexpr std::string_view kFoldBreakText = "\r\n ";

bool HasLetter(std::string_view S) {
  return std::any_of(S.begin(), S.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

TIdHeaderList::TIdHeaderList() { SetDuplicates(TDuplicates::dupAccept); }

std::string_view TIdHeaderList::NameSeparator() const {
  std::string_view separator = PairSeparator;
  while (!separator.empty() && static_cast<unsigned char>(separator.back()) <= ' ') separator.remove_suffix(1);
  return separator;
}

size_t TIdHeaderList::NameLength(std::string_view Line) const {
  const std::string_view separator = NameSeparator();
  // Names are read from the line as FieldNameAt shows it. Upper-casing the
  // line can change where a separator matches only when the separator holds
  // letters; otherwise the line is searched as it is, without a copy.
  if (!MatchCase && HasLetter(separator)) {
    const int p = TextPos(separator, UpperCase(Line));
    return p > 0 ? static_cast<size_t>(p) - 1 : 0;
  }
  if (separator.empty()) return 0;
  const size_t at = Line.find(separator);
  return at == std::string_view::npos ? 0 : at;
}

std::string TIdHeaderList::FieldNameAt(int Index) const {
  const std::string_view name = NameOf(Strings(Index));
  return MatchCase ? std::string(name) : UpperCase(name);
}

std::string TIdHeaderList::FieldValueAt(int Index) const {
  if (Index < 0 || Index >= Count()) return std::string();
  const std::string& line = Strings(Index);
  // Skip the name and the one separator character after it.
  const std::string_view rest = std::string_view(line).substr(std::min(NameLength(line) + 1, line.size()));
  std::string value(TrimBlanks(rest));
  if (!JoinContinuations) return value;
  // The parts of a folded value joined by one space each.
  for (int i = Index + 1; i < Count() && IsContinuation(Strings(i)); ++i) {
    const std::string_view more = TrimBlanks(Strings(i));
    if (more.empty()) continue;
    if (!value.empty()) value += ' ';
    value += more;
  }
  return value;
}

int TIdHeaderList::FieldIndex(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(NameOf(Strings(i)), Name)) return i;
  }
  return -1;
}

void TIdHeaderList::AddField(std::string_view Name, std::string_view Value) {
  if (Value.empty()) return;
  std::string line;
  line.reserve(Name.size() + PairSeparator.size() + Value.size());
  line.append(Name).append(PairSeparator).append(Value);
  if (!FoldOnStore) {
    Add(std::move(line));
    return;
  }
  StoreFolded(line, Add(std::string()));
}

void TIdHeaderList::SetFieldValues(std::string_view Name, std::string_view Value) {
  int i = FieldIndex(Name);
  if (!Value.empty()) {
    // Composed before the list changes: Name and Value may be views of its
    // own lines, which adding a line can move.
    std::string line;
    line.reserve(Name.size() + PairSeparator.size() + Value.size());
    line.append(Name).append(PairSeparator).append(Value);
    if (i < 0) i = Add(std::string());
    if (FoldOnStore) {
      DropContinuations(i);
      StoreFolded(line, i);
    } else {
      Put(i, line);
    }
  } else if (i >= 0) {
    if (FoldOnStore) DropContinuations(i);
    Delete(i);
  }
}

void TIdHeaderList::CollectValues(std::string_view Name, TStringList* Dest) const {
  if (Dest == nullptr) return;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    if (SameText(NameOf(Strings(i)), Name)) Dest->Add(FieldValueAt(i));
  }
}

void TIdHeaderList::DropContinuations(int Index) {
  while (Index + 1 < Count() && IsContinuation(Strings(Index + 1))) Delete(Index + 1);
}

void TIdHeaderList::StoreFolded(std::string_view Text, int Index) {
  const std::unique_ptr<TStringList> lines = SplitForFolding(Text);
  const int n = lines->Count();
  if (n == 0) {
    Put(Index, std::string());
    return;
  }
  Put(Index, lines->Strings(n - 1));
  for (int k = n - 2; k >= 0; --k) Insert(Index, lines->Strings(k));
}

std::unique_ptr<TStringList> TIdHeaderList::SplitForFolding(std::string_view Text) const {
  auto lines = std::make_unique<TStringList>();
  lines->SetDuplicates(TDuplicates::dupAccept);
  std::string wrapped = WrapAtBreaks(Text, kFoldBreakText, kFoldBreakChars, FoldWidth);
  while (!wrapped.empty()) lines->Add(TrimRight(TakeToken(wrapped, "\r\n")));
  return lines;
}
