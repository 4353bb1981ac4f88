/*
 * Checks the setup signature check, in its whole-data and digest forms, and the strict Base64
 * decoder. Material makes real minisign keys and signatures, and each Case edits a fresh copy of
 * valid inputs, the data or the Base64 text of a signature or key file. The case then expects
 * either success or one exact error text from both forms. Helpers decode those texts with
 * libsodium instead of the code under test, edit lines of the minisign file and encode it again.
 * Table tests list which Base64 texts decode and to what.
 */
#include "app/verify.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "app/base64.hpp"
#include "minisign_key.hpp"
#include "temp_dir.hpp"

using testing_support::base64;

namespace {

// Expected errors are compared as whole strings through outcome(), so any change in wording fails
// the tests.
constexpr std::string_view kUnreadableKey = "verify: unreadable updater key";
constexpr std::string_view kUnreadableSignature = "verify: unreadable signature";
constexpr std::string_view kOtherKey =
    "verify: The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "verify: The signature verification failed";

// The bytes of a well-formed Base64 text, decoded without the code under test.
std::string unbase64(std::string_view text) {
  // text.size() bytes are always enough, since decoding turns every 4 symbols into at most 3
  // bytes.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes.resize(length);
  return bytes;
}

// Decodes the minisign file that `text` holds, edits it and encodes it again.
std::string edit_file(const std::string& text, const std::function<void(std::string&)>& edit) {
  std::string file = unbase64(text);
  edit(file);
  return base64(file);
}

void replace(std::string& file, std::string_view from, std::string_view to) {
  size_t at = file.find(from);
  // A failed ASSERT returns only from this helper; the failure is still recorded for the test.
  ASSERT_NE(at, std::string::npos) << from;
  file.replace(at, from.size(), to);
}

// The file's line `index` (from 0) without its line feed.
std::string line_at(const std::string& file, size_t index) {
  size_t begin = 0;
  // Each step moves past the next line feed, so index 0 starts at byte 0.
  for (size_t i = 0; i < index; ++i) begin = file.find('\n', begin) + 1;
  return file.substr(begin, file.find('\n', begin) - begin);
}

// Replaces the file's line `index` by the Base64 of what `edit` makes of its bytes.
void edit_base64_line(std::string& file, size_t index,
                      const std::function<void(std::string&)>& edit) {
  std::string line = line_at(file, index);
  std::string bytes = unbase64(line);
  edit(bytes);
  // Replaces the first place in the file where that line's text occurs.
  replace(file, line, base64(bytes));
}

// Sets an unused low bit of the last symbol before the padding.
std::string with_trailing_bit(std::string text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // For example, "QQ==": the last symbol is "Q", at alphabet index 16; 16|1 is 17, "R", which
  // gives "QR==".
  size_t last = text.find_last_not_of('=');
  text[last] = alphabet[alphabet.find(text[last]) | 1];
  return text;
}

// A "/" of the text (made sure of by "???" in the untrusted comment, which is
// not signed) replaced by a byte that a decoder reading signed chars takes
// for "/".
std::string with_high_byte_for_slash(const std::string& text) {
  std::string edited = edit_file(
      text, [](std::string& f) { replace(f, "untrusted comment: ", "untrusted comment: ??? "); });
  // The first "/" of the Base64 text becomes byte 0xFF.
  edited[edited.find('/')] = '\xFF';
  return edited;
}

std::string wrapped(const std::string& text, size_t width) {
  std::string lines;
  // Every line ends with a line feed, the last one included.
  for (size_t at = 0; at < text.size(); at += width) lines += text.substr(at, width) + "\n";
  return lines;
}

// What the check is handed.
struct Inputs {
  std::string data;
  std::string signature;
  std::string key;
};

// Keys and signatures made by the real minisign command for one test.
struct Material {
  testing_support::TempDir dir{"verify"};
  testing_support::MinisignKey key{dir.path(), std::string("updater")};
  testing_support::MinisignKey other_key{dir.path(), std::string("other")};
  // 100,000 'x' plus a tail, so the data spans many 4096-byte chunks and ends in a partial one.
  std::string data = std::string(100'000, 'x') + "the setup's last bytes";
  std::filesystem::path data_file = dir.path() / "setup.exe";
  // 19 characters make a signature file whose Base64 ends in padding.
  std::string comment = "signed for the test";
  std::string prehashed, legacy, by_other_key;

  Material() {
    std::ofstream(data_file, std::ios::binary) << data;
    // The boolean picks the form; prehashed and legacy name the results the cases use.
    prehashed = key.sign(data_file, false, comment);
    legacy = key.sign(data_file, true, comment);
    by_other_key = other_key.sign(data_file, false, comment);
  }
  Inputs valid() const { return {data, prehashed, key.public_key_text()}; }
};

struct Case {
  const char* name;
  std::function<void(Inputs&, const Material&)> change;
  // outcome() gives "" for success, so an empty expectation means the check must pass.
  std::string_view expected;  // empty: passes
};

std::vector<Case> signature_cases() {
  return {
      {"prehashed", [](Inputs&, const Material&) {}, ""},
      {"legacy", [](Inputs& in, const Material& m) { in.signature = m.legacy; }, ""},
      {"prehashed, one byte changed", [](Inputs& in, const Material&) { in.data[500] ^= 1; },
       kFailed},
      {"legacy, one byte changed",
       [](Inputs& in, const Material& m) {
         in.signature = m.legacy;
         in.data.back() ^= 1;
       },
       kFailed},
      {"trusted comment changed",
       [](Inputs& in, const Material& m) {
         in.signature = edit_file(in.signature, [&](std::string& f) {
           // The trusted comment is covered by the global signature, so this edit must fail
           // verification, while the untrusted-comment edits below still pass.
           replace(f, "trusted comment: " + m.comment, "trusted comment: signed for a test!");
         });
       },
       kFailed},
      {"signed by another key",
       [](Inputs& in, const Material& m) { in.signature = m.by_other_key; }, kOtherKey},
      {"carriage returns before the line feeds",
       [](Inputs& in, const Material&) {
         auto crlf = [](std::string& f) {
           // Inserts "\r" before each "\n"; the search resumes at at+2, past the "\r\n" just made,
           // so no line feed is handled twice.
           for (size_t at = f.find('\n'); at != std::string::npos; at = f.find('\n', at + 2)) {
             f.insert(at, "\r");
           }
         };
         in.signature = edit_file(in.signature, crlf);
         in.key = edit_file(in.key, crlf);
       },
       ""},
      {"untrusted comment in UTF-8",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           replace(f, "untrusted comment: ", "untrusted comment: \xC3\xA9t\xC3\xA9 ");
         });
       },
       ""},
      {"untrusted comment not UTF-8",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           // A lone UTF-8 lead byte followed by a space is not valid UTF-8.
           replace(f, "untrusted comment: ", "untrusted comment: \xC3 ");
         });
       },
       kUnreadableSignature},
      {"wrapped over lines",
       [](Inputs& in, const Material&) { in.signature = wrapped(in.signature, 76); },
       kUnreadableSignature},
      {"trailing space", [](Inputs& in, const Material&) { in.signature += " "; },
       kUnreadableSignature},
      {"trailing line break", [](Inputs& in, const Material&) { in.signature += "\n"; },
       kUnreadableSignature},
      {"without padding",
       [](Inputs& in, const Material&) {
         ASSERT_TRUE(in.signature.ends_with('='));
         // Erasing from the first "=" drops all of the padding.
         in.signature.erase(in.signature.find('='));
       },
       kUnreadableSignature},
      {"non-zero trailing bits",
       [](Inputs& in, const Material&) {
         ASSERT_TRUE(in.signature.ends_with('='));
         in.signature = with_trailing_bit(in.signature);
       },
       kUnreadableSignature},
      {"a high byte for a \"/\" of the signature text",
       [](Inputs& in, const Material&) { in.signature = with_high_byte_for_slash(in.signature); },
       kUnreadableSignature},
      {"a high byte for a \"/\" of the key text",
       [](Inputs& in, const Material&) { in.key = with_high_byte_for_slash(in.key); },
       kUnreadableKey},
      {"U+00FF for \"//\" of the global signature line",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           edit_base64_line(f, 3, [](std::string& bytes) { bytes.replace(0, 3, "\xFF\xFF\xFF"); });
           std::string line = line_at(f, 3);  // now begins "////"
           // The two bytes of U+00FF in UTF-8 stand in for the first two "/".
           replace(f, line, "\xC3\xBF" + line.substr(2));
         });
       },
       kUnreadableSignature},
      {"empty", [](Inputs& in, const Material&) { in.signature.clear(); }, kUnreadableSignature},
      {"three lines",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature,
                                  [](std::string& f) { f.erase(f.rfind('\n', f.size() - 2) + 1); });
       },
       kUnreadableSignature},
      {"a fifth line",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) { f += "more\n"; });
       },
       kUnreadableSignature},
      {"trusted comment without its prefix",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           replace(f, "\ntrusted comment: ", "\ncomment: ");
         });
       },
       kUnreadableSignature},
      {"signature line one byte short",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           // Removes the last decoded byte of the signature line, so its length is one short.
           edit_base64_line(f, 1, [](std::string& bytes) { bytes.pop_back(); });
         });
       },
       kUnreadableSignature},
      {"unknown algorithm",
       [](Inputs& in, const Material&) {
         in.signature = edit_file(in.signature, [](std::string& f) {
           // Byte 1 is the second byte of the two-byte algorithm tag.
           edit_base64_line(f, 1, [](std::string& bytes) { bytes[1] = 'X'; });
         });
       },
       kUnreadableSignature},
      {"key not Base64", [](Inputs& in, const Material&) { in.key = "not Base64!"; },
       kUnreadableKey},
      {"key not Base64 and signature empty",
       [](Inputs& in, const Material&) {
         in.key = "not Base64!";
         // The expected key error shows that the key is read before the signature.
         in.signature.clear();
       },
       kUnreadableKey},
      {"key comment not UTF-8",
       [](Inputs& in, const Material&) {
         in.key = edit_file(in.key, [](std::string& f) { replace(f, "minisign", "mini\xFFsign"); });
       },
       kUnreadableKey},
      {"key line of a prehashed algorithm",
       [](Inputs& in, const Material&) {
         in.key = edit_file(in.key, [](std::string& f) {
           edit_base64_line(f, 1, [](std::string& bytes) { bytes[1] = 'D'; });
         });
       },
       kUnreadableKey},
  };
}

std::string outcome(const Status& status) { return status ? "" : status.error(); }

// The digest as a download would compute it: chunk by chunk.
setup::SetupDigest digest_in_chunks(std::string_view data) {
  // For the 100,022-byte data this gives 24 full chunks and a final 1,718-byte chunk.
  setup::SetupHasher hasher;
  for (size_t at = 0; at < data.size(); at += 4096) hasher.add(data.substr(at, 4096));
  return hasher.digest();
}

TEST(Verify, SignatureCasesGiveTheirTexts) {
  Material material;
  for (const Case& c : signature_cases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from unchanged inputs, so no edit leaks into the next case.
    Inputs in = material.valid();
    c.change(in, material);
    EXPECT_EQ(outcome(setup::verify_setup(in.data, in.signature, in.key)), c.expected);
    // The digest is computed from the possibly edited data, so both forms see the same bytes.
    EXPECT_EQ(outcome(setup::verify_setup_digest(in.data, digest_in_chunks(in.data), in.signature,
                                                 in.key)),
              c.expected);
  }
}

// A prehashed check rests on the digest handed in; the legacy form signs the
// data itself and reads it.
TEST(Verify, DigestPathChecksTheDigestItIsGiven) {
  Material m;
  setup::SetupDigest other = digest_in_chunks("other bytes");
  std::string key = m.key.public_key_text();
  // The prehashed signature covers only the digest, so the wrong digest fails even though the data
  // itself is intact.
  EXPECT_EQ(outcome(setup::verify_setup_digest(m.data, other, m.prehashed, key)), kFailed);
  // The legacy form reads the data and ignores the digest, so it passes.
  EXPECT_EQ(outcome(setup::verify_setup_digest(m.data, other, m.legacy, key)), "");
}

TEST(Verify, CompiledInKeyReadsAsAKey) {
  // The key is read before the signature, so getting the signature error proves that the
  // compiled-in key parsed.
  EXPECT_EQ(outcome(setup::verify_setup("", "", setup::updater_key())), kUnreadableSignature);
}

TEST(Base64, DecodesOnlyStrictStandardBase64) {
  struct Row {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"QQ", std::nullopt},        // padding missing
      {"QQ=", std::nullopt},       // padding short
      {"QQ===", std::nullopt},     // padding long
      {"QUJD=", std::nullopt},     // padding where none belongs
      {"QR==", std::nullopt},      // trailing bits set
      {"QUJ=", std::nullopt},      // trailing bits set
      {"Q===", std::nullopt},      // a lone symbol
      {"QQ==QUJD", std::nullopt},  // text after the padding
      {"-_-_", std::nullopt},      // URL-safe alphabet
      {"QU JD", std::nullopt},
      {" QUJD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QUJD\r\n", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {"QUJ\xFF", std::nullopt},  // what a decoder reading signed chars takes for "/"
      {"QUJ\x80", std::nullopt},
      {"A\xFF\xFF\xFF", std::nullopt},
      {"QU\xC3\xBF", std::nullopt},  // U+00FF for "//"
      {"QUJ\x7F", std::nullopt},
      {"QUJ.", std::nullopt},
      {"QU=D", std::nullopt},  // padding before a symbol
      {"=QUJ", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = setup::decode_base64(row.text);
    // ASSERT stops the test when success does not match, so value() is read only on a successful
    // decode.
    ASSERT_EQ(decoded.ok(), row.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(decoded.value(), *row.bytes);
    }
  }
}

// Each byte that is no symbol ("=" too), in each symbol's place of a group,
// full or padded, whether or not a group stands before it.
TEST(Base64, RefusesEveryByteOutsideTheAlphabet) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string groups[] = {"QUJD", "QUI=", "QQ=="};
  for (int byte = 0; byte < 256; ++byte) {
    // "=" is not in the alphabet, so it is tried in every symbol's place too.
    if (alphabet.find(static_cast<char>(byte)) != std::string_view::npos) continue;
    for (const std::string& group : groups) {
      // The record has the group's correct decoded length (3, 2 or 1 bytes), so exact decoding
      // could only fail because of the bad byte.
      std::vector<unsigned char> record(setup::decode_base64(group)->size());
      // Only the places before any padding are changed: 4 in "QUJD", 3 in "QUI=", 2 in "QQ==".
      for (std::size_t at = 0; at < std::min(group.find('='), group.size()); ++at) {
        std::string changed = group;
        changed[at] = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "byte " << byte << " in " << changed);
        EXPECT_FALSE(setup::decode_base64(changed));
        // A valid group placed first puts the bad byte in a second group.
        EXPECT_FALSE(setup::decode_base64("QUJD" + changed));
        EXPECT_FALSE(setup::decode_base64_exact(changed, record));
      }
    }
  }
}

TEST(Base64, ExactDecodeWantsTheWholeRecord) {
  std::array<unsigned char, 2> record{};
  // "QUI=" decodes to exactly 2 bytes, filling the record.
  EXPECT_TRUE(setup::decode_base64_exact("QUI=", record));
  EXPECT_EQ(record[1], 'B');
  // One byte is too few and three too many for the 2-byte record, so both are refused.
  EXPECT_FALSE(setup::decode_base64_exact("QQ==", record));
  EXPECT_FALSE(setup::decode_base64_exact("QUJD", record));
}

}  // namespace
