/*
 * Holds a reply's code as number and text, plus its lines. The two setters keep both code forms in
 * step, except that a code of zero or less, or an empty text, leaves the other form unchanged.
 */
#include "connection/IdRFCReply.h"

TIdRFCReply::TIdRFCReply(TCollection* ACollection) : TCollectionItem(ACollection) {}

TIdRFCReply::~TIdRFCReply() = default;

void TIdRFCReply::SetNumericCode(int32_t AValue) {
  numeric_code_ = AValue;
  if (AValue > 0) text_code_ = IntToStr(AValue);
}

void TIdRFCReply::SetText(const TStringList& AValue) { text_.Assign(&AValue); }

void TIdRFCReply::SetTextCode(const std::string& AValue) {
  text_code_ = AValue;
  if (!AValue.empty()) numeric_code_ = StrToIntDef(AValue, 0);
}

void TIdRFCReply::Empty() {
  numeric_code_ = 0;
  text_.Clear();
  text_code_.clear();
}

// ALines must not be this reply's own Text, which Empty clears first.
void TIdRFCReply::ParseLines(const TStringList& ALines) {
  Empty();
  if (ALines.Count() == 0) return;
  // "250-first" gives "250-", then "250"; "250 last" gives "250 ", trimmed to "250".
  std::string code = Trim(Copy(ALines[0], 1, 4));
  // "250-" marks a continued reply; the hyphen is not part of the code.
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  for (int i = 0; i < ALines.Count(); ++i) text_.Add(CopyFrom(ALines[i], 5));
}

void TIdRFCReply::Assign(const TPersistent* Source) {
  if (auto* other = dynamic_cast<const TIdRFCReply*>(Source)) {
    if (other == this) return;
    Empty();
    numeric_code_ = other->numeric_code_;
    text_.Assign(&other->text_);
    text_code_ = other->text_code_;
    return;
  }
  TCollectionItem::Assign(Source);
}
