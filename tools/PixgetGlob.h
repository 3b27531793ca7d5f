// URL globbing: "file[1-100].txt", "{a,b,c}", "[001-100]" (zero-padded),
// "[a-z]", "[0-100:10]" (a step) in a URL stand for every URL they expand
// to, the last pattern varying fastest. The URLs are made one at a time as
// they are fetched, so a thousand of them cost no more memory than one.
// "#1", "#2", ... in an output name stand for the current value of the
// first, second, ... pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPixgetGlob {
public:
  // Raises EIdURIException for a pattern that is not closed or not a range.
  // With AOff the URL is taken as it is ("-g").
  TPixgetGlob(const std::string& AUrl, bool AOff);

  // The next URL, with the values its patterns took; false after the last.
  bool Next(std::string& VUrl);
  // AName with "#N" replaced by the N-th pattern's value of the last URL.
  std::string OutputName(const std::string& AName) const;

private:
  // A literal piece (no Values) or a pattern.
  struct TPiece {
    std::string Text;
    std::vector<std::string> Values;  // for a set
    // For a range: first, last, step, width of zero-padded numbers, letters.
    int64_t First = 0, Last = 0, Step = 1;
    size_t Width = 0;
    bool Letters = false;
    bool Range = false;
    int64_t Count() const;
    std::string ValueAt(int64_t AIndex) const;
  };

  void ParseSet(const std::string& AUrl, size_t& VAt);
  void ParseRange(const std::string& AUrl, size_t& VAt);
  [[noreturn]] static void Refuse(const std::string& AUrl, size_t AAt, const char* AWhat);

  std::vector<TPiece> pieces_;
  std::vector<size_t> patterns_;  // indexes of the pattern pieces
  std::vector<int64_t> counter_;  // the current index of each pattern
  std::vector<std::string> values_;
  bool started_ = false;
  bool done_ = false;
};
