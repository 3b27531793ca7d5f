// The error family: every error the network library raises is one of these.
// Messages come from the message catalogue (IdResourceStrings.h) and are
// formatted before the error is built, so each error carries its finished
// text. Two classes also carry a number, set by CreateWithCode.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SysUtils.h"

class EIdException : public Exception {
public:
  using Exception::Exception;
};

class EIdSilentException : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdConnClosedGracefully : public EIdSilentException {
public:
  using EIdSilentException::EIdSilentException;
};

class EIdAlreadyConnected : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdClosedSocket : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdReadTimeout : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdInvalidServiceName : public EIdException {
public:
  using EIdException::EIdException;
};

// A command reply that was not accepted; carries the reply's code.
class EIdProtocolReplyError : public EIdException {
public:
  using EIdException::EIdException;
  // Sets the message first, then stores the number.
  EIdProtocolReplyError(int32_t ACode, std::string AMessage) : EIdException(std::move(AMessage)) { ReplyCode = ACode; }
  static EIdProtocolReplyError CreateWithCode(int32_t ACode, std::string AMessage) {
    return EIdProtocolReplyError(ACode, std::move(AMessage));
  }
  int32_t ReplyCode = 0;
};

class EIdConnectTimeout : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdConnectException : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdSocksError : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdSocksRequestFailed : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksRequestServerFailed : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksRequestIdentFailed : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksUnknownError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerRespondError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksAuthMethodError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksAuthError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerGeneralError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerPermissionError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerNetUnreachableError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerHostUnreachableError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerConnectionRefusedError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerTTLExpiredError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerCommandError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdSocksServerAddressError : public EIdSocksError {
public:
  using EIdSocksError::EIdSocksError;
};

class EIdInvalidSocket : public EIdException {
public:
  using EIdException::EIdException;
};

// A failed socket call; carries the socket library's error number.
class EIdSocketError : public EIdException {
public:
  using EIdException::EIdException;
  // Sets the message first, then stores the number.
  EIdSocketError(int32_t ACode, std::string AMessage) : EIdException(std::move(AMessage)) { ErrorCode = ACode; }
  static EIdSocketError CreateWithCode(int32_t ACode, std::string AMessage) {
    return EIdSocketError(ACode, std::move(AMessage));
  }
  int32_t ErrorCode = 0;
};

class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdUnknownProtocol : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdAlreadyRegisteredAuthenticationMethod : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdSocketHandleError : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
public:
  using EIdSocketHandleError::EIdSocketHandleError;
};

class EIdCanNotBindPortInRange : public EIdSocketHandleError {
public:
  using EIdSocketHandleError::EIdSocketHandleError;
};

class EIdInvalidPortRange : public EIdSocketHandleError {
public:
  using EIdSocketHandleError::EIdSocketHandleError;
};

class EIdStackError : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdStackInitializationFailed : public EIdStackError {
public:
  using EIdStackError::EIdStackError;
};

class EIdStackSetSizeExceeded : public EIdStackError {
public:
  using EIdStackError::EIdStackError;
};

class EIdTCPConnectionError : public EIdException {
public:
  using EIdException::EIdException;
};

class EIdNotEnoughDataInBuffer : public EIdTCPConnectionError {
public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
};

class EIdIOHandlerPropInvalid : public EIdTCPConnectionError {
public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
};

class EIdNoDataToRead : public EIdTCPConnectionError {
public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
};

class EIdNotConnected : public EIdTCPConnectionError {
public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
};

class EIdFileNotFound : public EIdTCPConnectionError {
public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
};

class EIdURIException : public EIdException {
public:
  using EIdException::EIdException;
};

// A failed call into the run-time bound socket library. Heading is the text
// the error was created with; SystemError the system's code (0 for none) and
// SystemErrorText its message, which the error's message carries after ": ".
class EIdWS2StubError : public EIdException {
public:
  using EIdException::EIdException;
  int32_t SystemError = 0;
  std::string SystemErrorText;
  std::string Heading;
};
