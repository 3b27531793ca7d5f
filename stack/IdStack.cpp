/*
 * Holds the platform-neutral half of the socket stack: the lifetime of the shared instance, error
 * checking, and the choice between literal addresses and name lookups. Failing calls pass through
 * CheckSockResult, which stores the code per thread and either returns true or throws with a text
 * from the table here. ResolveHost settles "LOCALHOST" and address literals itself and hands other
 * texts to the platform's virtual HostToAddresses. The IPv4 parsing is made of free functions that
 * work on string views, so it needs no stack instance.
 */
#include "stack/IdStack.h"

#include <algorithm>
#include <cstring>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "text/IdIPAddress.h"

std::unique_ptr<TIdStack> ActiveStack;

namespace {

// The stack lives while any component lives: the first component creates
// it, the last one frees it, under the components' stack lock. Tied when
// this unit starts, which every program that reaches ActiveStack links.
void CreateActiveStack() { ActiveStack = MakeStack(); }

void FreeActiveStack() { ActiveStack.reset(); }

// The comma expression exists for its side effect: it lets the registration run as a
// namespace-scope initializer, and the constant just receives true.
const bool kStackTiedToComponents = (TIdComponent::TieSharedResource(&CreateActiveStack, &FreeActiveStack), true);

}  // namespace

namespace {

struct TErrorText {
  int Code;
  TIdMsg Text;
};

constexpr TErrorText kErrorTexts[] = {
    {10004, TIdMsg::WSAEINTR},        {10009, TIdMsg::WSAEBADF},           {10013, TIdMsg::WSAEACCES},
    {10014, TIdMsg::WSAEFAULT},       {10022, TIdMsg::WSAEINVAL},          {10024, TIdMsg::WSAEMFILE},
    {10035, TIdMsg::WSAEWOULDBLOCK},  {10036, TIdMsg::WSAEINPROGRESS},     {10037, TIdMsg::WSAEALREADY},
    {10038, TIdMsg::WSAENOTSOCK},     {10039, TIdMsg::WSAEDESTADDRREQ},    {10040, TIdMsg::WSAEMSGSIZE},
    {10041, TIdMsg::WSAEPROTOTYPE},   {10042, TIdMsg::WSAENOPROTOOPT},     {10043, TIdMsg::WSAEPROTONOSUPPORT},
    {10044, TIdMsg::WSAESOCKTNOSUPPORT}, {10045, TIdMsg::WSAEOPNOTSUPP},   {10046, TIdMsg::WSAEPFNOSUPPORT},
    {10047, TIdMsg::WSAEAFNOSUPPORT}, {10048, TIdMsg::WSAEADDRINUSE},      {10049, TIdMsg::WSAEADDRNOTAVAIL},
    {10050, TIdMsg::WSAENETDOWN},     {10051, TIdMsg::WSAENETUNREACH},     {10052, TIdMsg::WSAENETRESET},
    {10053, TIdMsg::WSAECONNABORTED}, {10054, TIdMsg::WSAECONNRESET},      {10055, TIdMsg::WSAENOBUFS},
    {10056, TIdMsg::WSAEISCONN},      {10057, TIdMsg::WSAENOTCONN},        {10058, TIdMsg::WSAESHUTDOWN},
    {10059, TIdMsg::WSAETOOMANYREFS}, {10060, TIdMsg::WSAETIMEDOUT},       {10061, TIdMsg::WSAECONNREFUSED},
    {10062, TIdMsg::WSAELOOP},        {10063, TIdMsg::WSAENAMETOOLONG},    {10064, TIdMsg::WSAEHOSTDOWN},
    {10065, TIdMsg::WSAEHOSTUNREACH}, {10066, TIdMsg::WSAENOTEMPTY},
};

// Scans from the front, so the table's order does not matter. A code without a row, such as 11004,
// gives an empty text and the message then ends after its line break.
const char* TableText(int ACode) {
  for (const TErrorText& e : kErrorTexts)
    if (e.Code == ACode) return IdText(e.Text);
  return "";
}

// The error code this thread's last failing check saw. Kept per thread because
// the stack is shared: a connect thread and the thread waiting for it each
// read the code of their own check.
thread_local int32_t t_LastErrorCode = 0;

}  // namespace

// Both views point into the caller's text, which must outlive them. "10.1" gives "10" and leaves
// "1"; "10." and "10" both give "10" and leave nothing, so a caller cannot tell a trailing dot
// from the end.
std::string_view TakeAddressPart(std::string_view& VRest) {
  const size_t dot = VRest.find('.');
  const std::string_view part = VRest.substr(0, dot);
  VRest = dot == std::string_view::npos ? std::string_view() : VRest.substr(dot + 1);
  return part;
}

bool TryAddressPartValue(std::string_view APart, int& VValue) {
  // At most three digits reach the loop, so its value cannot pass 999 or overflow.
  if (APart.empty() || APart.size() > 3) return TryStrToInt(APart, VValue);
  int value = 0;
  for (const char c : APart) {
    // One character that is no digit drops the partial value and leaves the whole part to the
    // general conversion.
    if (c < '0' || c > '9') return TryStrToInt(APart, VValue);
    value = value * 10 + (c - '0');
  }
  VValue = value;
  return true;
}

std::string IdSocketErrorText(int ACode) { return Format(IdText(TIdMsg::StackError), {ACode, TableText(ACode)}); }

// Clears the code of the constructing thread only, as the variable is thread-local.
TIdStack::TIdStack() { t_LastErrorCode = 0; }

TIdStack::~TIdStack() = default;

std::string TIdStack::ErrorCodeText(int ACode) { return IdSocketErrorText(ACode); }

bool TIdStack::CheckSockResult(int AResult) { return CheckSockResult(AResult, {}); }

bool TIdStack::CheckSockResult(int AResult, std::initializer_list<int> AIgnored) {
  if (AResult != Id_SOCKET_ERROR) return false;
  // Stored before the ignore list is searched, so a caller that gets true can still read which
  // ignored code it was through LastErrorCode.
  t_LastErrorCode = LastStackError();
  if (std::find(AIgnored.begin(), AIgnored.end(), t_LastErrorCode) != AIgnored.end()) return true;
  RaiseSockError(t_LastErrorCode);
}

void TIdStack::RaiseSockError(int ACode) { throw EIdSocketError::CreateWithCode(ACode, ErrorCodeText(ACode)); }

int32_t TIdStack::LastErrorCode() const { return t_LastErrorCode; }

TIdStackSocketHandle TIdStack::NewSocketHandle(int ASocketType, int AProtocol, int AFamily) {
  const TIdStackSocketHandle handle = SockOpen(AFamily, ASocketType, AProtocol);
  // Does not go through CheckSockResult, so LastErrorCode keeps its earlier value.
  if (handle == Id_INVALID_SOCKET) throw EIdInvalidSocket(IdText(TIdMsg::CannotAllocateSocket));
  return handle;
}

std::string TIdStack::ResolveToAddress(const std::string& AHost) {
  if (SameText(AHost, "LOCALHOST")) return "127.0.0.1";
  if (IsNumericAddress(AHost)) return AHost;
  return HostToAddress(AHost);
}

namespace {

constexpr int kNoData = 11004;

}  // namespace

bool IPVersionTakes(TIdIPVersion AVersion, int AFamily) {
  // Compares two yes/no answers: ivIPv6 with Id_PF_INET6 is false == false, so taken; ivIPv6 with
  // Id_PF_INET is false == true, so refused.
  return AVersion == ivAny || (AVersion == ivIPv4) == (AFamily == Id_PF_INET);
}

// ivAny would also read "IPv4", but ResolveHost asks only after IPVersionTakes has refused, which
// it never does for ivAny.
const char* IPVersionName(TIdIPVersion AVersion) { return AVersion == ivIPv6 ? "IPv6" : "IPv4"; }

TIdAddressList TIdStack::ResolveHost(const std::string& AHost, TIdIPVersion AVersion) {
  if (SameText(AHost, "LOCALHOST")) {
    if (AVersion == ivIPv6) return {{Id_PF_INET6, "::1"}};
    return {{Id_PF_INET, "127.0.0.1"}};
  }
  // Only the literal test and its result use the bracket-free text; the lookup and the messages
  // keep AHost as given.
  const std::string host(StripBrackets(AHost));
  if (const int family = AddressFamily(host); family != 0) {
    if (!IPVersionTakes(AVersion, family))
      throw EIdSocketError::CreateWithCode(kNoData,
                                           Format(IdText(TIdMsg::HostNoAddressOfVersion), {AHost, IPVersionName(AVersion)}));
    if (family == Id_PF_INET) return {{family, host}};
    // The canonical text, however the caller wrote it.
    TIdIn6Addr address;
    // The result goes unchecked because AddressFamily has already accepted this text as IPv6.
    TryTextToIn6Addr(host, address);
    return {{family, In6AddrToText(address)}};
  }
  try {
    return HostToAddresses(AHost, AVersion);
  } catch (const EIdSocketError& e) {
    // Keeps the original code, so callers can still branch on it while the text gains the host
    // name.
    throw EIdSocketError::CreateWithCode(e.ErrorCode, Format(IdText(TIdMsg::HostNotResolved), {AHost, e.Message()}));
  }
}

int TIdStack::AddressFamily(std::string_view AText) {
  if (IsNumericIPv4Address(AText)) return Id_PF_INET;
  if (IsIPv6Address(AText)) return Id_PF_INET6;
  return 0;
}

// The fourth part is whatever remains after three: "1.2.3.4.5" leaves "4.5", which is no number,
// and "1.2.3" leaves an empty text.
bool IsNumericIPv4Address(std::string_view AText) {
  std::string_view rest = AText;
  for (int i = 0; i < 3; ++i) {
    int value;
    if (!TryAddressPartValue(TakeAddressPart(rest), value) || value < 0 || value > 255) return false;
  }
  int value;
  return TryAddressPartValue(rest, value) && value >= 0 && value <= 255;
}

bool TIdStack::IsNumericAddress(const std::string& AText) { return IsNumericIPv4Address(AText); }

uint32_t TIdStack::TextToInAddrValue(const std::string& AIP) {
  TIdInAddr address{};
  TextToInAddr(AIP, address);
  uint32_t value;
  static_assert(sizeof value == sizeof address);
  std::memcpy(&value, address.data(), sizeof value);
  return value;
}

std::unique_ptr<TIdStack> MakeStack() { return StackClassRef(); }
