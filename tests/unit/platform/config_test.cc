/*
 * Checks the compiled-in application record, version parsing, the permission table that gates page
 * calls, and the icon tables. build_context runs with an empty asset provider, so only the record
 * itself is checked. page_call_allowed weighs grants and denials for each command against the
 * window label and the page origin. The icon tests check which image of kLevelIconPngs each level
 * and theme pick, and read each image's header.
 */
#include <gtest/gtest.h>

#include "base/codec.h"
#include "config/app_context.h"
#include "config/icons.h"
#include "config/permissions.h"

namespace keldra {
namespace {

TEST(AppContextTest, BuildsTheCompiledInRecord) {
  auto ctx = build_context(AssetProvider({}, {}, {}));
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->identity.product_name, "Keldra");
  EXPECT_EQ(ctx->identity.identifier, "com.dalbek.keldra");
  EXPECT_EQ(ctx->package.version, "0.58.57");
  EXPECT_EQ(ctx->package.minor, 58);
  EXPECT_EQ(ctx->package.description.size(), 35u);
  const WindowConfig& w = ctx->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Keldra");
  EXPECT_EQ(std::make_tuple(w.width, w.height, w.min_width, w.min_height), std::make_tuple(900, 640, 720, 520));
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.file_drop);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_EQ(ctx->security.csp.size(), 177u);
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx->updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx->updater.endpoints[0].ends_with("/keldra/latest.json"));
  // A minisign public-key file: a comment line naming the key, then the key.
  auto pubkey = base64_decode(ctx->updater.pubkey);
  ASSERT_TRUE(pubkey.has_value());
  const std::string_view file = as_text(pubkey->span());
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // After the comment line comes the key line, which starts with RW.
  EXPECT_NE(file.find("\nRW"), std::string_view::npos);
  EXPECT_EQ(ctx->window_icon.size(), 4096u);
  ASSERT_TRUE(ctx->assets != nullptr);
}

TEST(AppContextTest, SemanticVersions) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0.58.57", true}, {"10.0.1", true}, {"1.2", false}, {"1.2.3.4", false},
      {"01.2.3", false}, {"1.2.x", false}, {"", false},    {"1..3", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_package_version(text).has_value(), ok) << text;
}

TEST(PermissionsTest, GrantTable) {
  const PagePermissions perms = page_permissions();
  // The table holds 105 grants and no denials.
  EXPECT_EQ(perms.grants.size(), 105u);
  EXPECT_TRUE(perms.denials.empty());
  EXPECT_FALSE(perms.check_app_commands);

  struct Case {
    std::string_view name, window;
    PageOrigin origin;
    bool allowed;
  };
  // The built-in commands pass only when listed, only for the window main and only from a local
  // page. Application commands such as unlock_vault pass for local pages, unknown names included,
  // and fail for remote ones.
  const Case cases[] = {
      {"window.minimize", "main", PageOrigin::Local, true},
      {"window.toggle_maximize", "main", PageOrigin::Local, true},
      {"window.internal_toggle_maximize", "main", PageOrigin::Local, true},
      {"window.close", "main", PageOrigin::Local, true},
      {"window.start_dragging", "main", PageOrigin::Local, true},
      {"clipboard.write_text", "main", PageOrigin::Local, true},
      {"dialog.open", "main", PageOrigin::Local, true},
      {"autostart.is_enabled", "main", PageOrigin::Local, true},
      {"window.set_title", "main", PageOrigin::Local, false},
      {"window.set_size", "main", PageOrigin::Local, false},
      {"clipboard.read_text", "main", PageOrigin::Local, false},
      {"dialog.message", "main", PageOrigin::Local, false},
      {"updater.check", "main", PageOrigin::Local, false},
      {"window.minimize", "other", PageOrigin::Local, false},  // another window
      {"window.minimize", "main", PageOrigin::Remote, false},  // another origin
      {"unlock_vault", "main", PageOrigin::Local, true},       // application commands pass
      {"unlock_vault", "main", PageOrigin::Remote, false},
      {"no_such_command", "main", PageOrigin::Local, true},  // the dispatcher answers "not found"
  };
  for (const Case& c : cases)
    EXPECT_EQ(page_call_allowed(perms, c.name, c.window, "", c.origin), c.allowed) << c.name << " " << c.window;
  // The refusal text names the command inside a fixed sentence.
  EXPECT_EQ(not_allowed_text("window.set_title"), "Command window.set_title not allowed by ACL");
}

TEST(PermissionsTest, DenialsWinOverGrants) {
  PagePermissions perms = page_permissions();
  // A denial for window.close on windows matching m* blocks main even though the grant is still
  // there; other commands are not affected.
  perms.denials["window.close"].push_back(PageGrant{PageOrigin::Local, {"m*"}, {}});
  EXPECT_FALSE(page_call_allowed(perms, "window.close", "main", "", PageOrigin::Local));
  EXPECT_TRUE(page_call_allowed(perms, "window.minimize", "main", "", PageOrigin::Local));
}

// PNG: 8-byte signature, then IHDR with width and height big-endian.
std::pair<std::uint32_t, std::uint32_t> png_size(std::span<const std::uint8_t> png) {
  // Reads four bytes big-endian at an offset. Width sits at 16 and height at 20, after the 8-byte
  // signature, the 4-byte chunk length and the 4-byte IHDR type.
  auto be = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  return {be(16), be(20)};
}

TEST(IconsTest, LevelAndThemeChooseTheImageExactly) {
  struct Case {
    std::string_view level, theme;
    int index;  // key * 2 + tile
  };
  // For index = key * 2 + tile, the level gives normal 0, fort 1 and parano 2, and light adds 1.
  // Level matching is case-sensitive, so Parano and FORT fall back to normal; any theme other than
  // light, such as Light or "", counts as dark.
  const Case cases[] = {
      {"normal", "dark", 0},  {"normal", "light", 1}, {"fort", "dark", 2}, {"fort", "light", 3}, {"parano", "", 4},
      {"parano", "light", 5}, {"Parano", "light", 1}, {"FORT", "dark", 0}, {"fort", "Light", 2}, {"", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(level_icon_png(c.level, c.theme).data(), kLevelIconPngs[c.index].data()) << c.level << "/" << c.theme;
  for (const auto& png : kLevelIconPngs) {
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    // Every image is longer than the IHDR size fields and is 512 by 512.
    EXPECT_EQ(png_size(png), std::make_pair(512u, 512u));
  }
}

TEST(IconsTest, WindowIconHasTransparentCornersAndTheKeyColour) {
  // The window icon is 32 by 32 RGBA stored row by row, so pixel (x, y) starts at byte (y*32+x)*4;
  // for example, (16, 2) starts at 320.
  auto pixel = [](int x, int y) { return kWindowIconRgba + (y * 32 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const std::uint8_t* tile = pixel(16, 2);
  EXPECT_EQ(std::make_tuple(tile[0], tile[1], tile[2], tile[3]), std::make_tuple(28, 28, 28, 255));
  // At least one fully opaque pixel must have exactly the colour tested.
  bool key = false;
  for (int i = 0; i < 32 * 32; ++i) {
    const std::uint8_t* p = kWindowIconRgba + i * 4;
    key = key || (p[0] == 0x2c && p[1] == 0xa8 && p[2] == 0xdd && p[3] == 255);
  }
  EXPECT_TRUE(key);
}

}  // namespace
}  // namespace keldra
