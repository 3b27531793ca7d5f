#include "text/IdURI.h"

#include <algorithm>

#include "connection/IdException.h"
#include "connection/IdResourceStrings.h"
#include "text/IdGlobal.h"

TIdURI::TIdURI(std::string_view AText) {
  if (!AText.empty()) SetFullText(AText);
}

void TIdURI::ForwardSlashes(std::string& APath) {
  // No character of our code page spans two bytes, so every "\" is one.
  std::replace(APath.begin(), APath.end(), '\\', '/');
}

void TIdURI::SetFullText(std::string_view AText) {
  std::string work(AText);
  ForwardSlashes(work);

  HostName.clear();
  Scheme.clear();
  Directory.clear();
  Resource.clear();
  PortText.clear();
  Fragment.clear();
  UserId.clear();
  UserPassword.clear();
  Query.clear();

  const int schemeEnd = TextPos("://", work);
  if (schemeEnd > 0) {
    Scheme = work.substr(0, static_cast<size_t>(schemeEnd) - 1);
    work.erase(0, static_cast<size_t>(schemeEnd) + 2);
    ParseAuthority(work);
    ParsePath(work, true);
    // A "#" in the document name.
    Fragment = Resource;
    Resource = TakeToken(Fragment, "#");
  } else {
    ParsePath(work, false);
  }
  if (Fragment.empty()) {
    // A "#" in the query.
    Fragment = Query;
    Query = TakeToken(Fragment, "#");
  }
}

// Takes the authority (up to the first "/") off the front of AWork and splits
// it into user, password, host and port.
void TIdURI::ParseAuthority(std::string& AWork) {
  std::string authority = TakeToken(AWork, "/");
  const int at = TextPos("@", authority);
  if (at > 0) {
    UserPassword = authority.substr(0, static_cast<size_t>(at) - 1);
    authority.erase(0, static_cast<size_t>(at));
  }
  UserId = TakeToken(UserPassword, ":");
  if (UserId.empty()) UserPassword.clear();
  HostName = TakeToken(authority, ":");
  PortText = std::move(authority);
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

std::string TIdURI::Compose(TUriParts AParts) const {
  if (Scheme.empty()) throw EIdURIException(IdText(TIdMsg::URIProtocolFieldEmpty));
  std::string text = Scheme + "://";
  if (!UserId.empty() && AParts.Contains(upUserInfo)) {
    text += UserId;
    if (!UserPassword.empty()) text += ":" + UserPassword;
    text += "@";
  }
  if (HostName.empty()) throw EIdURIException(IdText(TIdMsg::URIHostFieldEmpty));
  text += HostName;
  if (!PortText.empty()) text += ":" + PortText;
  text += Directory;
  text += Resource;
  text += Query;
  if (!Fragment.empty() && AParts.Contains(upFragment)) text += "#" + Fragment;
  return text;
}
