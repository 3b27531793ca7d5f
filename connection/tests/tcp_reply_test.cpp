// Numeric replies: parsing the lines of one reply and the code/text writers.
#include <gtest/gtest.h>

#include <memory>

#include "connection/IdRFCReply.h"

namespace {

// In calls such as ParseLines(*Lines({...})) the returned pointer is a temporary, so the list is
// freed when that statement ends.
std::unique_ptr<TStringList> Lines(std::initializer_list<const char*> AItems) {
  auto result = std::make_unique<TStringList>();
  for (const char* s : AItems) result->Add(s);
  return result;
}

TEST(RFCReply, ParsesMultiLineReply) {
  TIdRFCReply reply;
  // The character after the code, a dash or a space, belongs to neither part: "250-first" yields
  // code 250 and text "first".
  reply.ParseLines(*Lines({"250-first", "250-second", "250 last"}));
  EXPECT_EQ(reply.NumericCode(), 250);
  EXPECT_EQ(reply.TextCode(), "250");
  ASSERT_EQ(reply.Text().Count(), 3);
  EXPECT_EQ(reply.Text()[0], "first");
  EXPECT_EQ(reply.Text()[1], "second");
  EXPECT_EQ(reply.Text()[2], "last");
}

TEST(RFCReply, ParsesSingleLineAndShortLines) {
  TIdRFCReply reply;
  reply.ParseLines(*Lines({"220 ready"}));
  EXPECT_EQ(reply.NumericCode(), 220);
  ASSERT_EQ(reply.Text().Count(), 1);
  EXPECT_EQ(reply.Text()[0], "ready");

  // The same reply is parsed again, so a count of 1 shows that "ready" was replaced; a bare code
  // still gives one, empty, text line.
  reply.ParseLines(*Lines({"354"}));
  EXPECT_EQ(reply.NumericCode(), 354);
  ASSERT_EQ(reply.Text().Count(), 1);
  EXPECT_EQ(reply.Text()[0], "");
}

TEST(RFCReply, NonNumericCodeKeepsTextCode) {
  TIdRFCReply reply;
  // Starting from 500 proves that the 0 below comes from parsing "abc".
  reply.SetNumericCode(500);
  reply.ParseLines(*Lines({"abc hello"}));
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "abc");
}

TEST(RFCReply, NoLinesGivesEmptyReply) {
  TIdRFCReply reply;
  reply.ParseLines(*Lines({"250 ok"}));
  reply.ParseLines(TStringList());
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "");
  EXPECT_EQ(reply.Text().Count(), 0);
}

TEST(RFCReply, WritersOnlyPropagateMeaningfulValues) {
  TIdRFCReply reply;
  reply.SetNumericCode(421);
  EXPECT_EQ(reply.TextCode(), "421");
  // Zero and negative numbers are stored but leave the text code at "421".
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "421");
  reply.SetNumericCode(-5);
  EXPECT_EQ(reply.TextCode(), "421");
  EXPECT_EQ(reply.NumericCode(), -5);
  // An empty text code leaves the number at -5, while "x1" resets it to 0.
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), -5);
  reply.SetTextCode("331");
  EXPECT_EQ(reply.NumericCode(), 331);
  reply.SetTextCode("x1");
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "x1");
}

TEST(RFCReply, AssignCopiesReplyAndRefusesOtherClasses) {
  TIdRFCReply source;
  source.ParseLines(*Lines({"250-a", "250 b"}));
  TIdRFCReply target;
  // Three old lines against two new ones: appending would give 5, a partial overwrite 3.
  target.ParseLines(*Lines({"500-x", "500-y", "500 z"}));
  target.Assign(&source);
  EXPECT_EQ(target.NumericCode(), 250);
  EXPECT_EQ(target.TextCode(), "250");
  ASSERT_EQ(target.Text().Count(), 2);
  EXPECT_EQ(target.Text()[1], "b");

  TStringList other;
  EXPECT_THROW(target.Assign(&other), EConvertError);
}

}  // namespace
