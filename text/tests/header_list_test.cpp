// Tests of the header-line list: lookups, continuation lines, storing with
// folding, removal and repeated fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/IdHeaderList.h"

namespace {

std::vector<std::string> LinesOf(const TStringList& List) {
  std::vector<std::string> lines;
  for (int i = 0; i < List.Count(); ++i) lines.push_back(List.Strings(i));
  return lines;
}

TIdHeaderList& AddLines(TIdHeaderList& List, std::initializer_list<const char*> Lines) {
  for (const char* line : Lines) List.Add(line);
  return List;
}

TEST(HeaderList, LookupIgnoresCaseAndTrimsTheValue) {
  TIdHeaderList h;
  AddLines(h, {"Content-Type: text/html", "Content-Length: 10", "X-Empty:", "Name :x"});
  EXPECT_EQ(h.FieldValues("content-length"), "10");
  EXPECT_EQ(h.FieldIndex("CONTENT-LENGTH"), 1);
  EXPECT_EQ(h.FieldValues("X-Empty"), "");
  EXPECT_EQ(h.FieldIndex("X-Empty"), 2);
  EXPECT_EQ(h.FieldValues("Absent"), "");
  EXPECT_EQ(h.FieldIndex("Absent"), -1);
  // A name is not trimmed: the blank before the colon belongs to it.
  EXPECT_EQ(h.FieldIndex("Name"), -1);
  EXPECT_EQ(h.FieldValues("name "), "x");

  EXPECT_EQ(h.FieldNameAt(0), "CONTENT-TYPE");
  EXPECT_EQ(h.FieldNameAt(3), "NAME ");
  h.MatchCase = true;
  EXPECT_EQ(h.FieldNameAt(0), "Content-Type");
  EXPECT_EQ(h.FieldValues("content-type"), "text/html");  // lookups ignore case regardless

  EXPECT_EQ(h.FieldValueAt(-1), "");
  EXPECT_EQ(h.FieldValueAt(4), "");
  EXPECT_THROW(h.FieldNameAt(4), EListError);
}

TEST(HeaderList, LinesWithoutSeparatorOrWithOnlyBlanks) {
  TIdHeaderList h;
  AddLines(h, {"garbage", "", "   ", "\t"});
  EXPECT_EQ(h.FieldNameAt(0), "");
  EXPECT_EQ(h.FieldValueAt(0), "arbage");  // the value starts after one separator character
  EXPECT_EQ(h.FieldNameAt(1), "");
  EXPECT_EQ(h.FieldValueAt(1), "");
  EXPECT_EQ(h.FieldValueAt(2), "");
  EXPECT_EQ(h.FieldValueAt(3), "");
  EXPECT_EQ(h.FieldIndex(""), 0);
  EXPECT_EQ(h.Count(), 4);
}

TEST(HeaderList, ContinuationLinesJoinUntilTheFirstOtherLine) {
  TIdHeaderList h;
  AddLines(h, {"X-A: one", " two", "\ttwo-b", "X-B: b1", "  b2", "", " not-b", "X-C: c"});
  EXPECT_EQ(h.FieldValues("X-A"), "one two two-b");
  // An empty line ends the field; what follows it is not joined.
  EXPECT_EQ(h.FieldValues("X-B"), "b1 b2");
  EXPECT_EQ(h.FieldValues("X-C"), "c");
  h.JoinContinuations = false;
  EXPECT_EQ(h.FieldValues("X-A"), "one");
  EXPECT_EQ(h.FieldValues("X-B"), "b1");
}

TEST(HeaderList, StoringReplacesAddsAndRemoves) {
  TIdHeaderList h;
  h.SetFieldValues("Absent", "");
  EXPECT_EQ(h.Count(), 0);

  h.SetFieldValues("Host", "example.lan");
  h.SetFieldValues("Accept", "*/*");
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"Host: example.lan", "Accept: */*"}));
  h.SetFieldValues("host", "other.lan");  // replaced in place, written as the caller spells it
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"host: other.lan", "Accept: */*"}));
  h.SetFieldValues("HOST", "");
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"Accept: */*"}));

  // The base list's name-value access means the field operations here.
  h.SetValue("Via", "proxy");
  EXPECT_EQ(h.Values("via"), "proxy");
  EXPECT_EQ(h.IndexOfName("VIA"), 1);
  EXPECT_EQ(h.Names(1), "VIA");
  EXPECT_EQ(h.ValueFromIndex(1), "proxy");
}

// The name and value may be views of the list's own lines: the new line is
// composed before the list grows, so a value copied from another line of the
// same list arrives intact even when adding a line moves the others.
TEST(HeaderList, StoringAValueTakenFromTheListItself) {
  for (int lines = 1; lines <= 40; ++lines) {
    SCOPED_TRACE(lines);
    for (bool fold : {true, false}) {
      TIdHeaderList h;
      h.FoldOnStore = fold;
      // Short lines, held inside the list's own storage.
      for (int i = 0; i < lines; ++i) h.Add("X-" + std::to_string(i) + ": v");
      const std::string expected = h.Strings(0);
      h.SetFieldValues("X-Copy", h.Strings(0));
      EXPECT_EQ(h.Strings(h.Count() - 1), "X-Copy: " + expected);
      EXPECT_EQ(h.FieldValues("X-Copy"), expected);
    }
  }
}

TEST(HeaderList, StoringDropsOldContinuationsOnlyWhenFolding) {
  TIdHeaderList folding;
  AddLines(folding, {"X-A: one", " two", "X-B: b", " b2"});
  folding.SetFieldValues("X-A", "new");
  EXPECT_EQ(LinesOf(folding), (std::vector<std::string>{"X-A: new", "X-B: b", " b2"}));
  folding.SetFieldValues("X-B", "");
  EXPECT_EQ(LinesOf(folding), (std::vector<std::string>{"X-A: new"}));

  TIdHeaderList plain;
  plain.FoldOnStore = false;
  AddLines(plain, {"X-A: one", " two", "X-B: b", " b2"});
  plain.SetFieldValues("X-A", "new");
  EXPECT_EQ(LinesOf(plain), (std::vector<std::string>{"X-A: new", " two", "X-B: b", " b2"}));
  EXPECT_EQ(plain.FieldValues("X-A"), "new two");
  plain.SetFieldValues("X-B", "");
  EXPECT_EQ(LinesOf(plain), (std::vector<std::string>{"X-A: new", " two", " b2"}));
}

TEST(HeaderList, RepeatedFields) {
  TIdHeaderList h;
  AddLines(h, {"Set-Cookie: a=1", "Other: x", "set-cookie: b=2", " ; path=/"});
  EXPECT_EQ(h.FieldValues("Set-Cookie"), "a=1");
  TStringList all;
  h.CollectValues("SET-COOKIE", &all);
  EXPECT_EQ(LinesOf(all), (std::vector<std::string>{"a=1", "b=2 ; path=/"}));
  h.CollectValues("Set-Cookie", nullptr);  // no destination: nothing happens

  h.SetFieldValues("Set-Cookie", "c=3");
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"Set-Cookie: c=3", "Other: x", "set-cookie: b=2", " ; path=/"}));
}

// Fields stored through the list are folded at its width: a line of exactly
// FoldWidth columns stays whole, a longer one with blanks is cut into a first
// line and continuation lines, and the value reads back unchanged.
TEST(HeaderList, FoldingAtAndPastTheListWidth) {
  struct Case {
    int width;
    int columns;  // length of 'Name: value'
    bool folded;
  };
  const Case cases[] = {
      {78, 78, false}, {78, 79, true}, {78, 200, true}, {1024, 1024, false},
      {1024, 1025, true}, {1024, 3000, true}, {20, 20, false}, {20, 21, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << ", columns " << c.columns);
    // Words of four letters separated by single blanks, ending in a letter.
    std::string value;
    const std::string prefix = "X-Long: ";
    while (prefix.size() + value.size() < static_cast<size_t>(c.columns))
      value += (value.size() % 5 == 4) ? ' ' : 'w';
    if (value.back() == ' ') value.back() = 'w';
    ASSERT_EQ(prefix.size() + value.size(), static_cast<size_t>(c.columns));

    TIdHeaderList h;
    h.FoldWidth = c.width;
    h.Add("Before: 1");
    h.SetFieldValues("X-Long", value);
    h.Add("After: 2");
    const std::vector<std::string> lines = LinesOf(h);
    const size_t fieldLines = lines.size() - 2;
    EXPECT_EQ(fieldLines > 1, c.folded);
    EXPECT_EQ(lines.front(), "Before: 1");
    EXPECT_EQ(lines.back(), "After: 2");
    EXPECT_TRUE(lines[1].starts_with("X-Long: "));
    for (size_t i = 1; i <= fieldLines; ++i) {
      EXPECT_LE(lines[i].size(), static_cast<size_t>(c.width) + 1) << lines[i];
      EXPECT_FALSE(lines[i].ends_with(" "));
      if (i > 1) {
        EXPECT_TRUE(lines[i].starts_with(" ") && !lines[i].starts_with("  ")) << lines[i];
      }
    }
    EXPECT_EQ(h.FieldValues("x-long"), value);
    EXPECT_EQ(h.FieldValues("After"), "2");

    // Storing again replaces all the old pieces.
    h.SetFieldValues("X-Long", "short");
    EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"Before: 1", "X-Long: short", "After: 2"}));
  }
}

TEST(HeaderList, FoldedPiecesEndAfterBlanksOrCommasAndKeepQuotedTextWhole) {
  TIdHeaderList h;
  h.FoldWidth = 20;
  h.SetFieldValues("X-A", "one two three four five six");
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"X-A: one two three", " four five six"}));

  h.Clear();
  h.SetFieldValues("X-B", "alpha,beta,gamma,delta,epsilon");
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"X-B: alpha,beta,", " gamma,delta,epsilon"}));
  EXPECT_EQ(h.FieldValues("X-B"), "alpha,beta, gamma,delta,epsilon");

  h.Clear();
  h.SetFieldValues("X-C", "a=\"quoted text that is long\", b");
  // The quoted run is not cut, so the last cut before it is the blank after
  // the name; the value still reads back whole.
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"X-C:", " a=\"quoted text that is long\",", "  b"}));
  EXPECT_EQ(h.FieldValues("X-C"), "a=\"quoted text that is long\", b");

  h.Clear();
  const std::string unbreakable(100, 'x');
  h.SetFieldValues("X-D", unbreakable);
  // The run itself is never cut; only the blank after the name can be.
  EXPECT_EQ(LinesOf(h), (std::vector<std::string>{"X-D:", " " + unbreakable}));
  EXPECT_EQ(h.FieldValues("X-D"), unbreakable);
}

TEST(HeaderList, OtherSeparatorsServeAsNameValueStore) {
  TIdHeaderList params;
  params.PairSeparator = "=";
  params.SetFieldValues("realm", "Pictures");
  params.SetFieldValues("nonce", "abc");
  EXPECT_EQ(LinesOf(params), (std::vector<std::string>{"realm=Pictures", "nonce=abc"}));
  EXPECT_EQ(params.FieldValues("REALM"), "Pictures");
  EXPECT_EQ(params.FieldNameAt(1), "NONCE");
}

// Without MatchCase a name is read from the upper-cased line, so a separator
// made of letters matches whatever their case in the line, and only its
// upper-case spelling can match at all.
TEST(HeaderList, LetterSeparatorsAreSoughtInTheUpperCasedLine) {
  TIdHeaderList h;
  h.PairSeparator = "Q";
  h.Add("aqb");
  EXPECT_EQ(h.FieldNameAt(0), "A");
  EXPECT_EQ(h.FieldValueAt(0), "b");
  EXPECT_EQ(h.FieldIndex("a"), 0);
  h.MatchCase = true;
  EXPECT_EQ(h.FieldNameAt(0), "");
  EXPECT_EQ(h.FieldValueAt(0), "qb");

  h.MatchCase = false;
  h.PairSeparator = "q";
  EXPECT_EQ(h.FieldNameAt(0), "");
  EXPECT_EQ(h.FieldValueAt(0), "qb");
}

}  // namespace
