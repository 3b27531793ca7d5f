// The socket stack over the run-time bound socket library (IdWinsock2), and
// its 64-handle socket set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stack/IdStack.h"
#include "stack/IdWinsock2.h"

class TIdStackWindows : public TIdStack {
public:
  // The first stack of the process starts the socket library (version 2.2);
  // a failed start-up raises EIdStackInitializationFailed and the next stack
  // tries again. Later stacks reuse the running library. The library is
  // cleaned up once, at program end.
  TIdStackWindows();

  // The factory StackClassRef points at.
  static std::unique_ptr<TIdStack> Create();

  void FillLocalAddresses() override;
  std::string FirstLocalAddress() override;
  TStringList& LocalAddressList() override;
  std::string LocalHostName() override;

  TIdStackSocketHandle SockOpen(int AFamily, int ASocketType, int AProtocol) override;
  TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) override;
  int SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) override;
  int SockClose(TIdStackSocketHandle ASocket) override;
  int SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) override;
  int SockListen(TIdStackSocketHandle ASocket, int ABacklog) override;
  int SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) override;
  int SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP,
                   int& VPort) override;
  int SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) override;
  int SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags, const std::string& AIP,
                 int APort) override;
  int SockSetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue, int ALength) override;
  int SockGetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue, int& VLength) override;
  int SockShutdown(TIdStackSocketHandle ASocket, int AHow) override;
  int SockIoctl(TIdStackSocketHandle ASocket, uint32_t ACommand, uint32_t& VArgument) override;
  int SockSelect(TIdSocketHandleList* AReadList, TIdSocketHandleList* AWriteList, TIdSocketHandleList* AErrorList,
                 int ATimeout) override;
  bool SockWaitReady(TIdStackSocketHandle ASocket, TIdSocketWait AWait, int ATimeout) override;
  int SockWaitAnyReady(TIdSocketWaitEntry* AEntries, size_t ACount, int ATimeout) override;
  void SockPeerAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) override;
  void SockLocalAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) override;

  std::string HostToAddress(const std::string& AHost) override;
  TIdAddressList HostToAddresses(const std::string& AHost, TIdIPVersion AVersion) override;
  std::string AddressToHost(const std::string& AIP) override;
  int ServiceToPort(const std::string& AService) override;
  std::unique_ptr<TStringList> PortToServices(int APort) override;

  uint16_t HostToNet16(uint16_t AValue) override;
  uint16_t NetToHost16(uint16_t AValue) override;
  uint32_t HostToNet32(uint32_t AValue) override;
  uint32_t NetToHost32(uint32_t AValue) override;
  std::string InAddrToText(const TIdInAddr& AAddress) override;
  void TextToInAddr(const std::string& AIP, TIdInAddr& VAddress) override;

  // The common table plus "Host not found." for 11001.
  std::string ErrorCodeText(int ACode) override;
  static std::string WinsockErrorText(int ACode);
  int LastStackError() override;

private:
  [[noreturn]] void RaiseLastError();
  // The record for AIP:APort in family AFamily; returns its length. An
  // empty text is the any address when AEmptyIsAny (binding), and like any
  // other text that is no address of the family raises EConvertError
  // otherwise.
  int MakeAddress(int AFamily, const std::string& AIP, int APort, bool AEmptyIsAny,
                  IdWinsock2::TSockAddrStorage& VRecord);
  void ReadAddress(const IdWinsock2::TSockAddrStorage& ARecord, int& VFamily, std::string& VIP, int& VPort);
  // One wait of the library's poll call, resumed with the time that is left
  // when a signal ends it early; a failure raises. Returns poll's count.
  int PollResumed(IdWinsock2::TPollFd* AEntries, uint32_t ACount, int ATimeout);
  // Fills a record through the peer or own address query; a failure raises.
  template <typename TQuery>
  void QueryAddress(const TQuery& AQuery, TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort);
};

// A set of up to 64 socket handles in the library's set layout.
class TIdSocketListWindows : public TIdSocketList {
public:
  static std::unique_ptr<TIdSocketList> Create();

  // Index outside 0 to count-1: EIdStackSetSizeExceeded.
  TIdStackSocketHandle SocketAt(int AIndex) const override;
  // A 65th handle: EIdStackSetSizeExceeded.
  void AddSocket(TIdStackSocketHandle AHandle) override;
  // Moves the last handle into the freed place; order is not kept.
  void RemoveSocket(TIdStackSocketHandle AHandle) override;
  int SocketCount() const override;

private:
  IdWinsock2::TFdSet SocketSet{};
};

// Whether the socket library has been started by a stack of this process.
bool WinsockStarted();

// The whole-file sender: sends the named file through the library's
// TransmitFile and returns its size. The file's open error or a failed send
// (EIdSocketError) is raised; nothing is reported as 0 bytes.
uint64_t TransmitFileServe(TIdStackSocketHandle ASocket, const std::string& AFileName);
