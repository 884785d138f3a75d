/*
 * Runs check_update, check_release and install_update against the fixture's HTTPS server with real
 * minisign signatures. Most tests are tables: each case rewrites the manifest or routes, calls the
 * updater with fresh settings(), and compares one result string from code_of with the expected
 * value. Install tests also look at the recording launcher: whether a step was handed over, the
 * package bytes, and whether exit was asked for. As the cases show, the running version is
 * 0.58.57.
 */
#include <gtest/gtest.h>

#include "integration/update/update_fixture.h"
#include "unit/update/deb_fixture.h"
#include "unit/update/zip_fixture.h"

namespace keldra {
namespace {

using test::UpdateServer;

// This program's package at the version the manifests below offer.
std::string offered_deb() { return test::make_deb("keldra", "0.59.0"); }

// When both keys are present, the deb entry wins over the plain one.
constexpr const char* kDebKey = "linux-x86_64-deb";
constexpr const char* kPlainKey = "linux-x86_64";

std::string code_of(const std::expected<std::optional<UpdateInfo>, std::string>& r) {
  // Folds a check result into one comparable string: "info VERSION / NOTES" for an update, "null"
  // for none, otherwise the error code.
  return r ? (*r ? "info " + (*r)->version + " / " + (*r)->notes : "null") : r.error();
}

std::string code_of(const std::expected<void, std::string>& r) { return r ? "installed" : r.error(); }

// Example traces: "v0.59.0" is reported as 0.59.0; 0.58.58-beta.1 beats 0.58.57 because the patch
// number is compared before the pre-release; 0.58.57-rc.1 ranks below 0.58.57. A missing entry for
// this build is an error only when the release is newer.
TEST_F(UpdateServer, FindsAndDescribesANewerRelease) {
  std::string sig = publish("k.deb", offered_deb());
  std::string pkg = url("/pkg/k.deb");
  const struct {
    const char* what;
    std::string manifest;
    std::string expected;
  } cases[] = {
      {"newer", manifest("0.59.0", {kDebKey}, pkg, sig, R"(,"notes":"Faster sync","pub_date":"2024-05-01T12:00:00Z")"),
       "info 0.59.0 / Faster sync"},
      {"leading v, no notes", manifest("v0.59.0", {kDebKey}, pkg, sig), "info 0.59.0 / "},
      {"null notes", manifest("0.59.0", {kDebKey}, pkg, sig, R"(,"notes":null)"), "info 0.59.0 / "},
      {"patch above", manifest("0.58.58-beta.1", {kPlainKey}, pkg, sig), "info 0.58.58-beta.1 / "},
      {"under name", R"({"name":"1.0.0","url":")" + pkg + R"(","signature":")" + sig + R"("})", "info 1.0.0 / "},
      {"same", manifest("0.58.57", {kDebKey}, pkg, sig), "null"},
      {"older", manifest("0.58.56", {kDebKey}, pkg, sig), "null"},
      {"pre-release of the same", manifest("0.58.57-rc.1", {kDebKey}, pkg, sig), "null"},
      {"older, no entry for this build", manifest("0.9.0", {"windows-x86_64-nsis"}, pkg, sig), "null"},
      {"newer, no entry for this build", manifest("0.59.0", {"windows-x86_64-nsis"}, pkg, sig), "e.updateCheck"},
  };
  for (const auto& c : cases) {
    set_manifest(c.manifest);
    // A fresh settings() on each pass, so no case sees another's changes.
    EXPECT_EQ(code_of(check_update(settings())), c.expected) << c.what;
  }
  // Every request asked for JSON and named the updater.
  EXPECT_NE(requests_log().find(R"("accept": "application/json", "agent": "keldra-updater/0.58.57")"),
            std::string::npos)
      << requests_log();
}

TEST_F(UpdateServer, PicksThePlatformEntryOfThisBuild) {
  auto entry = [&](const std::string& m) {
    set_manifest(m);
    auto r = check_release(settings());
    // Gives the URL of the chosen entry, or "none" when there is no newer release or the check
    // failed.
    return r && *r ? (*r)->url : std::string("none");
  };
  EXPECT_EQ(entry(manifest("0.59.0", {kPlainKey}, url("/plain"), "s")), url("/plain"));
  EXPECT_EQ(entry(R"({"version":"0.59.0","platforms":{")" + std::string(kPlainKey) + R"(":{"url":")" + url("/plain") +
                  R"(","signature":"s"},")" + kDebKey + R"(":{"url":")" + url("/deb") + R"(","signature":"s"}}})"),
            url("/deb"));
  // Placeholders of the address are filled in before asking.
  set_manifest(manifest("0.59.0", {kDebKey}, url("/deb"), "s"));
  // The placeholders fill in as linux, x86_64, 0.58.57 and deb. The arch placeholder is given
  // percent-encoded and must still be replaced, so only this one routed path reaches the manifest.
  set_routes(R"({"/linux/x86_64/0.58.57/deb": {"file": "keldra/latest.json"}})");
  auto s = settings();
  s.endpoint = url("/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}");
  EXPECT_EQ(code_of(check_update(s)), "info 0.59.0 / ");
}

TEST_F(UpdateServer, HandlesStatusesAndRedirects) {
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), publish("k.deb", offered_deb())));
  // 204 means no update. 404 and 500 fail. A redirect is followed only to https, and a redirect
  // back to itself ends in an error instead of looping.
  const struct {
    const char* what;
    std::string routes;
    std::string expected;
  } cases[] = {
      {"204 means nothing newer", R"({"/keldra/latest.json": {"status": 204}})", "null"},
      {"404", R"({"/keldra/latest.json": {"status": 404}})", "e.updateCheck"},
      {"500", R"({"/keldra/latest.json": {"status": 500}})", "e.updateCheck"},
      {"redirect to https", R"({"/keldra/latest.json": {"status": 302, "location": ")" + url("/moved") +
                                R"("}, "/moved": {"file": "keldra/latest.json"}})",
       "info 0.59.0 / "},
      {"redirect to http", R"({"/keldra/latest.json": {"status": 302, "location": "http://127.0.0.1:)" +
                               std::to_string(port_) + R"(/moved"}})",
       "e.updateCheck"},
      {"endless redirects", R"({"/keldra/latest.json": {"status": 302, "location": ")" + url("/keldra/latest.json") +
                                R"("}})",
       "e.updateCheck"},
  };
  for (const auto& c : cases) {
    set_routes(c.routes);
    EXPECT_EQ(code_of(check_update(settings())), c.expected) << c.what;
  }

  set_routes(R"({"/keldra/latest.json": {"status": 204}})");
  // For install, a 204 is reported as "no update", a separate code from the failed-check errors.
  EXPECT_EQ(install_update(settings()).error(), "e.updateNone");
}

TEST_F(UpdateServer, TrustsOnlyHttpsAndTheGivenAuthority) {
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), "s"));
  auto s = settings();
  s.ca_file.clear();  // the system store does not know the test authority
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");
  s = settings();
  // Plain http is refused even on the server that otherwise passes.
  s.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/keldra/latest.json";
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");
  s = settings();
  // An unparseable current version fails the check instead of counting every release as newer.
  s.current_version = "not a version";
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");
}

TEST_F(UpdateServer, StopsOversizedAndStalledAnswers) {
  // About 5000 bytes of notes, over the 4096-byte cap set below.
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), "s", R"(,"notes":")" + std::string(5000, 'n') + "\""));
  auto s = settings();
  s.max_manifest_bytes = 4096;
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");

  set_routes(R"({"/keldra/latest.json": {"stall": true}})");
  s = settings();
  s.low_speed_bytes = 1000;
  // Under 1000 bytes in one second ends the transfer.
  s.low_speed_time_s = 1;
  // The server stays silent until the client gives up; only the speed
  // limit ends the transfer well before the server's two-minute life does.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");
  // Proves the speed limit, not a longer timeout, ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(UpdateServer, EndsATricklingTransferAtItsDeadline) {
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), publish("k.deb", offered_deb())));
  // The server spreads the answer over 30 s, above the speed limit set here:
  // only the deadline of the whole transfer can end it, and the answer, had
  // it come in full, would have been taken.
  auto s = settings();
  // One byte per second passes the speed check, so the trickle is ended only by the one-second
  // deadline.
  s.low_speed_bytes = 1;
  s.manifest_timeout_s = 1;
  set_routes(R"({"/keldra/latest.json": {"trickle": 30}})");
  EXPECT_EQ(code_of(check_update(s)), "e.updateCheck");

  s = settings();
  s.low_speed_bytes = 1;
  // The package download has its own deadline, separate from the manifest's.
  s.package_timeout_s = 1;
  set_routes(R"({"/pkg/k.deb": {"trickle": 30}})");
  EXPECT_EQ(code_of(install_update(s)), "e.updateInstall");
  // A failed download never reaches the launcher.
  EXPECT_FALSE(launcher_.step);
}

TEST_F(UpdateServer, RejectsMalformedManifests) {
  std::string sig = publish("k.deb", offered_deb());
  std::string entry = R"("url":")" + url("/pkg/k.deb") + R"(","signature":")" + sig + "\"";
  // Each case breaks one rule while the rest stays valid: duplicate platform keys, an impossible
  // calendar day, a time without an offset, wrong JSON types, or missing fields.
  const struct {
    const char* what;
    std::string manifest;
  } cases[] = {
      {"both version and name", R"({"version":"0.59.0","name":"0.59.0",)" + entry + "}"},
      {"bad pub_date", R"({"version":"0.59.0","pub_date":"2024-02-30T00:00:00Z",)" + entry + "}"},
      {"pub_date without offset", R"({"version":"0.59.0","pub_date":"2024-05-01T12:00:00",)" + entry + "}"},
      {"missing url", R"({"version":"0.59.0","signature":")" + sig + "\"}"},
      {"missing signature", R"({"version":"0.59.0","url":")" + url("/pkg/k.deb") + "\"}"},
      {"missing version", "{" + entry + "}"},
      {"version not semantic", R"({"version":"0.59",)" + entry + "}"},
      {"version a number", R"({"version":59,)" + entry + "}"},
      {"url not a URL", R"({"version":"0.59.0","url":"not a url","signature":"s"})"},
      {"platform entry without url", R"({"version":"0.59.0","platforms":{"linux-x86_64-deb":{"signature":"s"}}})"},
      {"a platform given twice", R"({"version":"0.59.0","platforms":{"linux-x86_64-deb":{)" + entry +
                                     R"(},"linux-x86_64-deb":{)" + entry + "}}}"},
      {"platforms not an object", R"({"version":"0.59.0","platforms":[],)" + entry + "}"},
      {"notes not a string", R"({"version":"0.59.0","notes":7,)" + entry + "}"},
      {"an array", "[1]"},
      {"not JSON", "version: 0.59.0"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    set_manifest(c.manifest);
    EXPECT_EQ(code_of(check_update(settings())), "e.updateCheck") << c.what;
  }
  set_manifest(cases[0].manifest);
  // install_update reports a bad manifest with the check's error code, not the install's.
  EXPECT_EQ(install_update(settings()).error(), "e.updateCheck");
  EXPECT_FALSE(launcher_.step);
}

TEST_F(UpdateServer, InstallsAVerifiedPackage) {
  const std::string deb = offered_deb();
  const struct {
    const char* what;
    std::string download;
    bool legacy;
  } cases[] = {
      {"bare package", deb, false},
      {"legacy signature", deb, true},
      {"package in a ZIP", [&] {
         // The updater must pick the .deb out of the archive, so the recorded bytes equal the bare
         // package.
         auto zip = test::make_zip({{"README", "read me"}, {"keldra_0.59.0_amd64.deb", deb}});
         return std::string(zip.begin(), zip.end());
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset on each pass, so a case cannot pass on an earlier case's record.
    launcher_ = {};
    // Every case reuses the name "download", so the file and its signature are rewritten each
    // time.
    set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/download"), publish("download", c.download, c.legacy)));
    ASSERT_TRUE(install_update(settings()));
    ASSERT_TRUE(launcher_.step);
    EXPECT_EQ(launcher_.package_bytes, deb);
    EXPECT_EQ(launcher_.step->program, "/usr/bin/keldra");
    EXPECT_EQ(launcher_.step->args, std::vector<std::string>{"--startup"});
    // The launcher was told the running program exits, which is what lets the step proceed.
    EXPECT_TRUE(launcher_.exited);
  }
  // The package request asked for binary content.
  EXPECT_NE(requests_log().find(R"("path": "/pkg/download", "accept": "application/octet-stream")"), std::string::npos)
      << requests_log();
}

TEST_F(UpdateServer, RefusesWhatDoesNotVerifyOrInstall) {
  const std::string deb = offered_deb();
  // A second key pair made in the same folder and signing with the same tool.
  test::MinisignKey other(dir_.path(), "other", log_);
  std::string good_sig = publish("k.deb", deb);
  const struct {
    const char* what;
    std::string url;
    std::string signature;
  } cases[] = {
      {"signed by another key", url("/pkg/other.deb"), publish("other.deb", deb, false, &other)},
      {"legacy, another key", url("/pkg/other-l.deb"), publish("other-l.deb", deb, true, &other)},
      {"byte flipped after signing", url("/pkg/flipped.deb"),
       [&] {
         std::string sig = publish("flipped.deb", deb);
         std::string flipped = deb;
         // Signed first, then the last byte is changed, so only verification can catch it.
         flipped.back() ^= 1;
         test::write_file(www_ / "pkg" / "flipped.deb", flipped);
         return sig;
       }()},
      {"signature of another file", url("/pkg/k.deb"), publish("x.deb", deb + "x")},
      {"signature not Base64", url("/pkg/k.deb"), "not base64!"},
      {"signature not minisign", url("/pkg/k.deb"), base64_encode(as_bytes("untrusted comment: x\n"))},
      {"a signed EXE", url("/pkg/setup.exe"), publish("setup.exe", "MZ\x90 an installer")},
      {"a signed ZIP without package", url("/pkg/x.zip"),
       publish("x.zip", [] {
         auto zip = test::make_zip({{"setup.exe", "MZ"}});
         return std::string(zip.begin(), zip.end());
       }())},
      {"package missing", url("/pkg/gone.deb"), good_sig},
      {"package over http", "http://127.0.0.1:" + std::to_string(port_) + "/pkg/k.deb", good_sig},
  };
  for (const auto& c : cases) {
    set_manifest(manifest("0.59.0", {kDebKey}, c.url, c.signature));
    EXPECT_EQ(install_update(settings()).error(), "e.updateInstall") << c.what;
  }
  EXPECT_FALSE(launcher_.step);
  EXPECT_FALSE(launcher_.exited);
  // Even cases that fail after downloading leave no file in the temp root.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));  // nothing written

  // A configured key that is not one, or a package over the cap.
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), good_sig));
  auto s = settings();
  s.pubkey = "AAAA";
  EXPECT_EQ(install_update(s).error(), "e.updateInstall");
  s = settings();
  // One byte under the package's size is enough to refuse it.
  s.max_package_bytes = deb.size() - 1;
  EXPECT_EQ(install_update(s).error(), "e.updateInstall");
  // The same manifest with default settings installs, so the two refusals came from the settings.
  EXPECT_TRUE(install_update(settings()));
}

TEST_F(UpdateServer, InstallsOnlyTheReleaseOffered) {
  const std::string offered = offered_deb();
  const struct {
    const char* what;
    std::string deb;
    // The package's own name and version must match the offer, and a trusted comment that names a
    // file or version must name k.deb and 0.59.0.
    std::string comment;  // "" = minisign's own, which names the file
  } cases[] = {
      {"an older package", test::make_deb("keldra", "0.58.0"), ""},
      {"the running version", test::make_deb("keldra", "0.58.57"), ""},
      {"a newer version than offered", test::make_deb("keldra", "0.60.0"), ""},
      {"another program", test::make_deb("keldra-extra", "0.59.0"), ""},
      {"comment names another file", offered, "timestamp:1700000000\tfile:keldra_0.58.0_amd64.deb"},
      {"comment names another version", offered, "timestamp:1700000000\tfile:k.deb\tversion:0.58.0"},
      {"comment names no version", offered, "version:latest"},
  };
  for (const auto& c : cases) {
    set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), publish("k.deb", c.deb, false, nullptr, c.comment)));
    EXPECT_EQ(code_of(install_update(settings())), "e.updateInstall") << c.what;
  }
  // Newer by semantic versioning, older to dpkg: apt-get would refuse the
  // downgrade and the old version start again without a word.
  UpdaterSettings candidate = settings();
  candidate.current_version = "1.0.0-rc.1";
  set_manifest(manifest("1.0.0", {kDebKey}, url("/pkg/k.deb"),
                        publish("k.deb", test::make_deb("keldra", "1.0.0"), false, nullptr, "")));
  EXPECT_EQ(code_of(install_update(candidate)), "e.updateInstall");
  EXPECT_FALSE(launcher_.step);
  EXPECT_FALSE(launcher_.exited);
  // The refusal comes before anything is handed to the launcher or written.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));  // nothing left behind

  // A comment that names the same file and version lets it through.
  const std::string agreeing = "timestamp:1700000000\tfile:k.deb\tversion:v0.59.0";
  // "v0.59.0" counts as the same version as the offered 0.59.0.
  set_manifest(manifest("0.59.0", {kDebKey}, url("/pkg/k.deb"), publish("k.deb", offered, false, nullptr, agreeing)));
  ASSERT_TRUE(install_update(settings()));
  EXPECT_EQ(launcher_.package_bytes, offered);
}

}  // namespace
}  // namespace keldra
