// A numeric command reply: a three-digit code followed by one or more text
// lines ("250-first", "250 last"), as line-oriented command protocols answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

class TIdRFCReply : public TCollectionItem {
public:
  explicit TIdRFCReply(TCollection* ACollection = nullptr);
  ~TIdRFCReply() override;

  int32_t NumericCode() const { return numeric_code_; }
  // Stores the code; a positive code also becomes the TextCode.
  void SetNumericCode(int32_t AValue);

  const TStringList& Text() const { return text_; }
  TStringList& Text() { return text_; }
  void SetText(const TStringList& AValue);

  const std::string& TextCode() const { return text_code_; }
  // Stores the code text; a non-empty text also sets NumericCode (0 when it
  // is no number).
  void SetTextCode(const std::string& AValue);

  // Code 0, no lines, empty code text.
  void Empty();
  // Fills the reply from the lines of one reply as received: the code from
  // the first line, the text from every line's fifth character on.
  void ParseLines(const TStringList& ALines);

  void Assign(const TPersistent* Source) override;

private:
  int32_t numeric_code_ = 0;
  TStringList text_;
  std::string text_code_;
};
