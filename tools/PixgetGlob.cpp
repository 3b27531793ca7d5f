/*
 * Expands a URL with patterns into its URLs, one for each call of Next. The constructor cuts the
 * URL into pieces_, literals and patterns in their order, and patterns_ holds the indexes of the
 * patterns among them. Next treats counter_ as an odometer over the patterns, joins the pieces
 * into a URL and leaves each pattern's value in values_. OutputName reads those values, so it must
 * be called after the Next whose URL it belongs to and before the following one. Malformed
 * patterns are refused in the constructor, before any URL is made.
 */
#include "tools/PixgetGlob.h"

#include <cctype>
#include <string_view>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

namespace {

// The upper bound, itself excluded, for the ends and the step of a range. It keeps the arithmetic
// here far from the limits of int64_t.
constexpr int64_t kMaxRangeValue = 1000000000000LL;

// Reads digits from VAt and leaves VAt behind the last one taken. VDigits counts leading zeros
// too, so "007" gives the value 7 and 3 digits. False means no digit or a value that is too large,
// and VAt may have moved all the same.
bool ReadNumber(const std::string& AText, size_t& VAt, int64_t& VValue, size_t& VDigits) {
  const size_t start = VAt;
  VValue = 0;
  // The bound is tested before each digit is added, so the value never exceeds ten times the bound
  // and cannot overflow, however many digits follow.
  while (VAt < AText.size() && std::isdigit(static_cast<unsigned char>(AText[VAt])) && VValue < kMaxRangeValue)
    VValue = VValue * 10 + (AText[VAt++] - '0');
  VDigits = VAt - start;
  return VDigits > 0 && VValue < kMaxRangeValue;
}

// Whether a range starts at AAt, just after a "[": digits and "-", or a
// letter and "-".
bool StartsRange(const std::string& AText, size_t AAt) {
  // Only the start is looked at. "[a-" passes, and ParseRange then refuses it, while the brackets
  // of an address such as "[2001:db8::1]" fail, because a ":" follows the digits.
  if (AAt + 1 < AText.size() && std::isalpha(static_cast<unsigned char>(AText[AAt])) && AText[AAt + 1] == '-') return true;
  size_t end = AAt;
  while (end < AText.size() && std::isdigit(static_cast<unsigned char>(AText[end]))) ++end;
  return end > AAt && end < AText.size() && AText[end] == '-';
}

}  // namespace

// AAt counts from 0, the position in the message from 1. The function never returns, so the
// parsers need no way out after calling it.
void TPixgetGlob::Refuse(const std::string& AUrl, size_t AAt, const char* AWhat) {
  throw EIdURIException(IdText(TIdMsg::PixgetBadGlob), {AUrl, static_cast<int64_t>(AAt + 1), AWhat});
}

int64_t TPixgetGlob::TPiece::Count() const {
  if (!Range) return static_cast<int64_t>(Values.size());
  // The division rounds down, so a last value the step does not hit is left out: "[1-10:4]" gives
  // 9 / 4 + 1 = 3 values, which are 1, 5 and 9. Step is at least 1, as ParseRange sees to.
  return (Last - First) / Step + 1;
}

// AIndex must lie in 0 to Count() - 1. In a range the value then never passes Last.
std::string TPixgetGlob::TPiece::ValueAt(int64_t AIndex) const {
  if (!Range) return Values[static_cast<size_t>(AIndex)];
  const int64_t value = First + AIndex * Step;
  if (Letters) return std::string(1, static_cast<char>(value));
  std::string digits = std::to_string(value);
  // Width is 0 when no padding was asked for. For "[001-100]" it is 3, and index 9 gives "010". A
  // number longer than Width is not cut.
  if (digits.size() < Width) digits.insert(0, Width - digits.size(), '0');
  return digits;
}

TPixgetGlob::TPixgetGlob(const std::string& AUrl, bool AOff) {
  TPiece literal;
  auto flush = [&] {
    // Empty literals are not stored, so two patterns side by side have no piece between them. The
    // literal is set up anew afterwards because its content has been moved away.
    if (!literal.Text.empty()) pieces_.push_back(std::move(literal));
    literal = TPiece();
  };
  for (size_t at = 0; at < AUrl.size();) {
    const char c = AUrl[at];
    // With AOff every character takes this branch, the backslash too, and the whole URL becomes
    // one literal. A "}" or "]" outside a pattern is also an ordinary character.
    if (AOff || (c != '{' && c != '[' && c != '\\')) {
      literal.Text += c;
      ++at;
    } else if (c == '\\') {
      // "\[" and "\{" are the characters themselves.
      if (at + 1 < AUrl.size() && std::string_view("[]{}").find(AUrl[at + 1]) != std::string_view::npos) ++at;
      // Before any other character, or at the end of the URL, the backslash itself is copied and
      // the next character is handled in the next round.
      literal.Text += AUrl[at++];
    } else if (c == '[' && !StartsRange(AUrl, at + 1)) {
      // "[::1]" and other brackets that are no range stay as they are.
      literal.Text += c;
      ++at;
    } else {
      // The text collected so far must be stored before the pattern is, since the order of the
      // pieces is the order of the URL. The parser then moves at behind the closing bracket.
      flush();
      if (c == '{')
        ParseSet(AUrl, at);
      else
        ParseRange(AUrl, at);
    }
  }
  flush();
  // A set always holds at least one value, even "{}" with its single empty one. So a piece that is
  // no range and has no values can only be a literal, and Next relies on the same test.
  for (size_t i = 0; i < pieces_.size(); ++i)
    if (pieces_[i].Range || !pieces_[i].Values.empty()) patterns_.push_back(i);
  counter_.assign(patterns_.size(), 0);
  values_.assign(patterns_.size(), std::string());
}

// Expects VAt on the "{" and leaves it behind the "}". Empty values are kept: "{a,}" stands for
// "a" and for nothing.
void TPixgetGlob::ParseSet(const std::string& AUrl, size_t& VAt) {
  const size_t open = VAt++;
  TPiece set;
  std::string value;
  for (;;) {
    if (VAt >= AUrl.size()) Refuse(AUrl, open, "unmatched brace");
    const char c = AUrl[VAt++];
    // Inside a set the backslash takes whatever character follows as it is, so "\," puts a comma
    // into a value. Outside a set only the brackets and braces can be escaped.
    if (c == '\\' && VAt < AUrl.size()) {
      value += AUrl[VAt++];
    } else if (c == ',' || c == '}') {
      set.Values.push_back(value);
      value.clear();
      if (c == '}') break;
    } else if (c == '{' || c == '[') {
      // VAt has already passed the character, hence the step back to name its position. A "]" is
      // not refused and becomes part of the value.
      Refuse(AUrl, VAt - 1, "nested pattern");
    } else {
      value += c;
    }
  }
  pieces_.push_back(std::move(set));
}

// Expects VAt on the "[" and leaves it behind the "]". Every refusal names the position of the
// opening bracket.
void TPixgetGlob::ParseRange(const std::string& AUrl, size_t& VAt) {
  const size_t open = VAt++;
  TPiece range;
  range.Range = true;
  // Letters are kept as their character codes in First and Last, so Count and ValueAt calculate
  // with them as with numbers. Both ends must be of the same case and in rising order: "[a-Z]" and
  // "[z-a]" are refused.
  if (VAt + 2 < AUrl.size() && std::isalpha(static_cast<unsigned char>(AUrl[VAt])) && AUrl[VAt + 1] == '-') {
    range.Letters = true;
    range.First = AUrl[VAt];
    range.Last = AUrl[VAt + 2];
    VAt += 3;
    if (!std::isalpha(static_cast<unsigned char>(range.Last)) || range.Last < range.First ||
        std::islower(static_cast<unsigned char>(range.First)) != std::islower(static_cast<unsigned char>(range.Last)))
      Refuse(AUrl, open, "bad range");
  } else {
    size_t first_digits = 0, last_digits = 0;
    // The parts of this condition run from left to right and each moves VAt on: first number, "-",
    // last number. Changing their order would change what is read. Equal ends are allowed and give
    // a single value.
    if (!ReadNumber(AUrl, VAt, range.First, first_digits) || VAt >= AUrl.size() || AUrl[VAt++] != '-' ||
        !ReadNumber(AUrl, VAt, range.Last, last_digits) || range.Last < range.First)
      Refuse(AUrl, open, "bad range");
    // A leading zero asks for every number at the first one's width.
    if (first_digits > 1 && AUrl[open + 1] == '0') range.Width = first_digits;
  }
  // The step may follow letters as well: "[a-g:2]" gives a, c, e and g. A step of 0 is refused
  // because Count divides by it.
  if (VAt < AUrl.size() && AUrl[VAt] == ':') {
    ++VAt;
    size_t digits = 0;
    if (!ReadNumber(AUrl, VAt, range.Step, digits) || range.Step < 1) Refuse(AUrl, open, "bad step");
  }
  if (VAt >= AUrl.size() || AUrl[VAt++] != ']') Refuse(AUrl, open, "unmatched bracket");
  pieces_.push_back(std::move(range));
}

// Moves the counters on and then builds the URL from them. A URL without patterns comes out
// exactly once: the second call finds no counter to move and ends. After the last URL every
// further call returns false and leaves VUrl alone.
bool TPixgetGlob::Next(std::string& VUrl) {
  if (done_) return false;
  // The first call skips the advance, since counters that are all 0 already stand for the first
  // URL.
  if (started_) {
    // The last pattern varies fastest; past the first one's end, all are done.
    size_t i = patterns_.size();
    // A counter that reaches its end goes back to 0 and carries into the pattern to its left; the
    // first one that does not stops the loop. "{a,b}[1-2]" thus gives a1, a2, b1 and b2.
    for (; i-- > 0;) {
      if (++counter_[i] < pieces_[patterns_[i]].Count()) break;
      counter_[i] = 0;
    }
    // When every counter has run over, the loop's last test takes i from 0 down to the largest
    // size_t, which is what -1 becomes here. After a break i is a valid index instead.
    if (i == static_cast<size_t>(-1)) {
      done_ = true;
      return false;
    }
  }
  started_ = true;
  VUrl.clear();
  // Counts the patterns met so far. It fits counter_ and values_ because patterns_ was filled in
  // the order of the pieces.
  size_t pattern = 0;
  for (const TPiece& piece : pieces_) {
    if (!piece.Range && piece.Values.empty()) {
      VUrl += piece.Text;
      continue;
    }
    // The value is kept as it appears in the URL, padding included, so that OutputName puts the
    // same text into the file name.
    values_[pattern] = piece.ValueAt(counter_[pattern]);
    VUrl += values_[pattern];
    ++pattern;
  }
  return true;
}

// Copies AName and replaces each "#N" that names a pattern. With the value "007" for the first
// pattern, "p#1.jpg" becomes "p007.jpg". Before the first Next the values are still empty.
std::string TPixgetGlob::OutputName(const std::string& AName) const {
  std::string out;
  for (size_t i = 0; i < AName.size(); ++i) {
    if (AName[i] == '#' && i + 1 < AName.size() && std::isdigit(static_cast<unsigned char>(AName[i + 1]))) {
      // All digits after the "#" are read as one number: with a single pattern "#10" stays as it
      // is and is not taken for "#1" followed by "0".
      size_t n = 0, j = i + 1;
      while (j < AName.size() && std::isdigit(static_cast<unsigned char>(AName[j]))) n = n * 10 + (AName[j++] - '0');
      if (n >= 1 && n <= values_.size()) {
        out += values_[n - 1];
        // Stops on the last digit, because the loop's own ++i takes the step behind it.
        i = j - 1;
        continue;
      }
    }
    // Also reached by a "#" whose number is 0 or larger than the number of patterns; its digits
    // are then copied as ordinary characters.
    out += AName[i];
  }
  return out;
}
