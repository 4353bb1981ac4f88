// Reads "setup.json" through the JSON parser's event interface, so that the
// document's rules are enforced while it is parsed and every failure can say
// where it lies; then the checks that the served record must pass.
#include "app/manifest.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/text.hpp"

namespace setup {
namespace {

using nlohmann::json;

constexpr std::string_view SPACE = " \t\n\r";
constexpr std::string_view POINTER = "struct Pointer";

// The six fields in field order; each is a text or an unsigned number.
struct Field {
  std::string_view key;
  std::string Pointer::*text;
  std::uint64_t Pointer::*number;
};

constexpr std::array<Field, 6> FIELDS{{
    {"version", &Pointer::version, nullptr},
    {"url", &Pointer::url, nullptr},
    {"signature", &Pointer::signature, nullptr},
    {"setupSize", nullptr, &Pointer::setupSize},
    {"binary", &Pointer::binary, nullptr},
    {"size", nullptr, &Pointer::size},
}};

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (FIELDS[i].key == key) return i;
  }
  return std::nullopt;
}

std::string_view expectation(const Field& field) { return field.text ? "a string" : "u64"; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// " at line L column C" once `read` bytes have been read: the column is that
// of the last byte read, 0 when its line has none yet.
std::string position(std::string_view body, std::size_t read) {
  std::string_view before = body.substr(0, std::min(read, body.size()));
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  auto last_break = before.rfind('\n');
  auto column =
      last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool is_number_byte(char c) { return is_one_of(c, "0123456789+-.eE"); }

// The parser reads one byte past a number to see that it has ended; this
// finds the number's own bytes from where reading stopped.
std::string_view number_before(std::string_view body, std::size_t read) {
  std::size_t start = read;
  if (start > 0 && !is_number_byte(body[start - 1])) --start;
  while (start > 0 && is_number_byte(body[start - 1])) --start;
  std::size_t end = start;
  auto next_is = [&](std::string_view set) {
    return end < body.size() && is_one_of(body[end], set);
  };
  auto digits = [&] {
    while (next_is("0123456789")) ++end;
  };
  if (next_is("-")) ++end;
  if (next_is("0")) {
    ++end;
  } else {
    digits();
  }
  if (next_is(".")) {
    ++end;
    digits();
  }
  if (next_is("eE")) {
    ++end;
    if (next_is("+-")) ++end;
    digits();
  }
  return body.substr(start, end - start);
}

// Digits with at most a sign: an integer, though perhaps beyond 64 bits.
bool is_integer_text(std::string_view raw) {
  if (raw.starts_with('-')) raw.remove_prefix(1);
  return !raw.empty() &&
         std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A served text quoted in a failure text is cut to this many bytes, so that
// the text does not grow with the document.
constexpr std::size_t QUOTE_LIMIT = 40;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of a quoted text, cut before a UTF-8 sequence, "..." marking a cut.
std::string quoted_head(std::string_view text) {
  if (text.size() <= QUOTE_LIMIT) return std::string(text);
  std::size_t cut = QUOTE_LIMIT;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The end of the parser's rendering of what it last read: the part nearest the
// fault. A cut does not split a UTF-8 sequence or one of its "<U+000A>" forms.
std::string quoted_tail(std::string_view token) {
  if (token.size() <= QUOTE_LIMIT) return std::string(token);
  std::size_t cut = token.size() - QUOTE_LIMIT;
  while (cut < token.size() && is_continuation_byte(token[cut])) ++cut;
  std::string_view tail = token.substr(cut);
  // The rest of a cut "<U+000A>": at most "U+000A" before its ">".
  if (auto close = tail.find('>');
      close < 7 && tail.substr(0, close).find_first_not_of("U+0123456789ABCDEF") == tail.npos) {
    tail.remove_prefix(close + 1);
  }
  return "..." + std::string(tail);
}

// The parser's own description without its exception name and position; the
// text it quotes as last read is cut to its end.
std::string parser_description(std::string_view what, std::string_view token) {
  if (auto name_end = what.find("] ");
      what.starts_with("[json.exception.") && name_end != what.npos) {
    what.remove_prefix(name_end + 2);
  }
  if (auto colon = what.find(": "); what.starts_with("parse error") && colon != what.npos) {
    what.remove_prefix(colon + 2);
  }
  const std::string quoted = "'" + std::string(token) + "'";
  auto at = what.find(quoted);
  if (at == what.npos) return one_line(what);
  return one_line(std::string(what.substr(0, at)) + "'" + quoted_tail(token) + "'" +
                  std::string(what.substr(at + quoted.size())));
}

enum class Kind { null, boolean, integer, negative, big_integer, floating, string, map, sequence };

// A value as an event delivered it.
struct Found {
  Kind kind;
  std::string_view raw{};       // literals and numbers as written
  std::string* text = nullptr;  // a decoded string
  std::uint64_t number = 0;     // an integer that fits
  std::size_t end = 0;          // bytes read up to the value's last byte
};

// A served string as JSON writes it; one_line takes what JSON leaves raw
// (U+007F to U+009F).
std::string json_string(const std::string& text) {
  return one_line(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string describe(const Found& found) {
  switch (found.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "boolean `" + std::string(found.raw) + "`";
    case Kind::integer:
    case Kind::negative:
    case Kind::big_integer:
      return "integer `" + quoted_head(found.raw) + "`";
    case Kind::floating:
      return "floating point `" + quoted_head(found.raw) + "`";
    case Kind::string:
      return "string " + json_string(quoted_head(*found.text));
    case Kind::map:
      return "map";
    case Kind::sequence:
      return "sequence";
  }
  return "value";
}

std::string invalid_type(const Found& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Hands the document to the parser and counts the bytes it has taken, so
// that a failure found in an event can say where it lies.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* read) : at_(at), read_(read) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*read_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* read_;
};

// Builds a Pointer from the parser's events. Any rule broken ends the parse
// at once (an event returns false) with the failure text kept here.
class ManifestReader final : public json::json_sax_t {
 public:
  explicit ManifestReader(std::string_view body) : body_(body) {}

  CountingIterator begin() { return {body_.data(), &read_}; }
  CountingIterator end() { return {body_.data() + body_.size(), &read_}; }

  Result<Pointer> finish(bool parsed) {
    // The parser takes a NUL byte for the end of the text; it is not.
    if (parsed && value_end_ && body_.find_first_not_of(SPACE, *value_end_) != body_.npos) {
      trailing();
    }
    if (failure_) return error(std::move(*failure_));
    if (!parsed || !value_end_) return error("unreadable document" + position(body_, read_));
    return std::move(pointer_);
  }

  bool null() override { return scalar({.kind = Kind::null, .raw = "null", .end = read_}); }
  bool boolean(bool value) override {
    return scalar({.kind = Kind::boolean, .raw = value ? "true" : "false", .end = read_});
  }
  bool number_integer(number_integer_t) override { return number(Kind::negative, 0); }
  bool number_unsigned(number_unsigned_t value) override { return number(Kind::integer, value); }
  bool number_float(number_float_t, const string_t& raw) override {
    return number(is_integer_text(raw) ? Kind::big_integer : Kind::floating, 0);
  }
  bool string(string_t& text) override {
    return scalar({.kind = Kind::string, .text = &text, .end = read_});
  }
  bool binary(binary_t&) override { return true; }  // only binary formats deliver these

  bool start_object(std::size_t) override { return open('{'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override;

  bool parse_error(std::size_t read, const std::string&,
                   const nlohmann::detail::exception& ex) override;

 private:
  enum class Slot { top, field, skipped };

  Slot place();
  bool scalar(Found found);
  bool number(Kind kind, std::uint64_t value);
  bool fill(const Field& field, Found& found);
  bool open(char bracket);
  bool close();
  bool trailing();
  std::string eof_text(std::string_view what) const;
  bool starts_token(std::size_t at) const;

  bool fail(std::string text, std::size_t read) {
    failure_ = std::move(text) + position(body_, read);
    return false;
  }

  std::string_view body_;
  std::size_t read_ = 0;              // bytes the parser has taken
  std::vector<char> open_;            // brackets of the containers now open
  std::optional<std::size_t> field_;  // the field the next direct child fills
  std::array<bool, FIELDS.size()> seen_{};
  std::size_t elements_ = 0;  // direct children of the array form
  std::optional<std::size_t> value_end_;
  std::optional<std::string> failure_;
  Pointer pointer_;
};

// Where the value now starting belongs. Only direct children of the
// top-level container fill fields; anything deeper is read and dropped.
ManifestReader::Slot ManifestReader::place() {
  if (open_.empty()) return Slot::top;
  if (open_.size() > 1) return Slot::skipped;
  if (open_.front() == '[') {
    std::size_t index = elements_++;
    field_ = index < FIELDS.size() ? std::optional(index) : std::nullopt;
  }
  return field_ ? Slot::field : Slot::skipped;
}

bool ManifestReader::scalar(Found found) {
  switch (place()) {
    case Slot::top:
      return fail(invalid_type(found, POINTER), found.end);
    case Slot::field:
      return fill(FIELDS[*field_], found);
    case Slot::skipped:
      break;
  }
  return true;
}

bool ManifestReader::number(Kind kind, std::uint64_t value) {
  Found found{.kind = kind, .raw = number_before(body_, read_)};
  found.number = value;
  found.end = static_cast<std::size_t>(found.raw.data() - body_.data()) + found.raw.size();
  return scalar(found);
}

bool ManifestReader::fill(const Field& field, Found& found) {
  if (field.text) {
    if (found.kind != Kind::string) return fail(invalid_type(found, expectation(field)), found.end);
    pointer_.*field.text = std::move(*found.text);
    return true;
  }
  if (found.kind == Kind::integer) {
    pointer_.*field.number = found.number;
    return true;
  }
  if (found.kind == Kind::negative || found.kind == Kind::big_integer) {
    return fail("invalid value: " + describe(found) + ", expected u64", found.end);
  }
  return fail(invalid_type(found, expectation(field)), found.end);
}

bool ManifestReader::open(char bracket) {
  if (place() == Slot::field) {
    Found found{.kind = bracket == '{' ? Kind::map : Kind::sequence};
    return fail(invalid_type(found, expectation(FIELDS[*field_])), read_);
  }
  open_.push_back(bracket);
  return true;
}

bool ManifestReader::key(string_t& key) {
  if (open_.size() != 1) return true;
  field_ = field_index(key);
  if (!field_) return true;
  if (seen_[*field_]) return fail("duplicate field `" + key + "`", read_);
  seen_[*field_] = true;
  return true;
}

bool ManifestReader::close() {
  char bracket = open_.back();
  open_.pop_back();
  if (!open_.empty()) return true;
  if (bracket == '{') {
    auto missing = std::find(seen_.begin(), seen_.end(), false);
    if (missing != seen_.end()) {
      auto index = static_cast<std::size_t>(missing - seen_.begin());
      return fail("missing field `" + std::string(FIELDS[index].key) + "`", read_);
    }
  } else if (elements_ != FIELDS.size()) {
    return fail("invalid length " + std::to_string(elements_) + ", expected " +
                    std::string(POINTER) + " with 6 elements",
                read_);
  }
  value_end_ = read_;
  return true;
}

bool ManifestReader::trailing() {
  auto first = body_.find_first_not_of(SPACE, *value_end_);
  return fail("trailing characters", first == body_.npos ? body_.size() : first + 1);
}

std::string ManifestReader::eof_text(std::string_view what) const {
  if (contains(what, "invalid string")) return "EOF while parsing a string";
  if (open_.empty()) return "EOF while parsing a value";
  return open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
}

// Whether a token begins at `at`: only JSON whitespace or a bracket or
// separator stands before it.
bool ManifestReader::starts_token(std::size_t at) const {
  return at == 0 || is_one_of(body_[at - 1], SPACE) || is_one_of(body_[at - 1], "{[,:");
}

// `read` counts the bytes the parser has taken, plus one once it has met
// the end of the text.
bool ManifestReader::parse_error(std::size_t read, const std::string& token,
                                 const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  if (value_end_) return trailing();
  if (read == 0 || read > body_.size()) return fail(eof_text(what), body_.size());
  char found = body_[read - 1];
  if (contains(what, "while parsing value") && starts_token(read - 1) &&
      !is_one_of(found, "{[\"-0123456789tfn")) {
    return fail("expected value", read);
  }
  if (found == '\0' && contains(what, "end of input")) return fail("unexpected NUL byte", read);
  return fail(parser_description(what, token), read);
}

bool is_file_name(std::string_view name) {
  constexpr std::string_view SEPARATORS("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(SEPARATORS) == std::string_view::npos;
}

}  // namespace

Result<Pointer> read_manifest(std::string_view body) {
  // The parser would skip a byte-order mark unseen; no JSON value begins
  // with its first byte.
  if (body.starts_with('\xEF')) return error("expected value" + position(body, 1));
  ManifestReader reader(body);
  bool parsed = json::sax_parse(reader.begin(), reader.end(), &reader, json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  return reader.finish(parsed);
}

Status check_manifest(const Pointer& pointer, std::string_view download_base) {
  if (!pointer.url.starts_with(download_base)) {
    return error("setup.json: " + one_line(pointer.url) + " isn't ours");
  }
  if (pointer.setupSize < 1 || pointer.setupSize > MAX_SETUP_SIZE) {
    return error("setup.json: setupSize " + std::to_string(pointer.setupSize));
  }
  // `binary` is joined to the install folder later, and the manifest is not
  // signed: anything but a plain file name could point outside that folder.
  if (!is_file_name(pointer.binary)) {
    return error("setup.json: binary " + one_line(pointer.binary) + " isn't a file name");
  }
  return {};
}

Result<Pointer> parse_setup_json(std::string_view body, std::string_view download_base) {
  auto pointer = read_manifest(body);
  if (!pointer) return error("setup.json: " + pointer.error());
  if (auto checked = check_manifest(pointer.value(), download_base); !checked) {
    return error(checked.error());
  }
  return pointer;
}

}  // namespace setup
