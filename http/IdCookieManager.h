// The component that keeps an HTTP client's cookies between requests: it
// takes the Set-Cookie and Set-Cookie2 values of each response, checks each
// cookie against the sending host, lets the application accept or refuse it,
// files it, and builds the Cookie field for each request.
//
// One manager may serve many threads at once, adding cookies and building
// headers alike: the store locks its table and collection, and a cookie that
// is still being parsed belongs to the one thread that parses it. Events run
// on the thread that made the call, so a handler shared by threads must
// guard its own state. The clock (CookieStore->SetClock) is set before the
// manager is shared.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/IdBaseComponent.h"
#include "http/IdCookie.h"
#include "text/IdURI.h"

using TOnManagerEvent = std::function<void(TObject* ASender, TIdCookies* ACookieCollection)>;
using TOnNewCookieEvent = std::function<void(TObject* ASender, TIdCookieRFC2109* ACookie, bool& VAccept)>;

class TIdCookieManager : public TIdBaseComponent {
public:
  explicit TIdCookieManager(TComponent* AOwner);
  // OnCreate fires at the end of construction, so a handler can only be
  // given here.
  TIdCookieManager(TComponent* AOwner, TOnManagerEvent AOnCreate);
  ~TIdCookieManager() override;

  // One Set-Cookie value received in the answer to a request for AURI: the
  // sender is AURI's host, and a cookie without a path attribute gets the
  // default path of AURI's path (DefaultCookiePath). A value that cannot be
  // used (no name, bad syntax in an attribute, a foreign or too wide domain,
  // a domain that is a public suffix, forbidden characters, too large) is
  // dropped on its own; the store is unchanged.
  void AddSetCookie(const std::string& AText, const TIdURI& AURI);
  // The same for a sender of which only the host is known, as if the request
  // was for its root: a cookie without a path attribute gets the path "/".
  void AddSetCookie(const std::string& AText, const std::string& AHost);
  // One Set-Cookie2 value, under the same rules.
  void AddSetCookie2(const std::string& AText, const TIdURI& AURI);
  void AddSetCookie2(const std::string& AText, const std::string& AHost);

  // The Cookie field value for a request to AURI, or an empty text: the
  // cookies whose domain takes AURI's host, whose path takes AURI's path
  // (the same path, or a leading part of it that ends at a "/"), and that
  // are not secure or go over a secure channel, each as name=value (an
  // empty value as "name="); longer paths first. Expired cookies are
  // dropped first. The work is that of the cookies of the host's own
  // domains, whatever else the store holds.
  std::string CookieHeaderFor(const TIdURI& AURI, bool ASecureChannel);
  void PurgeExpired();

  TOnManagerEvent OnCreate;
  TOnManagerEvent OnDestroy;
  TOnNewCookieEvent OnNewCookie;

  // Owned by the manager; public so that the application can read it.
  const std::unique_ptr<TIdCookies> CookieStore;

protected:
  virtual void NotifyCreate();
  virtual void NotifyDestroy();
  virtual bool AcceptNewCookie(TIdCookieRFC2109* ACookie);

private:
  void AdoptCookie(std::unique_ptr<TIdCookieRFC2109> ACookie, const std::string& AText, const std::string& AHost,
                   std::string_view ARequestPath);
};
