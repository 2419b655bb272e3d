/*
 * Checks the text helpers in common: float and value formatting, Go-style quoting,
 * half-away-from-zero rounding, time formatting, Base64, error chains and integer parsing. Each
 * test calls a helper directly with fixed inputs and compares the exact string or value it
 * returns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/result.h"
#include "common/text.h"
#include "common/value.h"

using namespace common;

// Six-digit integers stay plain while 1e6 and 1234567 switch to exponent form; 0.0001 stays plain
// and 1e-5 does not; exponents carry a sign and at least two digits, as in 1e-05 and 1e+100.
TEST(TextForm, FloatsUseShortestRoundTripWithGoExponentRules) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {230.5, "230.5"},     {0.0001, "0.0001"},      {1e6, "1e+06"},      {1234567, "1.234567e+06"},
      {1e-5, "1e-05"},      {100000, "100000"},      {0.1, "0.1"},        {-2.5, "-2.5"},
      {0, "0"},             {1e21, "1e+21"},         {123456, "123456"},  {99.9096, "99.9096"},
      {1.5e-7, "1.5e-07"},  {1e100, "1e+100"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
  // Widening 0.1f to double first would print its exact binary value, 0.10000000149011612, not the
  // shortest float form.
  EXPECT_EQ(TextForm(Value{0.1f}), "0.1");  // float32 shortest, not widened
}

TEST(TextForm, EveryKind) {
  EXPECT_EQ(TextForm(Value{}), "<nil>");
  EXPECT_EQ(TextForm(Value{true}), "true");
  EXPECT_EQ(TextForm(Value{int8_t{-5}}), "-5");
  EXPECT_EQ(TextForm(Value{uint8_t{200}}), "200");
  EXPECT_EQ(TextForm(Value{uint64_t{18446744073709551615ull}}), "18446744073709551615");
  EXPECT_EQ(TextForm(Value{std::string("abc")}), "abc");
  EXPECT_EQ(TextForm(Value{Bytes{1, 2, 255}}), "[1 2 255]");
  EXPECT_EQ(KindName(Value{true}), "bool");
}

TEST(Quote, GoEscapes) {
  EXPECT_EQ(Quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(Quote("tab\tnl\n"), R"("tab\tnl\n")");
  // Bytes that are not valid UTF-8 become \x escapes, while the valid UTF-8 letters of the next
  // case are kept as they are.
  EXPECT_EQ(Quote(std::string("\x01\xff", 2)), R"("\x01\xff")");
  EXPECT_EQ(Quote("grüß"), "\"grüß\"");
  EXPECT_EQ(Quote("\u2028"), R"("\u2028")");
}

TEST(Rounding, HalfAwayFromZero) {
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  // In double arithmetic 230.45 * 10 lands exactly on 2304.5, so half-away rounding gives 2305 and
  // the division gives 230.5.
  EXPECT_EQ(RoundHalfAway(230.45 * 10) / 10, 230.5);
  EXPECT_DOUBLE_EQ(RoundHalfAway(49.95, 1), 50.0);
}

TEST(Time, Formats) {
  using namespace std::chrono;
  // The nanosecond form trims trailing zeros (.12) and drops the fraction when it is zero; the
  // millisecond form keeps three digits (.120).
  const SystemTime t = SystemTime{} + seconds(1797227000) + nanoseconds(120000000);
  EXPECT_EQ(FormatRFC3339Nano(t), "2026-12-14T05:43:20.12Z");
  EXPECT_EQ(FormatRFC3339Nano(SystemTime{} + seconds(1797227000)), "2026-12-14T05:43:20Z");
  EXPECT_EQ(FormatTimeOfDayMillis(t), "05:43:20.120");
}

TEST(Base64, RoundTripAndRejects) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    auto d = Base64Decode(Base64Encode(s.data(), s.size()));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(Base64Encode("foob", 4), "Zm9vYg==");
  // Padding in the middle of the text and a length that is not a multiple of four are both
  // refused.
  EXPECT_FALSE(Base64Decode("Zm9=vYg=").ok());
  EXPECT_FALSE(Base64Decode("abc").ok());
}

TEST(Error, WrapKeepsCauseAndKind) {
  Error inner("address already in use", "syscall", 98);
  Error outer = Error::WithCause("port 161 is in use", inner, "PortBindError");
  // Wrap puts its context before the message with ": " and keeps the chain, so the kinds and the
  // errno of deeper errors stay reachable; Cause() is the error one level down.
  Error ctx = Error::Wrap("start agent", outer);
  EXPECT_EQ(ctx.Message(), "start agent: port 161 is in use");
  EXPECT_TRUE(ctx.Is("PortBindError"));
  EXPECT_TRUE(ctx.Is("syscall"));
  EXPECT_EQ(ctx.SysErrno(), 98);
  ASSERT_NE(ctx.Cause(), nullptr);
  EXPECT_EQ(ctx.Cause()->Message(), "port 161 is in use");
}

TEST(ParseNumbers, SyntaxAndRange) {
  EXPECT_EQ(*ParseInt64("-42"), -42);
  // One past the int64 maximum is a range error; a sign on an unsigned value and a leading space
  // are syntax errors.
  EXPECT_EQ(ParseInt64("9223372036854775808").error().Message(), "value out of range");
  EXPECT_EQ(ParseUint64("-1").error().Message(), "invalid syntax");
  EXPECT_EQ(ParseInt64(" 1").error().Message(), "invalid syntax");
}
