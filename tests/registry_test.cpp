/*
 * Tests how registry value bytes become text, and tests a registry kept as a folder tree behind a
 * fixture, with a command-line tool over that tree. registry_text decodes the UTF-16LE string
 * types to UTF-8 and gives nothing for numeric, binary or none types. The fixture's set writes
 * values that os::RegistryKey then opens and reads, with names matched regardless of case. The
 * tool tests run the winreg executable through the shell and compare its exit status and printed
 * text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/registry_text.hpp"
#include "registry_fixture.hpp"

using os::RegistryRoot;
using os::RegistryType;
using testing_support::utf16;

TEST(RegistryText, DecodesUtf16AndAppliesTheTextRules) {
  struct Case {
    const char* what;
    RegistryType type;
    std::string data;
    std::optional<std::string> text;
  };
  // Trailing NULs are dropped, but an inner NUL stays. An unpaired surrogate becomes U+FFFD (EF BF
  // BD in UTF-8), and an odd last byte is not a whole unit, so it is ignored. A multi string joins
  // its parts with line feeds up to the double NUL, keeping an empty part between. The expand type
  // comes back unexpanded.
  const Case cases[] = {
      {"plain", RegistryType::sz, utf16(u"C:\\Games\0"), "C:\\Games"},
      {"no terminator", RegistryType::sz, utf16(u"abc"), "abc"},
      {"many trailing NULs", RegistryType::sz, utf16(u"abc\0\0\0"), "abc"},
      {"inner NUL kept", RegistryType::sz, utf16(u"a\0b\0"), std::string("a\0b", 3)},
      {"only NULs", RegistryType::sz, utf16(u"\0\0"), ""},
      {"empty", RegistryType::sz, "", ""},
      {"expand not expanded", RegistryType::expand_sz, utf16(u"%LOCALAPPDATA%\\x\0"),
       "%LOCALAPPDATA%\\x"},
      {"non-ASCII", RegistryType::sz, utf16(u"Grüße 游戏\0"), "Grüße 游戏"},
      {"surrogate pair", RegistryType::sz, utf16(u"\U0001F600\0"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", RegistryType::sz, utf16(u"a\xD800z\0"), "a\xEF\xBF\xBDz"},
      {"lone low surrogate", RegistryType::sz, utf16(u"\xDC00\0"), "\xEF\xBF\xBD"},
      {"high surrogate at end", RegistryType::sz, utf16(u"a\xD83D"), "a\xEF\xBF\xBD"},
      {"odd last byte ignored", RegistryType::sz, utf16(u"ab") + "c", "ab"},
      {"multi joined", RegistryType::multi_sz, utf16(u"one\0two\0\0"), "one\ntwo"},
      {"multi empty string inside", RegistryType::multi_sz, utf16(u"a\0\0b\0\0"), "a\n\nb"},
      {"multi single", RegistryType::multi_sz, utf16(u"0.0.0.0\0\0"), "0.0.0.0"},
      {"dword", RegistryType::dword, std::string("\1\0\0\0", 4), std::nullopt},
      {"qword", RegistryType::qword, std::string(8, '\0'), std::nullopt},
      {"binary", RegistryType::binary, utf16(u"abc\0"), std::nullopt},
      {"none", RegistryType::none, utf16(u"abc\0"), std::nullopt},
  };
  // std::nullopt in a row means the type is not read as text at all.
  for (const auto& c : cases) {
    EXPECT_EQ(setup::registry_text({c.type, c.data}), c.text) << c.what;
  }
}

class RegistryFolder : public testing_support::RegistryTest {};

TEST_F(RegistryFolder, KeysAndValuesMatchWithoutRegardToCase) {
  set(RegistryRoot::current_user, "Software\\Orvanta", "InstallLocation", RegistryType::sz,
      utf16(u"/opt/x\0"));
  // The path differs in case from the one written, and it still opens.
  auto key = os::RegistryKey::open(RegistryRoot::current_user, "SOFTWARE\\orvanta");
  ASSERT_TRUE(key);
  EXPECT_EQ(setup::read_registry_text(*key, "installlocation"), "/opt/x");
  // A shorter name does not match by prefix: "Install" is not "InstallLocation".
  EXPECT_FALSE(key->read("Install"));
  EXPECT_FALSE(os::RegistryKey::open(RegistryRoot::local_machine, "Software\\Orvanta"));
  // Paths with ".." or an empty segment are refused, not normalised.
  EXPECT_FALSE(os::RegistryKey::open(RegistryRoot::current_user, "Software\\..\\Software"));
  EXPECT_FALSE(os::RegistryKey::open(RegistryRoot::current_user, "Software\\\\Orvanta"));
}

TEST_F(RegistryFolder, RewritingAValueReplacesItsType) {
  set(RegistryRoot::current_user, "K", "v", RegistryType::sz, utf16(u"text\0"));
  set(RegistryRoot::current_user, "K", "V", RegistryType::dword, std::string("\7\0\0\0", 4));
  // "v" and "V" name the same value, so the second write replaced the first, type included. That
  // leaves a single entry in the key's folder.
  auto value = os::RegistryKey::open(RegistryRoot::current_user, "K")->read("v");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegistryType::dword);
  EXPECT_EQ(std::distance(
                std::filesystem::directory_iterator(registry.path() / "HKEY_CURRENT_USER" / "K"),
                std::filesystem::directory_iterator()),
            1);
}

TEST_F(RegistryFolder, ToolSetsReadsAndDeletesTypedValues) {
  const std::string out = (registry.path() / "out.txt").string();
  auto run = [&](const std::string& arguments) {
    // Standard output and errors both go to one file. Arguments and the file path are
    // single-quoted for the shell.
    std::string command = std::string(WINREG_TOOL) + " " + arguments + " > '" + out + "' 2>&1";
    int status = std::system(command.c_str());
    std::string output = testing_support::read_file(out);
    std::remove(out.c_str());
    // WEXITSTATUS takes the exit code out of the status that std::system returns.
    return std::make_pair(WEXITSTATUS(status), output);
  };
  const std::string key =
      "'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "Orvanta Client'";
  EXPECT_EQ(run("set " + key + " InstallLocation REG_SZ '/home/u/Orvanta Client'").first, 0);
  EXPECT_EQ(run("set " + key + " Size REG_DWORD 0x10").first, 0);
  EXPECT_EQ(run("set " + key + " Paths REG_MULTI_SZ a b").first, 0);
  EXPECT_EQ(run("get " + key + " installlocation"),
            std::make_pair(0, std::string("REG_SZ\t/home/u/Orvanta Client\n")));
  // get-raw prints the data as hex bytes. 0x10 as a little-endian four-byte DWORD is 10 00 00 00.
  EXPECT_EQ(run("get-raw " + key + " Size"),
            std::make_pair(0, std::string("REG_DWORD\t10000000\n")));
  // "a" and "b" are each written as UTF-16LE with a terminator, followed by a final NUL: 6100 0000
  // 6200 0000 0000.
  EXPECT_EQ(run("get-raw " + key + " Paths").second, "REG_MULTI_SZ\t61000000620000000000\n");
  EXPECT_EQ(run("set-raw " + key + " pv REG_SZ 3000").first, 0);
  // set-raw takes hex bytes. 3000 is UTF-16LE "0" with no terminator, and it reads back as "0".
  EXPECT_EQ(run("get " + key + " pv").second, "REG_SZ\t0\n");
  EXPECT_EQ(run("delete " + key + " Size").first, 0);
  EXPECT_EQ(run("get " + key + " Size").first, 1);
  // 0x100000000 needs more than 32 bits, so it does not fit a DWORD and the set exits with 1.
  EXPECT_EQ(run("set " + key + " Bad REG_DWORD 0x100000000").first, 1);
  EXPECT_EQ(run("delete-key " + key).first, 0);
  EXPECT_EQ(run("get " + key + " InstallLocation").first, 1);

  // Asked for, the usage names every command and ends well; a wrong call
  // gets it too, and fails.
  auto [help_code, help] = run("--help");
  EXPECT_EQ(help_code, 0);
  for (const char* command : {"winreg set ", "winreg set-raw ", "winreg get ", "winreg get-raw ",
                              "winreg delete ", "winreg delete-key "}) {
    EXPECT_NE(help.find(command), std::string::npos) << command;
  }
  // An unknown command prints the same usage text as --help, but exits with 1.
  EXPECT_EQ(run("frobnicate " + key), std::make_pair(1, help));
}
