// Writes a vault of N entries where the program looks for it, opened with the
// given master password at the "normal" level's cost, as the program itself
// would have saved it. Adding them one by one through the page would save the
// whole vault once per entry.
//
//   seed_vault <data home> <master password> <entries>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/codec.h"
#include "base/env.h"
#include "keywrap/wrap.h"
#include "lib/app_dirs.h"
#include "lib/settings.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

const char* const kGroups[] = {"Travail", "Maison", "Banque", "Achats", "Voyages", "Jeux", "Santé", "École"};
constexpr int kGroupCount = sizeof kGroups / sizeof kGroups[0];

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

Entry sample_entry(int i, std::int64_t now) {
  const std::string n = std::to_string(i);
  Entry e;
  e.id = random_id().value_or("seed-" + n);
  e.name = text("Compte " + n + " site" + std::to_string(i % 97));
  e.username = text("utilisateur" + n + "@example.org");
  e.password = text("Pw#" + n + "-q7Lx!93mZ");
  e.url = text("https://login.site" + n + ".example.com/session");
  e.note = text(i % 3 == 0 ? "Remarque " + n + "\navec une seconde ligne" : "");
  // Most entries in a group, a tenth in none.
  e.group = text(i % 10 == 9 ? "" : kGroups[i % kGroupCount]);
  e.modified = now - i;
  e.favorite = i % 250 == 0;
  e.kind = "login";
  if (i % 5 == 0) e.fields.push_back({text("PIN"), text(n), true});
  e.password_modified = e.modified;
  e.updated_at = e.modified;
  return e;
}

int seed(const char* data_home, std::string_view password, int count) {
  const FixedAppDirs dirs{data_home};
  auto path = vault_path(dirs);
  if (!path) {
    std::fprintf(stderr, "seed_vault: no vault path: %s\n", path.error().c_str());
    return 1;
  }
  Unlocked v;
  v.level = "normal";
  v.kdf = level_cost(v.level);
  v.key = SecretBytes(kKeyBytes);
  if (!random_fill(v.key.span())) return 1;
  auto pw = wrap_key(as_bytes(password), v.kdf, v.key.span());
  if (!pw) return 1;
  v.pw = std::move(*pw);
  for (const char* g : kGroups) v.data.groups.emplace_back(g);
  const std::int64_t now = now_unix();
  v.data.entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v.data.entries.push_back(sample_entry(i, now));
  if (!save_vault(*path, v)) {
    std::fprintf(stderr, "seed_vault: could not write %s\n", path->c_str());
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seed_vault <data home> <master password> <entries>\n");
    return 2;
  }
  return keldra::seed(argv[1], argv[2], std::atoi(argv[3]));
}
