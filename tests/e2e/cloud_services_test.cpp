// The cloud-service commands through the headless host against the fake
// service: AI, uploads to presigned storage, downloads and previews,
// backups and permanent copies; each group's success and its answers to a
// lost session (401), a missing subscription (402) and a cut-off body. No
// answer, event or standard-error line carries the session token.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ids.h"
#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using fake_cloud::Response;
using json::Json;

struct CloudHost {
  fake_cloud::Server cloud;
  TempDir home;
  // stderr_path is built from home, and host is built from stderr_path, home and cloud, so these
  // members must stay declared in this order: members are constructed top to bottom.
  std::string stderr_path = home.path() + "/stderr.txt";
  // The host reaches the fake service only through TAVRENLOK_API_BASE, and HOME and XDG_DATA_HOME
  // point into the temporary folder, so each CloudHost starts with its own empty data.
  HostProcess host{HEADLESS_HOST_PATH,
                   {{"HOME", home.path()},
                    {"XDG_DATA_HOME", home.path() + "/data"},
                    {"TAVRENLOK_API_BASE", cloud.api_base()}},
                   {},
                   stderr_path};
  // Every text the host has shown so far, kept so that expect_token_never_shown can search all of
  // it at the end.
  std::vector<std::string> seen;
  std::string token;

  // Records the answer as written JSON on success and as the error text on failure, then hands it
  // back unchanged.
  HostAnswer call(const std::string& cmd, const Json& args = Json::object()) {
    HostAnswer a = host.call(cmd, args);
    seen.push_back(a.ok ? json::write_value(a.value) : a.error);
    return a;
  }
  // Wraps the arguments under the "request" member, the shape the request-taking commands decode.
  HostAnswer request(const std::string& cmd, const Json& request) { return call(cmd, Json{{"request", request}}); }

  void sign_in() {
    // The token comes straight from the fake service and is kept in token, because the final check
    // searches for exactly this text.
    token = fake_cloud::sign_in_directly(cloud, {"id-ann", "ann@example.org", "Ann", std::nullopt, {}});
    ASSERT_TRUE(call("save_session_token", {{"token", token}}).ok);
  }

  // Everything the program showed: answers, events and standard error.
  void expect_token_never_shown() {
    // The host is finished first, so its events and its standard-error file are complete before
    // they join seen.
    ASSERT_EQ(host.finish(), 0);
    for (const auto& e : host.events()) seen.push_back(json::write_value(e));
    std::ifstream err(stderr_path);
    std::stringstream s;
    s << err.rdbuf();
    seen.push_back(s.str());
    // Each recorded text is searched on its own, and the failing text is printed with the failure.
    for (const auto& text : seen) EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
};

// A 200 JSON answer whose body is cut halfway, so a 40-byte body stops after byte 20 and never
// parses.
Response cut_json(const Json& body) {
  Response r = Response::json(200, body);
  r.cut_after = r.body.size() / 2;
  return r;
}

TEST(CloudEndToEnd, AiCommands) {
  CloudHost c;
  // No session has been saved yet, so the command is refused before sign_in.
  EXPECT_EQ(c.request("suggest", {{"query", "q"}}).error, "AUTH_REQUIRED");
  c.sign_in();
  HostAnswer s = c.request("suggest", {{"query", " news "}, {"limit", 3}});
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(json::write_value(s.value), R"({"collections":["c-reading"],"newTags":["fresh"],"tags":["t-news"]})");
  HostAnswer f = c.request("get_ai_reading_features", {{"query", "text"}, {"type", "summary"}});
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.value["data"]["text"], "about text");
  HostAnswer p = c.request("refresh_ai_custom_properties", {{"url", "https://example.org"}});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.value["data"]["url"], "https://example.org");
  HostAnswer similar = c.request("similar", {{"id", "b1"}, {"type", "bookmark"}, {"limit", 2}});
  ASSERT_TRUE(similar.ok) << similar.error;
  EXPECT_EQ(json::write_value(similar.value), R"(["similar-1","similar-2"])");

  // Only the prefix is compared, because the rest of the text is the decoder's own detail.
  EXPECT_TRUE(c.request("similar", {{"id", "b1"}, {"type", "bookmark"}, {"limit", -1}})
                  .error.starts_with("invalid args `request` for command `similar`: "));
  // For the AI commands, a 402 from the service becomes the fixed text SUBSCRIPTION_REQUIRED.
  c.cloud.script("POST", "/api/ai-reading-features", Response::json(402, Json::object()));
  EXPECT_EQ(c.request("get_ai_reading_features", {{"query", "t"}, {"type", "x"}}).error, "SUBSCRIPTION_REQUIRED");
  // The 100-character id makes the body long enough that half of it is clearly incomplete JSON.
  c.cloud.script("POST", "/api/similar", cut_json(Json::array({Json{{"id", std::string(100, 'i')}}})));
  EXPECT_TRUE(c.request("similar", {{"id", "b"}, {"type", "image"}}).error.starts_with("error reading response body"));
  // One 401 ends the session: the next two commands are not scripted, yet they also answer
  // AUTH_REQUIRED, and the status reads unauthenticated.
  c.cloud.script("POST", "/api/suggest", Response::json(401, Json::object()));
  EXPECT_EQ(c.request("suggest", {{"id", "b"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(c.request("refresh_ai_custom_properties", {{"url", "u"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(c.call("get_auth_status").value["state"], "unauthenticated");
  c.expect_token_never_shown();
}

TEST(CloudEndToEnd, UploadDownloadAndPreview) {
  CloudHost c;
  c.sign_in();
  // The fake service hands out a presigned uploadUrl, which is passed on as a header below.
  HostAnswer target = c.request("get_upload_url", {{"id", "f1"}, {"fileName", "notes.txt"}, {"fileSize", 5}});
  ASSERT_TRUE(target.ok) << target.error;
  const std::string upload_url = target.value["data"]["uploadUrl"];

  HostAnswer put = c.host.call_raw("upload_file_to_storage", ids::base64_encode("hello"),
                                   {{"X-Tavrenlok-Upload-Url", upload_url}, {"x-tavrenlok-content-type", "text/plain"}});
  ASSERT_TRUE(put.ok) << put.error;
  EXPECT_TRUE(put.value.is_null());
  // Without the upload-URL header, the command is refused with this text.
  HostAnswer missing = c.host.call_raw("upload_file_to_storage", ids::base64_encode("x"), {});
  EXPECT_EQ(missing.error, "Upload URL is required");
  HostAnswer insecure = c.host.call_raw("upload_file_to_storage", ids::base64_encode("x"),
                                        {{"x-tavrenlok-upload-url", "http://files.example.org/k"},
                                         {"x-tavrenlok-content-type", "a/b"}});
  EXPECT_EQ(insecure.error, "Upload URL must be a secure HTTPS URL");

  // The upload is confirmed with the same id, name and size that get_upload_url was given, so the
  // preview below answers the bytes uploaded above.
  HostAnswer done = c.request("complete_file_upload",
                              {{"id", "f1"}, {"fileName", "notes.txt"}, {"fileSize", 5}, {"contentType", "text/plain"}});
  ASSERT_TRUE(done.ok) << done.error;
  HostAnswer preview = c.request("get_file_preview", {{"id", "f1"}});
  ASSERT_TRUE(preview.ok) << preview.error;
  EXPECT_EQ(json::write_value(preview.value), R"({"bytesBase64":"aGVsbG8=","contentType":"text/plain"})");
  HostAnswer link = c.request("get_download_url", {{"id", "f1"}, {"fileName", "notes.txt"}});
  ASSERT_TRUE(link.ok) << link.error;
  // The download goes to the presigned URL from get_download_url and returns the same bytes as the
  // preview.
  HostAnswer bytes = c.request("download_file", {{"url", link.value["data"]["url"]}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  EXPECT_EQ(bytes.value["bytesBase64"], "aGVsbG8=");
  // Presigned storage requests must carry no authorization header, so the session token never
  // reaches the storage host.
  for (const auto& r : c.cloud.requests())
    if (r.path.starts_with("/storage/")) {
      EXPECT_FALSE(r.header("authorization")) << r.target;
    }

  // A cut body never passes for a shorter file.
  Response cut = Response::text(200, std::string(4096, 'z'), "application/octet-stream");
  // 4096 bytes are promised but only 1000 are sent, and the answer must be an error rather than a
  // 1000-byte preview.
  cut.cut_after = 1000;
  c.cloud.script("POST", "/api/file-management", cut);
  EXPECT_TRUE(c.request("get_file_preview", {{"id", "f1"}}).error.starts_with("error reading response body"));
  c.cloud.script("POST", "/api/file-management", Response::json(402, Json::object()));
  // A preview's 402 is answered with the HTTP status text. get_upload_url on the same path answers
  // SUBSCRIPTION_REQUIRED instead.
  EXPECT_EQ(c.request("get_file_preview", {{"key", "k"}}).error, "Preview request failed: 402 Payment Required");
  c.cloud.script("POST", "/api/file-management", Response::json(402, Json::object()));
  EXPECT_EQ(c.request("get_upload_url", {{"id", "f2"}, {"fileName", "n"}}).error, "SUBSCRIPTION_REQUIRED");
  c.cloud.script("POST", "/api/file-management", cut_json(Json{{"status", "success"}, {"data", std::string(200, 'd')}}));
  EXPECT_TRUE(c.request("get_download_url", {{"id", "f1"}, {"fileName", "n"}}).error.starts_with("error reading"));
  // After this 401, the preview with no arguments also answers AUTH_REQUIRED, because the session
  // is gone.
  c.cloud.script("POST", "/api/file-management", Response::json(401, Json::object()));
  EXPECT_EQ(c.request("cancel_file_upload", {{"id", "f1"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(c.request("get_file_preview", Json::object()).error, "AUTH_REQUIRED");
  c.expect_token_never_shown();
}

TEST(CloudEndToEnd, BackupsAndPermanentCopies) {
  CloudHost c;
  EXPECT_EQ(c.call("trigger_backup").error, "AUTH_REQUIRED");
  c.sign_in();
  HostAnswer backup = c.call("trigger_backup");
  ASSERT_TRUE(backup.ok) << backup.error;
  // The backup's key from data is what download_backup takes to find the presigned URL of the
  // backup's contents.
  EXPECT_EQ(backup.value["status"], "queued");
  HostAnswer fetched = c.request("download_backup", {{"key", backup.value["data"]["key"]}});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  HostAnswer bytes = c.request("download_file", {{"url", fetched.value["data"]["url"]}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  // The fake service's backup holds an empty bookmark list, and it comes back base64-encoded.
  EXPECT_EQ(bytes.value["bytesBase64"], ids::base64_encode(R"({"bookmarks":[]})"));

  HostAnswer copy = c.request("get_permanent_copy", {{"bookmarkId", "b1"}, {"operation", "view"}});
  ASSERT_TRUE(copy.ok) << copy.error;
  EXPECT_EQ(json::write_value(copy.value),
            R"({"data":{"content":"<html>copy of b1</html>","operation":"view"},"status":"success"})");
  c.cloud.script("POST", "/api/permanent-copy", Response::json(402, Json::object()));
  EXPECT_EQ(c.request("get_permanent_copy", {{"bookmarkId", "b1"}, {"operation", "view"}}).error,
            "Permanent-copy fetch failed: 402 Payment Required");
  c.cloud.script("POST", "/api/v1/backups/trigger", Response::json(402, Json::object()));
  EXPECT_EQ(c.call("trigger_backup").error, "SUBSCRIPTION_REQUIRED");
  c.cloud.script("POST", "/api/permanent-copy", cut_json(Json{{"data", std::string(300, 'p')}}));
  EXPECT_TRUE(c.request("get_permanent_copy", {{"bookmarkId", "b1"}, {"operation", "create"}})
                  .error.starts_with("error reading response body"));
  c.cloud.script("POST", "/api/v1/backups/trigger", cut_json(Json{{"status", std::string(300, 's')}}));
  EXPECT_TRUE(c.call("trigger_backup").error.starts_with("error reading response body"));
  // After the 401, download_backup is not scripted, yet it answers AUTH_REQUIRED because the
  // session has ended.
  c.cloud.script("POST", "/api/permanent-copy", Response::json(401, Json::object()));
  EXPECT_EQ(c.request("get_permanent_copy", {{"bookmarkId", "b1"}, {"operation", "get"}}).error, "AUTH_REQUIRED");
  EXPECT_EQ(c.request("download_backup", {{"key", "k"}}).error, "AUTH_REQUIRED");
  c.expect_token_never_shown();
}

}  // namespace
}  // namespace tavrenlok::testing
