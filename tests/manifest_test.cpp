// The manifest reader and its checks: one table of served bodies and what each gives.
#include "app/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace setup {
void PrintTo(const Pointer& p, std::ostream* os) {
  *os << "{" << p.version << ", " << p.url << ", " << p.signature << ", " << p.setupSize << ", "
      << p.binary << ", " << p.size << "}";
}
}  // namespace setup

namespace {

using setup::Pointer;
using namespace std::string_literals;

// The prefix every accepted url must start with; the table shows it compared byte for byte, so a
// capitalised scheme or host, a longer host that merely begins the same way, or a missing final
// slash is refused, while a url equal to it is accepted.
constexpr std::string_view BASE = "https://dl.orvanta.example/";

// A served manifest's values, each as raw JSON, in field order.
struct Fields {
  // Each value is raw JSON: strings carry their own quotes, so a case can swap in a number, null
  // or an object just by replacing the text.
  std::string version = R"("2026.1004.14")";
  std::string url = R"("https://dl.orvanta.example/client/orvanta-client-setup.exe")";
  std::string signature = R"("c2lnbmF0dXJl")";
  std::string setupSize = "1048576";
  std::string binary = R"("Orvanta Launcher.exe")";
  std::string size = "2097152";
};

// Joins the six fields in field order with no whitespace, so every column in an expected text
// counts from this compact form. A designated initializer such as object({.setupSize = "0"})
// replaces only that field and keeps the rest.
std::string object(const Fields& f = {}) {
  return R"({"version":)" + f.version + R"(,"url":)" + f.url + R"(,"signature":)" + f.signature +
         R"(,"setupSize":)" + f.setupSize + R"(,"binary":)" + f.binary + R"(,"size":)" + f.size +
         "}";
}

// Cases splice this body by offset. substr(1) drops the opening brace so a field can be put in
// front. substr(10) drops the ten characters of {"version" so the key can be rewritten. substr(25)
// drops {"version":"2026.1004.14" (10 + 1 + 14) so the field can be repeated.
const std::string MANIFEST = object();

// The record that MANIFEST describes, changed as a case needs.
Pointer served(const std::function<void(Pointer&)>& change = {}) {
  // Aggregate order follows the Pointer fields: version, url, signature, setupSize, binary, size.
  // The values match MANIFEST, so an unchanged served() is what accepting MANIFEST must yield.
  Pointer pointer{
      "2026.1004.14",         "https://dl.orvanta.example/client/orvanta-client-setup.exe",
      "c2lnbmF0dXJl",         1048576,
      "Orvanta Launcher.exe", 2097152};
  // An empty function leaves the record as served; otherwise the change edits this local copy
  // before it is returned.
  if (change) change(pointer);
  return pointer;
}

// Either the record read, or the failure: its full text, or (for the
// parser's own wording) words it must hold before its position.
struct Case {
  std::string name;
  std::string body;
  // Set only for cases that must succeed. When it is empty, the parse must fail, and text is
  // checked instead.
  std::optional<Pointer> read;
  std::string text;
  // True means text is the whole failure text. False means text holds words that must appear, with
  // the prefix and trailing position checked separately.
  bool exact = true;
};

// text stays empty and is not consulted, because a set read takes the success branch.
Case accepted(std::string name, std::string body, Pointer read = served()) {
  return {std::move(name), std::move(body), std::move(read), "", true};
}
// The text given must be the complete failure, including the "setup.json: " prefix and any
// position.
Case refused(std::string name, std::string body, std::string text) {
  return {std::move(name), std::move(body), std::nullopt, std::move(text), true};
}
// Prints a case by its name only, so a failing parameter does not dump a body of two million
// brackets. It sits in the same namespace as Case, so argument-dependent lookup finds it.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Used where only the parser's own wording is pinned: the test then requires the prefix, these
// words, and a closing " at line L column C".
Case unreadable(std::string name, std::string body, std::string words) {
  return {std::move(name), std::move(body), std::nullopt, std::move(words), false};
}

// Taken as a std::string of length sizeof - 1, which drops the nul the literal appends. The
// explicit length also keeps zero bytes inside the table, which a C-string constructor would stop
// at.
const char GZIPPED_EMPTY_OBJECT[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00"
    "\x43\xbf\xa6\xa3\x02\x00\x00\x00";

const std::string PRETTY_WITHOUT_SIZE = R"({
  "version": "2026.1004.14",
  "url": "https://dl.orvanta.example/client/orvanta-client-setup.exe",
  "signature": "c2lnbmF0dXJl",
  "setupSize": 1048576,
  "binary": "Orvanta Launcher.exe"
}
)";

const std::string PRETTY_WITHOUT_COMMA = R"({
  "version": "2026.1004.14",
  "url": "https://dl.orvanta.example/client/orvanta-client-setup.exe"
  "signature": "c2lnbmF0dXJl",
)";

// Built once, when the suite is instantiated. The groups pin the order of checks: url before
// setupSize, and setupSize before binary. They also pin escaping of served text, number and type
// errors, and behaviour on non-JSON input.
std::vector<Case> cases() {
  return {
      // setupSize range
      refused("setupSize_0", object({.setupSize = "0"}), "setup.json: setupSize 0"),
      accepted("setupSize_1", object({.setupSize = "1"}),
               served([](Pointer& p) { p.setupSize = 1; })),
      accepted("setupSize_at_limit", object({.setupSize = "1073741824"}),
               served([](Pointer& p) { p.setupSize = 1073741824; })),
      refused("setupSize_over_limit", object({.setupSize = "1073741825"}),
              "setup.json: setupSize 1073741825"),
      refused("setupSize_max_u64", object({.setupSize = "18446744073709551615"}),
              "setup.json: setupSize 18446744073709551615"),

      // url prefix
      accepted("url_equal_to_base", object({.url = R"("https://dl.orvanta.example/")"}),
               served([](Pointer& p) { p.url = BASE; })),
      refused("url_scheme_in_capitals", object({.url = R"("HTTPS://dl.orvanta.example/a.exe")"}),
              "setup.json: HTTPS://dl.orvanta.example/a.exe isn't ours"),
      refused("url_host_in_capitals", object({.url = R"("https://DL.orvanta.example/a.exe")"}),
              "setup.json: https://DL.orvanta.example/a.exe isn't ours"),
      refused("url_host_only_starting_like_ours",
              object({.url = R"("https://dl.orvanta.example.evil.test/a.exe")"}),
              "setup.json: https://dl.orvanta.example.evil.test/a.exe isn't ours"),
      refused("url_base_without_final_slash", object({.url = R"("https://dl.orvanta.example")"}),
              "setup.json: https://dl.orvanta.example isn't ours"),
      refused("url_checked_before_setupSize",
              object({.url = R"("https://elsewhere.test/a.exe")", .setupSize = "0"}),
              "setup.json: https://elsewhere.test/a.exe isn't ours"),
      accepted(
          "url_with_escaped_slashes",
          object({.url = R"("https:\/\/dl.orvanta.example\/client\/orvanta-client-setup.exe")"})),

      // binary must be a plain file name, tested after setupSize
      refused("binary_empty", object({.binary = R"("")"}), "setup.json: binary  isn't a file name"),
      refused("binary_dot", object({.binary = R"(".")"}), "setup.json: binary . isn't a file name"),
      refused("binary_dot_dot", object({.binary = R"("..")"}),
              "setup.json: binary .. isn't a file name"),
      refused("binary_slash", object({.binary = R"("a/b")"}),
              "setup.json: binary a/b isn't a file name"),
      refused("binary_backslash", object({.binary = R"("a\\b")"}),
              "setup.json: binary a\\b isn't a file name"),
      refused("binary_nul", object({.binary = R"("a\u0000b")"}),
              R"(setup.json: binary a\x00b isn't a file name)"),
      refused("binary_parent_path", object({.binary = R"("../x")"}),
              "setup.json: binary ../x isn't a file name"),
      refused("setupSize_checked_before_binary", object({.setupSize = "0", .binary = R"("")"}),
              "setup.json: setupSize 0"),
      accepted("binary_starting_with_dots", object({.binary = R"("..x")"}),
               served([](Pointer& p) { p.binary = "..x"; })),
      accepted("binary_with_spaces_and_dots", object({.binary = R"("Orvanta Launcher.v2.exe")"}),
               served([](Pointer& p) { p.binary = "Orvanta Launcher.v2.exe"; })),

      // served texts in a failure text: one line, printable text as served
      refused(
          "url_with_a_forged_log_line",
          object(
              {.url =
                   R"("https://elsewhere.test/\n[1765830000] downloaded and verified 82 bytes")"}),
          R"(setup.json: https://elsewhere.test/\x0A[1765830000] downloaded and verified 82 bytes isn't ours)"),
      refused("url_with_other_controls",
              object({.url = R"("https://elsewhere.test/\r\t\u001b[2K\u007f\u0085")"}),
              R"(setup.json: https://elsewhere.test/\x0D\x09\x1B[2K\x7F\xC2\x85 isn't ours)"),
      refused("url_printable_beyond_ascii",
              object({.url = R"("https://elsewhere.test/\u00e9t\u00e9\u00a0\u20ac")"}),
              "setup.json: https://elsewhere.test/\u00e9t\u00e9\u00a0\u20ac isn't ours"),
      refused("binary_with_line_breaks", object({.binary = R"("x/\r\ny")"}),
              R"(setup.json: binary x/\x0D\x0Ay isn't a file name)"),

      // taken as served
      accepted("size_0", object({.size = "0"}), served([](Pointer& p) { p.size = 0; })),
      accepted("size_max_u64", object({.size = "18446744073709551615"}),
               served([](Pointer& p) { p.size = 18446744073709551615u; })),
      accepted("empty_version_and_signature", object({.version = R"("")", .signature = R"("")"}),
               served([](Pointer& p) { p.version = p.signature = ""; })),

      // object form
      accepted("keys_in_other_order_with_nested_extras",
               R"({"size":2097152,"extra":{"version":[1,{"url":null}],"deep":[[[{}]]]},)"
               R"("binary":"Orvanta Launcher.exe","setupSize":1048576,"signature":"c2lnbmF0dXJl",)"
               R"("url":"https://dl.orvanta.example/client/orvanta-client-setup.exe",)"
               R"("version":"2026.1004.14","more":-1.5e3,"extra":true})"),
      // The reader builds no tree: any depth is read without recursion.
      accepted("extra_nested_a_million_deep", R"({"extra":)" + std::string(1'000'000, '[') +
                                                  std::string(1'000'000, ']') + "," +
                                                  MANIFEST.substr(1)),
      unreadable("unclosed_a_million_deep",
                 R"({"extra":)" + std::string(1'000'000, '[') + "," + MANIFEST.substr(1),
                 "expected value"),
      accepted("escaped_key", R"({"\u0076ersion")" + MANIFEST.substr(10)),
      refused("repeated_version_same_value",
              R"({"version":"2026.1004.14","version":"2026.1004.14")" + MANIFEST.substr(25),
              "setup.json: duplicate field `version` at line 1 column 35"),
      refused("key_in_other_capitals_is_missing", R"({"Version")" + MANIFEST.substr(10),
              "setup.json: missing field `version` at line 1 column 187"),
      refused("first_missing_in_field_order", R"({"binary":"b","signature":"s"})",
              "setup.json: missing field `version` at line 1 column 30"),
      refused("missing_field_multi_line", PRETTY_WITHOUT_SIZE,
              "setup.json: missing field `size` at line 7 column 1"),

      // array form
      accepted("array_of_six",
               R"(["2026.1004.14","https://dl.orvanta.example/client/orvanta-client-setup.exe",)"
               R"("c2lnbmF0dXJl",1048576,"Orvanta Launcher.exe",2097152])"),
      refused("array_of_five", R"(["1","https://dl.orvanta.example/a.exe","s",1,"b"])",
              "setup.json: invalid length 5, expected struct Pointer with 6 elements at line 1 "
              "column 50"),
      unreadable("array_of_seven", R"(["1","https://dl.orvanta.example/a.exe","s",1,"b",2,[3]])",
                 "invalid length 7, expected struct Pointer with 6 elements"),
      unreadable("array_element_of_wrong_type", R"(["1",2,"s",1,"b",2])",
                 "invalid type: integer `2`, expected a string"),

      // other top-level values
      refused("null", "null",
              "setup.json: invalid type: null, expected struct Pointer at line 1 column 4"),
      unreadable("number", "42", "invalid type: integer `42`, expected struct Pointer"),
      unreadable("string", R"("setup")",
                 R"(invalid type: string "setup", expected struct Pointer)"),
      unreadable("boolean", "true", "invalid type: boolean `true`, expected struct Pointer"),

      // whitespace and trailing text
      refused("empty_body", "", "setup.json: EOF while parsing a value at line 1 column 0"),
      refused("only_whitespace", " \r\n",
              "setup.json: EOF while parsing a value at line 2 column 0"),
      unreadable("cut_short", MANIFEST.substr(0, 40), "EOF while parsing"),
      accepted("surrounding_whitespace", " \t\r\n" + MANIFEST + " \t\r\n\n"),
      unreadable("trailing_second_value", MANIFEST + " {}", "trailing characters"),
      unreadable("trailing_text", MANIFEST + "x", "trailing characters"),
      refused("trailing_value_on_next_line", MANIFEST + "\nnull",
              "setup.json: trailing characters at line 2 column 1"),
      unreadable("trailing_nul_byte", MANIFEST + "\0"s, "trailing characters"),

      // number forms
      unreadable("setupSize_fraction", object({.setupSize = "100.0"}),
                 "invalid type: floating point `100.0`, expected u64"),
      unreadable("setupSize_string", object({.setupSize = R"("100")"}),
                 R"(invalid type: string "100", expected u64)"),
      refused("setupSize_negative", object({.setupSize = "-1"}),
              "setup.json: invalid value: integer `-1`, expected u64 at line 1 column 134"),
      unreadable("setupSize_string_of_controls", object({.setupSize = R"("\n\u007f\u0085")"}),
                 R"(invalid type: string "\n\x7F\xC2\x85", expected u64)"),
      unreadable("setupSize_negative_zero", object({.setupSize = "-0"}),
                 "invalid value: integer `-0`, expected u64"),
      unreadable("setupSize_exponent", object({.setupSize = "1e3"}),
                 "invalid type: floating point `1e3`, expected u64"),
      unreadable("setupSize_beyond_64_bits", object({.setupSize = "18446744073709551616"}),
                 "invalid value: integer `18446744073709551616`, expected u64"),
      unreadable("setupSize_null", object({.setupSize = "null"}),
                 "invalid type: null, expected u64"),
      unreadable("size_beyond_64_bits", object({.size = "99999999999999999999"}),
                 "invalid value: integer `99999999999999999999`, expected u64"),

      // text fields
      unreadable("version_number", object({.version = "5"}),
                 "invalid type: integer `5`, expected a string"),
      unreadable("url_null", object({.url = "null"}), "invalid type: null, expected a string"),
      unreadable("binary_object", object({.binary = R"({"name":"x"})"}),
                 "invalid type: map, expected a string"),

      // not a JSON text
      refused("byte_order_mark", "\xEF\xBB\xBF" + MANIFEST,
              "setup.json: expected value at line 1 column 1"),
      refused("gzip_compressed", std::string(GZIPPED_EMPTY_OBJECT, sizeof GZIPPED_EMPTY_OBJECT - 1),
              "setup.json: expected value at line 1 column 1"),
      unreadable(
          "syntax_error_multi_line", PRETTY_WITHOUT_COMMA,
          "syntax error while parsing object - unexpected string literal; expected '}' at line "
          "4 column 13"),
      unreadable("ill_formed_utf8", object({.version = "\"\xFF\""}), "UTF-8"),
      unreadable("nul_between_tokens", R"({"version")"s + '\0' + ":", "unexpected NUL byte"),
  };
}

// An empty run is not digits, so " at line  column 3" does not count as a position.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `text` ends in " at line L column C".
bool ends_with_position(std::string_view text) {
  // Takes the last occurrence, so a served text that itself holds " at line " earlier in the
  // failure does not mislead the check.
  auto at = text.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view where = text.substr(at + 9);
  auto column = where.find(" column ");
  // 8 is the length of " column ". In "1 column 50", column is 1, and both "1" and "50" are all
  // digits, so the text ends with a position.
  return column != std::string_view::npos && all_digits(where.substr(0, column)) &&
         all_digits(where.substr(column + 8));
}

// Parameterised over Case and holding no state; each instance parses one body.
class ManifestTable : public testing::TestWithParam<Case> {};

TEST_P(ManifestTable, ReadsAndChecks) {
  const Case& c = GetParam();
  // Every case parses against the same BASE, so url verdicts depend only on the body.
  auto result = setup::parse_setup_json(c.body, BASE);
  if (c.read) {
    ASSERT_TRUE(result.ok()) << result.error();
    // Compares all six fields with Pointer's equality; on a mismatch, the PrintTo in namespace
    // setup shows both records.
    EXPECT_EQ(result.value(), *c.read);
    return;
  }
  ASSERT_FALSE(result.ok());
  // Exact cases must match the whole text, position included.
  if (c.exact) {
    EXPECT_EQ(result.error(), c.text);
    return;
  }
  // A loose case still needs the stage prefix the top-level parser adds.
  EXPECT_TRUE(result.error().starts_with("setup.json: ")) << result.error();
  EXPECT_NE(result.error().find(c.text), std::string::npos) << result.error();
  // And it must close with a position, even though its column is not pinned.
  EXPECT_TRUE(ends_with_position(result.error())) << result.error();
}

// Test names come from Case::name. googletest only accepts names of letters, digits and
// underscores that are unique within the suite, which every name in the table keeps.
INSTANTIATE_TEST_SUITE_P(Manifest, ManifestTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A quoted served text is cut, so that no failure text grows with the
// document; the position still says where the fault lies.
TEST(Manifest, QuotedPartsOfFailureTextsAreBounded) {
  // Quoted parts are cut to 40 characters. In the rows below, a leading minus sign or "1." counts
  // toward those 40, which is why forty_7 is shortened by 1 or 2 there.
  const std::string forty_a(40, 'a'), forty_7(40, '7');
  // 32 escaped DEL bytes of four characters each. The expected last-read shows only these, after
  // an ellipsis, although the body holds 41 DEL bytes.
  const std::string forty_escaped_dels = [] {
    std::string dels;
    for (int i = 0; i < 32; ++i) dels += R"(\x7F)";
    return dels;
  }();
  struct Row {
    std::string what, body, text;
  };
  const Row rows[] = {
      {"a mebibyte of line feeds, then a bad literal", std::string(1 << 20, '\n') + "tx",
       "setup.json: syntax error while parsing value - invalid literal; last read: "
       "'...<U+000A><U+000A><U+000A><U+000A>tx' at line 1048577 column 2"},
      {"control bytes in an unended key", "{\"" + std::string(41, '\x7F') + '\0',
       "setup.json: syntax error while parsing object key - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '..." +
           forty_escaped_dels + "<U+0000>'; expected string literal at line 1 column 44"},
      {"a long string for a number", R"({"setupSize":")" + std::string(1000, 'a') + R"("})",
       "setup.json: invalid type: string \"" + forty_a +
           "...\", expected u64 at line 1 column 1015"},
      {"a number too long for the parser", R"({"setupSize":)" + std::string(1000, '7') + "}",
       "setup.json: number overflow parsing '..." + forty_7 + "' at line 1 column 1013"},
      {"a long negative integer", R"({"setupSize":-)" + std::string(100, '7') + "}",
       "setup.json: invalid value: integer `-" + forty_7.substr(1) +
           "...`, expected u64 at line 1 column 114"},
      {"a long fraction", R"({"setupSize":1.)" + std::string(1000, '7') + "}",
       "setup.json: invalid type: floating point `1." + forty_7.substr(2) +
           "...`, expected u64 at line 1 column 1015"},
  };
  // ASSERT_FALSE stops the test at the first row that unexpectedly parses; the rows after it go
  // unchecked.
  for (const Row& row : rows) {
    auto result = setup::parse_setup_json(row.body, BASE);
    ASSERT_FALSE(result.ok()) << row.what;
    EXPECT_EQ(result.error(), row.text) << row.what;
  }
}

// The reader's texts carry no stage prefix; parse_setup_json adds it.
TEST(Manifest, ReaderTextHasNoPrefix) {
  // Same body as the table's null case. Its expected text differs only by the missing "setup.json:
  // " prefix, showing that parse_setup_json adds the prefix on top of read_manifest's text.
  auto read = setup::read_manifest("null");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid type: null, expected struct Pointer at line 1 column 4");
}

}  // namespace
