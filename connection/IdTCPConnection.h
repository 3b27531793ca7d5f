// A buffered byte stream over an I/O handler, with the read and write
// operations text protocols need: lines, byte counts, stream contents and
// everything until the peer closes; direct or buffered writes; read
// time-outs; detection of the peer's close; progress events; an optional
// intercept for every byte in or out; and numeric command replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/IdBuffer.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdIOHandler.h"
#include "connection/IdIntercept.h"
#include "connection/IdRFCReply.h"
#include "platform/Streams.h"

class TIdIOHandlerSocket;

// What ReadLine does with a line longer than its limit.
enum TIdMaxLineAction { maException, maSplit };

using TIdNotifyEvent = std::function<void(TObject* Sender)>;

// Reply codes a command accepts; an empty list accepts every code.
using TIdReplyCodes = std::vector<int16_t>;

// Raises an error of one class of the error family with a given message.
using TIdExceptionClass = std::function<void(const std::string& AMessage)>;

template <class E>
TIdExceptionClass IdExceptionClass() {
  return [](const std::string& AMessage) { throw E(AMessage); };
}

inline constexpr char IdLF[] = "\n";
inline constexpr char IdCRLF[] = "\r\n";

class TIdTCPConnection : public TIdComponent {
public:
  explicit TIdTCPConnection(TComponent* AOwner);
  // Closes the transport and frees an owned I/O handler.
  ~TIdTCPConnection() override;

  // --- settings ----------------------------------------------------------
  // Clear bit 7 of every received byte.
  bool ASCIIFilter = false;
  TIdMaxLineAction MaxLineAction = maException;
  // Longest line ReadLine accepts by default; 0 = no limit.
  int32_t MaxLineLength = 16384;
  // Longest single read wait in ms; 0 = without limit.
  int32_t ReadTimeout = 0;
  // A moment (GetTickCount64 milliseconds) after which no read waits any
  // more, whatever the single wait would allow: the whole-call limit of a
  // protocol on top. A wait that it cuts short, or a wait asked for after
  // it, raises EIdReadTimeout. 0 = none.
  uint64_t ReadDeadline = 0;
  // The length in ms of the limit ReadDeadline stands for, which the error
  // of a wait it ends names. 0 = not known.
  int64_t ReadDeadlineSpan = 0;
  // The error of a wait that ReadDeadline ended: the time-out error naming
  // the whole-call limit and its span, not the single read's time-out.
  [[noreturn]] void RaiseDeadlinePassed() const;
  // Most bytes one receive takes, and so the largest block ReceiveStream
  // hands its stream at once.
  int32_t RecvBufferSize = 32768;
  // Slice size of SendStream.
  int32_t SendBufferSize = 32768;
  TIdNotifyEvent OnDisconnected;

  // --- state ---------------------------------------------------------------
  // The last receive or send returned 0 bytes, or this side closed.
  bool PeerClosed = false;
  // The last ReadLine returned a line cut at the maximum length.
  bool LastLineSplit = false;
  // The last ReadLine ended by a time-out.
  bool LastLineTimedOut = false;
  // The connection created its I/O handler and frees it.
  bool OwnsIOHandler = false;
  // Automatic flush size of buffered writing; <= 0 = never automatically.
  int32_t PendingWriteThreshold = 0;

  TIdIOHandler* IOHandler() const { return io_handler_; }
  // Frees an owned handler first; registers for the new one's free notification.
  void SetIOHandler(TIdIOHandler* AValue);
  // The I/O handler when it is a socket handler, otherwise none.
  TIdIOHandlerSocket* SocketIOHandler() const { return socket_io_handler_; }
  TIdConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TIdConnectionIntercept* AValue);

  // Received bytes not yet consumed.
  TIdManagedBuffer& InBuffer() { return *in_buffer_; }
  TIdRFCReply& LastReply() { return *last_reply_; }
  TIdRFCReply& WelcomeReply() { return *welcome_reply_; }
  // Bytes collected by buffered writing; none while it is off.
  TIdSimpleBuffer* PendingWrites() const { return pending_writes_.get(); }

  // --- connection state ------------------------------------------------------
  virtual void NotifyDisconnected();
  // Empties the input buffer and clears PeerClosed (before every connect).
  virtual void ClearConnectionState();
  // Closes the local side once a peer close was recorded (reporting it), and
  // raises EIdConnClosedGracefully when ARaiseIfDisconnected and nothing is
  // left to read (or AIgnoreBuffer).
  virtual void DetectDisconnect(bool ARaiseIfDisconnected, bool AIgnoreBuffer);
  // Buffers waiting data and notices a close that has already arrived,
  // without waiting.
  virtual void PollForClose(bool ARaiseIfDisconnected);
  virtual bool IsConnected();
  // An orderly close: status, transport, event.
  virtual void CloseConnection();
  // Closes the channel (detaching the intercept) without status or event.
  virtual void CloseTransport();

  // --- reading -------------------------------------------------------------------
  // Receives one chunk into InBuffer. Returns the bytes appended, 0 when the
  // peer closed, -1 on a time-out that was not to raise.
  virtual int64_t FillInputBuffer(bool ARaiseIfDisconnected, int32_t ATimeout, bool ARaiseOnTimeout);
  // One line without its terminator (LF by default; then a CR before it is
  // dropped too). An explicit time-out returns an empty line with
  // LastLineTimedOut set; the default one raises EIdReadTimeout.
  virtual std::string ReadLine(const std::string& ATerminator = IdLF, int32_t ATimeout = TimeoutUseDefault,
                               int32_t AMaxLength = -1);
  // The same line read into VLine, whose storage it reuses: a reader of many
  // lines needs no new string for each.
  void ReadLineInto(std::string& VLine, std::string_view ATerminator = IdLF, int32_t ATimeout = TimeoutUseDefault,
                    int32_t AMaxLength = -1);
  // The first line that is not blank, trimmed; empty after AAttempts blank lines.
  std::string ReadNonEmptyLine(int32_t AAttempts);
  // Waits until ACount bytes are buffered and takes them.
  void ReadBytes(void* ABuffer, int64_t ACount);
  int32_t ReadInt32(bool AConvert = true);
  // Writes AByteCount bytes (-1 with AReadUntilClose false: a 4-byte count
  // sent by the peer first), or with AReadUntilClose everything until the
  // peer closes, to AStream from its position. ATimeout bounds each wait
  // (TimeoutUseDefault: ReadTimeout); a wait that passes it raises
  // EIdReadTimeout.
  void ReceiveStream(TStream& AStream, int64_t AByteCount = -1, bool AReadUntilClose = false,
                     int32_t ATimeout = TimeoutUseDefault);
  // All buffered bytes, after waiting for one chunk.
  std::string TakeAvailableText();
  // Everything until the peer closes.
  virtual std::string ReadAllText();

  // --- writing -------------------------------------------------------------------
  // Sends ACount bytes, or collects them while buffered writing is on
  // (unless AWriteNow).
  void WriteBytes(const void* ABuffer, int64_t ACount, bool AWriteNow = false);
  virtual void WriteText(const std::string& AText);
  // AText followed by CR LF.
  virtual void WriteLine(const std::string& AText);
  void WriteInt32(int32_t AValue, bool AConvert = true);
  // Sends the stream from its position (from its start when AAll) to its end,
  // or ASize bytes when ASize > 0; with AWriteByteCount a 4-byte count first.
  // A source that ends early raises EIdNoDataToRead.
  virtual void SendStream(TStream& AStream, bool AAll = true, bool AWriteByteCount = false, int64_t ASize = 0);
  // Sends a whole file; returns the bytes sent.
  virtual int64_t SendFile(const std::string& AFileName, bool AEnableTransmit = true);

  // Collects writes until EndBufferedWrite; AThreshold > 0 flushes that many
  // bytes whenever at least that many are pending. The block of the last
  // buffered write serves again, so a protocol that buffers every request's
  // head allocates nothing for it after the first.
  void BeginBufferedWrite(int32_t AThreshold = -1);
  // Sends AByteCount pending bytes (-1: all).
  void FlushBufferedWrite(int64_t AByteCount = -1);
  // Sends everything pending and turns buffered writing off, also on failure.
  void EndBufferedWrite();
  void DiscardBufferedWrite();

  // --- numeric command replies ---------------------------------------------------
  // Raises EIdProtocolReplyError unless AAllowed is empty or holds ACode.
  virtual int16_t CheckReplyCode(int16_t ACode, const TIdReplyCodes& AAllowed);
  // Reads a reply into LastReply and checks its code.
  virtual int16_t AwaitReply(const TIdReplyCodes& AAllowed);
  [[noreturn]] virtual void RaiseReplyError();
  [[noreturn]] virtual void RaiseReplyError(const TIdExceptionClass& AErrorClass);
  // Writes ALine and awaits its reply.
  virtual int16_t SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed);
  // Reads one reply, possibly of several lines, into LastReply.
  void ReadReply();

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The read time-out a wait uses for ATimeout.
  int32_t EffectiveTimeout(int32_t ATimeout) const;
  // ATimeout shortened to what is left before ReadDeadline (VCut tells
  // whether it was); raises EIdReadTimeout once the deadline has passed.
  int32_t BoundByDeadline(int32_t ATimeout, bool& VCut) const;

private:
  // Receives chunks until ACount bytes are buffered; a closed peer raises
  // EIdConnClosedGracefully as soon as more would have to come.
  void WaitForBuffered(int64_t ACount, int32_t ATimeout = TimeoutUseDefault);
  // Where one receive of up to ASize bytes goes: straight into the free
  // space at the end of InBuffer, or, with an intercept, into ChunkBuffer.
  char* ReceiveTarget(int32_t ASize);
  // Filters ACount bytes received at AData (intercept, ASCII filter) and
  // makes them part of InBuffer; returns the count buffered.
  int64_t AcceptChunk(char* AData, int64_t ACount);
  // Hands a block to the handler until all of it is sent.
  void SendBlock(const char* AData, int64_t ACount);
  void ReceiveStreamBody(TStream& AStream, int64_t AByteCount, bool AReadUntilClose, int32_t ATimeout);
  // Takes a line of ALength bytes plus the terminator from InBuffer.
  void TakeLine(int64_t ALength, std::string_view ATerminator, std::string& VLine);
  void SplitOrRaise(int32_t AMaxLength, std::string& VLine);
  void InputConsumed(int64_t ACount);
  [[noreturn]] void RaiseNotConnected();
  // Ends buffered writing, keeping its emptied block for the next.
  void RetireBufferedWrite();

  TIdIOHandler* io_handler_ = nullptr;
  TIdIOHandlerSocket* socket_io_handler_ = nullptr;
  TIdConnectionIntercept* intercept_ = nullptr;
  std::unique_ptr<TIdRFCReply> welcome_reply_;
  std::unique_ptr<TIdRFCReply> last_reply_;
  std::unique_ptr<TIdSimpleBuffer> chunk_buffer_;
  std::unique_ptr<TIdManagedBuffer> in_buffer_;
  std::unique_ptr<TIdSimpleBuffer> pending_writes_;
  // The emptied block of the last buffered write, kept for the next one.
  std::unique_ptr<TIdSimpleBuffer> spare_writes_;
};
