#include "connection/IdTCPConnection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/IdAntiFreezeBase.h"
#include "connection/IdIOHandlerSocket.h"
#include "core/IdResourceStrings.h"
#include "stack/IdStack.h"
#include "text/IdGlobal.h"

namespace {

// Socket errors that mean the connection is gone rather than failing.
constexpr int kWSAECONNABORTED = 10053;
constexpr int kWSAECONNRESET = 10054;
constexpr int kWSAESHUTDOWN = 10058;

// A byte count the peer announces is trusted for pre-sizing the target
// stream only up to this much; beyond it the stream grows as bytes arrive.
constexpr int64_t kMaxStreamPresize = 1 << 20;

// The largest single send or receive the handler interface takes.
constexpr int64_t kMaxTransferCall = std::numeric_limits<int32_t>::max();

// An emptied buffered-write block keeps memory up to this size for the next
// buffered write (request heads fit many times over); a larger one, left by
// a large body sent while buffering, is released.
constexpr int64_t kRetainedWriteCapacity = 64 * 1024;

void EmptyWriteBlock(TIdSimpleBuffer& ABlock) {
  if (ABlock.Capacity() <= kRetainedWriteCapacity)
    ABlock.SetSize(0);
  else
    ABlock.Clear();
}

void TruncateAtPosition(TStream& AStream) {
  const int64_t position = AStream.Position();
  if (AStream.Size() > position) AStream.SetSize(position);
}

}  // namespace

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner)
    : TIdComponent(AOwner),
      welcome_reply_(std::make_unique<TIdRFCReply>()),
      last_reply_(std::make_unique<TIdRFCReply>()),
      chunk_buffer_(std::make_unique<TIdSimpleBuffer>()),
      in_buffer_(std::make_unique<TIdManagedBuffer>(
          [this](TIdSimpleBuffer*, int64_t ACount) { InputConsumed(ACount); })) {}

TIdTCPConnection::~TIdTCPConnection() {
  try {
    CloseTransport();
  } catch (...) {
    // A destructor cannot report it; the channel is closed regardless.
  }
  if (OwnsIOHandler) {
    TIdIOHandler* handler = io_handler_;
    io_handler_ = nullptr;
    socket_io_handler_ = nullptr;
    delete handler;
  }
  if (io_handler_) io_handler_->RemoveFreeNotification(this);
  if (intercept_) intercept_->RemoveFreeNotification(this);
}

void TIdTCPConnection::InputConsumed(int64_t ACount) { AdvanceWork(wmReceive, ACount); }

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == io_handler_) return;
  if (io_handler_) {
    io_handler_->RemoveFreeNotification(this);
    if (OwnsIOHandler) delete io_handler_;
  }
  OwnsIOHandler = false;
  socket_io_handler_ = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  io_handler_ = AValue;
  if (io_handler_) io_handler_->FreeNotification(this);
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == intercept_) return;
  if (intercept_) intercept_->RemoveFreeNotification(this);
  intercept_ = AValue;
  if (intercept_) intercept_->FreeNotification(this);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove) {
    if (AComponent == intercept_) intercept_ = nullptr;
    if (AComponent == io_handler_) {
      io_handler_ = nullptr;
      socket_io_handler_ = nullptr;
      OwnsIOHandler = false;
    }
  }
  TIdComponent::Notification(AComponent, Operation);
}

// ---------------------------------------------------------------------------
// Connection state
// ---------------------------------------------------------------------------

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::ClearConnectionState() {
  in_buffer_->EmptyAll();
  PeerClosed = false;
}

void TIdTCPConnection::DetectDisconnect(bool ARaiseIfDisconnected, bool AIgnoreBuffer) {
  bool closed = false;
  if (PeerClosed || !io_handler_) {
    if (io_handler_) {
      if (io_handler_->IsOpen()) {
        CloseTransport();
        ReportStatus(stDisconnected);
        NotifyDisconnected();
      }
      closed = true;
    }
  } else {
    closed = !io_handler_->IsOpen();
  }
  if (closed && ARaiseIfDisconnected && (in_buffer_->Size() == 0 || AIgnoreBuffer))
    throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
}

void TIdTCPConnection::PollForClose(bool ARaiseIfDisconnected) { FillInputBuffer(ARaiseIfDisconnected, 0, false); }

bool TIdTCPConnection::IsConnected() {
  DetectDisconnect(false, false);
  return io_handler_ && io_handler_->IsOpen();
}

void TIdTCPConnection::CloseTransport() {
  if (!io_handler_) return;
  PeerClosed = true;
  if (IsDesigning()) return;
  // The channel is closed even when the intercept's detach raises.
  std::exception_ptr failure;
  if (intercept_) {
    try {
      intercept_->Detach();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  io_handler_->CloseChannel();
  if (failure) std::rethrow_exception(failure);
}

void TIdTCPConnection::CloseConnection() {
  const bool wasOpen = IsConnected();
  if (wasOpen) {
    ReportStatus(stDisconnecting);
    CloseTransport();
  }
  // The next connect creates a new handler; clearing the property frees
  // the owned one.
  if (OwnsIOHandler) SetIOHandler(nullptr);
  if (wasOpen) {
    NotifyDisconnected();
    ReportStatus(stDisconnected);
  }
}

[[noreturn]] void TIdTCPConnection::RaiseNotConnected() { throw EIdNotConnected(IdText(TIdMsg::NotConnected)); }

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int32_t TIdTCPConnection::EffectiveTimeout(int32_t ATimeout) const {
  if (ATimeout != TimeoutUseDefault) return ATimeout;
  return ReadTimeout == 0 ? TimeoutForever : ReadTimeout;
}

int32_t TIdTCPConnection::BoundByDeadline(int32_t ATimeout, bool& VCut) const {
  VCut = false;
  if (ReadDeadline == 0) return ATimeout;
  const uint64_t now = GetTickCount64();
  if (now >= ReadDeadline) RaiseDeadlinePassed();
  const uint64_t left = ReadDeadline - now;
  if (ATimeout >= 0 && static_cast<uint64_t>(ATimeout) <= left) return ATimeout;
  VCut = true;
  return static_cast<int32_t>(std::min<uint64_t>(left, std::numeric_limits<int32_t>::max()));
}

void TIdTCPConnection::RaiseDeadlinePassed() const {
  if (ReadDeadlineSpan <= 0) throw EIdReadTimeout(IdText(TIdMsg::CallTimeLimitReachedUnknown));
  throw EIdReadTimeout(IdText(TIdMsg::CallTimeLimitReached), {ReadDeadlineSpan});
}

int64_t TIdTCPConnection::FillInputBuffer(bool ARaiseIfDisconnected, int32_t ATimeout, bool ARaiseOnTimeout) {
  ATimeout = EffectiveTimeout(ATimeout);
  int64_t result = 0;
  DetectDisconnect(ARaiseIfDisconnected, false);
  if (!IsConnected()) {
    if (ARaiseIfDisconnected) RaiseNotConnected();
    return 0;
  }
  int64_t n;
  do {
    bool cut;
    const int32_t wait = BoundByDeadline(ATimeout, cut);
    if (!io_handler_->WaitReadable(wait)) {
      if (cut) RaiseDeadlinePassed();
      if (ARaiseOnTimeout) throw EIdReadTimeout(IdText(TIdMsg::ReadTimeout));
      return -1;
    }
    const int32_t size = std::max<int32_t>(RecvBufferSize, 1);
    char* target = ReceiveTarget(size);
    n = io_handler_->ReceiveInto(target, size);
    PeerClosed = n == 0;
    if (n != 0) {
      if (ActiveStack->CheckSockResult(static_cast<int>(n), {kWSAESHUTDOWN, kWSAECONNABORTED})) {
        // The connection is gone; what was buffered can still be read.
        const int code = ActiveStack->LastErrorCode();
        n = 0;
        CloseTransport();
        if (in_buffer_->Size() == 0) ActiveStack->RaiseSockError(code);
      } else {
        n = AcceptChunk(target, n);
      }
    }
    DetectDisconnect(ARaiseIfDisconnected, false);
    result = n;
  } while (n == 0 && IsConnected());
  return result;
}

char* TIdTCPConnection::ReceiveTarget(int32_t ASize) {
  if (!intercept_) return in_buffer_->AppendSpace(ASize);
  // The intercept is handed exactly the received bytes in a stream of their
  // own. Emptying the block keeps its memory, and room made by AppendSpace
  // is not zero-filled, as growing it with SetSize would be on every receive.
  chunk_buffer_->SetSize(0);
  return chunk_buffer_->AppendSpace(ASize);
}

int64_t TIdTCPConnection::AcceptChunk(char* AData, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Where the bytes are was decided by ReceiveTarget; the intercept may let
  // go of the connection while it runs, which must not change that.
  const bool intercepted = intercept_ != nullptr;
  if (intercepted) {
    // The intercept may change the bytes and their number.
    TIdSimpleBuffer& chunk = *chunk_buffer_;
    chunk.CommitAppend(ACount);
    chunk.SetPosition(0);
    intercept_->Inbound(chunk);
    ACount = chunk.Size();
    if (ACount <= 0) return 0;
    AData = static_cast<char*>(chunk.Memory());
  }
  if (ASCIIFilter) {
    auto* bytes = reinterpret_cast<unsigned char*>(AData);
    for (int64_t i = 0; i < ACount; ++i) bytes[i] &= 0x7F;
  }
  if (intercepted) {
    in_buffer_->Seek(0, TSeekOrigin::soEnd);
    in_buffer_->WriteBuffer(AData, ACount);
  } else {
    // Received in place, at the end of the input buffer.
    in_buffer_->CommitAppend(ACount);
  }
  return ACount;
}

void TIdTCPConnection::SplitOrRaise(int32_t AMaxLength, std::string& VLine) {
  if (MaxLineAction == maException)
    throw EIdReadLnMaxLineLengthExceeded(IdText(TIdMsg::ReadLnMaxLineLengthExceeded));
  LastLineSplit = true;
  VLine.assign(in_buffer_->DataStart(), static_cast<size_t>(AMaxLength));
  in_buffer_->Discard(AMaxLength);
}

std::string TIdTCPConnection::ReadLine(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLength) {
  std::string line;
  ReadLineInto(line, ATerminator, ATimeout, AMaxLength);
  return line;
}

void TIdTCPConnection::ReadLineInto(std::string& VLine, std::string_view ATerminator, int32_t ATimeout,
                                    int32_t AMaxLength) {
  if (AMaxLength == -1) AMaxLength = MaxLineLength;
  const std::string_view terminator = ATerminator.empty() ? std::string_view(IdLF) : ATerminator;
  const auto termLength = static_cast<int64_t>(terminator.size());
  LastLineSplit = false;
  LastLineTimedOut = false;
  int64_t pos = 0;       // 1-based position of the terminator in the unconsumed input
  int64_t searched = 0;  // bytes already searched
  for (;;) {
    const int64_t n = in_buffer_->Size();
    if (n > searched) {
      // Search only what arrived since the last search, reaching back far
      // enough to find a terminator whose bytes arrived in separate chunks.
      const int64_t from = std::max<int64_t>(0, searched - (termLength - 1));
      const int64_t span = std::min<int64_t>(n - from, std::numeric_limits<int>::max());
      const int found = FindInBuffer(terminator, in_buffer_->DataStart() + from, static_cast<int>(span));
      if (found > 0) pos = from + found;
      searched = n;
    }
    if (AMaxLength != 0 && pos - 1 > AMaxLength) return SplitOrRaise(AMaxLength, VLine);
    if (pos == 0) {
      // While the peer may still send, the last bytes may be the start of a
      // terminator in flight, so the line is known too long only when it
      // would be even then.
      const int64_t inFlight = PeerClosed ? 0 : termLength - 1;
      if (AMaxLength != 0 && searched - inFlight > AMaxLength) return SplitOrRaise(AMaxLength, VLine);
      DetectDisconnect(true, true);
      const int64_t r = FillInputBuffer(true, ATimeout, ATimeout == TimeoutUseDefault);
      LastLineTimedOut = r == -1;
      if (LastLineTimedOut) {
        VLine.clear();
        return;
      }
    }
    if (pos > 0) break;
  }
  TakeLine(pos - 1, terminator, VLine);
}

void TIdTCPConnection::TakeLine(int64_t ALength, std::string_view ATerminator, std::string& VLine) {
  int64_t lineLength = ALength;
  // Only the default terminator also strips a CR before the LF.
  if (ATerminator == std::string_view(IdLF) && lineLength > 0 && in_buffer_->DataStart()[lineLength - 1] == '\r') --lineLength;
  VLine.assign(in_buffer_->DataStart(), static_cast<size_t>(lineLength));
  in_buffer_->Discard(ALength + static_cast<int64_t>(ATerminator.size()));
}

std::string TIdTCPConnection::ReadNonEmptyLine(int32_t AAttempts) {
  std::string result;
  for (int32_t i = 0; i < AAttempts && result.empty(); ++i) result = Trim(ReadLine(IdLF, TimeoutUseDefault, -1));
  return result;
}

void TIdTCPConnection::WaitForBuffered(int64_t ACount, int32_t ATimeout) {
  while (in_buffer_->Size() < ACount) {
    // A recorded close is reported as such, not as "Not Connected", even
    // though fewer bytes than asked for are still buffered.
    DetectDisconnect(true, true);
    FillInputBuffer(true, ATimeout, true);
  }
}

void TIdTCPConnection::ReadBytes(void* ABuffer, int64_t ACount) {
  if (ACount <= 0 || ABuffer == nullptr) return;
  WaitForBuffered(ACount);
  std::memcpy(ABuffer, in_buffer_->DataStart(), static_cast<size_t>(ACount));
  in_buffer_->Discard(ACount);
}

int32_t TIdTCPConnection::ReadInt32(bool AConvert) {
  uint32_t value = 0;
  ReadBytes(&value, sizeof value);
  if (AConvert) value = ActiveStack->NetToHost32(value);
  return static_cast<int32_t>(value);
}

void TIdTCPConnection::ReceiveStream(TStream& AStream, int64_t AByteCount, bool AReadUntilClose,
                                     int32_t ATimeout) {
  // The peer's count is unsigned: a negative value would read nothing.
  if (AByteCount == -1 && !AReadUntilClose) AByteCount = static_cast<uint32_t>(ReadInt32(true));
  if (AByteCount > -1) {
    // Room for the bytes to come, without resizing: a memory stream set to
    // its final size would zero-fill bytes that are overwritten at once. The
    // stream is cut at its position when the transfer ends, as a resize
    // would have needed too. Never more than a bounded amount on the peer's
    // word.
    AStream.Reserve(AStream.Position() + std::min(AByteCount, kMaxStreamPresize));
  }
  std::exception_ptr failure;
  {
    TIdWorkSection work(*this, wmReceive, AReadUntilClose ? 0 : AByteCount);
    try {
      ReceiveStreamBody(AStream, AByteCount, AReadUntilClose, ATimeout);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    TruncateAtPosition(AStream);
    return;
  }
  try {
    TruncateAtPosition(AStream);
  } catch (...) {
    // The transfer's own error is the one to report.
  }
  std::rethrow_exception(failure);
}

void TIdTCPConnection::ReceiveStreamBody(TStream& AStream, int64_t AByteCount, bool AReadUntilClose,
                                         int32_t ATimeout) {
  int64_t remaining = AReadUntilClose ? std::numeric_limits<int64_t>::max() : AByteCount;
  // Straight from the input buffer to the stream: no scratch copy. Dropping
  // the bytes reports them as received.
  auto moveBuffered = [&](int64_t ACount) {
    if (ACount <= 0) return;
    AStream.WriteBuffer(in_buffer_->DataStart(), ACount);
    in_buffer_->Discard(ACount);
    remaining -= ACount;
  };
  if (remaining <= 0) return;
  moveBuffered(std::min(in_buffer_->Size(), remaining));
  // The stream takes what each receive brought, at most RecvBufferSize
  // bytes: the input buffer is drained every time, so its bytes are never
  // moved to its front while a partly filled block waits for more.
  // With a count, a connection that is already closed does not end the
  // transfer quietly: the read below reports the missing bytes.
  while (remaining > 0 && (!AReadUntilClose || IsConnected())) {
    try {
      WaitForBuffered(1, ATimeout);
    } catch (const EIdConnClosedGracefully&) {
      if (!AReadUntilClose) throw;
      // The close ends the transfer: keep what came before it.
      moveBuffered(in_buffer_->Size());
      continue;
    }
    moveBuffered(std::min(in_buffer_->Size(), remaining));
  }
}

std::string TIdTCPConnection::TakeAvailableText() {
  if (IsConnected()) FillInputBuffer(false, TimeoutUseDefault, true);
  return in_buffer_->TakeText(in_buffer_->Size());
}

std::string TIdTCPConnection::ReadAllText() {
  TIdWorkSection work(*this, wmReceive, 0);
  std::string result;
  while (IsConnected()) result += TakeAvailableText();
  return result;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TIdTCPConnection::WriteBytes(const void* ABuffer, int64_t ACount, bool AWriteNow) {
  if (ACount <= 0 || ABuffer == nullptr) return;
  DetectDisconnect(true, true);
  if (!IsConnected()) RaiseNotConnected();

  if (pending_writes_ && !AWriteNow) {
    pending_writes_->Seek(0, TSeekOrigin::soEnd);
    pending_writes_->WriteBuffer(ABuffer, ACount);
    if (PendingWriteThreshold > 0 && pending_writes_->Size() >= PendingWriteThreshold)
      FlushBufferedWrite(PendingWriteThreshold);
    return;
  }

  if (!intercept_) {
    SendBlock(static_cast<const char*>(ABuffer), ACount);
    return;
  }
  // The intercept works on a copy it may rewrite; the caller's bytes stay.
  TIdSimpleBuffer block;
  block.WriteBuffer(ABuffer, ACount);
  block.SetPosition(0);
  intercept_->Outbound(block);
  SendBlock(static_cast<const char*>(block.Memory()), block.Size());
}

void TIdTCPConnection::SendBlock(const char* AData, int64_t ACount) {
  int64_t sent = 0;
  while (sent < ACount) {
    const auto length = static_cast<int32_t>(std::min(ACount - sent, kMaxTransferCall));
    const int32_t n = io_handler_->SendFrom(AData + sent, length);
    TIdAntiFreezeBase::KeepResponsive(false, false);
    PeerClosed = n == 0;
    DetectDisconnect(true, false);
    if (ActiveStack->CheckSockResult(n, {kWSAESHUTDOWN, kWSAECONNABORTED, kWSAECONNRESET})) {
      const int code = ActiveStack->LastErrorCode();
      CloseTransport();
      ActiveStack->RaiseSockError(code);
    }
    AdvanceWork(wmSend, n);
    sent += n;
    // A handler that keeps accepting nothing is closed by now; do not spin.
    if (n == 0 && !IsConnected()) RaiseNotConnected();
  }
}

void TIdTCPConnection::WriteText(const std::string& AText) {
  if (!AText.empty()) WriteBytes(AText.data(), static_cast<int64_t>(AText.size()), false);
}

void TIdTCPConnection::WriteLine(const std::string& AText) { WriteText(AText + IdCRLF); }

void TIdTCPConnection::WriteInt32(int32_t AValue, bool AConvert) {
  uint32_t value = static_cast<uint32_t>(AValue);
  if (AConvert) value = ActiveStack->HostToNet32(value);
  WriteBytes(&value, sizeof value, false);
}

void TIdTCPConnection::SendStream(TStream& AStream, bool AAll, bool AWriteByteCount, int64_t ASize) {
  if (AAll) AStream.SetPosition(0);
  const int64_t position = AStream.Position();
  const int64_t end = ASize == 0 ? AStream.Size() : position + ASize;
  const int64_t count = std::max<int64_t>(end - position, 0);
  if (AWriteByteCount) WriteInt32(static_cast<int32_t>(count), true);

  TIdWorkSection work(*this, wmSend, count);
  const int64_t blockSize = std::min<int64_t>(std::max<int32_t>(SendBufferSize, 1), count);
  std::vector<char> block(static_cast<size_t>(blockSize));
  int64_t remaining = count;
  while (remaining > 0) {
    const int64_t wanted = std::min(remaining, blockSize);
    const int64_t got = AStream.Read(block.data(), wanted);
    // Only bytes the source really delivered are sent.
    if (got <= 0) throw EIdNoDataToRead(IdText(TIdMsg::NoDataToRead));
    WriteBytes(block.data(), got, false);
    remaining -= got;
  }
}

int64_t TIdTCPConnection::SendFile(const std::string& AFileName, bool AEnableTransmit) {
  if (!FileExists(AFileName)) throw EIdFileNotFound(IdText(TIdMsg::FileNotFound), {AFileName});
  if (WholeFileSender && !intercept_ && AEnableTransmit && socket_io_handler_ && socket_io_handler_->SocketHandle() &&
      socket_io_handler_->WritesBytesUnchanged() && pending_writes_ == nullptr) {
    DetectDisconnect(true, true);
    if (!IsConnected()) RaiseNotConnected();
    return static_cast<int64_t>(WholeFileSender(socket_io_handler_->SocketHandle()->SocketId(), AFileName));
  }
  TFileStream file(AFileName, fmOpenRead);
  SendStream(file, true, false, 0);
  return file.Size();
}

// ---------------------------------------------------------------------------
// Buffered writing
// ---------------------------------------------------------------------------

void TIdTCPConnection::BeginBufferedWrite(int32_t AThreshold) {
  // Bytes of a buffered write already running are dropped.
  pending_writes_ = spare_writes_ ? std::move(spare_writes_) : std::make_unique<TIdSimpleBuffer>();
  EmptyWriteBlock(*pending_writes_);
  PendingWriteThreshold = AThreshold;
}

void TIdTCPConnection::FlushBufferedWrite(int64_t AByteCount) {
  if (!pending_writes_ || pending_writes_->Size() == 0) return;
  const int64_t size = pending_writes_->Size();
  if (AByteCount == -1 || AByteCount > size) {
    WriteBytes(pending_writes_->Memory(), size, true);
    DiscardBufferedWrite();
    return;
  }
  if (AByteCount <= 0) return;
  WriteBytes(pending_writes_->Memory(), AByteCount, true);
  pending_writes_->Discard(AByteCount);
}

void TIdTCPConnection::EndBufferedWrite() {
  try {
    FlushBufferedWrite(-1);
  } catch (...) {
    RetireBufferedWrite();
    throw;
  }
  RetireBufferedWrite();
}

void TIdTCPConnection::RetireBufferedWrite() {
  if (!pending_writes_) return;
  EmptyWriteBlock(*pending_writes_);
  spare_writes_ = std::move(pending_writes_);
}

void TIdTCPConnection::DiscardBufferedWrite() {
  if (pending_writes_) EmptyWriteBlock(*pending_writes_);
}

// ---------------------------------------------------------------------------
// Numeric command replies
// ---------------------------------------------------------------------------

int16_t TIdTCPConnection::CheckReplyCode(int16_t ACode, const TIdReplyCodes& AAllowed) {
  if (!AAllowed.empty() && std::find(AAllowed.begin(), AAllowed.end(), ACode) == AAllowed.end()) RaiseReplyError();
  return ACode;
}

int16_t TIdTCPConnection::AwaitReply(const TIdReplyCodes& AAllowed) {
  ReadReply();
  return CheckReplyCode(static_cast<int16_t>(last_reply_->NumericCode()), AAllowed);
}

void TIdTCPConnection::RaiseReplyError() {
  throw EIdProtocolReplyError::CreateWithCode(last_reply_->NumericCode(), last_reply_->Text().Text());
}

void TIdTCPConnection::RaiseReplyError(const TIdExceptionClass& AErrorClass) {
  const std::string text = last_reply_->Text().Text();
  if (AErrorClass) AErrorClass(text);
  // A class reference that does not raise still ends in an error.
  throw EIdException(text);
}

int16_t TIdTCPConnection::SendCommand(const std::string& ALine, const TIdReplyCodes& AAllowed) {
  WriteLine(ALine);
  return AwaitReply(AAllowed);
}

void TIdTCPConnection::ReadReply() {
  TStringList lines;
  std::string line = ReadNonEmptyLine(std::numeric_limits<int32_t>::max());
  lines.Add(line);
  if (line.size() > 3 && line[3] == '-') {
    // "250-" continues the reply until a line starting "250 " (or one too
    // short to carry a code).
    const std::string endMarker = line.substr(0, 3) + " ";
    do {
      line = ReadNonEmptyLine(std::numeric_limits<int32_t>::max());
      lines.Add(line);
    } while (line.size() >= 4 && !SameText(line.substr(0, 4), endMarker));
  }
  last_reply_->ParseLines(lines);
}
