// Makes the HTTP component known to the stored form reader: how it is
// created, and how its published properties take their stored values.
#include <string>

#include "http/IdHTTP.h"
#include "platform/gui/StoredForms.h"

namespace {

// Applies name and value pairs from a stored form to a TIdHTTP. WriteHTTPProperty takes a pair,
// cuts off a "Request." or "ProxyParams." prefix and passes the rest to the writer for that part,
// or sets the component itself. A name that no branch matches comes back as false, while an
// identifier, set member or range bound that does not fit goes to RaiseInvalidPropertyValue. The
// constant at the end registers the factory and the writer during static initialisation.
TIdMaxLineAction ToMaxLineAction(const std::string& Ident) {
  if (Ident == "maException") return maException;
  if (Ident == "maSplit") return maSplit;
  RaiseInvalidPropertyValue();
}

TIdHTTPProtocolVersion ToProtocolVersion(const std::string& Ident) {
  if (Ident == "pv1_0") return pv1_0;
  if (Ident == "pv1_1") return pv1_1;
  RaiseInvalidPropertyValue();
}

// Starts from an empty set, so the stored list replaces the property's old value and is not merged
// into it. One unknown member refuses the whole list.
TIdHTTPOptions ToOptions(const std::vector<std::string>& Members) {
  TIdHTTPOptions options;
  for (const std::string& member : Members) {
    if (member == "hoInProcessAuth") options.insert(hoInProcessAuth);
    else if (member == "hoKeepOrigProtocol") options.insert(hoKeepOrigProtocol);
    else if (member == "hoForceEncodeParams") options.insert(hoForceEncodeParams);
    else RaiseInvalidPropertyValue();
  }
  return options;
}

// The sign is checked before the cast, because -1 would turn into 18446744073709551615.
uint64_t ToUnsigned(const TStoredValue& Value) {
  if (Value.Kind != TStoredValue::TKind::vaInteger || Value.Integer < 0) RaiseInvalidPropertyValue();
  return static_cast<uint64_t>(Value.Integer);
}

bool WriteRequestProperty(TIdHTTPRequest& R, const std::string& Name, const TStoredValue& V) {
  // The length does not go through ToUnsigned: the main form stores -1 for it, which that check
  // would refuse.
  if (Name == "ContentLength") R.SetContentLength(V.AsInteger());
  else if (Name == "ContentRangeEnd") R.ContentRangeEnd = ToUnsigned(V);
  else if (Name == "ContentRangeStart") R.ContentRangeStart = ToUnsigned(V);
  else if (Name == "ContentType") R.ContentType = V.AsString();
  else if (Name == "Accept") R.Accept = V.AsString();
  else if (Name == "AcceptCharSet") R.AcceptCharSet = V.AsString();
  else if (Name == "AcceptEncoding") R.AcceptEncoding = V.AsString();
  else if (Name == "AcceptLanguage") R.AcceptLanguage = V.AsString();
  else if (Name == "BasicAuthentication") R.BasicAuthentication = V.AsBoolean();
  else if (Name == "From") R.From = V.AsString();
  else if (Name == "Referer") R.Referer = V.AsString();
  else if (Name == "UserAgent") R.UserAgent = V.AsString();
  else if (Name == "Username") R.Username = V.AsString();
  else if (Name == "Password") R.Password = V.AsString();
  else return false;
  return true;
}

bool WriteProxyProperty(TIdProxyConnectionInfo& P, const std::string& Name, const TStoredValue& V) {
  if (Name == "BasicAuthentication") P.BasicAuthentication = V.AsBoolean();
  else if (Name == "ProxyPort") P.SetProxyPort(V.AsInteger());
  else if (Name == "ProxyServer") P.SetProxyServer(V.AsString());
  else if (Name == "ProxyUsername") P.ProxyUsername = V.AsString();
  else if (Name == "ProxyPassword") P.ProxyPassword = V.AsString();
  else return false;
  return true;
}

bool WriteHTTPProperty(TComponent* Instance, const std::string& Name, const TStoredValue& V, TStoredRoot&) {
  auto* http = CheckedCast<TIdHTTP>(Instance);
  // The prefix must stand at position 0, and 8 is its length: "Request.ContentType" is passed on
  // as "ContentType". The return keeps an unknown request name from being tried as a property of
  // the component itself.
  if (Name.rfind("Request.", 0) == 0) return WriteRequestProperty(*http->Request(), Name.substr(8), V);
  if (Name.rfind("ProxyParams.", 0) == 0) return WriteProxyProperty(http->ProxyParams(), Name.substr(12), V);
  if (Name == "MaxLineAction") http->MaxLineAction = ToMaxLineAction(V.AsIdent());
  else if (Name == "MaxLineLength") http->MaxLineLength = V.AsInteger();
  else if (Name == "ReadTimeout") http->ReadTimeout = V.AsInteger();
  else if (Name == "AllowCookies") http->AllowCookies = V.AsBoolean();
  else if (Name == "HandleRedirects") http->HandleRedirects = V.AsBoolean();
  else if (Name == "RedirectMaximum") http->RedirectMaximum = V.AsInteger();
  else if (Name == "AuthRetries") http->AuthRetries = V.AsInteger();
  else if (Name == "ProtocolVersion") http->ProtocolVersion = ToProtocolVersion(V.AsIdent());
  else if (Name == "HTTPOptions") http->HTTPOptions = ToOptions(V.AsSet());
  else if (Name == "Host") http->SetHost(V.AsString());
  else if (Name == "Port") http->SetPort(V.AsInteger());
  else return false;
  return true;
}

// The comma expression exists to run the registration; the constant is just true. The string must
// equal the class name in the form text, as in "object IdHTTP1: TIdHTTP".
const bool kRegistered = (RegisterComponentClass(
                              "TIdHTTP", [](TComponent* AOwner) -> TComponent* { return new TIdHTTP(AOwner); },
                              WriteHTTPProperty),
                          true);

}  // namespace
