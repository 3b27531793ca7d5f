// libFuzzer target: Set-Cookie and Set-Cookie2 values from several hosts
// into one cookie manager, then the Cookie field for several addresses.
//
// Input: lines. A line's first byte picks the step (its value modulo 3:
// Set-Cookie, Set-Cookie2 or a Cookie field), its second byte the host (and,
// for a Cookie field, the path and whether the channel is secure); the rest
// of the line is the value. Each received value is given its sender's mark
// as the start of the cookie name ("zq<host>k"), and the mark's letters
// "zq" are taken out of the fuzzer's own text, so every marked cookie in a
// Cookie field names the host that set it.
//
// Rules: a value is taken or dropped without raising; a Cookie field holds
// no line break or NUL; and a cookie goes only to the host that set it or to
// a host that shares a domain of at least two labels with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "hardening/fuzz/FuzzInput.h"
#include "http/IdCookieManager.h"
#include "platform/SysUtils.h"
#include "text/IdURI.h"

namespace {

using namespace std::string_literals;

const char* const kHosts[] = {
    "www.example.com", "shop.example.com", "example.com", "a.b.example.com", "example.org",
    "news.example.co.uk", "mail.other.co.uk", "10.0.0.1", "10.0.0.2", "localhost",
};
constexpr int kHostCount = sizeof kHosts / sizeof kHosts[0];
const char* const kPaths[] = {"/", "/a/", "/a/b/c", "/x"};

std::string Mark(int AHost) { return "zq" + std::to_string(AHost) + "k"; }

// AText without the letters of the mark, so no input can forge one.
std::string Unmarked(std::string_view AText) {
  std::string text(AText);
  for (size_t at; (at = text.find("zq")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// The labels two host names end in alike, counted from the right.
int SharedLabels(std::string_view A, std::string_view B) {
  int labels = 0;
  size_t i = A.size(), j = B.size();
  for (;;) {
    const size_t a = A.rfind('.', i == 0 ? 0 : i - 1);
    const size_t b = B.rfind('.', j == 0 ? 0 : j - 1);
    const size_t aStart = a == std::string_view::npos ? 0 : a + 1;
    const size_t bStart = b == std::string_view::npos ? 0 : b + 1;
    if (!SameText(A.substr(aStart, i - aStart), B.substr(bStart, j - bStart))) return labels;
    ++labels;
    if (a == std::string_view::npos || b == std::string_view::npos) return labels;
    i = a;
    j = b;
  }
}

bool MayReceive(int ASender, const std::string& AHost) {
  return SameText(kHosts[ASender], AHost) || SharedLabels(kHosts[ASender], AHost) >= 2;
}

void CheckCookieField(TIdCookieManager& AManager, uint8_t AChoice) {
  const std::string host = kHosts[AChoice % kHostCount];
  const int rest = AChoice / kHostCount;
  const TIdURI uri("http://" + host + kPaths[rest % 4]);
  const std::string field = AManager.CookieHeaderFor(uri, rest >= 4);
  fuzzing::Check(field.find_first_of("\r\n\0"s) == std::string::npos, "a Cookie field carries a line break or NUL");
  for (int sender = 0; sender < kHostCount; ++sender) {
    if (field.find(Mark(sender)) != std::string::npos && !MayReceive(sender, host))
      fuzzing::Fail("a cookie of " + std::string(kHosts[sender]) + " went to " + host + ": " + field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::TFuzzInput input(AData, ASize);
  TIdCookieManager manager(nullptr);
  while (!input.Empty()) {
    const uint8_t step = input.Byte() % 3;
    const uint8_t choice = input.Byte();
    const std::string_view value = input.TakeUntil('\n');
    if (step == 2) {
      CheckCookieField(manager, choice);
      continue;
    }
    const int sender = choice % kHostCount;
    const std::string text = Mark(sender) + Unmarked(value);
    try {
      if (step == 0)
        manager.AddSetCookie(text, kHosts[sender]);
      else
        manager.AddSetCookie2(text, kHosts[sender]);
    } catch (const Exception& e) {
      fuzzing::Fail(std::string("a received value raised ") + e.ClassName() + " " + e.Message());
    } catch (const std::exception& e) {
      fuzzing::Fail(std::string("a received value raised ") + e.what());
    }
  }
  // Every host's field at the end, so what was filed is always looked at.
  for (int host = 0; host < kHostCount; ++host) CheckCookieField(manager, static_cast<uint8_t>(host));
  return 0;
}
