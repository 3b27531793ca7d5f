#include "http/IdHTTPProtocol.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/IdResourceStrings.h"
#include "http/IdDecodingStream.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPChunked.h"
#include "http/IdHTTPSupport.h"
#include "http/IdHTTPSyntax.h"
#include "text/IdGlobal.h"

using IdHTTPSupport::Excerpt;
using IdHTTPSupport::HasBody;
using IdHTTPSupport::HasLineBreakOrNul;
using IdHTTPSupport::RaiseInvalidHeaderLine;
using IdHTTPSupport::TransportOpen;

namespace {

// Time-outs used while an unwanted body is drained or an error body is read.
constexpr int kDiscardTimeout = 4000;
constexpr int kErrorBodyTimeout = 2000;

// A request body up to this size goes out in one send with the head.
constexpr int64_t kCoalescedBodySize = 64 * 1024;

// How the transfer codings of a response delimit its body: chunked only
// when it is the last coding; another last coding leaves the close to end
// the body.
enum class TTransferCodings { tcNone, tcChunked, tcOther, tcChunkedNotLast };

// Reads the values of every "Transfer-Encoding" field of a block as one list
// of codings; empty list members are skipped.
TTransferCodings ReadTransferCodings(const TStringList& AValues) {
  bool any = false;
  bool chunked_before = false;
  std::string_view last;
  IdHTTPSupport::ForEachListMember(AValues, [&](std::string_view ACoding) {
    if (any && SameText(last, "chunked")) chunked_before = true;
    last = ACoding;
    any = true;
  });
  if (!any) return TTransferCodings::tcNone;
  if (chunked_before) return TTransferCodings::tcChunkedNotLast;
  return SameText(last, "chunked") ? TTransferCodings::tcChunked : TTransferCodings::tcOther;
}

// The work section of one chunk. TIdWorkSection asks on every end whether an
// error is on its way out; here the normal path says so by ending the section
// itself, and only an error leaves it to the destructor, which closes it
// quietly so that the error arrives unchanged.
class TIdChunkWork {
public:
  TIdChunkWork(TIdComponent& AComponent, int64_t ASize) : component_(AComponent) {
    component_.StartWork(wmReceive, ASize);
  }
  ~TIdChunkWork() {
    if (!open_) return;
    try {
      component_.FinishWork(wmReceive);
    } catch (...) {
    }
  }
  void End() {
    open_ = false;
    component_.FinishWork(wmReceive);
  }
  TIdChunkWork(const TIdChunkWork&) = delete;
  TIdChunkWork& operator=(const TIdChunkWork&) = delete;

private:
  TIdComponent& component_;
  bool open_ = true;
};

void TruncateAtPosition(TStream& AStream) {
  const int64_t position = AStream.Position();
  if (AStream.Size() > position) AStream.SetSize(position);
}

}  // namespace

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AHTTP)
    : client_(AHTTP),
      request_(std::make_unique<TIdHTTPRequest>(AHTTP)),
      response_(std::make_unique<TIdHTTPResponse>(AHTTP)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() {
  request_.reset();
  response_.reset();
}

void TIdHTTPProtocol::SendRequest(TIdURI* AURI) {
  TIdHTTPRequest& req = *request_;
  // A scheme may sign the request itself (Digest): method, target as sent
  // and body, once for every request that goes out.
  const TIdAuthRequest signed_part{req.MethodToken(), req.RequestURI, HasBody(req.Verb) ? req.BodySource : nullptr};
  if (req.AuthHandler) req.AuthHandler->PrepareRequest(signed_part);
  req.BuildHeaderLines();
  if (Resuming()) req.HeaderLines.SetFieldValues("Range", "bytes=" + IntToStr(client_->ResumeFrom) + "-");
  // Proxy credentials are for the proxy alone: a plain proxy request or the
  // CONNECT that opens a tunnel, never a request the proxy does not read.
  if (req.Verb == rmConnect || req.Route == rkProxy) {
    TIdProxyConnectionInfo& proxy = client_->ProxyParams();
    if (proxy.AuthHandler) proxy.AuthHandler->PrepareRequest(signed_part);
    proxy.AddProxyHeaders(req.HeaderLines);
  }
  if (AURI != nullptr) client_->AddRequestCookies(AURI, &req);
  // A decoding client offers what it decodes, unless the caller chose.
  if (AURI != nullptr && client_->Decompress && req.HeaderLines.IndexOfName("Accept-Encoding") < 0)
    req.HeaderLines.AddField("Accept-Encoding", DecodedCodingsOffer);
  ComposeHead(head_);
  const std::string& head = head_;

  state_ = msUnanswered;
  sent_verb_ = req.Verb;
  TStream* body = HasBody(req.Verb) ? req.BodySource : nullptr;
  if (body == nullptr || body->Size() > kCoalescedBodySize) {
    client_->WriteText(head);
    if (body != nullptr) client_->SendStream(*body, true, false, 0);
    return;
  }
  // A small body goes out with the head in one send: sent apart, the
  // second small segment waits for the peer's delayed acknowledgement.
  client_->BeginBufferedWrite(-1);
  try {
    client_->WriteText(head);
    client_->SendStream(*body, true, false, 0);
  } catch (...) {
    client_->DiscardBufferedWrite();
    client_->EndBufferedWrite();
    throw;
  }
  client_->EndBufferedWrite();
}

void TIdHTTPProtocol::ComposeHead(std::string& VHead) const {
  const TIdHTTPRequest& req = *request_;
  const TIdHeaderList& lines = req.HeaderLines;
  size_t size = req.RequestURI.size() + 32;
  for (int i = 0; i < lines.Count(); ++i) size += lines[i].size() + 2;
  std::string& head = VHead;
  head.clear();
  head.reserve(size);
  if (req.Verb != rmReserved)
    head.append(req.MethodToken())
        .append(" ")
        .append(req.RequestURI)
        .append(" HTTP/")
        .append(ProtocolVersionString[client_->ProtocolVersion])
        .append(IdCRLF);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (HasLineBreakOrNul(line)) RaiseInvalidHeaderLine(line);
    head.append(line).append(IdCRLF);
  }
  head.append(IdCRLF);
}

std::string TIdHTTPProtocol::ReadStatusLine() {
  try {
    std::string line;
    client_->ReadLineInto(line);
    state_ = msReadingHead;
    return line;
  } catch (...) {
    // Part of a line is part of an answer.
    if (client_->InBuffer().Size() > 0) state_ = msReadingHead;
    throw;
  }
}

void TIdHTTPProtocol::ReadResponseHead() {
  TIdHTTPResponse& resp = *response_;
  const bool tunnel = request_->Verb == rmConnect;
  // Every 1xx answer before the final one is interim: its block is read
  // (cookies and all) and the next answer follows.
  for (int interim = 0;; ++interim) {
    if (interim > TIdCustomHTTP::MaxInterimResponses)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPTooManyInterim), {TIdCustomHTTP::MaxInterimResponses});
    resp.SetStatusLine(ReadStatusLine());
    RefuseCutLine(resp.StatusLine());
    // A peer that does not speak HTTP/1 has sent nothing more worth reading.
    if (resp.StatusCode() < 0) RaiseMessageError(TIdMsg::HTTPInvalidStatusLine, resp.StatusLine());
    ReadHeaders();
    // Cookies in a proxy's answer are not the origin's.
    if (!tunnel) client_->StoreResponseCookies(request_.get(), &resp);
    // The client never asks for another protocol; what follows a switch
    // is not HTTP.
    if (resp.StatusCode() == 101) RaiseMessageError(TIdMsg::HTTPUnaskedProtocolSwitch, resp.StatusLine());
    if (resp.StatusCode() / 100 != 1) break;
  }
  // An answer whose framing cannot be decided leaves nothing to reuse.
  const TIdMessageState read = state_;
  state_ = msMustClose;
  framing_ = DecideFraming();
  state_ = read;
}

void TIdHTTPProtocol::RefuseCutLine(std::string_view ALine) {
  // With lines cut at the connection's limit, the rest of a long line
  // would be read as a line of its own: a field the peer placed there.
  if (!client_->LastLineSplit) return;
  state_ = msMustClose;
  throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeadLineCut), {client_->MaxLineLength, Excerpt(ALine)});
}

void TIdHTTPProtocol::RaiseMessageError(TIdMsg AText, std::string_view ALine) {
  state_ = msMustClose;
  throw EIdHTTPMessageError(IdText(AText), {Excerpt(ALine)});
}

void TIdHTTPProtocol::ReadHeaders() {
  TIdHeaderList& lines = response_->HeaderLines;
  state_ = msReadingHead;
  // The block's lines take the places (and the storage) of the last
  // block's, so a kept connection's answers need no new strings.
  int count = 0;
  int64_t bytes = 0;
  IdHTTPSyntax::TIdFieldLineCheck check;
  ReadBoundedLine(bytes, TimeoutUseDefault, line_);
  bool cut = false;
  for (int read = 0; !line_.empty(); ++read) {
    if (read >= TIdCustomHTTP::MaxHeaderLines)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                                {TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes});
    switch (check.Judge(line_)) {
      case IdHTTPSyntax::TIdFieldLineCheck::fvRefuse:
        RaiseMessageError(TIdMsg::HTTPMalformedFramingLine, line_);
      case IdHTTPSyntax::TIdFieldLineCheck::fvDrop:
        break;
      case IdHTTPSyntax::TIdFieldLineCheck::fvKeep:
        if (count < lines.Count())
          lines.Put(count, line_);
        else
          lines.Add(line_);
        ++count;
        break;
    }
    try {
      ReadBoundedLine(bytes, TimeoutUseDefault, line_);
    } catch (const EIdConnClosedGracefully&) {
      // The peer ended the block early; keep what came.
      cut = true;
      client_->CloseConnection();
      break;
    }
  }
  while (lines.Count() > count) lines.Delete(lines.Count() - 1);
  response_->ParseHeaderLines();
  state_ = cut ? msHeadCut : msBody;
}

bool TIdHTTPProtocol::ConnectionOpen() {
  client_->DetectDisconnect(false, false);
  return TransportOpen(*client_);
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretResponse(TIdHTTPCall& ACall) {
  const int code = response_->StatusCode();
  if (request_->Verb == rmConnect) return InterpretTunnelAnswer(ACall, code);
  // Only a 3xx (other than 304) redirects; a Location on any other answer
  // is kept in the record and the answer is judged by its status.
  if (code / 100 == 3 && code != 304) return InterpretRedirect(code);
  return InterpretStatus(ACall, code);
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretRedirect(int ACode) {
  TIdHTTPRequest& req = *request_;
  TIdHTTPResponse& resp = *response_;
  std::string location = resp.Location;
  // A redirect without a target is not followed, although the reference
  // "" resolves to the current URL: a server that sends one means no
  // redirect, and following it would only ask again for the same answer.
  if (location.empty()) RaiseStatusError(Format(IdText(TIdMsg::HTTPRedirectWithoutTarget), {resp.StatusLine()}));
  TIdHTTPMethod method = req.Verb;
  if (ACode == 303 && method != rmHead) method = rmGet;

  const bool follow = client_->HandleRedirects && client_->HopCount < client_->RedirectMaximum;
  if (!client_->ConfirmRedirect(location, method, client_->HopCount)) RaiseStatusError();
  if (!follow && client_->HandleRedirects)
    RaiseStatusError(Format(IdText(TIdMsg::HTTPRedirectLimit), {client_->RedirectMaximum, resp.StatusLine()}));
  if (ConnectionOpen()) DiscardBody();
  if (!follow) {
    resp.Location = location;
    return nsFinished;
  }
  req.RequestURI = location;
  req.Verb = method;
  return nsFollowRedirect;
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretStatus(TIdHTTPCall& ACall, int ACode) {
  const bool challenge = ACode == 401 || ACode == 407;
  // A resumed body that is complete already has nothing left to send.
  const bool nothing_left = Resuming() && ACode == 416;
  if (challenge)
    AnswerChallenge(ACall, ACode == 407);
  else if (ACode / 100 != 2 && !nothing_left)
    RaiseStatusError();

  const bool open = ConnectionOpen();
  // A challenge that the hook answered goes out again with credentials; the
  // attempt counters keep counting, so the limit holds also when the server
  // closes after every challenge.
  if (challenge && (client_->HTTPOptions.count(hoInProcessAuth) > 0 || !open)) {
    if (open) DiscardBody();
    return nsRetryAuthorized;
  }
  // An answer whose header block the peer cut off is no answer to deliver.
  if (!open && state_ == msHeadCut) return nsUndefined;
  if (Resuming() && !challenge && (nothing_left || !ContinuesResumedBody())) {
    if (open) DiscardBody();
    return nsFinished;
  }
  // The body goes to the caller. What the peer already sent is read even
  // when it has closed the connection since.
  ReadBody(ACall.Content(), -1, TimeoutUseDefault, client_->MaxBodySize);
  return nsFinished;
}

bool TIdHTTPProtocol::Resuming() const { return client_->ResumeFrom > 0 && request_->Verb == rmGet; }

// A 206 that starts where the resumed body stops continues it; a 200 as
// long as what is there already says it is complete. Anything else would
// write a body from its start after the part that is there.
bool TIdHTTPProtocol::ContinuesResumedBody() {
  const TIdHTTPResponse& resp = *response_;
  const int64_t offset = client_->ResumeFrom;
  if (resp.StatusCode() == 206 && resp.ContentRangeStart == static_cast<uint64_t>(offset)) return true;
  if (resp.StatusCode() != 206 && resp.ContentLengthKnown && resp.ContentLength() == offset) return false;
  state_ = msMustClose;
  throw EIdHTTPRangeError(IdText(TIdMsg::HTTPRangeNotResumed), {offset, resp.StatusLine()});
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretTunnelAnswer(TIdHTTPCall& ACall, int ACode) {
  // A tunnel stands from the head on: what follows is the origin's.
  if (ACode / 100 == 2) {
    state_ = msComplete;
    return nsFinished;
  }
  if (ACode != 407) RaiseStatusError();
  AnswerChallenge(ACall, true);
  if (ConnectionOpen()) DiscardBody();
  return nsRetryAuthorized;
}

void TIdHTTPProtocol::AnswerChallenge(TIdHTTPCall& ACall, bool AProxy) {
  TIdHTTPRequest& req = *request_;
  TIdHTTPResponse& resp = *response_;
  std::unique_ptr<TIdAuthentication>& handler =
      AProxy ? client_->ProxyParams().AuthHandler : req.AuthHandler;
  bool granted = false;
  if (ACall.AuthAttempts(AProxy) < client_->AuthRetries) {
    ACall.CountAuthAttempt(AProxy);
    granted = AProxy ? client_->AuthorizeProxy(&req, &resp) : client_->AuthorizeRequest(&req, &resp);
  }
  if (granted) return;
  if (handler) handler->Restart();
  RaiseStatusError();
}

void TIdHTTPProtocol::RaiseStatusError() { RaiseStatusError(response_->StatusLine()); }

void TIdHTTPProtocol::RaiseStatusError(const std::string& AMessage) {
  TStringStream sink;
  try {
    // Decoded, the error body keeps its bound too.
    const int64_t decoded_limit = response_->Decoding().Count > 0 ? TIdCustomHTTP::MaxErrorBodySize : 0;
    ReadBody(&sink, TIdCustomHTTP::MaxErrorBodySize, kErrorBodyTimeout, decoded_limit);
  } catch (const EIdHTTPMessageError&) {
    // A body cut short or malformed: report the status with what arrived.
    state_ = msMustClose;
  }
  throw EIdHTTPProtocolException::CreateWithBody(response_->StatusCode(), AMessage, sink.DataString());
}

void TIdHTTPProtocol::DiscardBody() {
  TStringStream sink;
  try {
    ReadBody(&sink, TIdCustomHTTP::MaxErrorBodySize, kDiscardTimeout, 0, false);
  } catch (const Exception&) {
    // Nobody wants this body; a failure only means the connection is not
    // reused.
    state_ = msMustClose;
  }
}

// ---------------------------------------------------------------------------
// The exchange: bodies
// ---------------------------------------------------------------------------

// The body's way into the caller's stream: passes every call on and counts
// the bytes written, so the readers know how much arrived whatever the
// stream reports as its position (a device or a pipe reports none).
// With a maximum size it takes no byte beyond it: the write that would pass
// it writes up to the maximum and raises the framing error.
class TIdBodySink : public TStream {
public:
  TIdBodySink(TStream& ATarget, int64_t AMaxSize) : target_(ATarget), max_size_(AMaxSize) {}
  int64_t Written() const { return written_; }

  int64_t Read(void* ABuffer, int64_t ACount) override { return target_.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const bool passes = max_size_ > 0 && ACount > max_size_ - written_;
    const int64_t n = target_.Write(ABuffer, passes ? max_size_ - written_ : ACount);
    if (n > 0) written_ += n;
    if (passes) RaiseTooLarge(max_size_);
    return n;
  }
  [[noreturn]] static void RaiseTooLarge(int64_t AMaxSize) {
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPResponseBodyTooLarge), {AMaxSize});
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return target_.Seek(AOffset, AOrigin); }
  int64_t Size() override { return target_.Size(); }
  void SetSize(int64_t ANewSize) override { target_.SetSize(ANewSize); }
  void Reserve(int64_t ACapacity) override { target_.Reserve(ACapacity); }

private:
  TStream& target_;
  const int64_t max_size_;
  int64_t written_ = 0;
};

bool TIdHTTPProtocol::IsBodiless() const {
  const int code = response_->StatusCode();
  // A tunnel that stands has no body: what follows is the origin's.
  return code / 100 == 1 || code == 204 || code == 304 || sent_verb_ == rmHead ||
         (sent_verb_ == rmConnect && code / 100 == 2);
}

TIdBodyFraming TIdHTTPProtocol::DecideFraming() const {
  const TIdHTTPResponse& resp = *response_;
  // Two lengths, or one that is no length, are how a peer smuggles a second
  // answer into the body of the first: no answer is read by either, whatever
  // else it says about its body.
  if (resp.ContentLengthInvalid && resp.DifferingLengths.second >= 0)
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPContentLengthsDiffer),
                              {resp.DifferingLengths.first, resp.DifferingLengths.second});
  if (resp.ContentLengthInvalid)
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPContentLengthInvalid),
                              {Excerpt(resp.HeaderLines.FieldValues("Content-Length"))});
  if (IsBodiless()) return bfNone;
  switch (ReadTransferCodings(resp.TransferEncodings())) {
    case TTransferCodings::tcChunked:
      return bfChunked;
    case TTransferCodings::tcOther:
      return bfUntilClose;
    case TTransferCodings::tcChunkedNotLast:
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPChunkedNotLast));
    case TTransferCodings::tcNone:
      break;
  }
  if (resp.ContentLengthKnown && resp.ContentLength() <= 0) return bfNone;
  if (resp.ContentLength() > 0) return bfLength;
  return bfUntilClose;
}

bool TIdHTTPProtocol::ReadBody(TStream* AStream, int64_t ALimit, int32_t ATimeout, int64_t AMaxSize, bool ADecode) {
  const TIdHTTPResponse& resp = *response_;
  // Only the header verdict stands between a complete body and reuse; a
  // length beside chunked coding, or a body that only the close ends, is
  // not trusted for another message.
  bool reusable = resp.PersistentConnection();
  bool complete;
  if (framing_ == bfNone) {
    complete = true;
  } else if (AStream == nullptr) {
    // Without a stream the body stays on the connection, which then cannot
    // carry another message.
    complete = false;
  } else {
    state_ = msMustClose;
    const bool decode = ADecode && resp.Decoding().Count > 0;
    // A length beyond the maximum is refused before a byte of it is read;
    // a coded length says nothing about the decoded one.
    if (!decode && framing_ == bfLength && AMaxSize > 0 && resp.ContentLength() > AMaxSize)
      TIdBodySink::RaiseTooLarge(AMaxSize);
    // Decoding, the framing readers write the coded bytes into the decoder
    // and count them there; the maximum size holds for what comes out.
    TIdBodySink delivered(*AStream, AMaxSize);
    std::optional<TIdDecodingStream> decoding;
    std::optional<TIdBodySink> coded;
    if (decode) coded.emplace(decoding.emplace(delivered, resp.Decoding(), client_->MaxDecodingRatio), 0);
    TIdBodySink& sink = coded ? *coded : delivered;
    int64_t limit = ALimit;
    switch (framing_) {
      case bfChunked:
        if (resp.ContentLengthKnown) reusable = false;
        complete = ReceiveChunked(sink, limit, ATimeout);
        break;
      case bfLength:
        complete = ReceiveCounted(sink, resp.ContentLength(), limit, ATimeout);
        break;
      default:
        reusable = false;
        complete = ReceiveUntilClose(sink, limit, ATimeout);
        break;
    }
    if (decoding && complete) decoding->Finish();
  }
  state_ = complete && reusable ? msComplete : msMustClose;
  return complete;
}

void TIdHTTPProtocol::ReadLineWithin(int32_t ATimeout, std::string& VLine) {
  client_->ReadLineInto(VLine, IdLF, ATimeout);
  if (client_->LastLineTimedOut) throw EIdReadTimeout(IdText(TIdMsg::ReadTimeout));
}

void TIdHTTPProtocol::ReadBoundedLine(int64_t& VBytes, int32_t ATimeout, std::string& VLine) {
  ReadLineWithin(ATimeout, VLine);
  RefuseCutLine(VLine);
  VBytes += static_cast<int64_t>(VLine.size()) + 2;
  if (VBytes > TIdCustomHTTP::MaxHeaderBytes)
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                              {TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes});
}

// Reads up to AWant bytes into AStream and returns how many came; fewer only
// when the peer closed first.
int64_t TIdHTTPProtocol::ReceiveSlice(TIdBodySink& ASink, int64_t AWant, int32_t ATimeout) {
  const int64_t before = ASink.Written();
  try {
    client_->ReceiveStream(ASink, AWant, false, ATimeout);
  } catch (const EIdConnClosedGracefully&) {
    // The close cut the read short; the bytes that arrived before it wait in
    // the input buffer and are the caller's too.
    const int64_t rest = std::min(client_->InBuffer().Size(), AWant - (ASink.Written() - before));
    if (rest > 0) client_->ReceiveStream(ASink, rest, false, ATimeout);
  }
  return ASink.Written() - before;
}

// Reads ACount bytes into AStream, at most VLimit of them when VLimit >= 0.
// False when the limit stopped it; a peer that closes early is an error.
bool TIdHTTPProtocol::ReceiveCounted(TIdBodySink& ASink, int64_t ACount, int64_t& VLimit, int32_t ATimeout) {
  const int64_t want = VLimit >= 0 ? std::min(ACount, VLimit) : ACount;
  if (want <= 0) return false;
  // One section with the whole length, also when a close splits the read.
  TIdWorkSection work(*client_, wmReceive, ACount);
  const int64_t got = ReceiveSlice(ASink, want, ATimeout);
  if (VLimit >= 0) VLimit -= got;
  if (got < want) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPBodyTruncated), {got, ACount});
  return want == ACount;
}

bool TIdHTTPProtocol::ReceiveUntilClose(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout) {
  if (VLimit < 0) {
    client_->ReceiveStream(ASink, -1, true, ATimeout);
    return true;
  }
  const int64_t want = VLimit;
  if (want <= 0) return false;
  TIdWorkSection work(*client_, wmReceive, 0);
  const int64_t got = ReceiveSlice(ASink, want, ATimeout);
  VLimit -= got;
  // Reaching the limit before the close leaves the rest unread.
  return got < want;
}

bool TIdHTTPProtocol::ReceiveChunked(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout) {
  client_->ReportStatus(stText, {IdText(TIdMsg::HTTPChunkStarted)});
  // As with a counted body, the body ends the caller's stream: what stood
  // beyond its position goes, also when the body fails.
  bool complete;
  try {
    complete = ReceiveChunks(ASink, VLimit, ATimeout);
  } catch (...) {
    try {
      TruncateAtPosition(ASink);
    } catch (...) {
      // The body's own error is the one to report.
    }
    throw;
  }
  TruncateAtPosition(ASink);
  return complete;
}

bool TIdHTTPProtocol::ReceiveChunks(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout) {
  TIdManagedBuffer& input = client_->InBuffer();
  TIdChunkedFraming framing(TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes);
  for (;;) {
    // The framing is read where it lies in the input buffer; what it took
    // is dropped before any chunk's work section opens, so it never counts
    // as progress.
    if (const int64_t buffered = input.Size(); buffered > 0) {
      const size_t used = framing.Read(input.DataStart(), static_cast<size_t>(buffered));
      if (used > 0) input.Discard(static_cast<int64_t>(used));
    }
    if (framing.Complete()) return true;
    if (framing.DataLeft() > 0) {
      if (!ReceiveChunkData(ASink, framing, VLimit, ATimeout)) return false;
    } else {
      AwaitInput(ATimeout);
    }
  }
}

// Moves the data of the chunk that starts now from the input buffer into
// ASink, at most VLimit bytes of it when VLimit >= 0; false when the limit
// stopped it. A close before the chunk's end is a framing error.
bool TIdHTTPProtocol::ReceiveChunkData(TIdBodySink& ASink, TIdChunkedFraming& AFraming, int64_t& VLimit,
                                       int32_t ATimeout) {
  const int64_t size = AFraming.DataLeft();
  const int64_t want = VLimit >= 0 ? std::min(size, VLimit) : size;
  if (want <= 0) return false;
  TIdManagedBuffer& input = client_->InBuffer();
  // One section per chunk, with the chunk's size as its total.
  TIdChunkWork work(*client_, size);
  for (int64_t left = want; left > 0;) {
    if (input.Size() == 0) {
      try {
        AwaitInput(ATimeout);
      } catch (const EIdConnClosedGracefully&) {
        throw EIdHTTPMessageError(IdText(TIdMsg::HTTPBodyTruncated), {want - left, size});
      }
    }
    const int64_t n = std::min(input.Size(), left);
    ASink.WriteBuffer(input.DataStart(), n);
    // Dropping the bytes reports them as received.
    input.Discard(n);
    left -= n;
  }
  work.End();
  AFraming.TakeData(want);
  if (VLimit >= 0) VLimit -= want;
  return want == size;
}

void TIdHTTPProtocol::AwaitInput(int32_t ATimeout) {
  client_->DetectDisconnect(true, true);
  client_->FillInputBuffer(true, ATimeout, true);
}
