// Tests of the base64 coders and the generic 3-to-4 coders under them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/IdException.h"
#include "core/tests/ErrorText.h"
#include "text/IdCoderMIME.h"

namespace {

using errortext::MessageOf;

std::string Decode(std::string_view AText) {
  TIdDecoderMIME decoder(nullptr);
  TStringStream out;
  decoder.DecodeInto(AText, out);
  return out.DataString();
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>(plain), encoded);
    EXPECT_EQ(Decode(encoded), plain);
  }
  EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>("a"), "YQ==");
  EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>("ab"), "YWI=");
  EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>("abc"), "YWJj");
  EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(TIdEncoder::EncodeWithClass<TIdEncoderMIME>(std::string("\0\xff\xfe", 3)), "AP/+");
  EXPECT_EQ(Decode("AP/+"), std::string("\0\xff\xfe", 3));
}

TEST(Base64, EncodeBytesCountsAndStreamPositions) {
  TIdEncoderMIME encoder(nullptr);
  TStringStream two("ab");
  EXPECT_EQ(MessageOf<EIdException>([&] { encoder.EncodeBytes(two, 4); }), "Uneven size in Encode.");
  EXPECT_EQ(MessageOf<EIdException>([&] { encoder.EncodeBytes(two, -3); }), "Uneven size in Encode.");
  EXPECT_EQ(two.Position(), 0);  // nothing read before the error
  // A stream shorter than the count is encoded up to its end.
  EXPECT_EQ(encoder.EncodeBytes(two, 3), "YWI=");
  EXPECT_EQ(two.Position(), 2);
  EXPECT_EQ(encoder.EncodeBytes(two, 3), "");

  TStringStream six("foobar");
  six.SetPosition(1);
  EXPECT_EQ(encoder.EncodeBytes(six, 3), TIdEncoder::EncodeWithClass<TIdEncoderMIME>("oob"));
  EXPECT_EQ(six.Position(), 4);
  EXPECT_EQ(encoder.EncodeBytes(six, TIdEncoder::EncodeToEnd), TIdEncoder::EncodeWithClass<TIdEncoderMIME>("ar"));
  EXPECT_EQ(encoder.EncodeBytes(six, 0), "");
}

TEST(Base64, DecodeChecksOnlyTheLength) {
  EXPECT_EQ(MessageOf<EIdException>([] { Decode("YWJ"); }), "Uneven size in DecodeToStream.");
  EXPECT_EQ(MessageOf<EIdException>([] { Decode("YWI=\r\n"); }), "Uneven size in DecodeToStream.");

  TIdDecoderMIME decoder(nullptr);
  TStringStream out("keep");
  out.SetPosition(4);
  decoder.DecodeInto("", out);
  EXPECT_EQ(out.DataString(), "keep");
  EXPECT_EQ(out.Position(), 4);
  decoder.DecodeInto("YWI=", out);  // written at the position
  EXPECT_EQ(out.DataString(), "keepab");

  // Characters outside the alphabet are not refused: each counts as 255, so
  // the group decodes to some bytes, as many as its fill allows.
  EXPECT_EQ(Decode("Y!==").size(), 1u);
  EXPECT_EQ(Decode("YW\x80=").size(), 2u);
  EXPECT_EQ(Decode("\xff\xff\xff\xff").size(), 3u);
  EXPECT_EQ(Decode("YQ==YQ=="), "aa");  // fill in the middle ends only its group
}

TEST(Base64, EveryCharacterCodeDecodesWithoutFault) {
  // All 256 codes in every position of a group, high codes included: the
  // tables are indexed by unsigned byte, so nothing is read outside them.
  std::string text;
  for (int c = 0; c < 256; ++c) text += std::string(4, static_cast<char>(c));
  for (int c = 0; c < 256; ++c) text += {'Q', static_cast<char>(c), static_cast<char>(255 - c), 'A'};
  const std::string bytes = Decode(text);
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_LE(bytes.size(), text.size() / 4 * 3);
}

TEST(Base64, RandomBinaryRoundTripsThroughStreams) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  TIdEncoderMIME encoder(nullptr);
  TIdDecoderMIME decoder(nullptr);
  for (int size = 0; size <= 1000; ++size) {
    std::string data(static_cast<size_t>(size), '\0');
    for (char& c : data) c = static_cast<char>(byte(rng));
    TMemoryStream source;
    source.WriteBuffer(data.data(), size);
    source.SetPosition(0);
    const std::string text = encoder.EncodeBytes(source, TIdEncoder::EncodeToEnd);
    ASSERT_EQ(text.size(), static_cast<size_t>((size + 2) / 3 * 4)) << size;
    ASSERT_EQ(text.find_first_not_of(std::string(Base64Alphabet) + "="), std::string::npos) << size;

    TMemoryStream back;
    decoder.DecodeInto(text, back);
    ASSERT_EQ(back.Size(), size);
    ASSERT_EQ(std::string(static_cast<const char*>(back.Memory()), static_cast<size_t>(size)), data) << size;
  }
}

TEST(Coder3to4, AlphabetAndFillAreSettings) {
  // A made-up alphabet: the URL-safe characters and "." as fill.
  const std::string urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  TIdEncoder3to4 encoder(nullptr);
  encoder.CodingTable = urlSafe;
  encoder.FillChar = '.';
  EXPECT_EQ(encoder.EncodeText("\xfb\xff"), "-_8.");
  EXPECT_EQ(encoder.EncodeText("\xfb"), "-w..");

  TIdDecoder4to3 decoder(nullptr);
  TIdDecoder4to3::BuildReverseTable(urlSafe, decoder.ReverseTable);
  decoder.FillChar = '.';
  TStringStream out;
  decoder.DecodeInto("-_8.-w..", out);
  EXPECT_EQ(out.DataString(), "\xfb\xff\xfb");

  // A plain encoder has no alphabet yet; it refuses instead of reading
  // outside its table.
  TIdEncoder3to4 plain(nullptr);
  EXPECT_EQ(plain.EncodeText(""), "");
  EXPECT_EQ(MessageOf<EIdException>([&] { plain.EncodeText("x"); }), "Coding table has 0 characters instead of 64.");
}

TEST(Coder3to4, ReverseTables) {
  TIdReverseTable table;
  TIdDecoder4to3::BuildReverseTable("ABA", table);
  EXPECT_EQ(table['A'], 2);  // the last position wins
  EXPECT_EQ(table['B'], 1);
  EXPECT_EQ(table['C'], TIdDecoder4to3::NotInAlphabet);
  EXPECT_EQ(Base64ReverseTable['A'], 0);
  EXPECT_EQ(Base64ReverseTable['/'], 63);
  EXPECT_EQ(Base64ReverseTable['='], TIdDecoder4to3::NotInAlphabet);
  EXPECT_EQ(Base64ReverseTable[0xC3], TIdDecoder4to3::NotInAlphabet);
  TIdDecoder4to3 plain(nullptr);
  EXPECT_EQ(plain.ReverseTable['A'], TIdDecoder4to3::NotInAlphabet);
}

// An encoder that fails, counting how many instances are alive.
class FailingEncoder : public TIdEncoder {
public:
  static inline int alive = 0;
  explicit FailingEncoder(TComponent* AOwner) : TIdEncoder(AOwner) { ++alive; }
  ~FailingEncoder() override { --alive; }
  std::string EncodeBytes(TStream&, int) override { throw EIdException("encoder failed"); }
};

TEST(Coder3to4, EncodeWithClassFreesItsEncoderOnFailure) {
  EXPECT_EQ(MessageOf<EIdException>([] { TIdEncoder::EncodeWithClass<FailingEncoder>("x"); }), "encoder failed");
  EXPECT_EQ(FailingEncoder::alive, 0);
}

}  // namespace
