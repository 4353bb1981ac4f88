// The shell configuration as built: identity, package, policy, grant, icon,
// scripts, and the asset store packed from installer/ui.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/shell_config.hpp"
#include "policy_text.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::read_file;

// The window size a Brotli stream declares in its first bits (RFC 7932 9.1).
int window_bits(std::span<const std::uint8_t> stream) {
  // Reads the first two bytes little-endian so the bit fields can be taken from the low end; a
  // one-byte stream leaves the upper byte zero.
  unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  // A clear lowest bit is the short form, which stands for a window of 16 bits.
  if ((bits & 1) == 0) return 16;
  unsigned n = (bits >> 1) & 7;
  // Otherwise the next three bits give n. For example, a first byte of 0x0B has its low bit set
  // and n = (0x0B >> 1) & 7 = 5, so the result is 22, the value the asset test expects.
  if (n != 0) return 17 + static_cast<int>(n);
  unsigned m = (bits >> 4) & 7;
  // When n is zero, three further bits m decide the size: zero gives 17, and any other value gives
  // 8 + m.
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

std::string decoded(std::span<const std::uint8_t> stream, std::size_t size) {
  std::string out(size + 1, '\0');
  // The length goes in as the buffer's capacity and comes back as the number of bytes decoded,
  // which the resize below keeps.
  std::size_t length = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &length,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    // A failed decode returns a marker text instead of the file, so the asset comparison fails and
    // shows a readable value.
    return "<broken stream>";
  }
  out.resize(length);
  return out;
}

TEST(ShellConfig, IdentityPackageAndFlags) {
  // The version must split into exactly 1, 0 and 0, with no pre-release or build part.
  shell::ShellConfig config = setup::shell_config();
  EXPECT_EQ(config.product_name, "Orvanta Client Setup");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.orvanta.setup.test");  // the tests' configuration
  EXPECT_EQ(config.package.name, "Orvanta Client Setup");
  EXPECT_EQ(config.package.version.major, 1u);
  EXPECT_EQ(config.package.version.minor, 0u);
  EXPECT_EQ(config.package.version.patch, 0u);
  EXPECT_TRUE(config.package.version.pre_release.empty());
  EXPECT_TRUE(config.package.version.build.empty());
  EXPECT_EQ(config.package.authors, "");
  EXPECT_EQ(config.package.description, "Orvanta Client Setup");
  EXPECT_EQ(config.package.package_name, "orvanta-setup");
  EXPECT_TRUE(config.csp_modification);
  EXPECT_TRUE(config.global_shell_object);
  ASSERT_EQ(config.global_scripts.size(), 2u);
  // Order matters: the bridge script must come first and the dialog script second.
  EXPECT_EQ(config.global_scripts[0], shell::bridge_script());
  EXPECT_EQ(config.global_scripts[1], shell::dialog_script());
}

TEST(ShellConfig, PolicyHasExactlyTheTenDirectives) {
  shell::ShellConfig config = setup::shell_config();
  // Copying the directive pairs into a map makes the comparison ignore their order.
  std::map<std::string, std::string> policy(config.csp.begin(), config.csp.end());
  EXPECT_EQ(policy, testing_support::program_policy("'self'"));
}

TEST(ShellConfig, GrantIsForWindowMainAndTheLocalPageOnly) {
  shell::ShellConfig config = setup::shell_config();
  std::set<std::string> commands;
  // Every grant must name window main alone, no webview, and the local page only; a failed set
  // insertion reveals a command granted twice.
  for (const shell::Grant& grant : config.grants) {
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << grant.command;
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_TRUE(grant.local_only);
    EXPECT_TRUE(commands.insert(grant.command).second) << "twice: " << grant.command;
  }
  EXPECT_TRUE(commands.count("window.start_dragging"));
  EXPECT_TRUE(commands.count("window.is_visible"));
  EXPECT_TRUE(commands.count("app.version"));
  // These window and dialog commands must not appear in any grant.
  for (const char* refused : {"window.close", "window.hide", "window.show", "dialog.open",
                              "dialog.message", "dialog.ask", "dialog.confirm"}) {
    EXPECT_FALSE(commands.count(refused)) << refused;
  }
  // Every granted command is one of the shell's.
  std::set<std::string> known;
  // The known set is the union of every built-in module's commands.
  for (const auto& module : shell::builtin_catalogue())
    known.insert(module.commands.begin(), module.commands.end());
  for (const auto& command : commands) EXPECT_TRUE(known.count(command)) << command;
}

TEST(ShellConfig, AssetStoreHoldsThePageFolderAsBrotliStreams) {
  namespace fs = std::filesystem;
  const shell::AssetStore& store = *setup::shell_config().assets;
  std::set<std::string> keys;
  // Keys are the page folder's regular files, written as slash-led generic paths relative to
  // UI_DIR, so they have the same form as the store's keys.
  for (const auto& entry : fs::recursive_directory_iterator(UI_DIR)) {
    if (entry.is_regular_file())
      keys.insert("/" + fs::relative(entry.path(), UI_DIR).generic_string());
  }
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/setup.css", "/setup.js", "/preview.js",
                                         "/fonts/Sora-Medium.ttf", "/fonts/Sora-SemiBold.ttf",
                                         "/fonts/Sora-Bold.ttf", "/fonts/OFL.txt"}));
  // Equal sizes, together with each asset key being in the set, mean the store holds exactly these
  // files, provided no key repeats.
  ASSERT_EQ(store.assets.size(), keys.size());
  for (const shell::Asset& asset : store.assets) {
    ASSERT_TRUE(keys.count(std::string(asset.key))) << asset.key;
    std::string file = read_file(std::string(UI_DIR) + std::string(asset.key));
    EXPECT_EQ(window_bits(asset.brotli), 22) << asset.key;
    // The file's size is the expected output size, so each stream must decode to the file byte for
    // byte.
    EXPECT_EQ(decoded(asset.brotli, file.size()), file) << asset.key;
  }
  ASSERT_EQ(store.script_hashes.size(), 2u);
  // Hashes are expected in the order preview.js, then setup.js, and each must match the hash
  // computed from that file.
  EXPECT_EQ(store.script_hashes[0],
            testing_support::openssl_script_hash(std::string(UI_DIR) + "/preview.js"));
  EXPECT_EQ(store.script_hashes[1],
            testing_support::openssl_script_hash(std::string(UI_DIR) + "/setup.js"));
  for (std::string_view hash : store.script_hashes) EXPECT_EQ(hash.size(), 53u);
  ASSERT_EQ(store.page_script_hashes.size(), 1u);
  EXPECT_EQ(store.page_script_hashes[0].page, "/index.html");
  EXPECT_TRUE(store.page_script_hashes[0].hashes.empty());
  EXPECT_TRUE(store.style_hashes.empty());
}

TEST(ShellConfig, DefaultWindowIconIsTheMarkAtThirtyTwoPixels) {
  shell::WindowIcon icon = setup::shell_config().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four RGBA bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Transparent ground, and the leaf's two colours in it.
  EXPECT_EQ(icon.rgba[3], 0);
  std::set<std::uint32_t> opaque;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    if (icon.rgba[i + 3] == 255) {
      // Each fully opaque pixel is packed as 0xRRGGBB: red 0xF7, green 0x7C and blue 0xAF give
      // 0xF77CAF.
      opaque.insert(std::uint32_t{icon.rgba[i]} << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
    }
  }
  EXPECT_TRUE(opaque.count(0xF77CAF));
  EXPECT_TRUE(opaque.count(0xFAC2D2));
}

}  // namespace
