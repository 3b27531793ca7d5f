/*
 * Follows the bytes of a connection in both directions and writes out the heads of requests and
 * answers line by line, leaving the bodies out. The phase tells whether a head is being collected
 * or a body skipped, and a change of direction moves it on. A head may arrive in pieces, so it is
 * gathered in head_ until its blank line comes. Credentials are masked and control characters
 * replaced before a line reaches the writer.
 */
#include "tools/PixgetTrace.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace {

constexpr std::string_view kMask = "****";

// An interim answer ("HTTP/1.1 100 Continue") is followed by another head.
bool IsInterimHead(std::string_view AHead) {
  if (!AHead.starts_with("HTTP/")) return false;
  const size_t space = AHead.find(' ');
  // The first digit of the status code decides: a 1 after the first space marks an interim answer.
  return space != std::string_view::npos && space + 1 < AHead.size() && AHead[space + 1] == '1';
}

// Where the blank line that ends a head ends, searching from AFrom; npos
// when it has not come yet.
size_t HeadEnd(std::string_view AText, size_t AFrom) {
  for (size_t i = AText.find('\n', AFrom); i != std::string_view::npos; i = AText.find('\n', i + 1)) {
    // Bare line feeds count as well as CR LF pairs.
    if (i + 1 < AText.size() && AText[i + 1] == '\n') return i + 2;
    if (i + 2 < AText.size() && AText[i + 1] == '\r' && AText[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

}  // namespace

void TPixgetTrace::Note(std::string_view AText) { writer_("* " + Printable(MaskUrlPasswords(AText))); }

void TPixgetTrace::Restart() {
  phase_ = tpRequestHead;
  head_.clear();
}

void TPixgetTrace::Sent(std::string_view ABytes) {
  // Sending after an answer began starts the next exchange.
  if (phase_ == tpAnswerHead || phase_ == tpAnswerBody) Restart();
  if (phase_ == tpRequestHead) CollectHead(ABytes, '>');
}

void TPixgetTrace::Received(std::string_view ABytes) {
  // Answer bytes end the request even if its head was not complete; what was collected of it is
  // dropped.
  if (phase_ == tpRequestHead || phase_ == tpRequestBody) {
    phase_ = tpAnswerHead;
    head_.clear();
  }
  if (phase_ == tpAnswerHead) CollectHead(ABytes, '<');
}

void TPixgetTrace::CollectHead(std::string_view ABytes, char AMark) {
  const TPhase body = AMark == '>' ? tpRequestBody : tpAnswerBody;
  while (!ABytes.empty()) {
    const size_t before = head_.size();
    head_.append(ABytes.substr(0, kMaxHeadBytes - before));
    // The blank line may have begun in the bytes collected before.
    const size_t end = HeadEnd(head_, before >= 2 ? before - 2 : 0);
    if (end == std::string::npos) {
      // Below the limit the rest of the head is awaited in the next call. At the limit the part
      // collected is shown and what follows is treated as body.
      if (head_.size() < kMaxHeadBytes) return;
      ShowHead(head_, AMark);
      head_.clear();
      phase_ = body;
      return;
    }
    const std::string head = head_.substr(0, end);
    // Only this call's share of the head is taken off: with 10 bytes held before and the head
    // ending at 14, 4 go and the rest stays for the next round.
    ABytes.remove_prefix(end - before);
    head_.clear();
    ShowHead(head, AMark);
    // After an interim answer the phase stays, so the loop or the next call collects the head that
    // follows.
    if (AMark == '>' || !IsInterimHead(head)) {
      phase_ = body;
      return;
    }
  }
}

void TPixgetTrace::ShowHead(std::string_view AHead, char AMark) {
  const std::string prefix = std::string(1, AMark) + " ";
  while (!AHead.empty()) {
    const size_t eol = AHead.find('\n');
    std::string_view line = AHead.substr(0, eol);
    AHead.remove_prefix(eol == std::string_view::npos ? AHead.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) writer_(prefix + Printable(MaskCredentials(line)));
  }
}

std::string MaskCredentials(std::string_view ALine) {
  const size_t colon = ALine.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = Trim(ALine.substr(0, colon));
    if (SameText(name, "Authorization") || SameText(name, "Proxy-Authorization")) {
      const std::string value = Trim(ALine.substr(colon + 1));
      // "Basic abc" becomes "Basic ****"; a value without a space is masked whole.
      const size_t space = value.find(' ');
      // The scheme stays readable; whatever follows it is the secret.
      const std::string shown =
          space == std::string::npos ? std::string(kMask) : value.substr(0, space + 1) + std::string(kMask);
      return std::string(ALine.substr(0, colon + 1)) + " " + shown;
    }
  }
  return MaskUrlPasswords(ALine);
}

std::string MaskUrlPasswords(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  size_t done = 0;
  for (size_t mark = AText.find("://"); mark != std::string_view::npos; mark = AText.find("://", done)) {
    const size_t authority = mark + 3;
    const size_t end = std::min(AText.find_first_of("/?# \t\"'<>", authority), AText.size());
    const std::string_view part = AText.substr(authority, end - authority);
    // The last @ separates the login from the host, so an @ inside the password is masked with it.
    const size_t at = part.rfind('@');
    const size_t colon = at == std::string_view::npos ? at : part.substr(0, at).find(':');
    // Without a password the text is copied up to and including "://", so the next search starts
    // behind it and the loop moves on.
    if (colon == std::string_view::npos) {
      out.append(AText.substr(done, authority - done));
      done = authority;
      continue;
    }
    out.append(AText.substr(done, authority + colon + 1 - done));
    out.append(kMask);
    done = authority + at;
  }
  out.append(AText.substr(done));
  return out;
}

std::string Printable(std::string_view AText) {
  std::string out(AText);
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '?';
  return out;
}
