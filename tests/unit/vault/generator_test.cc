/*
 * Exercises password and passphrase generation by swapping the random source for a scope.
 * FailingRandom shows that option errors arise before any draw. ScriptedRandom feeds 16-bit draws,
 * which become characters or words by their remainder after the top values are rejected. Runs on
 * the system source check only lengths and membership. The last test fixes the shape of the
 * built-in word list that the scripted word indexes rely on.
 */
#include "vault/generator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vault/word_list.h"

namespace keldra {
namespace {

using test::FailingRandom;
using test::ScriptedRandom;

// Holds all four classes in order: 26 lowercase, 26 uppercase, 10 digits and 23 symbols, 85
// characters in all. A draw picks the character at its value modulo the size of the chosen
// characters.
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{};:,.?";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?";

// A length of 0 is invalid, so all_classes must set a real length.
constexpr PasswordOptions kAll{.length = 0, .lowercase = true, .uppercase = true, .digits = true, .symbols = true};

PasswordOptions all_classes(std::size_t length) {
  PasswordOptions o = kAll;
  o.length = length;
  return o;
}

// Keeps only lines ended by a line feed and drops an unterminated last line. That does no harm for
// word_list, which ends in a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1)) {
    out.push_back(text.substr(0, nl));
  }
  return out;
}

// Starts with one empty string, so empty text gives one empty part, and two adjacent separators
// leave an empty part between them.
std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The set is built once, on the first call, and holds views into word_list's text rather than
// copies.
bool in_list(std::string_view word) {
  static const std::set<std::string_view> words = [] {
    auto v = split_lines(word_list());
    return std::set<std::string_view>(v.begin(), v.end());
  }();
  return words.contains(word);
}

TEST(GenErrorCode, Texts) {
  EXPECT_EQ(gen_error_code(GenError::Charset), "e.genCharset");
  EXPECT_EQ(gen_error_code(GenError::Length), "e.genLength");
  EXPECT_EQ(gen_error_code(GenError::Random), "e.internal");
  // A number outside the named kinds also maps to e.internal.
  EXPECT_EQ(gen_error_code(static_cast<GenError>(7)), "e.internal");
}

// Valid lengths are 1 to 256. With none of the four classes set, a valid length fails with
// Charset.
TEST(GeneratePassword, OptionErrorsComeBeforeAnyDraw) {
  FailingRandom failing;  // a draw would turn these into Random
  ScopedRandomSource scope(failing);
  const struct {
    PasswordOptions opts;
    GenError error;
  } cases[] = {
      {PasswordOptions{.length = 0}, GenError::Length},
      {PasswordOptions{.length = 257}, GenError::Length},  // length wins over no class
      {all_classes(0), GenError::Length},
      {all_classes(257), GenError::Length},
      {PasswordOptions{.length = 16}, GenError::Charset},
  };
  for (const auto& c : cases) {
    auto r = generate_password(c.opts);
    ASSERT_FALSE(r.has_value()) << c.opts.length;
    EXPECT_EQ(r.error(), c.error) << c.opts.length;
  }
}

// 65,535 is 771 × 85, the first value rejected, so 65,534 mod 85 = 84 picks '?'. Uppercase plus
// symbols gives 49 characters, so 0 is 'A', 26 is '!' and 48 is '?'.
TEST(GeneratePassword, ScriptedDrawsIndexTheAlphabet) {
  std::vector<std::uint16_t> every_index;
  for (std::uint16_t i = 0; i < kAlphabet.size(); ++i) every_index.push_back(i);

  const struct {
    const char* name;
    PasswordOptions opts;
    std::vector<std::uint16_t> draws;
    std::string_view expected;
  } cases[] = {
      // 65,535 is the one value the 85-character alphabet rejects.
      {"ends of classes", all_classes(4), {0, 25, 26, 65535, 84}, "azA?"},
      {"whole alphabet in order", all_classes(85), every_index, kAlphabet},
      {"highest accepted value", all_classes(1), {65534}, "?"},
      {"classes skipped", PasswordOptions{.length = 3, .uppercase = true, .symbols = true}, {0, 26, 48}, "A!?"},
      // Ten digits: 65,530 and up are drawn again.
      {"digit rejection", PasswordOptions{.length = 4, .digits = true}, {9, 10, 65529, 65530, 0}, "9090"},
  };
  // Each case gets a fresh script, so draws one case leaves unused never reach the next.
  for (const auto& c : cases) {
    ScriptedRandom scripted;
    for (auto v : c.draws) scripted.push_u16({v});
    ScopedRandomSource scope(scripted);
    auto r = generate_password(c.opts);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->view(), c.expected) << c.name;
  }
}

// The system source's output can't be predicted, so only length and membership in the chosen
// classes are asserted.
TEST(GeneratePassword, SystemRandomStaysInChosenClasses) {
  const struct {
    PasswordOptions opts;
    std::string_view allowed;
  } cases[] = {
      {PasswordOptions{.length = 256, .digits = true}, "0123456789"},
      {PasswordOptions{.length = 200, .symbols = true}, kSymbols},
      {all_classes(256), kAlphabet},
  };
  for (const auto& c : cases) {
    auto r = generate_password(c.opts);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), c.opts.length);
    for (char ch : r->view()) EXPECT_NE(c.allowed.find(ch), std::string_view::npos) << ch;
  }
}

TEST(GeneratePassword, RandomFailureAtAnyDraw) {
  FailingRandom failing;
  {
    ScopedRandomSource scope(failing);
    auto r = generate_password(all_classes(20));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GenError::Random);
    EXPECT_EQ(gen_error_code(r.error()), "e.internal");
  }
  ScriptedRandom scripted;
  // Two draws for four characters: generation fails when the script runs dry instead of returning
  // a short password.
  scripted.push_u16({1, 2});  // runs out at the third character
  ScopedRandomSource scope(scripted);
  auto r = generate_password(all_classes(4));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GenError::Random);
}

// Word counts run from 1 to 32 and are checked before the list, so count 0 with an empty list
// gives Length. A list with no usable lines, or with more than 65,536 lines, gives Charset.
TEST(GeneratePassphrase, OptionAndListErrors) {
  FailingRandom failing;
  ScopedRandomSource scope(failing);
  std::string too_many;
  // i runs from 0 to 65,536 inclusive, giving 65,537 lines, one more than the 65,536 allowed.
  for (int i = 0; i <= 65536; ++i) too_many += "w\n";

  const struct {
    const char* name;
    std::size_t words;
    std::string_view list;
    GenError error;
  } cases[] = {
      {"no words", 0, word_list(), GenError::Length},
      {"33 words", 33, word_list(), GenError::Length},
      {"count before list", 0, "", GenError::Length},
      {"empty list", 1, "", GenError::Charset},
      {"only blank lines", 1, "\n\r\n\n", GenError::Charset},
      {"65,537 words", 1, too_many, GenError::Charset},
  };
  for (const auto& c : cases) {
    auto r = generate_passphrase(PassphraseOptions{.words = c.words, .separator = "-"}, c.list);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Without a list argument, the built-in list of 7,772 words is used. In the rejections case, 8 ×
// 7,772 = 62,176, so 62,176 is redrawn. 62,175 mod 7,772 = 7,771 picks zoom and 0 picks abacus;
// 65,530 is redrawn for the digit and 65,529 gives 9.
TEST(GeneratePassphrase, ScriptedDrawsPickWordsThenDigit) {
  const struct {
    const char* name;
    PassphraseOptions opts;
    std::vector<std::uint16_t> draws;
    std::string_view expected;
  } cases[] = {
      {"first and last word", {.words = 2, .separator = " ", .capitalize = true}, {0, 7771}, "Abacus Zoom"},
      {"word and digit", {.words = 1, .separator = "-", .number = true}, {5, 3}, "ability-3"},
      {"no number, nothing after", {.words = 1, .separator = "-"}, {5}, "ability"},
      {"empty separator", {.words = 3, .separator = "", .capitalize = true}, {0, 7771, 1}, "AbacusZoomAbdomen"},
      {"words repeat", {.words = 2, .separator = "."}, {3, 3}, "abide.abide"},
      // 62,176 and up are redrawn for 7,772 words, 65,530 and up for a digit.
      {"rejections",
       {.words = 2, .separator = "--", .number = true},
       {62176, 62175, 0, 65530, 65529},
       "zoom--abacus--9"},
  };
  for (const auto& c : cases) {
    ScriptedRandom scripted;
    for (auto v : c.draws) scripted.push_u16({v});
    ScopedRandomSource scope(scripted);
    auto r = generate_passphrase(c.opts);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->view(), c.expected) << c.name;
  }
}

// Four usable lines remain, and four divides 65,536, so no value is rejected and draws 0 to 3 pick
// the words in order.
TEST(GeneratePassphrase, SplitsOtherListsAndCapitalisesOnlyAsciiLetters) {
  ScriptedRandom scripted;
  scripted.push_u16({0, 1, 2, 3});
  ScopedRandomSource scope(scripted);
  // CR LF endings, empty lines, no final line feed; "été" and "2nd" keep their first character.
  auto r = generate_passphrase({.words = 4, .separator = " ", .capitalize = true},
                               "one\r\n\n\n\xc3\xa9t\xc3\xa9\n2nd\r\nlast");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->view(), "One \xc3\xa9t\xc3\xa9 2nd Last");
}

// 65,536 words divide the draw range exactly, so no value is rejected and 65,535 maps straight to
// the last word.
TEST(GeneratePassphrase, ListOfExactly65536WordsUsesEveryDrawValue) {
  std::string list;
  for (int i = 0; i < 65536; ++i) list += "w" + std::to_string(i) + "\n";
  ScriptedRandom scripted;
  scripted.push_u16({65535, 0});
  ScopedRandomSource scope(scripted);
  auto r = generate_passphrase({.words = 2, .separator = " "}, list);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->view(), "w65535 w0");
}

// The joined words are split back apart at each uppercase letter. This works only because every
// listed word is lowercase ASCII, as WordList.Shape checks.
TEST(GeneratePassphrase, SystemRandomShapes) {
  auto many = generate_passphrase({.words = 32, .separator = " "});
  ASSERT_TRUE(many.has_value());
  auto words = split_on(many->view(), ' ');
  ASSERT_EQ(words.size(), 32u);
  for (const auto& w : words) EXPECT_TRUE(in_list(w)) << w;

  auto with_digit = generate_passphrase({.words = 1, .separator = "-", .number = true});
  ASSERT_TRUE(with_digit.has_value());
  auto parts = split_on(with_digit->view(), '-');
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(in_list(parts[0])) << parts[0];
  ASSERT_EQ(parts[1].size(), 1u);
  EXPECT_TRUE(parts[1][0] >= '0' && parts[1][0] <= '9');

  auto joined = generate_passphrase({.words = 4, .separator = "", .capitalize = true});
  ASSERT_TRUE(joined.has_value());
  std::vector<std::string> capitalised;
  for (char ch : joined->view()) {
    if (ch >= 'A' && ch <= 'Z') capitalised.emplace_back(1, static_cast<char>(ch - 'A' + 'a'));
    else capitalised.back() += ch;
  }
  ASSERT_EQ(capitalised.size(), 4u);
  for (const auto& w : capitalised) EXPECT_TRUE(in_list(w)) << w;
}

TEST(GeneratePassphrase, RandomFailureAtAnyDraw) {
  FailingRandom failing;
  {
    ScopedRandomSource scope(failing);
    auto r = generate_passphrase({.words = 3, .separator = " "});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GenError::Random);
  }
  ScriptedRandom scripted;
  scripted.push_u16({0});  // the word is drawn; the digit is not
  ScopedRandomSource scope(scripted);
  auto r = generate_passphrase({.words = 1, .separator = " ", .number = true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GenError::Random);
}

// The 62,111 bytes hold 7,772 words, each followed by a line feed. Words are 3 to 9 lowercase
// letters in strictly rising order, so none repeats and the scripted indexes above keep their
// meaning.
TEST(WordList, Shape) {
  const std::string_view text = word_list();
  EXPECT_EQ(text.size(), 62111u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto words = split_lines(text);
  ASSERT_EQ(words.size(), 7772u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto w = words[i];
    EXPECT_TRUE(w.size() >= 3 && w.size() <= 9) << w;
    for (char ch : w) EXPECT_TRUE(ch >= 'a' && ch <= 'z') << w;
    if (i > 0) {
      EXPECT_LT(words[i - 1], w) << w;
    }
  }
  const std::vector<std::string_view> first(words.begin(), words.begin() + 6);
  const std::vector<std::string_view> last(words.end() - 4, words.end());
  EXPECT_EQ(first, (std::vector<std::string_view>{"abacus", "abdomen", "abdominal", "abide", "abiding", "ability"}));
  EXPECT_EQ(last, (std::vector<std::string_view>{"zookeeper", "zoologist", "zoology", "zoom"}));
}

}  // namespace
}  // namespace keldra
