// One round of arbitrary input through the URI parser and its reference
// resolution, the header list and the date and wrapping helpers, checking the rules that must hold for any
// input. Shared by the random-input test and the libFuzzer target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IdException.h"
#include "text/IdGlobal.h"
#include "text/IdHeaderList.h"
#include "text/IdURI.h"

namespace textfuzz {

// AWrapped with every break text taken out again: wrapping only inserts
// them, so this gives back the line that was wrapped.
inline std::string Unwrapped(std::string_view AWrapped, std::string_view ABreakText) {
  if (ABreakText.empty()) return std::string(AWrapped);
  std::string line;
  line.reserve(AWrapped.size());
  for (size_t i = 0; i < AWrapped.size(); ++i) {
    if (AWrapped.substr(i, ABreakText.size()) == ABreakText) {
      i += ABreakText.size() - 1;
      continue;
    }
    line += AWrapped[i];
  }
  return line;
}

// Returns an empty text, or a description of the first rule the input broke.
inline std::string CheckUri(std::string_view AData) {
  TIdURI uri(AData);
  auto has = [](const std::string& s, char c) { return s.find(c) != std::string::npos; };
  std::string slashed(AData.substr(0, AData.find('#')));
  TIdURI::ForwardSlashes(slashed);
  const bool absolute = TextPos("://", slashed) > 0;
  // Backslashes read as slashes; only a query and a fragment keep theirs.
  for (const std::string* part : {&uri.Scheme, &uri.UserId, &uri.UserPassword, &uri.HostName, &uri.PortText,
                                  &uri.Directory, &uri.Resource})
    if (has(*part, '\\')) return "a backslash survived parsing";
  if (has(uri.Directory, '#') || has(uri.Resource, '#') || has(uri.Query, '#'))
    return "a fragment stayed in the path or query";
  if (has(uri.Resource, '/')) return "document name holds a slash";
  if (has(uri.HostName, '/') || has(uri.PortText, '/') || has(uri.UserId, '/')) return "authority holds a slash";
  if (has(uri.HostName, '?') || has(uri.PortText, '?') || has(uri.UserId, '?') || has(uri.UserPassword, '?'))
    return "authority holds a question mark";
  if (has(uri.UserId, ':')) return "user name holds a colon";
  if (uri.UserId.empty() && !uri.UserPassword.empty()) return "password without user";
  if (!uri.Query.empty() && uri.Query[0] != '?' && uri.Query[0] != '=') return "query does not start with ? or =";
  if (absolute && !uri.Directory.starts_with("/")) return "absolute directory does not start with a slash";
  if (!uri.Directory.empty() && !uri.Directory.ends_with("/")) return "directory does not end with a slash";

  std::string full;
  try {
    full = uri.Compose({upUserInfo, upFragment});
  } catch (const EIdURIException&) {
    if (!uri.Scheme.empty() && !uri.HostName.empty()) return "compose failed with scheme and host present";
    return std::string();
  }
  if (uri.Scheme.empty() || uri.HostName.empty()) return "compose succeeded without scheme or host";
  // Composing is stable: the composed text parses back to the same parts,
  // unless an "@" in the host or port reads as user information the second
  // time.
  if (!has(uri.HostName, '@') && !has(uri.PortText, '@')) {
    TIdURI again(full);
    try {
      if (again.Compose({upUserInfo, upFragment}) != full) return "composed text does not parse back to itself";
    } catch (const EIdURIException& e) {
      return "composed text '" + full + "' does not compose again: " + e.Message();
    }
  }
  return std::string();
}

// The input as a reference against a base: the result holds no backslash
// (but in its query or fragment), "#" or dot segment in its path, its query starts with "?", and its
// composed text resolves to itself against any other base.
inline std::string CheckResolve(std::string_view AData) {
  TIdURI uri("web://u@h:81/b/c/d;p?q#f");
  uri.ResolveReference(AData);
  auto has = [](const std::string& s, char c) { return s.find(c) != std::string::npos; };
  for (const std::string* part : {&uri.Scheme, &uri.UserId, &uri.UserPassword, &uri.HostName, &uri.PortText,
                                  &uri.Directory, &uri.Resource})
    if (has(*part, '\\')) return "a backslash survived resolving";
  const std::string path = uri.Directory + uri.Resource;
  if (has(path, '#') || has(uri.Query, '#')) return "a fragment stayed in the path or query";
  if (has(path, '?')) return "a query stayed in the path";
  if (RemoveDotSegments(path) != path) return "dot segments stayed in '" + path + "'";
  if (has(uri.Resource, '/')) return "resolved document name holds a slash";
  if (!uri.Directory.empty() && !uri.Directory.ends_with("/")) return "resolved directory does not end with a slash";
  if (!uri.Query.empty() && uri.Query[0] != '?') return "resolved query does not start with ?";
  if (!uri.HostName.empty() && !uri.Directory.starts_with("/")) return "path under a host does not start with /";
  if (uri.Scheme.empty()) return "resolved against a base with a scheme, yet without one";
  // An "@" in the host or port reads as user information the second time.
  if (uri.HostName.empty() || has(uri.HostName, '@') || has(uri.PortText, '@')) return std::string();
  const std::string full = uri.Compose({upUserInfo, upFragment});
  TIdURI again("other://x/y/z?w");
  again.ResolveReference(full);
  if (again.Compose({upUserInfo, upFragment}) != full) return "'" + full + "' does not resolve to itself";
  return std::string();
}

// Stored values of blank-separated words read back unchanged, however the
// list folds them; removing a field takes away exactly one of its lines.
inline std::string CheckHeaderList(std::string_view AData) {
  if (AData.empty()) return std::string();
  const unsigned char options = static_cast<unsigned char>(AData[0]);
  AData.remove_prefix(1);

  TIdHeaderList h;
  h.MatchCase = options & 1;
  h.FoldWidth = static_cast<int>(options >> 1);  // 0..127
  std::string rest(AData);
  while (!rest.empty()) h.Add(TakeToken(rest, "\n"));

  for (int i = 0; i < h.Count(); ++i) {
    const std::string name = h.FieldNameAt(i);
    const std::string value = h.FieldValueAt(i);
    // Space and tab are a field's only blanks.
    auto blank = [](char C) { return C == ' ' || C == '\t'; };
    if (!value.empty() && (blank(value.front()) || blank(value.back()))) return "value not trimmed";
    const int index = h.FieldIndex(name);
    if (index < 0 || index > i) return "field lookup missed its own line";
  }
  TStringList all;
  h.CollectValues("X-Fuzz", &all);

  // A name and a value made from the input's bytes.
  std::string name = "X-";
  std::string value;
  for (unsigned char c : AData) {
    if (name.size() < 12) name += static_cast<char>('a' + c % 26);
    const char* kChars = "abcdefghij\"=;:/ ";
    const char ch = kChars[c % 16];
    if (ch == ' ' && (value.empty() || value.back() == ' ')) continue;
    value += ch;
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  if (value.empty()) value = "v";

  TStringList before;
  h.CollectValues(name, &before);
  h.SetFieldValues(name, value);
  if (h.FieldValues(name) != value) return "stored value '" + value + "' read back as '" + h.FieldValues(name) + "'";
  h.SetFieldValues(name, "");
  TStringList after;
  h.CollectValues(name, &after);
  if (after.Count() != std::max(before.Count(), 1) - 1) return "removal did not take exactly one field";
  return std::string();
}

inline std::string CheckHelpers(std::string_view AData) {
  std::string text(AData);
  const TDateTime date = ParseInternetDate(text);
  if (date != 0) {
    int y, m, d;
    DecodeDate(date, y, m, d);
    if (y < 1 || y > 9999) return "date outside the calendar";
  }
  if (AData.find('\r') == std::string_view::npos) {
    const std::string wrapped = WrapAtBreaks(AData, "\r\n ", " \t,", static_cast<int>(AData.size() % 40));
    if (Unwrapped(wrapped, "\r\n ") != AData) return "wrapping changed the text";
  }
  const std::string merged = MergePath("/base/dir/", AData, "/");
  if (!AData.starts_with('/') && !merged.starts_with('/')) return "merged path lost its root";
  (void)IsDottedQuad(AData);
  (void)FindLastText("/", AData, static_cast<int>(AData.size() / 2));
  return std::string();
}

inline std::string CheckAll(std::string_view AData) {
  for (auto check : {CheckUri, CheckResolve, CheckHeaderList, CheckHelpers}) {
    std::string fault = check(AData);
    if (!fault.empty()) return fault;
  }
  return std::string();
}

}  // namespace textfuzz
