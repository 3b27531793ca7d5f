#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

namespace {

// Each class of the family sits under the base it must have.
template <class Derived, class Base>
constexpr bool IsUnder = std::is_base_of_v<Base, Derived> && !std::is_same_v<Base, Derived>;

static_assert(IsUnder<EIdException, Exception>);
static_assert(IsUnder<EIdSilentException, EIdException>);
static_assert(IsUnder<EIdConnClosedGracefully, EIdSilentException>);
static_assert(IsUnder<EIdAlreadyConnected, EIdException>);
static_assert(IsUnder<EIdClosedSocket, EIdException>);
static_assert(IsUnder<EIdReadTimeout, EIdException>);
static_assert(IsUnder<EIdReadLnMaxLineLengthExceeded, EIdException>);
static_assert(IsUnder<EIdInvalidServiceName, EIdException>);
static_assert(IsUnder<EIdProtocolReplyError, EIdException>);
static_assert(IsUnder<EIdConnectTimeout, EIdException>);
static_assert(IsUnder<EIdConnectException, EIdException>);
static_assert(IsUnder<EIdSocksError, EIdException>);
static_assert(IsUnder<EIdSocksRequestFailed, EIdSocksError>);
static_assert(IsUnder<EIdSocksRequestServerFailed, EIdSocksError>);
static_assert(IsUnder<EIdSocksRequestIdentFailed, EIdSocksError>);
static_assert(IsUnder<EIdSocksUnknownError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerRespondError, EIdSocksError>);
static_assert(IsUnder<EIdSocksAuthMethodError, EIdSocksError>);
static_assert(IsUnder<EIdSocksAuthError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerGeneralError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerPermissionError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerNetUnreachableError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerHostUnreachableError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerConnectionRefusedError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerTTLExpiredError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerCommandError, EIdSocksError>);
static_assert(IsUnder<EIdSocksServerAddressError, EIdSocksError>);
static_assert(IsUnder<EIdInvalidSocket, EIdException>);
static_assert(IsUnder<EIdSocketError, EIdException>);
static_assert(IsUnder<EIdFailedToRetreiveTimeZoneInfo, EIdException>);
static_assert(IsUnder<EIdUnknownProtocol, EIdException>);
static_assert(IsUnder<EIdAlreadyRegisteredAuthenticationMethod, EIdException>);
static_assert(IsUnder<EIdSocketHandleError, EIdException>);
static_assert(IsUnder<EIdCouldNotBindSocket, EIdSocketHandleError>);
static_assert(IsUnder<EIdCanNotBindPortInRange, EIdSocketHandleError>);
static_assert(IsUnder<EIdInvalidPortRange, EIdSocketHandleError>);
static_assert(IsUnder<EIdStackError, EIdException>);
static_assert(IsUnder<EIdStackInitializationFailed, EIdStackError>);
static_assert(IsUnder<EIdStackSetSizeExceeded, EIdStackError>);
static_assert(IsUnder<EIdTCPConnectionError, EIdException>);
static_assert(IsUnder<EIdNotEnoughDataInBuffer, EIdTCPConnectionError>);
static_assert(IsUnder<EIdIOHandlerPropInvalid, EIdTCPConnectionError>);
static_assert(IsUnder<EIdNoDataToRead, EIdTCPConnectionError>);
static_assert(IsUnder<EIdNotConnected, EIdTCPConnectionError>);
static_assert(IsUnder<EIdFileNotFound, EIdTCPConnectionError>);
static_assert(IsUnder<EIdURIException, EIdException>);
static_assert(IsUnder<EIdWS2StubError, EIdException>);

TEST(ErrorFamily, CreateWithCodeSetsTextAndNumber) {
  const auto e = EIdSocketError::CreateWithCode(10061, "Connection refused.");
  EXPECT_EQ(e.ErrorCode, 10061);
  EXPECT_EQ(e.Message(), "Connection refused.");
  const auto r = EIdProtocolReplyError::CreateWithCode(550, "550 No such file");
  EXPECT_EQ(r.ReplyCode, 550);
  EXPECT_EQ(r.Message(), "550 No such file");
}

TEST(ErrorFamily, HandlersOfBasesCatchDescendants) {
  bool silent = false, family = false;
  try {
    throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  } catch (const EIdSilentException& e) {
    silent = e.Message() == "Connection Closed Gracefully.";
  }
  try {
    throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  } catch (const EIdException&) {
    family = true;
  }
  EXPECT_TRUE(silent);
  EXPECT_TRUE(family);
  try {
    throw EIdSocketError(10054, "x");
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), "EIdSocketError");
  }
}

// The catalogue delivers the system's texts exactly, odd spellings included.
TEST(Catalogue, TextsAreExact) {
  const std::pair<TIdMsg, const char*> expected[] = {
      {TIdMsg::OnlyOneAntiFreeze, "Only one TIdAntiFreeze can exist per application."},
      {TIdMsg::UnevenSizeInDecodeStream, "Uneven size in DecodeToStream."},
      {TIdMsg::UnevenSizeInEncodeStream, "Uneven size in Encode."},
      {TIdMsg::IndexOutOfRange, "Index out of range."},
      {TIdMsg::HTTPMethodRequiresVersion, "This request method is supported in HTTP 1.1"},
      {TIdMsg::HTTPUndefinedSituation, "Undefined situation"},
      {TIdMsg::ConnectionClosedGracefully, "Connection Closed Gracefully."},
      {TIdMsg::AlreadyConnected, "Already connected."},
      {TIdMsg::ClosedSocket, "Disconnected."},
      {TIdMsg::ReadTimeout, "Read Timeout"},
      {TIdMsg::ReadLnMaxLineLengthExceeded, "Max line length exceeded."},
      {TIdMsg::InvalidServiceName, "%s is not a valid service."},
      {TIdMsg::ConnectTimeout, "Connect timed out."},
      {TIdMsg::CannotAllocateSocket, "Cannot allocate socket."},
      {TIdMsg::StackError, "Socket Error # %d\r\n%s"},
      {TIdMsg::FailedTimeZoneInfo, "Failed attempting to retrieve time zone information."},
      {TIdMsg::AuthenticationMethodAlreadyRegistered,
       "This authentication method is already registered with class name %s."},
      {TIdMsg::CouldNotBindSocket, "Could not bind socket. Address and port are already in use."},
      {TIdMsg::CannotBindRange, "Can not bind in port range (%d - %d)"},
      {TIdMsg::InvalidPortRange, "Invalid Port Range (%d - %d)"},
      {TIdMsg::WinsockInitializationError, "Winsock Initialization Error."},
      {TIdMsg::SetSizeExceeded, "Set Size Exceeded."},
      {TIdMsg::NotEnoughDataInBuffer, "Not enough data in buffer."},
      {TIdMsg::IOHandlerPropInvalid, "IOHandler value is not valid"},
      {TIdMsg::NoDataToRead, "No data to read."},
      {TIdMsg::NotConnected, "Not Connected"},
      {TIdMsg::FileNotFound, "File \"%s\" not found"},
      {TIdMsg::URIProtocolFieldEmpty, "Protocol field is empty"},
      {TIdMsg::URIHostFieldEmpty, "Host field is empty"},
      {TIdMsg::WS2CallError, "Error on call Winsock2 library function %s"},
      {TIdMsg::WS2LoadError, "Error on loading Winsock2 library (%s)"},
      {TIdMsg::StatusResolving, "Resolving hostname %s."},
      {TIdMsg::StatusConnecting, "Connecting to %s."},
      {TIdMsg::StatusConnected, "Connected."},
      {TIdMsg::StatusDisconnecting, "Disconnecting."},
      {TIdMsg::StatusDisconnected, "Disconnected."},
      {TIdMsg::StatusText, "%s"},
      {TIdMsg::HTTPChunkStarted, "Chunk Started"},
      {TIdMsg::SocksRequestFailed, "Request rejected or failed."},
      {TIdMsg::SocksRequestServerFailed, "Request rejected because SOCKS server cannot connect."},
      {TIdMsg::SocksRequestIdentFailed,
       "Request rejected because the client program and identd report different user-ids."},
      {TIdMsg::SocksUnknownError, "Unknown socks error."},
      {TIdMsg::SocksServerRespondError, "Socks server did not respond."},
      {TIdMsg::SocksAuthMethodError, "Invalid socks authentication method."},
      {TIdMsg::SocksAuthError, "Authentication error to socks server."},
      {TIdMsg::SocksServerGeneralError, "General SOCKS server failure."},
      {TIdMsg::SocksServerPermissionError, "Connection not allowed by ruleset."},
      {TIdMsg::SocksServerNetUnreachableError, "Network unreachable."},
      {TIdMsg::SocksServerHostUnreachableError, "Host unreachable."},
      {TIdMsg::SocksServerConnectionRefusedError, "Connection refused."},
      {TIdMsg::SocksServerTTLExpiredError, "TTL expired."},
      {TIdMsg::SocksServerCommandError, "Command not supported."},
      {TIdMsg::SocksServerAddressError, "Address type not supported."},
  };
  for (const auto& [id, text] : expected) EXPECT_STREQ(IdText(id), text) << static_cast<int>(id);
}

TEST(Catalogue, EveryKeyHasItsOwnText) {
  for (int i = 0; i < static_cast<int>(TIdMsg::Count_); ++i)
    EXPECT_STRNE(IdText(static_cast<TIdMsg>(i)), "") << "catalogue entry " << i << " has no text";
  EXPECT_STREQ(IdText(TIdMsg::Count_), "");
  EXPECT_STREQ(IdText(static_cast<TIdMsg>(-1)), "");
}

TEST(Catalogue, FormattedErrorsCarryFinishedText) {
  const EIdInvalidServiceName e(IdText(TIdMsg::InvalidServiceName), {"nosuch"});
  EXPECT_EQ(e.Message(), "nosuch is not a valid service.");
  const EIdCanNotBindPortInRange r(IdText(TIdMsg::CannotBindRange), {5000, 5010});
  EXPECT_EQ(r.Message(), "Can not bind in port range (5000 - 5010)");
  const auto s = EIdSocketError::CreateWithCode(10035, Format(IdText(TIdMsg::StackError), {10035, "Operation would block. "}));
  EXPECT_EQ(s.Message(), "Socket Error # 10035\r\nOperation would block. ");
}

}  // namespace
