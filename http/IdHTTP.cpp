#include "http/IdHTTP.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "connection/IdResourceStrings.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "text/IdGlobal.h"

const char* const ProtocolVersionString[2] = {"1.0", "1.1"};

namespace {

// Request-line texts, indexed by TIdHTTPMethod. rmReserved has none.
const char* const kMethodText[] = {"HEAD ", "GET ", "POST ", "OPTIONS ", "TRACE ", "PUT ", "", "CONNECT "};

// Time-outs used while an unwanted body is drained or an error body is read.
constexpr int kDiscardTimeout = 4000;
constexpr int kErrorBodyTimeout = 2000;

// How often one authorization hook may ask the scheme for its next step.
constexpr int kMaxAuthSteps = 16;

// A request body up to this size goes out in one send with the head.
constexpr int64_t kCoalescedBodySize = 64 * 1024;

bool NeedsVersion11(TIdHTTPMethod AMethod) {
  return AMethod == rmOptions || AMethod == rmTrace || AMethod == rmPut || AMethod == rmReserved;
}

bool HasBody(TIdHTTPMethod AMethod) { return AMethod == rmPost || AMethod == rmPut; }

// One pass over the bytes: a set search would look each byte up in the set.
bool HasLineBreakOrNul(std::string_view AText) {
  for (const char c : AText)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

// Spaces and control characters cannot stand in a request target; they are
// sent percent-encoded. Everything else goes as the caller wrote it.
std::string EncodeTarget(std::string_view ATarget) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ATarget.size());
  for (char c : ATarget) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// A printable excerpt of peer text for an error message.
std::string Excerpt(std::string_view AText) {
  std::string out;
  for (char c : AText.substr(0, 40)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// How the transfer codings of a response delimit its body: chunked only
// when it is the last coding; another last coding leaves the close to end
// the body.
enum class TTransferCodings { tcNone, tcChunked, tcOther, tcChunkedNotLast };

std::string_view TrimBlanks(std::string_view AText) {
  const size_t first = AText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// Reads the values of every "Transfer-Encoding" field of a block as one list
// of codings; empty list members are skipped.
TTransferCodings ReadTransferCodings(const TStringList& AValues) {
  bool any = false;
  bool chunked_before = false;
  std::string_view last;
  for (int i = 0; i < AValues.Count(); ++i) {
    std::string_view rest = AValues[i];
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view coding = TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty()) continue;
      if (any && SameText(last, "chunked")) chunked_before = true;
      last = coding;
      any = true;
    }
  }
  if (!any) return TTransferCodings::tcNone;
  if (chunked_before) return TTransferCodings::tcChunkedNotLast;
  return SameText(last, "chunked") ? TTransferCodings::tcChunked : TTransferCodings::tcOther;
}

// Status code from a status line: the decimal number after the first word
// (blanks around it do not count), or -1.
int ParseStatusCode(std::string_view AStatusLine) {
  const size_t blank = AStatusLine.find(' ');
  if (blank == std::string_view::npos) return -1;
  std::string_view rest = AStatusLine.substr(blank + 1);
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  if (code.empty() || code.size() > 9) return -1;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A header line with a line break or NUL would split the head or end it
// early; such a request does not go out.
[[noreturn]] void RaiseInvalidHeaderLine(std::string_view ALine) {
  throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText),
                              {"header field \"" + Excerpt(ALine.substr(0, ALine.find(':'))) + "\""});
}

void CheckHeaderLines(const TIdHeaderList& ALines) {
  for (int i = 0; i < ALines.Count(); ++i)
    if (HasLineBreakOrNul(ALines[i])) RaiseInvalidHeaderLine(ALines[i]);
}

// Whether the connection's transport is open; asks nothing of the peer.
bool TransportOpen(const TIdTCPConnection& AConnection) {
  return AConnection.IOHandler() != nullptr && AConnection.IOHandler()->IsOpen();
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : Client(AHTTP) { Route = rkDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : Client(AHTTP) {}

void TIdHTTPResponse::SetStatusLine(std::string ALine) {
  status_line_ = std::move(ALine);
  status_code_ = ParseStatusCode(status_line_);
  const std::string_view version = std::string_view(status_line_).substr(std::min<size_t>(5, status_line_.size()), 3);
  if (version == "1.0")
    ServerVersion = pv1_0;
  else if (version == "1.1")
    ServerVersion = pv1_1;
}

void TIdHTTPResponse::StartParse(TIdHeaderParse& AParse) {
  set_cookies_.Clear();
  set_cookies2_.Clear();
  transfer_encodings_.Clear();
  TIdResponseHeaderInfo::StartParse(AParse);
}

bool TIdHTTPResponse::TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) {
  TStringList* list = nullptr;
  if (AName.size() == 10 && SameText(AName, "Set-Cookie"))
    list = &set_cookies_;
  else if (AName.size() == 11 && SameText(AName, "Set-Cookie2"))
    list = &set_cookies2_;
  else if (AName.size() == 17 && SameText(AName, "Transfer-Encoding"))
    list = &transfer_encodings_;
  if (list == nullptr) return TIdResponseHeaderInfo::TakeField(AParse, AName, AValue);
  list->Add(std::string(AValue));
  return true;
}

void TIdHTTPResponse::FinishParse(TIdHeaderParse& AParse) {
  TIdResponseHeaderInfo::FinishParse(AParse);
  // The rules of the version we spoke decide, not the server's version: a
  // server that has closed after its answer is caught by the close probe of
  // the reuse decision.
  if (Client->ProtocolVersion == pv1_0)
    persistent_connection_ =
        SameText(Trim(Connection), "KEEP-ALIVE") || SameText(Trim(ProxyConnection), "KEEP-ALIVE");
  else
    persistent_connection_ = !SameText(Trim(Connection), "CLOSE") && !SameText(Trim(ProxyConnection), "CLOSE");
}

// ---------------------------------------------------------------------------
// The exchange: one message
// ---------------------------------------------------------------------------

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
  req.BuildHeaderLines();
  // Proxy credentials are for the proxy alone: a plain proxy request or the
  // CONNECT that opens a tunnel, never a request the proxy does not read.
  if (req.Verb == rmConnect || req.Route == rkProxy) client_->ProxyParams().AddProxyHeaders(req.HeaderLines);
  if (AURI != nullptr) client_->AddRequestCookies(AURI, &req);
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
    head.append(kMethodText[req.Verb])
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
  for (int interim = 0;; ++interim) {
    if (interim > TIdCustomHTTP::MaxInterimResponses)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPTooManyInterim), {TIdCustomHTTP::MaxInterimResponses});
    resp.SetStatusLine(ReadStatusLine());
    // A proxy that answers a CONNECT with an empty line has said nothing
    // more to wait for, and no tunnel stands.
    if (tunnel && resp.StatusLine().empty()) {
      state_ = msMustClose;
      throw EIdHTTPProtocolException::CreateWithBody(-1, std::string(), std::string());
    }
    ReadHeaders();
    // Cookies in a proxy's answer are not the origin's.
    if (!tunnel) client_->StoreResponseCookies(request_.get(), &resp);
    if (resp.StatusCode() != 100) break;
  }
  // An answer whose framing cannot be decided leaves nothing to reuse.
  const TIdMessageState read = state_;
  state_ = msMustClose;
  framing_ = DecideFraming();
  state_ = read;
}

void TIdHTTPProtocol::ReadHeaders() {
  TIdHeaderList& lines = response_->HeaderLines;
  state_ = msReadingHead;
  // The block's lines take the places (and the storage) of the last
  // block's, so a kept connection's answers need no new strings.
  int count = 0;
  int64_t bytes = 0;
  ReadBoundedLine(bytes, TimeoutUseDefault, line_);
  bool cut = false;
  while (!line_.empty()) {
    if (count >= TIdCustomHTTP::MaxHeaderLines)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                                {TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes});
    if (count < lines.Count())
      lines.Put(count, line_);
    else
      lines.Add(line_);
    ++count;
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
  // A redirect without a target cannot be followed.
  if (location.empty()) RaiseStatusError();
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
  if (challenge)
    AnswerChallenge(ACall, ACode == 407);
  else if (ACode / 100 != 2)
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
  // The body goes to the caller. What the peer already sent is read even
  // when it has closed the connection since.
  ReadBody(ACall.Content(), -1, TimeoutUseDefault, client_->MaxBodySize);
  return nsFinished;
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
    ReadBody(&sink, TIdCustomHTTP::MaxErrorBodySize, kErrorBodyTimeout);
  } catch (const EIdHTTPMessageError&) {
    // A body cut short or malformed: report the status with what arrived.
    state_ = msMustClose;
  }
  throw EIdHTTPProtocolException::CreateWithBody(response_->StatusCode(), AMessage, sink.DataString());
}

void TIdHTTPProtocol::DiscardBody() {
  TStringStream sink;
  try {
    ReadBody(&sink, TIdCustomHTTP::MaxErrorBodySize, kDiscardTimeout);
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

bool TIdHTTPProtocol::ReadBody(TStream* AStream, int64_t ALimit, int32_t ATimeout, int64_t AMaxSize) {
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
    // A length beyond the maximum is refused before a byte of it is read.
    if (framing_ == bfLength && AMaxSize > 0 && resp.ContentLength() > AMaxSize)
      TIdBodySink::RaiseTooLarge(AMaxSize);
    TIdBodySink sink(*AStream, AMaxSize);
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
  for (int64_t size = ReadChunkSize(ATimeout); size > 0; size = ReadChunkSize(ATimeout)) {
    if (!ReceiveCounted(ASink, size, VLimit, ATimeout)) return false;
    ReadLineWithin(ATimeout, line_);
    if (!line_.empty()) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPChunkLineEnd));
  }
  ReadTrailer(ATimeout);
  return true;
}

// The size is the hex number before ";", a blank or the line end.
int64_t TIdHTTPProtocol::ReadChunkSize(int32_t ATimeout) {
  ReadLineWithin(ATimeout, line_);
  const std::string& line = line_;
  const size_t end = line.find_first_of("; \t");
  const std::string_view digits = std::string_view(line).substr(0, end);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 16;
  int64_t size = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      valid = false;
      break;
    }
    if (size > kMax) {
      valid = false;
      break;
    }
    size = size * 16 + d;
  }
  if (!valid) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPInvalidChunkSize), {Excerpt(line)});
  return size;
}

// Trailer fields after the last chunk are read and dropped.
void TIdHTTPProtocol::ReadTrailer(int32_t ATimeout) {
  int64_t bytes = 0;
  for (int lines = 0; ReadBoundedLine(bytes, ATimeout, line_), !line_.empty(); ++lines)
    if (lines >= TIdCustomHTTP::MaxHeaderLines)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                                {TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes});
}

// ---------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------

struct TIdHTTPCall::TCredentials {
  std::string Username;
  std::string Password;
  bool BasicAuthentication = false;
  std::unique_ptr<TIdAuthentication> AuthHandler;
};

TIdHTTPCall::TIdHTTPCall(TIdCustomHTTP& AClient, TStream* AContent)
    : client_(AClient),
      content_(AContent),
      start_pos_(AContent != nullptr ? AContent->Position() : 0),
      saved_deadline_(AClient.ReadDeadline) {
  if (client_.CallTimeout > 0) client_.ReadDeadline = GetTickCount64() + static_cast<uint64_t>(client_.CallTimeout);
  Mirror();
}

TIdHTTPCall::~TIdHTTPCall() {
  client_.ReadDeadline = saved_deadline_;
  client_.HopCount = 0;
  RestoreCredentials(*client_.Request());
}

int32_t TIdHTTPCall::ConnectTimeout() const {
  const int32_t timeout = client_.ReadTimeout;
  const uint64_t deadline = client_.ReadDeadline;
  if (deadline == 0) return timeout;
  const uint64_t now = GetTickCount64();
  if (now >= deadline) throw EIdReadTimeout(IdText(TIdMsg::ReadTimeout));
  const uint64_t left = std::min<uint64_t>(deadline - now, std::numeric_limits<int32_t>::max());
  return timeout > 0 && static_cast<uint64_t>(timeout) < left ? timeout : static_cast<int32_t>(left);
}

void TIdHTTPCall::Mirror() {
  client_.HopCount = hops_;
  client_.AuthAttempts = auth_attempts_;
  client_.ProxyAuthAttempts = proxy_auth_attempts_;
}

void TIdHTTPCall::CountHop(int ADelta) {
  hops_ += ADelta;
  Mirror();
}

void TIdHTTPCall::CountAuthAttempt(bool AProxy) {
  ++(AProxy ? proxy_auth_attempts_ : auth_attempts_);
  Mirror();
}

void TIdHTTPCall::StartRedirect() {
  // Only what a pass wrote is cut back: a stream that cannot change its
  // size (a pipe, a device) is fine as long as nothing was written to it.
  if (content_ != nullptr && content_->Position() != start_pos_) {
    content_->SetPosition(start_pos_);
    content_->SetSize(start_pos_);
  }
  auth_attempts_ = 0;
  proxy_auth_attempts_ = 0;
  Mirror();
}

void TIdHTTPCall::BindCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl,
                                  TIdUrlCredentials& VUrl) {
  const std::string& origin = AInUrl.Origin;
  const bool from_url = !AInUrl.Username.empty();
  const bool redirected = !first_pass_;
  // Credentials in the caller's URL become the call's own, bound to that
  // URL's origin.
  if (from_url && !redirected) UseUrlCredentials(ARequest, AInUrl, &VUrl);
  if (first_pass_) {
    first_pass_ = false;
    const bool url_credentials = !VUrl.Origin.empty() && !ARequest.Username.empty() &&
                                 ARequest.Username == VUrl.Username && ARequest.Password == VUrl.Password;
    credential_origin_ = url_credentials ? VUrl.Origin : origin;
  }
  if (origin == credential_origin_)
    RestoreCredentials(ARequest);
  else
    PutAsideCredentials(ARequest, origin);
  // Credentials in a redirect target are for that target only; at the
  // call's own origin they replace the call's credentials.
  if (from_url && redirected) UseUrlCredentials(ARequest, AInUrl, stashed_ == nullptr ? &VUrl : nullptr);
}

// VBind, when given, binds the credentials to their origin for later calls.
void TIdHTTPCall::UseUrlCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl,
                                    TIdUrlCredentials* VBind) {
  // A scheme object made for other credentials goes.
  if (ARequest.Username != AInUrl.Username || ARequest.Password != AInUrl.Password ||
      (VBind != nullptr && VBind->Origin != AInUrl.Origin))
    ARequest.AuthHandler.reset();
  ARequest.Username = AInUrl.Username;
  ARequest.Password = AInUrl.Password;
  if (VBind != nullptr) *VBind = AInUrl;
}

// While a redirect leads to another origin the call's credentials are put
// aside, so that no other origin sees them; whatever the application gives
// for a foreign origin lives only while the call stays there.
void TIdHTTPCall::PutAsideCredentials(TIdHTTPRequest& ARequest, const std::string& AOrigin) {
  if (stashed_ == nullptr) {
    stashed_ = std::make_unique<TCredentials>();
    stashed_->Username = std::exchange(ARequest.Username, std::string());
    stashed_->Password = std::exchange(ARequest.Password, std::string());
    stashed_->BasicAuthentication = std::exchange(ARequest.BasicAuthentication, false);
    stashed_->AuthHandler = std::move(ARequest.AuthHandler);
  } else if (AOrigin != foreign_origin_) {
    ARequest.Username.clear();
    ARequest.Password.clear();
    ARequest.BasicAuthentication = false;
    ARequest.AuthHandler.reset();
  }
  foreign_origin_ = AOrigin;
}

void TIdHTTPCall::RestoreCredentials(TIdHTTPRequest& ARequest) {
  if (stashed_ == nullptr) return;
  ARequest.Username = std::move(stashed_->Username);
  ARequest.Password = std::move(stashed_->Password);
  ARequest.BasicAuthentication = stashed_->BasicAuthentication;
  ARequest.AuthHandler = std::move(stashed_->AuthHandler);
  stashed_.reset();
  foreign_origin_.clear();
}

// ---------------------------------------------------------------------------
// The component and the request cycle
// ---------------------------------------------------------------------------

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner) : TIdTCPClient(AOwner) {
  target_uri_ = std::make_unique<TIdURI>();
  AssignPort(80);
  exchange_ = std::make_unique<TIdHTTPProtocol>(this);
  proxy_params_ = std::make_unique<TIdProxyConnectionInfo>();
}

TIdCustomHTTP::~TIdCustomHTTP() {
  SetCookieManager(nullptr);
  exchange_.reset();
  target_uri_.reset();
  proxy_params_.reset();
}

void TIdCustomHTTP::GetToStream(const std::string& AURL, TStream* AResponseContent) {
  ExecuteRequest(rmGet, AURL, nullptr, AResponseContent);
}

void TIdCustomHTTP::ExecuteRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource,
                                   TStream* AResponseContent) {
  TIdHTTPCall call(*this, AResponseContent);
  TIdHTTPRequest* req = Request();
  req->RequestURI = AURL;
  req->Verb = AMethod;
  req->BodySource = ASource;
  Reply()->BodyStream = AResponseContent;
  try {
    while (RunPass(call) != nsFinished) {
    }
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  CloseUnlessReusable();
}

TIdHTTPNextStep TIdCustomHTTP::RunPass(TIdHTTPCall& ACall) {
  ACall.CountHop(+1);
  ComposeRequest(Request(), ACall);
  SendAndReadHead(ACall);
  const TIdHTTPNextStep step = exchange_->InterpretResponse(ACall);
  switch (step) {
    case nsFinished:
      break;
    case nsFollowRedirect:
      ACall.StartRedirect();
      break;
    case nsRetryAuthorized:
      // Again to the current target, which after a redirect is not the URL
      // the call began with; a repeat for credentials is no hop.
      ACall.CountHop(-1);
      Request()->RequestURI = TargetURI().FullText();
      break;
    default:
      // The interpretation reads or discards every body itself, so it
      // never asks for a read before the retry.
      throw EIdException(IdText(TIdMsg::HTTPUndefinedSituation));
  }
  return step;
}

// A close probe cannot see a close that is still on its way, so a server
// that ends an idle connection may do so while the request travels. Until
// the first byte of an answer nothing says the server saw the request: one
// that may be repeated goes once more, on a new connection.
void TIdCustomHTTP::SendAndReadHead(TIdHTTPCall& ACall) {
  const bool reused = EstablishConnection(Request(), ACall);
  try {
    exchange_->SendRequest(&TargetURI());
    exchange_->ReadResponseHead();
    return;
  } catch (const EIdException& e) {
    const bool connection_lost = dynamic_cast<const EIdConnClosedGracefully*>(&e) != nullptr ||
                                 dynamic_cast<const EIdSocketError*>(&e) != nullptr ||
                                 dynamic_cast<const EIdClosedSocket*>(&e) != nullptr ||
                                 dynamic_cast<const EIdNotConnected*>(&e) != nullptr;
    if (!reused || !connection_lost || !exchange_->Unanswered() || !MayRepeat(*Request())) throw;
  }
  CloseConnection();
  EstablishConnection(Request(), ACall);
  exchange_->SendRequest(&TargetURI());
  exchange_->ReadResponseHead();
}

bool TIdCustomHTTP::MayRepeat(TIdHTTPRequest& ARequest) {
  switch (ARequest.Verb) {
    case rmGet:
    case rmHead:
    case rmOptions:
    case rmTrace:
      return true;
    case rmPost:
    case rmPut:
      return ARequest.BodySource == nullptr || ARequest.BodySource->Seek(0, TSeekOrigin::soBeginning) == 0;
    default:
      return false;
  }
}

void TIdCustomHTTP::CloseUnlessReusable() {
  DetectDisconnect(false, false);
  if (!exchange_->Reusable() || !TransportOpen(*this)) CloseConnection();
}

void TIdCustomHTTP::CloseAfterFailure() noexcept {
  try {
    CloseConnection();
  } catch (...) {
    // The call's own error is the one to report.
  }
}

void TIdCustomHTTP::ReadBody(TIdHTTPResponse* AResponse) { exchange_->ReadBody(AResponse->BodyStream, -1, TimeoutUseDefault); }

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

std::string TIdCustomHTTP::OriginOf(const TIdURI& AURI) {
  return LowerCase(AURI.Scheme) + "://" + LowerCase(AURI.HostName) + ":" + AURI.PortText;
}

void TIdCustomHTTP::ComposeRequest(TIdHTTPRequest* ARequest) {
  TIdHTTPCall call(*this, nullptr);
  ComposeRequest(ARequest, call);
}

void TIdCustomHTTP::ComposeRequest(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  // Only a URL with an authority can carry credentials; the resolution
  // takes them into the target with its host.
  const TIdURIReference reference = SplitURIReference(ARequest->RequestURI);
  const bool has_authority = reference.Authority.has_value();
  const bool whole_server = reference.Path.ends_with("*") &&
                            (reference.Path.size() == 1 || reference.Path.ends_with("/*"));
  MergeIntoTarget(ARequest->RequestURI);
  TIdURI& target = TargetURI();
  const TIdUrlCredentials in_url{OriginOf(target), has_authority ? target.UserId : std::string(),
                                 has_authority ? target.UserPassword : std::string()};
  ACall.BindCredentials(*ARequest, in_url, url_credentials_);
  target.UserId = ARequest->Username;
  target.UserPassword = ARequest->Password;

  std::string request_target = target.Directory + target.Resource + target.Query;
  if (ARequest->Verb == rmOptions && whole_server) request_target = "*";
  if (HasLineBreakOrNul(target.HostName))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"host"});
  if (HasLineBreakOrNul(request_target))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"target"});
  ARequest->RequestURI = EncodeTarget(request_target);

  if (NeedsVersion11(ARequest->Verb) && ProtocolVersion != pv1_1)
    throw EIdException(IdText(TIdMsg::HTTPMethodRequiresVersion));
  if (ARequest->Verb == rmReserved) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPMethodWithoutRequestLine));

  ARequest->SetContentLength(HasBody(ARequest->Verb) ? BodyLength(ARequest->BodySource) : -1);

  if (target.PortText != "80")
    ARequest->Host = target.HostName + ":" + target.PortText;
  else
    ARequest->Host = target.HostName;
}

int64_t TIdCustomHTTP::BodyLength(TStream* ASource) {
  if (ASource == nullptr) return 0;
  const int64_t size = ASource->Size();
  // A stream that cannot tell its size (a pipe) cannot be announced, and a
  // body without its length would end only where the server guesses.
  if (size < 0) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPBodySizeUnknown));
  return size;
}

// The URL, the caller's or a redirect target, is resolved against the
// current target as a reference against its base: a relative one continues
// from the current target in its scheme, host and port, "//host" keeps only
// the scheme, an absolute one replaces it all. The path never keeps a
// fragment or dot segments. Only http and https are fetched; a scheme that
// is neither is refused before the target changes, so a later relative URL
// does not continue from it. Without a port the scheme's own is used.
void TIdCustomHTTP::MergeIntoTarget(std::string_view AURL) {
  const std::optional<std::string_view> scheme = SplitURIReference(AURL).Scheme;
  if (scheme && !SameText(*scheme, "http") && !SameText(*scheme, "https")) throw EIdUnknownProtocol(std::string());
  TIdURI& target = TargetURI();
  if (target.Scheme.empty()) target.Scheme = "http";
  target.ResolveReference(AURL);
  if (target.HostName.empty()) throw EIdURIException(IdText(TIdMsg::URIHostFieldEmpty));
  if (target.PortText.empty()) target.PortText = SameText(target.Scheme, "https") ? "443" : "80";
}

void TIdCustomHTTP::CheckRequestText(TIdHTTPRequest* ARequest) {
  if (HasLineBreakOrNul(ARequest->Username) || HasLineBreakOrNul(ARequest->Password))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"credentials"});
  const TIdProxyConnectionInfo& proxy = ProxyParams();
  if ((ARequest->Route == rkProxy || ARequest->Route == rkSecureTunnel) &&
      (HasLineBreakOrNul(proxy.ProxyUsername) || HasLineBreakOrNul(proxy.ProxyPassword)))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"proxy credentials"});
  // The header list splits a stored value at its line breaks, so the values
  // are checked before they become lines.
  const std::pair<const char*, const std::string*> fields[] = {
      {"Connection", &ARequest->Connection},         {"Content-Version", &ARequest->ContentVersion},
      {"Content-Encoding", &ARequest->ContentEncoding}, {"Content-Language", &ARequest->ContentLanguage},
      {"Content-Type", &ARequest->ContentType},     {"Cache-control", &ARequest->CacheControl},
      {"Pragma", &ARequest->Pragma},                {"Proxy-Connection", &ARequest->ProxyConnection},
      {"Host", &ARequest->Host},                    {"Accept", &ARequest->Accept},
      {"Accept-Charset", &ARequest->AcceptCharSet}, {"Accept-Encoding", &ARequest->AcceptEncoding},
      {"Accept-Language", &ARequest->AcceptLanguage}, {"From", &ARequest->From},
      {"Referer", &ARequest->Referer},              {"User-Agent", &ARequest->UserAgent},
  };
  for (const auto& [name, value] : fields)
    if (HasLineBreakOrNul(*value))
      throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {std::string("header field \"") + name + "\""});
  CheckHeaderLines(ARequest->CustomHeaders());
}

// ---------------------------------------------------------------------------
// Routes and the connection
// ---------------------------------------------------------------------------

TIdSSLIOHandlerSocket* TIdCustomHTTP::SecureHandler() const {
  return dynamic_cast<TIdSSLIOHandlerSocket*>(IOHandler());
}

bool TIdCustomHTTP::RouteEncrypts(TIdHTTPRouteKind ARoute) const {
  const TIdSSLIOHandlerSocket* ssl = SecureHandler();
  return (ARoute == rkDirectSecure || ARoute == rkSecureTunnel) && ssl != nullptr && !ssl->PassThrough();
}

TIdHTTPRouteKind TIdCustomHTTP::SelectRoute() {
  TIdURI& target = TargetURI();
  TIdSSLIOHandlerSocket* ssl = SecureHandler();
  const bool secure_target = SameText(target.Scheme, "HTTPS");
  TIdProxyConnectionInfo& proxy = ProxyParams();
  if (!proxy.ProxyServer().empty()) {
    if ((!SameText(Host(), proxy.ProxyServer()) || Port() != proxy.ProxyPort()) && IsConnected()) CloseConnection();
    // The origin's host and port stay in the target.
    TIdTCPClient::AssignHost(proxy.ProxyServer());
    TIdTCPClient::AssignPort(proxy.ProxyPort());
    if (secure_target) {
      // A handler of another kind could never encrypt the tunnel. With none
      // assigned the default one is made at connect, and the switch to
      // encryption after the CONNECT finds it is not a secure one.
      if (IOHandler() != nullptr && ssl == nullptr) throw EIdIOHandlerPropInvalid(IdText(TIdMsg::IOHandlerPropInvalid));
      if (ssl != nullptr) ssl->SetPassThrough(true);
      return rkSecureTunnel;
    }
    if (ssl != nullptr) ssl->SetPassThrough(true);
    return rkProxy;
  }

  const int port = StrToInt(target.PortText);
  if (!SameText(Host(), target.HostName) || Port() != port) {
    if (IsConnected()) CloseConnection();
    AssignHost(target.HostName);
    AssignPort(port);
  }
  if (secure_target) {
    if (ssl == nullptr) throw EIdIOHandlerPropInvalid(IdText(TIdMsg::IOHandlerPropInvalid));
    ssl->SetPassThrough(false);
    return rkDirectSecure;
  }
  if (ssl != nullptr) ssl->SetPassThrough(true);
  return rkDirect;
}

bool TIdCustomHTTP::ConnectionServes(TIdHTTPRouteKind ARoute) const {
  const TConnectionRoute& r = connection_route_;
  if (!r.Known || r.Kind != ARoute || r.Port != Port() || !SameText(r.Host, Host())) return false;
  return ARoute != rkSecureTunnel ||
         (SameText(r.TunnelHost, target_uri_->HostName) && r.TunnelPort == target_uri_->PortText);
}

void TIdCustomHTTP::RememberRoute(TIdHTTPRouteKind ARoute) {
  TConnectionRoute& r = connection_route_;
  r.Known = true;
  r.Kind = ARoute;
  r.Host = Host();
  r.Port = Port();
  r.TunnelHost = ARoute == rkSecureTunnel ? target_uri_->HostName : std::string();
  r.TunnelPort = ARoute == rkSecureTunnel ? target_uri_->PortText : std::string();
}

void TIdCustomHTTP::SetConnectionFields(TIdHTTPRequest* ARequest, TIdHTTPRouteKind ARoute) const {
  switch (ARoute) {
    case rkDirect:
      if (ProtocolVersion == pv1_0 && ARequest->Connection.empty()) ARequest->Connection = "keep-alive";
      break;
    case rkDirectSecure:
    case rkSecureTunnel:
      ARequest->Connection.clear();
      break;
    case rkProxy:
      if (ProtocolVersion == pv1_0 && ARequest->Connection.empty()) ARequest->ProxyConnection = "keep-alive";
      break;
  }
}

bool TIdCustomHTTP::EstablishConnection(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  const TIdHTTPRouteKind route = SelectRoute();
  ARequest->Route = route;
  if (route == rkProxy) ARequest->RequestURI = EncodeTarget(TargetURI().FullText());
  SetConnectionFields(ARequest, route);
  CheckRequestText(ARequest);

  // An open connection serves only the route and endpoint it was made for.
  const bool same_route = ConnectionServes(route);
  if (!same_route && IsConnected()) CloseConnection();
  bool kept;
  if (route != rkSecureTunnel) {
    kept = EnsureConnected(*exchange_, ACall.ConnectTimeout());
  } else {
    kept = same_route && KeepReusableConnection(*exchange_);
    if (!kept) {
      CloseConnection();
      OpenTunnel(ARequest, ACall);
    }
  }
  // A new connection (or tunnel) forgot the old route: this is its route.
  if (!ConnectionServes(route)) RememberRoute(route);
  return kept;
}

bool TIdCustomHTTP::KeepReusableConnection(const TIdHTTPProtocol& AExchange) {
  if (!AExchange.Reusable()) CloseConnection();
  // The close probe: a close the server made since the last message, or
  // bytes nobody asked for (the stream is then out of step), end the
  // connection here.
  PollForClose(false);
  if (TransportOpen(*this) && InBuffer().Size() > 0) CloseConnection();
  return TransportOpen(*this);
}

bool TIdCustomHTTP::EnsureConnected(const TIdHTTPProtocol& AExchange, int32_t AConnectTimeout) {
  if (KeepReusableConnection(AExchange)) return true;
  connection_route_.Known = false;
  try {
    OpenConnection(AConnectTimeout);
  } catch (const EIdSSLProtocolReplyError&) {
    CloseConnection();
    throw;
  }
  return false;
}

void TIdCustomHTTP::PrepareTunnelRequest(TIdHTTPRequest& ATunnel, const TIdHTTPRequest& ARequest,
                                         const TIdURI& ATarget) {
  ATunnel.UserAgent = ARequest.UserAgent;
  ATunnel.Host = ARequest.Host;
  // A CONNECT carries no body, so nothing of the real request's body.
  ATunnel.ContentType.clear();
  ATunnel.SetContentLength(-1);
  ATunnel.Pragma = "no-cache";
  ATunnel.RequestURI = ATarget.HostName + ":" + ATarget.PortText;
  ATunnel.Verb = rmConnect;
  ATunnel.ProxyConnection = "keep-alive";
  ATunnel.Route = rkSecureTunnel;
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  TIdHTTPProtocol tunnel(this);
  PrepareTunnelRequest(*tunnel.RequestInfo(), *ARequest, TargetURI());
  for (int attempt = 1;; ++attempt) {
    connection_route_.Known = false;
    EnsureConnected(tunnel, ACall.ConnectTimeout());
    tunnel.SendRequest(nullptr);
    tunnel.ReadResponseHead();
    if (tunnel.InterpretResponse(ACall) == nsFinished) break;
    if (attempt >= MaxTunnelAttempts)
      throw EIdHTTPProtocolException::CreateWithBody(
          tunnel.ResponseInfo()->StatusCode(),
          Format(IdText(TIdMsg::HTTPTunnelAttempts), {MaxTunnelAttempts, tunnel.ResponseInfo()->StatusLine()}),
          std::string());
  }
  // A proxy that closed the connection with its answer left no tunnel.
  DetectDisconnect(false, false);
  if (!TransportOpen(*this)) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  CheckedCast<TIdSSLIOHandlerSocket>(IOHandler())->StartTLS(TargetURI().HostName, ACall.ConnectTimeout());
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

namespace {

// The class of the first challenge whose scheme is registered, or null.
TIdAuthenticationClass FirstKnownScheme(const TIdHeaderList& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    std::string line = AChallenges[i];
    if (TIdAuthenticationClass cls = FindAuthScheme(TakeToken(line, " "))) return cls;
  }
  return nullptr;
}

// The scheme that answers AChallenges: the first registered one, as the
// application's selection handler leaves it. A handler that takes the class
// away declines to authenticate.
TIdAuthenticationClass ChooseScheme(TObject* ASender, TIdHeaderList& AChallenges,
                                    const TIdOnSelectAuthorization& AOnSelect) {
  TIdAuthenticationClass cls = FirstKnownScheme(AChallenges);
  if (cls != nullptr && AOnSelect) AOnSelect(ASender, cls, &AChallenges);
  return cls;
}

// Runs the scheme's steps until it has a request to send (true) or gives
// up. AAskApplication asks the application for credentials; false when it
// declines.
template <class AskFn>
bool RunSchemeSteps(TIdAuthentication& AHandler, AskFn&& AAskApplication) {
  for (int step = 0; step < kMaxAuthSteps; ++step) {
    switch (AHandler.Proceed()) {
      case naAskApplication:
        if (!AAskApplication()) return false;
        break;
      case naSendRequest:
        return true;
      case naGiveUp:
        return false;
    }
  }
  return false;
}

}  // namespace

bool TIdCustomHTTP::AuthorizeRequest(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  const bool created = !ARequest->AuthHandler;
  if (created) {
    TIdAuthenticationClass cls = ChooseScheme(this, AResponse->WWWAuthenticate(), OnSelectAuthorization);
    if (cls == nullptr) return false;
    ARequest->AuthHandler = cls->Create();
  }
  const bool granted = OnAuthorization && AskForCredentials(ARequest, AResponse);
  // A handler that never got credentials would send empty ones with every
  // later request; it goes again.
  if (!granted && created) ARequest->AuthHandler.reset();
  return granted;
}

bool TIdCustomHTTP::AskForCredentials(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  TIdAuthentication* handler = ARequest->AuthHandler.get();
  handler->SetLoginName(ARequest->Username);
  handler->SetLoginPassword(ARequest->Password);
  handler->Settings.SetFieldValues("Authorization", handler->AuthorizationValue());
  handler->SetChallenge(AResponse->WWWAuthenticate());
  // The answer carries over from one step to the next.
  bool handled = false;
  return RunSchemeSteps(*handler, [&] {
    handler->SetLoginName(ARequest->Username);
    handler->SetLoginPassword(ARequest->Password);
    OnAuthorization(this, handler, handled);
    if (!handled) return false;
    ARequest->BasicAuthentication = true;
    ARequest->Username = handler->LoginName();
    ARequest->Password = handler->LoginPassword();
    return true;
  });
}

bool TIdCustomHTTP::AuthorizeProxy(TIdHTTPRequest* /*ARequest*/, TIdHTTPResponse* AResponse) {
  TIdProxyConnectionInfo& proxy = ProxyParams();
  const bool created = !proxy.AuthHandler;
  if (created) {
    TIdAuthenticationClass cls = ChooseScheme(this, AResponse->ProxyAuthenticate(), OnSelectProxyAuthorization);
    if (cls == nullptr) return false;
    proxy.AuthHandler = cls->Create();
  }
  // The credentials that drew this 407 are not to be sent again.
  proxy.ProxyPassword.clear();
  proxy.AuthHandler->Restart();
  const bool granted = OnProxyAuthorization && AskForProxyCredentials(AResponse);
  if (!granted && created) proxy.AuthHandler.reset();
  return granted;
}

bool TIdCustomHTTP::AskForProxyCredentials(TIdHTTPResponse* AResponse) {
  TIdProxyConnectionInfo& proxy = ProxyParams();
  TIdAuthentication* handler = proxy.AuthHandler.get();
  handler->SetLoginName(proxy.ProxyUsername);
  handler->SetLoginPassword(proxy.ProxyPassword);
  handler->SetChallenge(AResponse->ProxyAuthenticate());
  // The answer carries over from one step to the next.
  bool handled = false;
  return RunSchemeSteps(*handler, [&] {
    handler->SetLoginName(proxy.ProxyUsername);
    handler->SetLoginPassword(proxy.ProxyPassword);
    OnProxyAuthorization(this, handler, handled);
    if (!handled) return false;
    proxy.ProxyUsername = handler->LoginName();
    proxy.ProxyPassword = handler->LoginPassword();
    return true;
  });
}

bool TIdCustomHTTP::ConfirmRedirect(std::string& VLocation, TIdHTTPMethod& VMethod, int AHopCount) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int num_redirect = AHopCount;
    OnRedirect(this, VLocation, num_redirect, handled, VMethod);
  }
  return handled;
}

// ---------------------------------------------------------------------------
// Cookies
// ---------------------------------------------------------------------------

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPRequest* /*ARequest*/, TIdHTTPResponse* AResponse) {
  if (cookie_manager_ == nullptr && AllowCookies) {
    SetCookieManager(new TIdCookieManager(this));
    owns_cookie_manager_ = true;
  }
  if (cookie_manager_ == nullptr) return;
  const TStringList& cookies = AResponse->SetCookies();
  for (int i = 0; i < cookies.Count(); ++i) cookie_manager_->AddSetCookie(cookies[i], TargetURI());
  const TStringList& cookies2 = AResponse->SetCookies2();
  for (int i = 0; i < cookies2.Count(); ++i) cookie_manager_->AddSetCookie2(cookies2[i], TargetURI());
}

void TIdCustomHTTP::AddRequestCookies(TIdURI* AURI, TIdHTTPRequest* ARequest) {
  if (cookie_manager_ == nullptr) return;
  // Secure cookies only where the bytes really are encrypted.
  const std::string value = cookie_manager_->CookieHeaderFor(*AURI, RouteEncrypts(ARequest->Route));
  if (value.empty()) return;
  if (HasLineBreakOrNul(value))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"header field \"Cookie\""});
  ARequest->HeaderLines.SetFieldValues("Cookie", value);
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == cookie_manager_) return;
  if (cookie_manager_ != nullptr) {
    TIdCookieManager* old = std::exchange(cookie_manager_, nullptr);
    if (owns_cookie_manager_)
      delete old;
    else
      old->RemoveFreeNotification(this);
  }
  cookie_manager_ = AValue;
  owns_cookie_manager_ = false;
  if (AValue != nullptr) AValue->FreeNotification(this);
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation Operation) {
  TIdTCPClient::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr && AComponent == cookie_manager_) {
    cookie_manager_ = nullptr;
    owns_cookie_manager_ = false;
  }
}

void TIdCustomHTTP::NotifyDisconnected() {
  TIdTCPClient::NotifyDisconnected();
  if (exchange_ == nullptr) return;
  std::unique_ptr<TIdAuthentication>& handler = Request()->AuthHandler;
  // A scheme that has run through all its steps is done with.
  if (handler && handler->StepCount() == handler->StepIndex()) handler.reset();
  if (proxy_params_ && proxy_params_->AuthHandler) proxy_params_->AuthHandler->Restart();
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void TIdCustomHTTP::AssignHost(const std::string& AValue) {
  TIdTCPClient::AssignHost(AValue);
  target_uri_->HostName = AValue;
}

void TIdCustomHTTP::AssignPort(int32_t AValue) {
  TIdTCPClient::AssignPort(AValue);
  target_uri_->PortText = IntToStr(AValue);
}

void TIdCustomHTTP::SetRequest(const TIdHTTPRequest* AValue) { Request()->Assign(AValue); }
