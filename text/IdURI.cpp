#include "text/IdURI.h"

#include <algorithm>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"

TIdURI::TIdURI(std::string_view AText) {
  if (!AText.empty()) SetFullText(AText);
}

void TIdURI::ForwardSlashes(std::string& APath) {
  // No character of our code page spans two bytes, so every "\" is one.
  std::replace(APath.begin(), APath.end(), '\\', '/');
}

namespace {

// The backslashes of the scheme, authority and path of a reference read as
// slashes; a query and a fragment (from the first "?" or "#" on, where RFC
// 3986 starts them) keep theirs, which are data there.
void ForwardSlashesBeforeQuery(std::string& AText) {
  const auto end = std::find_if(AText.begin(), AText.end(), [](char C) { return C == '?' || C == '#'; });
  std::replace(AText.begin(), end, '\\', '/');
}

}  // namespace

void TIdURI::SetFullText(std::string_view AText) {
  HostName.clear();
  Scheme.clear();
  Directory.clear();
  Resource.clear();
  PortText.clear();
  Fragment.clear();
  UserId.clear();
  UserPassword.clear();
  Query.clear();

  // The fragment goes first, wherever its "#" stands: a "/" or "?" after
  // it belongs to the fragment, never to the path or the document name.
  const std::string_view text = AText.substr(0, AText.find('#'));
  if (text.size() < AText.size()) Fragment = AText.substr(text.size() + 1);
  std::string work(text);
  ForwardSlashes(work);
  const int schemeEnd = TextPos("://", work);
  if (schemeEnd > 0) {
    Scheme = work.substr(0, static_cast<size_t>(schemeEnd) - 1);
    work.erase(0, static_cast<size_t>(schemeEnd) + 2);
    ParseAuthority(work);
    ParsePath(work, true);
  } else {
    ParsePath(work, false);
  }
  // The query ends the text, and keeps the backslashes it was written with.
  if (!Query.empty()) Query.assign(text.substr(text.size() - Query.size()));
}

// Takes the authority off the front of AWork and splits it into user,
// password, host and port. It ends at the first "/", which goes with it, or
// at a first "?", which stays to start the query ("web://h?q" has the host
// "h"); the fragment is gone already.
void TIdURI::ParseAuthority(std::string& AWork) {
  const size_t end = std::min(AWork.find_first_of("/?"), AWork.size());
  std::string authority = AWork.substr(0, end);
  AWork.erase(0, end < AWork.size() && AWork[end] == '/' ? end + 1 : end);
  const int at = TextPos("@", authority);
  if (at > 0) {
    UserPassword = authority.substr(0, static_cast<size_t>(at) - 1);
    authority.erase(0, static_cast<size_t>(at));
  }
  UserId = TakeToken(UserPassword, ":");
  if (UserId.empty()) UserPassword.clear();
  SplitHostAndPort(authority, HostName, PortText);
}

// Splits a path into directory, document name and query. The query starts
// at the first "?", or without one at the first "="; the directory ends at
// the last "/" before that.
void TIdURI::ParsePath(const std::string& AWork, bool AAbsolute) {
  int queryStart = TextPos("?", AWork);
  int lastSlash;
  if (queryStart > 0) {
    lastSlash = FindLastText("/", AWork, queryStart);
  } else {
    queryStart = TextPos("=", AWork);
    lastSlash = FindLastText("/", AWork, queryStart > 0 ? queryStart : -1);
  }
  const size_t dirLength = static_cast<size_t>(lastSlash);
  Directory.clear();
  if (AAbsolute) Directory.push_back('/');
  Directory.append(AWork, 0, dirLength);
  if (queryStart > 0) {
    Resource = AWork.substr(0, static_cast<size_t>(queryStart) - 1);
    Query = AWork.substr(static_cast<size_t>(queryStart) - 1);
  } else {
    Resource = AWork;
  }
  Resource.erase(0, std::min(dirLength, Resource.size()));
}

// ---------------------------------------------------------------------------
// References resolved against a base
// ---------------------------------------------------------------------------

namespace {

bool IsSchemeStart(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsSchemeChar(char C) {
  return IsSchemeStart(C) || (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.';
}

// Whether AText is a scheme name as the RFC writes one.
bool IsSchemeName(std::string_view AText) {
  return !AText.empty() && IsSchemeStart(AText[0]) && std::all_of(AText.begin() + 1, AText.end(), IsSchemeChar);
}

// The directory part of a path: through its last "/", or "" without one.
std::string_view DirectoryOf(std::string_view APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : APath.substr(0, slash + 1);
}

}  // namespace

TIdURIReference SplitURIReference(std::string_view AText) {
  constexpr size_t npos = std::string_view::npos;
  TIdURIReference ref;
  std::string_view rest = AText;
  const size_t schemeEnd = rest.find_first_of(":/?#");
  if (schemeEnd != npos && rest[schemeEnd] == ':' && IsSchemeName(rest.substr(0, schemeEnd))) {
    ref.Scheme = rest.substr(0, schemeEnd);
    rest.remove_prefix(schemeEnd + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    ref.Authority = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (const size_t hash = rest.find('#'); hash != npos) {
    ref.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != npos) {
    ref.Query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  ref.Path = rest;
  return ref;
}

std::string RemoveDotSegments(std::string_view APath) {
  std::string out;
  out.reserve(APath.size());
  auto dropLastSegment = [&out] {
    const size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  // The steps of the RFC's loop, each taking its prefix off the input; the
  // input stays a view of APath except where "/" stands for a last "." or
  // "..".
  std::string_view in = APath;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The first segment, with its leading "/" if it has one.
      const size_t end = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

void TIdURI::ResolveReference(std::string_view AReference) {
  std::string text(AReference);
  ForwardSlashesBeforeQuery(text);
  TIdURIReference ref = SplitURIReference(text);
  if (ref.Scheme && SameText(*ref.Scheme, Scheme)) ref.Scheme.reset();

  // The base as the RFC sees it: a query led by "=" belongs to the path.
  const bool baseQuery = Query.starts_with('?');
  std::string basePath = Directory + Resource;
  if (!baseQuery) basePath += Query;

  std::string path;
  std::string query = ref.Query ? "?" + std::string(*ref.Query) : std::string();
  bool underAuthority = true;
  if (ref.Scheme || ref.Authority) {
    path = RemoveDotSegments(ref.Path);
    underAuthority = ref.Authority.has_value();
    if (ref.Scheme) Scheme = *ref.Scheme;
    SetAuthority(ref.Authority);
  } else if (ref.Path.empty()) {
    path = RemoveDotSegments(basePath);
    if (!ref.Query && baseQuery) query = Query;
  } else if (ref.Path.starts_with('/')) {
    path = RemoveDotSegments(ref.Path);
  } else if (basePath.empty()) {
    path = RemoveDotSegments("/" + std::string(ref.Path));
  } else {
    path = RemoveDotSegments(std::string(DirectoryOf(basePath)) + std::string(ref.Path));
  }
  if (path.empty() && underAuthority) path = "/";
  SetPath(path);
  Query = std::move(query);
  Fragment = ref.Fragment ? std::string(*ref.Fragment) : std::string();
}

// The user, password, host and port of AAuthority, split as parsing splits
// them; all empty when there is no authority.
void TIdURI::SetAuthority(std::optional<std::string_view> AAuthority) {
  UserId.clear();
  UserPassword.clear();
  HostName.clear();
  PortText.clear();
  if (!AAuthority) return;
  std::string work(*AAuthority);
  ParseAuthority(work);
}

void TIdURI::SetPath(std::string_view APath) {
  const std::string_view directory = DirectoryOf(APath);
  Directory.assign(directory);
  Resource.assign(APath.substr(directory.size()));
}

std::string TIdURI::Compose(TUriParts AParts) const {
  if (Scheme.empty()) throw EIdURIException(IdText(TIdMsg::URIProtocolFieldEmpty));
  std::string text = Scheme + "://";
  if (!UserId.empty() && AParts.Contains(upUserInfo)) {
    text += UserId;
    if (!UserPassword.empty()) text += ":" + UserPassword;
    text += "@";
  }
  if (HostName.empty()) throw EIdURIException(IdText(TIdMsg::URIHostFieldEmpty));
  text += HostInAuthority(HostName);
  if (!PortText.empty()) text += ":" + PortText;
  text += Directory;
  text += Resource;
  text += Query;
  if (!Fragment.empty() && AParts.Contains(upFragment)) text += "#" + Fragment;
  return text;
}
