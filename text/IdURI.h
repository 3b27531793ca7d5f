// Splitting a URI text into its parts and joining the parts back.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Classes.h"

// The optional parts that Compose may include.
enum TUriPart { upUserInfo, upFragment };

class TUriParts {
public:
  constexpr TUriParts() = default;
  constexpr TUriParts(std::initializer_list<TUriPart> AParts) {
    for (TUriPart p : AParts) bits_ |= 1u << p;
  }
  constexpr bool Contains(TUriPart APart) const { return (bits_ & (1u << APart)) != 0; }

private:
  unsigned bits_ = 0;
};

// A URI reference split into the five components of RFC 3986 (the reading
// of its appendix B), as views into the text it was split from. An absent
// component differs from an empty one: "p?" has an empty query, "p" none.
struct TIdURIReference {
  std::optional<std::string_view> Scheme;     // without the ":"
  std::optional<std::string_view> Authority;  // without the "//"
  std::string_view Path;
  std::optional<std::string_view> Query;      // without the "?"
  std::optional<std::string_view> Fragment;   // without the "#"
};

// Splits AText into its components. A first segment is a scheme only when it
// is written as one (a letter, then letters, digits, "+", "-" or ".") and
// ends in ":"; "a b:c" or "1x:y" is a path. Never fails.
TIdURIReference SplitURIReference(std::string_view AText);

// APath with its "." and ".." segments resolved as RFC 3986 section 5.2.4
// does: '/a/b/../c/./d' gives '/a/c/d'; ".." never climbs above the root
// ('/../g' gives '/g'). Nothing else changes, not even runs of "/".
std::string RemoveDotSegments(std::string_view APath);

// A URI split by a fixed sequence of substring searches: parsing checks no
// syntax, decodes no escapes and never fails; only composing can fail, when
// the scheme or the host is missing. Every part can be read and written.
//
//   web://user:pass@host:81/dir/sub/page.html?a=1#frag
//   Scheme "web", UserId "user", UserPassword "pass", HostName "host",
//   PortText "81", Directory "/dir/sub/", Resource "page.html",
//   Query "?a=1", Fragment "frag".
//
// Without a "?", a "=" starts the query ('/cgi/x=1': Resource 'x', Query '=1').
class TIdURI : public TObject {
public:
  explicit TIdURI(std::string_view AText = {});

  std::string Resource;      // document name after the last "/" of the path
  std::string Scheme;        // before "://", case kept
  std::string PortText;      // without the ":"; empty when absent
  std::string Directory;     // from the first through the last "/" of the path
  // An IPv6 address without its brackets ("[::1]" gives "::1"); Compose
  // writes them back. A bracketed host that is no IPv6 address stays as
  // written, brackets and all (see CheckBracketedHost).
  std::string HostName;
  std::string Fragment;      // after "#", without it
  std::string UserId;
  std::string UserPassword;  // parsing leaves it empty whenever UserId is
  std::string Query;         // with its leading "?" (or "=")

  // The URI without user information and fragment: Compose({}). Raises
  // EIdURIException when the scheme or the host is empty.
  std::string FullText() const { return Compose({}); }
  // Parses AText into every part. The fragment is cut off at the first "#"
  // before anything else; backslashes before the first "?" or "#" read as
  // slashes, those of the query and the fragment stay.
  void SetFullText(std::string_view AText);

  // Joins the parts; AParts selects user information and fragment. Raises
  // EIdURIException "Protocol field is empty" or "Host field is empty".
  std::string Compose(TUriParts AParts) const;

  // Turns every "\" of APath into "/".
  static void ForwardSlashes(std::string& APath);

  // Resolves AReference against this URI as its base and makes the result
  // this URI's parts, as RFC 3986 section 5.2 does (backslashes before the
  // query read as slashes, like SetFullText): a scheme or a "//" authority replaces the
  // base from there on, "/p" replaces the path, "p" is merged with the
  // base's directory, "?q" keeps the path and replaces the query, "#f" or
  // "" keeps the path and query. A reference whose scheme equals the base's
  // (ignoring case) reads as relative, the non-strict reading of the RFC:
  // "http:g" is "g" against an http base. The resulting path never holds
  // "." or ".." segments, and is "/" rather than empty under an authority.
  // The fragment is the reference's own. The base is read as a URI with an
  // authority, as Compose writes it, also when its host is still empty, so
  // "g" against an empty base gives '/g'; a path that the "=" rule put into
  // Query counts as path. Afterwards Query starts with "?" or is empty.
  void ResolveReference(std::string_view AReference);

private:
  void ParseAuthority(std::string& AWork);
  void ParsePath(const std::string& AWork, bool AAbsolute);
  void SetAuthority(std::optional<std::string_view> AAuthority);
  void SetPath(std::string_view APath);
};
