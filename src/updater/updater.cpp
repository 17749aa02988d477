// The signed self-updater: see updater.h.
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/json.h"
#include "common/url.h"

namespace tavrenlok::updater {

namespace {

// numbers holds the dotted parts, padded to exactly four by parse_version; pre is everything after
// the first dash and is compared as plain text.
struct Version {
  std::vector<long> numbers;
  std::string pre;
};

// One leading 'v' is dropped, the first '-' splits off the pre-release, and each dotted part must
// be 1 to 9 decimal digits. For example, "v1.2-rc.1" gives numbers {1,2,0,0} and pre "rc.1", and
// "1.0" pads to the same numbers as "1.0.0".
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    // A dash with nothing after it, as in "1.0.0-", is not a version.
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // An empty part rejects "" and "1..0". Nine digits is at most 999999999, which fits any long,
    // so std::stol cannot overflow here.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    v.numbers.push_back(std::stol(std::string(part)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Five or more parts are refused; shorter versions are padded with zeros so vectors of equal
  // length compare.
  if (v.numbers.size() > 4) return std::nullopt;
  v.numbers.resize(4, 0);
  return v;
}

// Reads errno, so it must run before any other call that may change it.
std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool loopback_http(std::string_view address) {
  auto u = url::parse(address);
  if (!u || u->scheme != "http") return false;
  return u->host && (*u->host == "127.0.0.1" || *u->host == "localhost" || *u->host == "[::1]");
}

Status check_address(std::string_view address) {
  if (address.starts_with("https://") || loopback_http(address)) return {};
  return fail("the update address must be https");
}

// Plain http is allowed on the request only when the address is loopback, matching what
// check_address accepts.
http::Request get(std::string address) {
  http::Request r = http::Request::get(address);
  r.allow_http = loopback_http(address);
  return r;
}

}  // namespace

// Numbers are compared lexicographically as vectors, so "0.1.10" vs "0.1.9" compares {0,1,10,0}
// with {0,1,9,0} and gives 1. With equal numbers, a release beats its pre-release. Two
// pre-releases compare as strings, so "rc.10" sorts before "rc.9".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  if (x->numbers != y->numbers) return x->numbers < y->numbers ? -1 : 1;
  if (x->pre == y->pre) return 0;
  if (x->pre.empty()) return 1;
  if (y->pre.empty()) return -1;
  return x->pre < y->pre ? -1 : 1;
}

// stat runs first, so a missing target fails before anything is written. The temporary file goes
// in the same folder so the rename stays on one filesystem; "/opt/app/tav" gives
// "/opt/app/.tav.update-XXXXXX", and mkstemp fills in the X's.
Status replace_file_atomically(const std::string& path, std::string_view bytes) {
  struct stat current{};
  if (::stat(path.c_str(), &current) != 0) return fail(os_error("cannot read the installed program"));
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "/." + name + ".update-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(os_error("cannot write beside the installed program"));
  // Every failure before the rename closes and removes the temporary file, so nothing is left
  // beside the target.
  auto abandon = [&](std::string text) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a zero or failed write abandons the update.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(os_error("cannot write the update"));
    done += static_cast<size_t>(n);
  }
  // Copies permission and special bits (07777) from the replaced file, so an executable stays
  // executable.
  if (::fchmod(fd, current.st_mode & 07777) != 0) return abandon(os_error("cannot set the update's mode"));
  if (::fsync(fd) != 0) return abandon(os_error("cannot flush the update"));
  // After close the descriptor is gone whether or not it failed, so only the unlink is left to do.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(os_error("cannot write the update"));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink so it reports the rename's errno.
    std::string text = os_error("cannot replace the installed program");
    ::unlink(temp.c_str());
    return fail(text);
  }
  // Syncing the folder makes the rename durable; failures here are ignored because the replacement
  // has already happened.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

SignedUpdater::SignedUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

// Dropping found_ and verified_ keeps a release found or verified under the old settings or key
// from being installed under the new ones.
void SignedUpdater::configure(UpdaterSettings settings) {
  std::lock_guard lk(mu_);
  settings_ = std::move(settings);
  found_.reset();
  verified_.reset();
}

// Created on first use and cached; every caller runs under mu_.
Result<std::shared_ptr<http::Client>> SignedUpdater::client() {
  if (client_) return client_;
  TAV_TRY_ASSIGN(client_, http::Client::create());
  return client_;
}

// Checks run in order: address, status, body error, size limit, JSON shape, required strings,
// size, version. A release that is not newer returns an empty optional rather than an error, and
// only then is its url checked.
Result<std::optional<SignedUpdater::Release>> SignedUpdater::fetch_release() {
  if (settings_.endpoint.empty()) return fail("no update address is configured");
  TAV_TRY_STATUS(check_address(settings_.endpoint));
  TAV_TRY_ASSIGN(auto c, client());
  TAV_TRY_ASSIGN(http::Response answer, c->send_blocking(get(settings_.endpoint)));
  if (!answer.success()) return fail("the update manifest answered status " + std::to_string(answer.status));
  if (answer.body_error) return fail(*answer.body_error);
  if (answer.body.size() > settings_.max_manifest_bytes) return fail("the update manifest is too large");
  auto doc = json::parse(answer.body);
  if (!doc || !doc->is_object()) return fail("the update manifest is not a JSON object");
  const json::Json& m = *doc;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Release r;
  auto version = text("version");
  auto address = text("url");
  auto signature = text("signature");
  if (!version || !address || !signature)
    return fail("the update manifest lacks its version, address or signature");
  r.version = *version;
  r.url = *address;
  r.signature = *signature;
  r.notes = text("notes").value_or("");
  r.date = text("pub_date").value_or("");
  // size is optional, but when present it must be an unsigned JSON integer, so -1 is refused. A
  // declared size above the download limit is refused before anything is downloaded.
  if (auto it = m.find("size"); it != m.end()) {
    if (!it->is_number_unsigned()) return fail("the update manifest's size is not a byte count");
    r.size = it->get<std::uint64_t>();
    if (*r.size > settings_.max_download_bytes) return fail("the update is too large");
  }
  auto order = compare_versions(r.version, settings_.current_version);
  if (!order) return fail("the update manifest's version is not a version");
  if (*order <= 0) return std::optional<Release>();
  TAV_TRY_STATUS(check_address(r.url));
  return std::optional<Release>(std::move(r));
}

// A successful check always replaces found_, even with nothing, and discards verified bytes. A
// later download then fails with "no update was found to download".
Result<std::optional<platform::FoundUpdate>> SignedUpdater::check() {
  std::lock_guard lk(mu_);
  TAV_TRY_ASSIGN(std::optional<Release> release, fetch_release());
  found_ = release;
  verified_.reset();
  if (!release) return std::optional<platform::FoundUpdate>();
  return std::optional<platform::FoundUpdate>(
      platform::FoundUpdate{release->version, settings_.current_version, release->date, release->notes});
}

// The caller holds mu_. verified_ is cleared first so any failure below leaves nothing
// installable.
Status SignedUpdater::download_locked(const Progress& progress) {
  verified_.reset();
  if (!found_) return fail("no update was found to download");
  const Release release = *found_;
  // The key first: a build without a usable key installs nothing.
  TAV_TRY_ASSIGN(PublicKey key, parse_public_key_base64(settings_.public_key));
  TAV_TRY_ASSIGN(auto c, client());
  // The callbacks share these through shared pointers, so whatever they record is read here after
  // send_blocking returns.
  auto body = std::make_shared<std::string>();
  auto total = std::make_shared<std::optional<std::uint64_t>>(release.size);
  const std::uint64_t limit = settings_.max_download_bytes;
  auto too_large = std::make_shared<bool>(false);
  auto sink = std::make_shared<http::BodySink>();
  // A non-2xx head stops the body. content-length is used only when the manifest gave no size, and
  // under 19 digits it cannot overflow stoull. Only that exact lowercase name is matched.
  sink->on_head = [total](int status, const http::Headers& headers) {
    if (status < 200 || status > 299) return false;
    if (!*total)
      for (const http::Header& h : headers)
        if (h.name == "content-length" && !h.value.empty() &&
            h.value.find_first_not_of("0123456789") == std::string::npos && h.value.size() < 19)
          *total = std::stoull(h.value);
    return true;
  };
  // With limit 16, body at 10 and a 10-byte chunk, 20 > 16 sets too_large and stops. The progress
  // total may be empty when no size is known.
  sink->on_chunk = [body, total, limit, progress, too_large](std::string_view chunk) {
    if (body->size() + chunk.size() > limit) {
      *too_large = true;
      return false;
    }
    body->append(chunk);
    if (progress) progress(body->size(), *total);
    return true;
  };
  http::Request request = get(release.url);
  request.sink = sink;
  TAV_TRY_ASSIGN(http::Response answer, c->send_blocking(request));
  if (!answer.success()) return fail("the update download answered status " + std::to_string(answer.status));
  // This check comes before the body-error check, so an oversize stop reports "too large" rather
  // than a cut-short body.
  if (*too_large || (*total && **total > limit)) return fail("the update is too large");
  if (answer.body_error) return fail("the update download was cut short: " + answer.body_error->text());
  // Only a known total catches truncation here; without one, a short body fails at verify instead.
  if (*total && body->size() != **total) return fail("the update download was cut short");
  // The signature is checked over the complete body, and the bytes are kept only when it verifies.
  TAV_TRY_STATUS(verify(key, release.signature, *body));
  verified_ = std::move(*body);
  return {};
}

Status SignedUpdater::download(Progress progress) {
  std::lock_guard lk(mu_);
  return download_locked(progress);
}

// Installing consumes the verified bytes and the found release, so a second install fails until
// another download.
Status SignedUpdater::install() {
  std::lock_guard lk(mu_);
  if (!verified_) return fail("no verified update to install");
  TAV_TRY_STATUS(replace_file_atomically(settings_.executable_path, *verified_));
  verified_.reset();
  found_.reset();
  return {};
}

// mu_ is not recursive, so it is released before install locks it again. A configure between the
// two clears verified_, and install then fails.
Status SignedUpdater::download_and_install(Progress progress) {
  {
    std::lock_guard lk(mu_);
    TAV_TRY_STATUS(download_locked(progress));
  }
  return install();
}

}  // namespace tavrenlok::updater
