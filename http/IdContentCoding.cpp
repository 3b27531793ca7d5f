/*
 * Turns Content-Encoding values into the codings to undo, or into plain text. Both readers walk
 * the members through one filter that drops "identity", so they agree on what counts as a coding.
 * Only ReadContentCodings looks names up in the table, so an unknown name fails there but stays in
 * the text.
 */
#include "http/IdContentCoding.h"

#include <optional>
#include <string_view>

#include "http/IdHTTPSupport.h"
#include "platform/SysUtils.h"

namespace {

struct TNamedCoding {
  std::string_view Name;
  TIdContentCoding Coding;
};

// "x-gzip" is the old name of gzip that servers still send.
constexpr TNamedCoding kCodings[] = {
    {"gzip", ccGzip}, {"x-gzip", ccGzip}, {"deflate", ccDeflate}, {"br", ccBrotli}, {"zstd", ccZstd}};

// Calls AVisit with every member of the fields' values that names a coding:
// neither empty nor "identity".
template <class Visit>
void ForEachMember(const TStringList& AValues, Visit&& AVisit) {
  IdHTTPSupport::ForEachListMember(AValues, [&](std::string_view AMember) {
    if (!SameText(AMember, "identity")) AVisit(AMember);
  });
}

std::optional<TIdContentCoding> FindCoding(std::string_view AName) {
  for (const TNamedCoding& c : kCodings)
    if (SameText(AName, c.Name)) return c.Coding;
  return std::nullopt;
}

}  // namespace

const char* ContentCodingName(TIdContentCoding ACoding) {
  switch (ACoding) {
    case ccGzip:
      return "gzip";
    case ccDeflate:
      return "deflate";
    case ccBrotli:
      return "br";
    case ccZstd:
      return "zstd";
  }
  // Reached only by a value outside the enum.
  return "";
}

bool ReadContentCodings(const TStringList& AValues, TIdContentCodings& VCodings) {
  VCodings.Count = 0;
  bool decodable = true;
  ForEachMember(AValues, [&](std::string_view AMember) {
    const std::optional<TIdContentCoding> coding = FindCoding(AMember);
    // The flag never turns true again, and the bound is tested before the store, so the index
    // stays inside Items. "gzip, foo, br" stores gzip, fails at foo, skips br and ends with Count
    // 0.
    if (!coding || VCodings.Count == MaxStackedCodings) decodable = false;
    if (decodable) VCodings.Items[VCodings.Count++] = *coding;
  });
  if (!decodable) VCodings.Count = 0;
  return decodable;
}

std::string ContentCodingList(const TStringList& AValues) {
  std::string list;
  ForEachMember(AValues, [&](std::string_view AMember) {
    if (!list.empty()) list += ", ";
    list += AMember;
  });
  return list;
}
