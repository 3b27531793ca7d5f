// The header lines of one message, also used as a plain name-value store.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

// An ordered, unsorted list of header lines 'Name: value', each without its
// CR LF. A line that starts with a space or a tab continues the field above
// it. Lines from the wire go in through the list's own Add; on top of that
// fields can be read (continuations joined), stored (folded at FoldWidth),
// removed and collected by name. Lookups ignore case and scan from the top.
class TIdHeaderList : public TStringList {
public:
  TIdHeaderList();

  // Put between name and value when a field is stored; with its trailing
  // blanks removed it is also what ends a name when a line is read.
  std::string PairSeparator = ": ";
  // When false, FieldNameAt returns names upper-cased. Lookups ignore case
  // either way.
  bool MatchCase = false;
  // When true, reading a value appends the continuation lines below it.
  bool JoinContinuations = true;
  // When true, storing a value drops the old continuation lines and wraps the
  // new line at FoldWidth columns.
  bool FoldOnStore = true;
  int FoldWidth = 78;

  // The name of the line at Index (the text before the separator, untrimmed;
  // empty when the line has none). An index outside the list raises EListError.
  std::string FieldNameAt(int Index) const;
  // The value of the line at Index with its continuations, without the
  // blanks around it and its parts; empty for an index outside the list.
  std::string FieldValueAt(int Index) const;
  // Index of the first line named Name, or -1.
  int FieldIndex(std::string_view Name) const;

  // The value of the first field named Name, or empty.
  std::string FieldValues(std::string_view Name) const { return FieldValueAt(FieldIndex(Name)); }
  // Replaces the first field named Name, adds it at the end, or (for an
  // empty Value) removes it with its continuation lines.
  void SetFieldValues(std::string_view Name, std::string_view Value);
  // Adds the field Name at the end, as SetFieldValues would for a list that
  // has no field of that name, without looking for one.
  void AddField(std::string_view Name, std::string_view Value);

  // Appends to Dest the value of every field named Name, in list order.
  void CollectValues(std::string_view Name, TStringList* Dest) const;

  // Hands every field to AVisit(Name, Value) in list order, in one pass over
  // the lines: the name as written (as FieldNameAt has it with MatchCase)
  // and the value as FieldValueAt gives it. The views live until AVisit
  // returns. Continuation lines belong to the field above them.
  template <class Visit>
  void ForEachField(Visit&& AVisit) const {
    const int count = Count();
    for (int i = 0; i < count; ++i) {
      const std::string& line = Strings(i);
      if (IsContinuation(line)) continue;
      const size_t name = NameLength(line);
      const std::string_view value = std::string_view(line).substr(std::min(name + 1, line.size()));
      if (JoinContinuations && i + 1 < count && IsContinuation(Strings(i + 1))) {
        const std::string joined = FieldValueAt(i);
        AVisit(std::string_view(line).substr(0, name), std::string_view(joined));
      } else {
        AVisit(std::string_view(line).substr(0, name), TrimBlanks(value));
      }
    }
  }

  // The inherited name-value access would split at "=" and keep blanks; on a
  // header list it means the field operations above.
  int IndexOfName(std::string_view Name) const { return FieldIndex(Name); }
  std::string Names(int Index) const { return FieldNameAt(Index); }
  std::string Values(std::string_view Name) const { return FieldValues(Name); }
  void SetValue(std::string_view Name, std::string_view Value) { SetFieldValues(Name, Value); }
  std::string ValueFromIndex(int Index) const { return FieldValueAt(Index); }

  // AText without the blanks around it: space and tab, the only blanks of
  // a field (RFC 9110 section 5.5). Other control bytes are part of the
  // value, so a field reads the same here as in a strict parser.
  static std::string_view TrimBlanks(std::string_view AText) {
    const size_t first = AText.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
  }

  // Whether Line continues the field above it: not empty, and starting with
  // a space or a tab.
  static bool IsContinuation(std::string_view Line) {
    return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
  }

protected:
  // Deletes the continuation lines below Index.
  void DropContinuations(int Index);
  // Replaces line Index by Text folded into several lines.
  void StoreFolded(std::string_view Text, int Index);
  // Text cut into the lines of a folded field.
  std::unique_ptr<TStringList> SplitForFolding(std::string_view Text) const;

private:
  // Length of the name of Line, that is the position of the trimmed
  // separator less one, or 0 when the line has none.
  size_t NameLength(std::string_view Line) const;
  // What ends a name: PairSeparator without its trailing blanks.
  std::string_view NameSeparator() const;
  std::string_view NameOf(std::string_view Line) const { return Line.substr(0, NameLength(Line)); }
};
