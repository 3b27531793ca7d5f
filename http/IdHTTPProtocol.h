// Owns: one message on the connection: its state, its body framing, the request and response records.
// May call: the client's public operations (its connection's reads and writes, the hooks, the cookie hand-off).
//
// The exchange: one request/response pair on the client's connection, from
// the request head written to the body read and the verdict on reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/IdResourceStrings.h"
#include "http/IdHTTPRecords.h"
#include "text/IdURI.h"

class TIdHTTPCall;
class TIdBodySink;
class TIdChunkedFraming;

// Where one message stands on the connection. The exchange moves it along:
// sending the request starts msUnanswered, the first byte of the answer
// msReadingHead; reading the head ends it in msBody, or in msHeadCut when
// the peer closed inside the header block; reading the body ends it in
// msComplete when the whole message was read and its framing and head let
// the connection carry another one, and in msMustClose otherwise.
enum TIdMessageState { msIdle, msUnanswered, msReadingHead, msHeadCut, msBody, msComplete, msMustClose };

// How the body of a response is delimited, decided once from its head.
enum TIdBodyFraming { bfNone, bfLength, bfChunked, bfUntilClose };

// One request/response pair and everything about its message: writing the
// request head, reading the status line and header block, the framing of
// the body and reading it, and the verdict whether the connection may carry
// the next message.
class TIdHTTPProtocol : public TObject {
public:
  explicit TIdHTTPProtocol(TIdCustomHTTP* AHTTP);
  ~TIdHTTPProtocol() override;

  TIdCustomHTTP* Client() const { return client_; }
  TIdHTTPRequest* RequestInfo() const { return request_.get(); }
  TIdHTTPResponse* ResponseInfo() const { return response_.get(); }

  TIdMessageState State() const { return state_; }
  // Whether the last message was read completely and the connection may
  // carry another one.
  bool Reusable() const { return state_ == msComplete; }
  // Whether the request went (or was going) out and no byte of an answer
  // has come: a failure now says nothing about what the server did with it.
  bool Unanswered() const { return state_ == msUnanswered; }

  // Writes the request head in one send, then the body of POST and PUT.
  // AURI is the target for normal requests (cookies are added for it) and
  // null for a tunnel's CONNECT.
  void SendRequest(TIdURI* AURI);
  // Reads the status line and the header block, skipping interim 1xx
  // answers, and hands the cookies of every block to the client. The answer
  // to a CONNECT stores no cookies. A line that is no HTTP/1 status line,
  // and a 101 (the client never asks for another protocol), raise the
  // message error at once.
  void ReadResponseHead();
  // Reads the header block that follows the status line and parses it.
  // Malformed lines are dropped, or refuse the answer with the message
  // error where they touch its framing (IdHTTPSyntax::TIdFieldLineCheck).
  void ReadHeaders();
  // Decides what the request cycle does next, reading the body into the
  // call's stream or discarding it; raises the status error for answers it
  // does not accept.
  TIdHTTPNextStep InterpretResponse(TIdHTTPCall& ACall);
  // Reads the body into AStream (none leaves it on the connection), each
  // wait bounded by ATimeout. ALimit >= 0 stops quietly after that many
  // bytes as sent (false then); AMaxSize > 0 makes a longer body a framing
  // error, with nothing written beyond it. With ADecode the answer's
  // content codings the client undoes are undone on the way (AMaxSize then
  // bounds the decoded body); without, the body goes as sent.
  bool ReadBody(TStream* AStream, int64_t ALimit, int32_t ATimeout, int64_t AMaxSize = 0, bool ADecode = true);

private:
  [[noreturn]] void RaiseStatusError();
  // The message error with AText naming ALine; the connection cannot be
  // reused.
  [[noreturn]] void RaiseMessageError(TIdMsg AText, std::string_view ALine);
  // Raises the message error when the line just read was cut at the
  // connection's line limit (MaxLineAction maSplit).
  void RefuseCutLine(std::string_view ALine);
  [[noreturn]] void RaiseStatusError(const std::string& AMessage);
  void DiscardBody();
  TIdHTTPNextStep InterpretRedirect(int ACode);
  TIdHTTPNextStep InterpretStatus(TIdHTTPCall& ACall, int ACode);
  TIdHTTPNextStep InterpretTunnelAnswer(TIdHTTPCall& ACall, int ACode);
  // Whether this GET resumes a body at the client's ResumeFrom.
  bool Resuming() const;
  // Whether the answer to a resumed GET carries the rest of the body (true),
  // or says it is complete (false); raises EIdHTTPRangeError otherwise.
  bool ContinuesResumedBody();
  // The one path of a 401 or 407: counts the attempt and asks the hook,
  // within AuthRetries; raises the status error when refused.
  void AnswerChallenge(TIdHTTPCall& ACall, bool AProxy);
  // Notices a close the peer has already made; true while the connection
  // is open.
  bool ConnectionOpen();
  std::string ReadStatusLine();
  // The request line, every header line that is not empty and the empty
  // line, as the one text that goes out; raises for a line that a line
  // break or NUL would split.
  void ComposeHead(std::string& VHead) const;

  // The framing of the answer just read and whether its body may be empty.
  TIdBodyFraming DecideFraming() const;
  bool IsBodiless() const;
  int64_t ReceiveSlice(TIdBodySink& ASink, int64_t AWant, int32_t ATimeout);
  bool ReceiveCounted(TIdBodySink& ASink, int64_t ACount, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveUntilClose(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveChunked(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveChunks(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveChunkData(TIdBodySink& ASink, TIdChunkedFraming& AFraming, int64_t& VLimit, int32_t ATimeout);
  // Waits for more bytes of the answer in the input buffer: the peer's
  // close raises EIdConnClosedGracefully, a wait beyond ATimeout
  // EIdReadTimeout.
  void AwaitInput(int32_t ATimeout);
  // Read into VLine; a time-out raises the read time-out error.
  void ReadLineWithin(int32_t ATimeout, std::string& VLine);
  void ReadBoundedLine(int64_t& VBytes, int32_t ATimeout, std::string& VLine);

  TIdCustomHTTP* client_;
  std::unique_ptr<TIdHTTPRequest> request_;
  std::unique_ptr<TIdHTTPResponse> response_;
  TIdMessageState state_ = msIdle;
  TIdBodyFraming framing_ = bfNone;
  // The method of the request on the wire; a redirect may change the
  // record's Verb before the answer's body is read.
  TIdHTTPMethod sent_verb_ = rmGet;
  // Storage reused for every line read and every head composed, so a kept
  // connection's requests need no new strings for them.
  std::string line_;
  std::string head_;
};
