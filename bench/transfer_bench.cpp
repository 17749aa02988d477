// File transfer benchmarks against the fake service's presigned storage on
// loopback, each against a plain libcurl transfer of the same file to the
// same server in the same run:
// - BM_UploadCommand: upload_file_to_storage through the dispatcher with the
//   page's bytes, against a plain libcurl PUT.
// - BM_DownloadCommand: download_file through the dispatcher (the answer
//   is the file as base64 text), against a plain libcurl GET into memory.
// Targets: the command's throughput within 2x of the plain transfer
// (`time_x_plain` at most 2) and the process's peak memory at most 3x the
// file size (`peak_x_file` at most 3).
//
// Peak memory is getrusage's ru_maxrss, a high-water mark of the whole
// process: each measured transfer therefore runs in a child of its own
// (fork) that starts from nothing, and its growth from before the page's
// bytes exist to after the answer counts (the page's bytes included). The
// server stays in the parent, so its copies of the body never count.
//
// TAVRENLOK_BENCH_FILE_MB sets the file size (default 50); CI runs the
// checks on a small file (the timings of such a run mean nothing): every
// transfer must move the file's bytes exactly, and the program exits 1 when
// one did not.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "bench/answer_checks.h"
#include "auth/auth_service.h"
#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/dispatcher.h"

namespace {

using namespace tavrenlok;
using json::Json;
using Clock = std::chrono::steady_clock;

size_t file_bytes() {
  const char* env = std::getenv("TAVRENLOK_BENCH_FILE_MB");
  const double mb = env && *env ? std::strtod(env, nullptr) : 50.0;
  return static_cast<size_t>(mb * (1 << 20));
}

using tavrenlok::bench::fail_check;

// The file: reproducible bytes that neither compress nor repeat soon.
std::string file_content(size_t n) {
  std::string out(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// What a child reports of its transfer.
struct Outcome {
  bool ok = false;
  double seconds = 0;
  long grown_kb = 0;  // peak growth of the child during the transfer
  char error[240] = {};
};

// Runs `transfer` in a child process; it fills the outcome but for the
// peak, which is measured here around it.
template <typename F>
Outcome in_child(F transfer) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    Outcome o;
    const long before = max_rss_kb();
    transfer(o);
    o.grown_kb = max_rss_kb() - before;
    ssize_t w = write(fds[1], &o, sizeof o);
    _exit(w == static_cast<ssize_t>(sizeof o) ? 0 : 1);
  }
  close(fds[1]);
  Outcome o;
  size_t got = 0;
  while (got < sizeof o) {
    ssize_t r = read(fds[0], reinterpret_cast<char*>(&o) + got, sizeof o - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof o) {
    o = Outcome{};
    std::snprintf(o.error, sizeof o.error, "the transfer's process ended without an answer");
  }
  return o;
}

void set_error(Outcome& o, const std::string& text) { std::snprintf(o.error, sizeof o.error, "%s", text.c_str()); }

// The fake service with a signed-in user and one stored file. Made before
// any child: the children inherit the addresses, never the server.
struct Service {
  fake_cloud::Server server;
  std::string token;
  std::string upload_key, upload_url, download_url;
  size_t size = file_bytes();

  Service() {
    token = fake_cloud::sign_in_directly(server, {"u1", "a@example.org", "A"});
    // Upload target of the file "f1", asked as the page would.
    fake_cloud::Request ask;
    ask.method = "POST";
    ask.path = ask.target = std::string(fake_cloud::kApiPrefix) + "/file-management";
    ask.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
    ask.body = R"({"_id":"f1","fileName":"big.bin","operation":"upload"})";
    auto answer = server.handle(ask);
    Json data = json::parse(answer.body)->at("data");
    upload_key = data["key"];
    upload_url = data["uploadUrl"];
    {
      std::lock_guard lk(server.model().mutex);
      server.model().cloud.files["files/stored.bin"] = {file_content(size), "application/octet-stream"};
    }
    download_url = fake_cloud::storage_read_address(server, "files/stored.bin");
    server.clear_requests();
  }

  // Whether the last upload stored the file exactly; forgets it and the
  // request log (the bodies would pile up in the server).
  bool take_upload() {
    bool same = false;
    {
      std::lock_guard lk(server.model().mutex);
      auto& files = server.model().cloud.files;
      auto it = files.find(upload_key);
      same = it != files.end() && it->second.bytes == file_content(size);
      if (it != files.end()) files.erase(it);
    }
    server.clear_requests();
    return same;
  }
};

Service& service() {
  static Service s;
  return s;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The plain transfers: one easy handle, the file sent from or collected
// into one buffer.
void plain_upload(const Service& s, Outcome& o) {
  std::string bytes = file_content(s.size);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, s.upload_url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes.data());
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "Expect:");  // as the program's client sends it
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  const auto t0 = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  o.ok = rc == CURLE_OK && status == 200;
  if (!o.ok) set_error(o, "plain upload failed: " + std::string(curl_easy_strerror(rc)));
}

void plain_download(const Service& s, Outcome& o) {
  std::string bytes;
  bytes.reserve(s.size);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, s.download_url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  const auto t0 = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  curl_easy_cleanup(h);
  o.ok = rc == CURLE_OK && bytes.size() == s.size;
  if (!o.ok) set_error(o, "plain download failed: " + std::string(curl_easy_strerror(rc)));
}

// The commands, through the dispatcher of a host whose session service is
// signed in to the fake service.
struct Host {
  platform::memory::MemoryPlatform memory;
  std::unique_ptr<shell::Dispatcher> dispatcher;

  explicit Host(const Service& s) {
    auto endpoints = auth::resolve_cloud_endpoints(s.server.api_base());
    auto auth = *auth::create_auth_service(memory.secrets, *endpoints);
    (void)auth->save_session(s.token);
    auth->set_owner_check_pending(false);
    shell::CommandTable table;
    shell::add_cloud_commands(table, std::move(auth));
    dispatcher = std::make_unique<shell::Dispatcher>(std::move(table), memory.view());
  }

  // Calls and waits; `check` looks at the answer where it lies.
  void call(shell::Invocation inv, Outcome& o, const std::function<bool(const json::JsonText&)>& check) {
    std::promise<void> done;
    inv.reply = shell::ReplyChannel(inv.command, [&](const shell::Reply& r) {
      if (!r)
        set_error(o, r.error().text());
      else
        o.ok = check(*r);
      done.set_value();
    });
    const auto t0 = Clock::now();
    dispatcher->handle(std::move(inv));
    done.get_future().wait();
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

void command_upload(const Service& s, Outcome& o) {
  Host host(s);
  shell::Invocation inv;
  inv.command = "upload_file_to_storage";
  inv.headers = {{"x-tavrenlok-upload-url", s.upload_url}, {"x-tavrenlok-content-type", "application/octet-stream"}};
  inv.payload = file_content(s.size);  // the bytes as the page hands them over
  host.call(std::move(inv), o, [](const json::JsonText& t) { return t.text == "null"; });
}

void command_download(const Service& s, Outcome& o) {
  Host host(s);
  auto inv = shell::make_json_invocation("download_file", json::write_value(Json{{"request", {{"url", s.download_url}}}}),
                                         "main", nullptr);
  if (!inv) std::abort();
  size_t answered = 0;
  host.call(std::move(*inv), o, [&](const json::JsonText& t) {
    answered = t.text.size();
    return true;
  });
  const size_t expected =
      std::string_view(R"({"contentType":"application/octet-stream","bytesBase64":")").size() + 4 * ((s.size + 2) / 3) + 2;
  if (o.ok && answered != expected) {
    o.ok = false;
    set_error(o, "answer of " + std::to_string(answered) + " bytes, expected " + std::to_string(expected));
  }
}

// Whether a download's answer holds the file exactly: checked in a child of
// its own, outside the measured ones (decoding needs memory of its own).
void check_download_answer(const Service& s, Outcome& o) {
  Host host(s);
  auto inv = shell::make_json_invocation("download_file", json::write_value(Json{{"request", {{"url", s.download_url}}}}),
                                         "main", nullptr);
  if (!inv) std::abort();
  host.call(std::move(*inv), o, [&](const json::JsonText& t) {
    auto doc = json::parse(t.text);
    if (!doc || (*doc)["contentType"] != "application/octet-stream") return false;
    const std::string text = (*doc)["bytesBase64"];
    std::string bytes(3 * text.size() / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(n) - pad);
    return bytes == file_content(s.size);
  });
}

// The plain and command transfers of every iteration, summed.
struct Totals {
  double plain_s = 0, command_s = 0;
  long plain_kb = 0, command_kb = 0;
  int n = 0;

  void add(benchmark::State& state, const Outcome& plain, const Outcome& command) {
    state.SetIterationTime(command.seconds);
    plain_s += plain.seconds;
    command_s += command.seconds;
    plain_kb = std::max(plain_kb, plain.grown_kb);
    command_kb = std::max(command_kb, command.grown_kb);
    ++n;
  }

  void report(benchmark::State& state, const Service& s) const {
    const double mb = static_cast<double>(s.size) / (1 << 20);
    const double file_kb = static_cast<double>(s.size) / 1024;
    state.counters["file_MB"] = mb;
    state.counters["plain_MBps"] = mb * n / plain_s;
    state.counters["command_MBps"] = mb * n / command_s;
    state.counters["time_x_plain"] = command_s / plain_s;
    state.counters["plain_peak_x_file"] = static_cast<double>(plain_kb) / file_kb;
    state.counters["peak_x_file"] = static_cast<double>(command_kb) / file_kb;
  }
};

bool failed(benchmark::State& state, const Outcome& o) {
  if (o.ok) return false;
  fail_check(state, o.error[0] ? o.error : "transfer failed");
  return true;
}

void BM_UploadCommand(benchmark::State& state) {
  Service& s = service();
  Totals totals;
  for (auto _ : state) {
    Outcome plain = in_child([&](Outcome& o) { plain_upload(s, o); });
    if (failed(state, plain)) return;
    if (!s.take_upload()) {
      fail_check(state, "the plain upload stored other bytes");
      return;
    }
    Outcome command = in_child([&](Outcome& o) { command_upload(s, o); });
    if (failed(state, command)) return;
    if (!s.take_upload()) {
      fail_check(state, "the command stored other bytes");
      return;
    }
    totals.add(state, plain, command);
  }
  totals.report(state, s);
}
BENCHMARK(BM_UploadCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DownloadCommand(benchmark::State& state) {
  Service& s = service();
  Outcome checked = in_child([&](Outcome& o) { check_download_answer(s, o); });
  if (!checked.ok) {
    fail_check(state, checked.error[0] ? checked.error : "the command answered other bytes");
    return;
  }
  Totals totals;
  for (auto _ : state) {
    Outcome plain = in_child([&](Outcome& o) { plain_download(s, o); });
    if (failed(state, plain)) return;
    Outcome command = in_child([&](Outcome& o) { command_download(s, o); });
    if (failed(state, command)) return;
    s.server.clear_requests();
    totals.add(state, plain, command);
  }
  totals.report(state, s);
}
BENCHMARK(BM_DownloadCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tavrenlok::bench::run_checked_benchmarks(argc, argv); }
