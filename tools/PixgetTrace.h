// What -v shows: status events, and the head of every request and answer
// that crosses the connection, read from the bytes themselves. Secrets are
// masked before anything is written: the values of Authorization and
// Proxy-Authorization, and the password in a URL.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class TPixgetTrace {
public:
  // Receives each finished line, without a line end.
  using TWriter = std::function<void(const std::string& ALine)>;

  // A head longer than this is shown up to here; the rest of the exchange
  // is not looked at.
  static constexpr size_t kMaxHeadBytes = 64 * 1024;

  explicit TPixgetTrace(TWriter AWriter) : writer_(std::move(AWriter)) {}

  // A status event or a note of pixget's own: "* " and the text.
  void Note(std::string_view AText);
  // Bytes going out: the request head is shown as "> " lines, a body after
  // it is not.
  void Sent(std::string_view ABytes);
  // Bytes coming in: the answer head is shown as "< " lines (after interim
  // 1xx heads, the next head too), the body is not.
  void Received(std::string_view ABytes);
  // A new connection: whatever was half read belongs to the old one.
  void Restart();

private:
  enum TPhase { tpRequestHead, tpRequestBody, tpAnswerHead, tpAnswerBody };

  void CollectHead(std::string_view ABytes, char AMark);
  void ShowHead(std::string_view AHead, char AMark);

  TWriter writer_;
  TPhase phase_ = tpRequestHead;
  std::string head_;
};

// ALine with a credential value masked: "Authorization: Basic ****". Other
// lines are returned as they are; a URL password is masked in either.
std::string MaskCredentials(std::string_view ALine);
// Every "scheme://user:password@" in AText with the password as "****".
std::string MaskUrlPasswords(std::string_view AText);
// Control characters (which could steer a terminal) as "?", tabs kept.
std::string Printable(std::string_view AText);
