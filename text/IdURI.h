// Splitting a URI text into its parts and joining the parts back.
#pragma once

#include <initializer_list>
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
  std::string HostName;
  std::string Fragment;      // after "#", without it
  std::string UserId;
  std::string UserPassword;  // parsing leaves it empty whenever UserId is
  std::string Query;         // with its leading "?" (or "=")

  // The URI without user information and fragment: Compose({}). Raises
  // EIdURIException when the scheme or the host is empty.
  std::string FullText() const { return Compose({}); }
  // Parses AText (backslashes read as slashes) into every part.
  void SetFullText(std::string_view AText);

  // Joins the parts; AParts selects user information and fragment. Raises
  // EIdURIException "Protocol field is empty" or "Host field is empty".
  std::string Compose(TUriParts AParts) const;

  // Turns every "\" of APath into "/".
  static void ForwardSlashes(std::string& APath);

private:
  void ParseAuthority(std::string& AWork);
  void ParsePath(const std::string& AWork, bool AAbsolute);
};
