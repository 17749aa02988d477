// The signed updater against a manifest and a release served by the fake
// service on 127.0.0.1, with key pairs made here: a good release is
// installed; every refused one leaves the installed file byte for byte.
#include "updater/updater.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ids.h"
#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::updater {
namespace {

using fake_cloud::Response;

// An Ed25519 key pair in the minisign forms.
struct KeyPair {
  // The generated key is owned here and freed with EVP_PKEY_free.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  // The raw id bytes are copied into both the public-key file and every signature line.
  std::string key_id;  // 8 bytes

  // Each KeyPair gets a freshly generated Ed25519 pair.
  explicit KeyPair(std::string id) : key_id(std::move(id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key.reset(k);
  }

  // Ed25519 takes no separate digest, so the init passes null for it and signs in one call, giving
  // 64 bytes.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t size = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), size);
  }

  // The comment spells the key id as 16 uppercase hex digits from the last byte to the first. The
  // key line is Base64 of "Ed", the id and the 32 raw key bytes.
  std::string public_file() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &size);
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
      hex += digits[static_cast<unsigned char>(key_id[i]) >> 4];
      hex += digits[static_cast<unsigned char>(key_id[i]) & 15];
    }
    return "untrusted comment: minisign public key " + hex + "\n" +
           ids::base64_encode("Ed" + key_id + std::string(reinterpret_cast<char*>(raw), 32)) + "\n";
  }

  // A signature file over `data`; "ED" signs its BLAKE2b-512 hash.
  std::string signature_file(std::string_view data, bool prehashed = true) const {
    // With prehashed set, the BLAKE2b-512 digest is signed under "ED"; otherwise the data itself
    // is signed under "Ed". The last line signs the first signature followed by the trusted
    // comment text.
    std::string message(data);
    if (prehashed) {
      unsigned char out[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(out), n);
    }
    std::string sig = sign(message);
    // A fixed trusted comment; one test alters its first word so that the global signature fails.
    const std::string trusted = "timestamp:1765000000\tfile:tavrenlok";
    return "untrusted comment: signature from minisign secret key\n" +
           ids::base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id + sig) + "\n" +
           "trusted comment: " + trusted + "\n" + ids::base64_encode(sign(sig + trusted)) + "\n";
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh folder holding one installed file with known contents and mode 0755.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    installed = dir.path() + "/tavrenlok";
    std::ofstream(installed, std::ios::binary) << "installed program 0.1.0";
    ::chmod(installed.c_str(), 0755);
  }

  // Serves a manifest for `version` whose release is `served`, signed as
  // `signature` says.
  void publish(const std::string& version, const std::string& served, const std::string& signature,
               std::optional<uint64_t> size = std::nullopt) {
    // The url points back at the same fake server; size is written only when given, so the
    // download otherwise relies on the response head.
    json::Json m = {{"version", version},
                    {"url", origin() + "/releases/tavrenlok"},
                    {"signature", signature},
                    {"notes", "Fixes"},
                    {"pub_date", "2026-12-01T00:00:00Z"}};
    if (size) m["size"] = *size;
    server.route("GET", "/desktop/stable/latest.json", [m](const fake_cloud::Request&) {
      return Response::json(200, m);
    });
    server.route("GET", "/releases/tavrenlok", [served](const fake_cloud::Request&) {
      return Response::text(200, served, "application/octet-stream");
    });
  }

  // Configures the trusted key in its Base64 form and makes the installed file the install target.
  SignedUpdater updater(uint64_t max_download = 512u << 20) {
    UpdaterSettings s;
    s.endpoint = origin() + "/desktop/stable/latest.json";
    s.public_key = ids::base64_encode(trusted.public_file());
    s.current_version = "0.1.0";
    s.executable_path = installed;
    s.max_download_bytes = max_download;
    return SignedUpdater(s);
  }

  // Exactly one entry must remain, so a leftover temporary update file would fail the check.
  void expect_untouched() {
    EXPECT_EQ(read_file(installed), "installed program 0.1.0");
    // Nothing left beside it either.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

  testing::TempDir dir;
  std::string installed;
  fake_cloud::Server server;
  KeyPair trusted{"\x11\x22\x33\x44\x55\x66\x77\x88"};
  // The release holds an embedded NUL and a 0xff byte; subtracting one from sizeof drops only the
  // terminator, so binary bytes are exercised.
  static constexpr char kRelease[] = "installed program 0.2.0\0with bytes\xff";
  const std::string release = std::string(kRelease, sizeof kRelease - 1);
};

// Both signature forms are tried, and the installed file is reset before each round.
TEST_F(UpdaterTest, InstallsASignedNewerReleaseInPlaceWithProgress) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    std::ofstream(installed, std::ios::binary | std::ios::trunc) << "installed program 0.1.0";
    // The announced size equals the release size, so progress receives a known total.
    publish("0.2.0", release, trusted.signature_file(release, prehashed), release.size());
    SignedUpdater u = updater();
    auto found = u.check();
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->current_version, "0.1.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    uint64_t last = 0;
    std::optional<uint64_t> total;
    Status s = u.download_and_install([&](uint64_t received, std::optional<uint64_t> whole) {
      EXPECT_GE(received, last);
      last = received;
      total = whole;
    });
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(last, release.size());
    EXPECT_EQ(total, std::optional<uint64_t>(release.size()));
    EXPECT_EQ(read_file(installed), release);
    struct stat st{};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    // The new file keeps the 0755 mode of the one it replaced.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
}

TEST_F(UpdaterTest, RefusedReleasesLeaveTheInstalledProgramAlone) {
  // other differs in its key id, so it fails the id check; impostor shares the id, so it reaches
  // the signature check and fails there.
  KeyPair other{"\x11\x22\x33\x44\x55\x66\x77\x99"};
  KeyPair impostor{"\x11\x22\x33\x44\x55\x66\x77\x88"};  // same id, another key
  std::string tampered = release;
  tampered[3] ^= 1;
  std::string good_sig = trusted.signature_file(release);
  std::string bad_comment = good_sig;
  // Changing "timestamp" to "timestamq" leaves both signatures' Base64 intact but breaks the
  // global signature over the trusted comment.
  bad_comment.replace(bad_comment.find("timestamp"), 9, "timestamq");
  struct Case {
    const char* name;
    std::string served, signature;
    std::optional<uint64_t> size;
    std::string error;
  };
  // Truncation with an announced size is caught as cut short; without one, it is caught only
  // because the signature does not match.
  const Case cases[] = {
      {"tampered release", tampered, good_sig, std::nullopt, "the update's signature does not verify"},
      {"another key id", release, other.signature_file(release), std::nullopt, "the update was signed with another key"},
      {"another key", release, impostor.signature_file(release), std::nullopt, "the update's signature does not verify"},
      {"altered trusted comment", release, bad_comment, std::nullopt,
       "the update signature's trusted comment does not verify"},
      {"missing signature lines", release, "untrusted comment: x\n", std::nullopt, "the update signature is malformed"},
      {"truncated download", release.substr(0, 20), good_sig, release.size(), "the update download was cut short"},
      {"truncated unannounced", release.substr(0, 20), good_sig, std::nullopt, "the update's signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.2.0", c.served, c.signature, c.size);
    SignedUpdater u = updater();
    ASSERT_TRUE(u.check());
    Status s = u.download_and_install(nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
    expect_untouched();
    // Nothing verified is left to install either.
    EXPECT_FALSE(u.install());
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ACutConnectionAndAnOversizedReleaseAreRefused) {
  publish("0.2.0", release, trusted.signature_file(release));
  Response cut = Response::text(200, release, "application/octet-stream");
  cut.cut_after = 10;
  server.script("GET", "/releases/tavrenlok", cut);
  SignedUpdater u = updater();
  ASSERT_TRUE(u.check());
  Status s = u.download_and_install(nullptr);
  ASSERT_FALSE(s);
  // Matched by prefix because the body error's text is appended to the message.
  EXPECT_TRUE(s.error().text().starts_with("the update download was cut short")) << s.error().text();
  expect_untouched();

  // A 16-byte limit is below the release size; whether the announced length or a chunk trips it,
  // the text is the same.
  SignedUpdater small = updater(16);
  ASSERT_TRUE(small.check());
  s = small.download_and_install(nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "the update is too large");
  expect_untouched();
}

TEST_F(UpdaterTest, OnlyANewerVersionIsOffered) {
  // Each is not newer: equal, older, a pre-release of the current version, or equal once the "v"
  // is stripped.
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0-beta.1", "v0.1.0"}) {
    SCOPED_TRACE(version);
    publish(version, release, trusted.signature_file(release));
    SignedUpdater u = updater();
    auto found = u.check();
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_FALSE(*found);
    // The empty check left no found release, so the download is refused before any request.
    Status s = u.download_and_install(nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "no update was found to download");
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ABrokenManifestIsAnError) {
  struct Case {
    Response answer;
    std::string error;
  };
  // Each case trips one check in fetch_release; the ftp and non-loopback http release urls fail
  // check_address, and -1 is not an unsigned count.
  const Case cases[] = {
      {Response::text(200, "not json", "text/plain"), "the update manifest is not a JSON object"},
      {Response::json(200, json::Json::array()), "the update manifest is not a JSON object"},
      {Response::json(200, {{"version", "0.2.0"}, {"url", "https://x/y"}}),
       "the update manifest lacks its version, address or signature"},
      {Response::json(200, {{"version", "soon"}, {"url", "https://x/y"}, {"signature", "s"}}),
       "the update manifest's version is not a version"},
      {Response::json(200, {{"version", "0.2.0"}, {"url", "ftp://x/y"}, {"signature", "s"}}),
       "the update address must be https"},
      {Response::json(200, {{"version", "0.2.0"}, {"url", "http://example.com/y"}, {"signature", "s"}}),
       "the update address must be https"},
      {Response::json(200, {{"version", "0.2.0"}, {"url", "https://x/y"}, {"signature", "s"}, {"size", -1}}),
       "the update manifest's size is not a byte count"},
      {Response::empty(404), "the update manifest answered status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    server.script("GET", "/desktop/stable/latest.json", c.answer);
    SignedUpdater u = updater();
    auto found = u.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(), c.error);
  }
  expect_untouched();
}

TEST(Versions, CompareAsDottedNumbersWithPreReleasesFirst) {
  EXPECT_EQ(compare_versions("0.2.0", "0.1.0"), 1);
  EXPECT_EQ(compare_versions("0.1.10", "0.1.9"), 1);
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), 0);
  EXPECT_EQ(compare_versions("v1.0.0", "1.0.0"), 0);
  EXPECT_EQ(compare_versions("1.0.0-rc.1", "1.0.0"), -1);
  EXPECT_EQ(compare_versions("1.0.0", "1.0.0-rc.1"), 1);
  // "-1" leaves an empty numeric part before the dash, "01234567890" has more than nine digits,
  // and "1.2.3.4.5" has five parts.
  for (const char* bad : {"", "1..0", "1.0.x", "-1", "1.0.0-", "1.2.3.4.5", "01234567890"})
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
}

TEST(PublicKeys, TheConfiguredFormIsReadAndAMismatchedCommentRefused) {
  KeyPair k{"\x01\x02\x03\x04\x05\x06\x07\x08"};
  auto key = parse_public_key(k.public_file());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(std::string(key->key_id.begin(), key->key_id.end()), k.key_id);
  std::string wrong = k.public_file();
  // Changes the comment's last hex digit so its key id no longer matches the key line.
  wrong[wrong.find('\n') - 1] = wrong[wrong.find('\n') - 1] == '1' ? '2' : '1';
  EXPECT_FALSE(parse_public_key(wrong));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(parse_public_key_base64("not base64!"));
}

}  // namespace
}  // namespace tavrenlok::updater

namespace tavrenlok::updater {
namespace {

// The files of the minisign tool itself verify, and a changed byte does not.
TEST(Minisign, VerifiesWhatTheToolSigned) {
  // Skipped when the minisign tool is not on the path.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  testing::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/release", std::ios::binary) << "a release";
  const std::string cmd = "cd '" + d + "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1 && " +
                          "minisign -S -s key.sec -m release -t 'tavrenlok test' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto key = parse_public_key(read_file(d + "/key.pub"));
  ASSERT_TRUE(key) << key.error().text();
  const std::string signature = read_file(d + "/release.minisig");
  Status ok = verify(*key, signature, "a release");
  EXPECT_TRUE(ok) << ok.error().text();
  // A single changed character in the data must fail verification.
  EXPECT_FALSE(verify(*key, signature, "a releasf"));
}

}  // namespace
}  // namespace tavrenlok::updater
