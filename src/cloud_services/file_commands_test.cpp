// Uploads, downloads, previews, backups and permanent copies against the
// fake service and its presigned storage: the bodies sent, the replies, the
// checks of addresses and headers, and the failures (401, 402, cut bodies,
// time-outs, stalls).
#include <gtest/gtest.h>

#include "cloud_services/cloud_test_support.h"
#include "cloud_services/file_bytes_collector.h"
#include "cloud_services/file_service_commands.h"
#include "cloud_services/file_transfers.h"
#include "cloud_services/permanent_copy.h"
#include "common/ids.h"

namespace tavrenlok::cloud_services {
namespace {

using auth::testing::Harness;
using fake_cloud::Response;
using json::Json;
using testing::record;
using testing::sign_in;

// Builds a StorageUpload from an optional body and the request headers; std::nullopt means the
// upload has no body at all.
StorageUpload upload_of(std::optional<std::string> bytes, std::map<std::string, std::string> headers) {
  return StorageUpload{std::move(bytes), std::move(headers)};
}

TEST(FileService, UploadRoundTripThroughPresignedStorage) {
  Harness h;
  const std::string token = sign_in(h, *h.auth);
  // The record is read from JSON text as the dispatcher reads it. fileSize, contentType and
  // purpose are absent, so they go out as null; the expected body lists the keys in sorted order.
  auto target = h.run(get_upload_url(*h.auth, *record<UploadUrlRequest>(R"({"id":"f1","fileName":"a b.txt"})")));
  ASSERT_TRUE(target) << target.error().text();
  EXPECT_EQ(h.server.requests("POST", "/api/file-management").back().body,
            R"({"_id":"f1","contentType":null,"fileName":"a b.txt","fileSize":null,"operation":"upload","purpose":null})");
  Json data = json::parse(target->text)->at("data");
  ASSERT_TRUE(data["uploadUrl"].is_string());

  // The 11-byte length keeps the embedded NUL in the body. The storage address and content type
  // travel in x-tavrenlok headers, and an empty content type is allowed.
  auto put = h.run(upload_file_to_storage(*h.auth, upload_of(std::string("hello\0world", 11),
                                                             {{"x-tavrenlok-upload-url", data["uploadUrl"]},
                                                              {"x-tavrenlok-content-type", ""}})));
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(put->text, "null");
  auto puts = h.server.requests("PUT", "/storage/" + data["key"].get<std::string>());
  ASSERT_EQ(puts.size(), 1u);
  // The storage got the raw bytes, NUL included, with an empty content-type header and no
  // authorization header.
  EXPECT_EQ(puts[0].body, std::string("hello\0world", 11));
  EXPECT_EQ(puts[0].header("content-type"), "");
  EXPECT_FALSE(puts[0].header("authorization"));

  auto done = h.run(complete_file_upload(
      *h.auth, *record<CompleteUploadRequest>(R"({"id":"f1","fileName":"a b.txt","fileSize":11,"contentType":"x/y"})")));
  ASSERT_TRUE(done) << done.error().text();
  // The service was told "user-file" even though the upload request named no purpose.
  EXPECT_EQ(json::parse(h.server.requests("POST", "/api/file-management").back().body)->at("purpose"), "user-file");
  EXPECT_EQ(done->text, R"({"status":"success","data":{"key":"files/1-a_b.txt","size":11}})");

  auto preview = h.run(get_file_preview(*h.auth, *record<FilePreviewRequest>(R"({"id":"f1"})")));
  ASSERT_TRUE(preview) << preview.error().text();
  // The preview is a FileBytesResult: "hello\0world" encodes to 16 characters with one '=' of
  // padding.
  EXPECT_EQ(preview->text, R"({"contentType":"","bytesBase64":"aGVsbG8Ad29ybGQ="})");
  EXPECT_EQ(h.server.requests("POST", "/api/file-management").back().body,
            R"({"_id":"f1","fileName":null,"key":null,"operation":"preview"})");

  auto link = h.run(get_download_url(*h.auth, *record<DownloadUrlRequest>(R"({"id":"f1","fileName":"a b.txt"})")));
  ASSERT_TRUE(link) << link.error().text();
  const std::string address = json::parse(link->text)->at("data").at("url");
  auto bytes = h.run(download_file(*h.auth, DownloadFileRequest{address}));
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(bytes->text, R"({"contentType":"","bytesBase64":"aGVsbG8Ad29ybGQ="})");
  // The presigned download is fetched without the session's authorization header, like the upload.
  EXPECT_FALSE(h.server.requests("GET", "/storage/files/1-a_b.txt").back().header("authorization"));

  auto cancel = h.run(cancel_file_upload(*h.auth, *record<CancelUploadRequest>(R"({"id":"f1"})")));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text, R"({"status":"cancelled"})");
  // The token went only to the service.
  for (const auto& r : h.server.requests())
    if (r.path.starts_with("/storage/")) {
      EXPECT_EQ(r.target.find(token), std::string::npos);
    }
}

TEST(FileService, BodiesAndAnswersOfTheServiceCommands) {
  Harness h;
  sign_in(h, *h.auth);
  // An empty batch is a valid sequence and is passed through as an empty array.
  auto batch = h.run(get_batch_upload_urls(*h.auth, *record<BatchUploadRequest>(R"({"batch":[]})")));
  ASSERT_TRUE(batch);
  EXPECT_EQ(h.server.requests("POST", "/api/file-management").back().body, R"({"batch":[],"operation":"batch-upload"})");
  ASSERT_TRUE(h.run(trigger_backup(*h.auth)));
  EXPECT_EQ(h.server.requests("POST", "/api/v1/backups/trigger").back().body, "{}");
  // The service's own error text becomes the message: "Backup not found".
  auto missing = h.run(download_backup(*h.auth, *record<DownloadBackupRequest>(R"({"key":""})")));
  EXPECT_EQ(missing.error().text(), "Backup not found");
  EXPECT_EQ(h.server.requests("POST", "/api/file-management").back().body, R"({"key":"","operation":"download-backup"})");
  // With no error text of its own in the answer, the fallback is followed by the status, here 404
  // Not Found.
  EXPECT_EQ(h.run(get_download_url(*h.auth, *record<DownloadUrlRequest>(R"({"id":"nope","fileName":"x"})")))
                .error()
                .text(),
            "Download request failed (404 Not Found)");

  // fileSize must be a JSON integer of 0 or more. -1 is negative, and 1.5 and 2.0 are floating
  // numbers, so all three fail in decode_u64.
  for (const char* bad : {R"({"id":"a","fileName":"b","fileSize":-1})", R"({"id":"a","fileName":"b","fileSize":1.5})",
                          R"({"id":"a","fileName":"b","fileSize":2.0})"})
    EXPECT_FALSE(record<UploadUrlRequest>(bad)) << bad;
  // Unlike an upload-URL request, a completion must name contentType.
  auto no_type = record<CompleteUploadRequest>(R"({"id":"a","fileName":"b","fileSize":1})");
  EXPECT_EQ(no_type.error().text(), "missing field `contentType`");
  EXPECT_FALSE(record<DownloadUrlRequest>(R"({"id":"a"})"));

  // A 500 answer that carries an "error" field reports that text alone.
  h.server.script("POST", "/api/file-management", Response::json(500, Json{{"error", "disk full"}}));
  EXPECT_EQ(h.run(get_upload_url(*h.auth, *record<UploadUrlRequest>(R"({"id":"a","fileName":"b"})"))).error().text(),
            "disk full");
  // An answer that is not JSON reports the fallback and the status.
  h.server.script("POST", "/api/v1/backups/trigger", Response::text(503, "<html/>"));
  EXPECT_EQ(h.run(trigger_backup(*h.auth)).error().text(), "Backup trigger failed (503 Service Unavailable)");
  // Here a non-string "status" still reads back as "success", and a null "data" stays null.
  h.server.script("POST", "/api/file-management", Response::json(200, Json{{"status", 7}, {"data", nullptr}}));
  EXPECT_EQ(h.run(get_upload_url(*h.auth, *record<UploadUrlRequest>(R"({"id":"a","fileName":"b"})")))->text,
            R"({"status":"success","data":null})");
}

TEST(StorageUpload, ChecksInOrderBeforeSendingAnything) {
  Harness h;
  const std::string good = h.server.origin() + "/storage/k?sig=1";
  // Each case adds one more valid part than the one before, so each case hits the next check in
  // order. The bad addresses include a DEL byte, a CR LF header injection, a value that does not
  // parse as an address, plain http and ftp.
  struct Case {
    std::optional<std::string> bytes;
    std::map<std::string, std::string> headers;
    const char* error;
  } cases[] = {
      {std::nullopt, {}, "Upload URL is required"},
      {"b", {{"x-tavrenlok-upload-url", ""}}, "Upload URL is invalid"},
      {"b", {{"x-tavrenlok-upload-url", good + "\x7f"}}, "Upload URL is invalid"},
      {"b", {{"x-tavrenlok-upload-url", good + "\r\nX: y"}}, "Upload URL is invalid"},
      {"b", {{"x-tavrenlok-upload-url", "not a url"}}, "Upload URL is invalid"},
      {"b", {{"x-tavrenlok-upload-url", "http://storage.example.org/k"}}, "Upload URL must be a secure HTTPS URL"},
      {"b", {{"x-tavrenlok-upload-url", "ftp://127.0.0.1/k"}}, "Upload URL must be a secure HTTPS URL"},
      {std::nullopt, {{"x-tavrenlok-upload-url", good}}, "Upload content type is required"},
      {"b", {{"x-tavrenlok-upload-url", good}, {"x-tavrenlok-content-type", "text/plain\r\nX-Evil: 1"}},
       "Upload content type is invalid"},
      {std::nullopt, {{"x-tavrenlok-upload-url", good}, {"x-tavrenlok-content-type", "a/b"}},
       "Upload body must contain raw file bytes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.run(upload_file_to_storage(*h.auth, upload_of(c.bytes, c.headers))).error().text(), c.error);
  // None of the refused uploads reached the server.
  EXPECT_TRUE(h.server.requests().empty());

  // Capitals in the scheme are the same scheme.
  std::string shouting;
  // The address check writes the address back with its scheme in lower case.
  EXPECT_EQ(check_transfer_address(*h.auth, "HTTPS://files.example.org/a", &shouting), AddressCheck::Ok);
  EXPECT_EQ(shouting, "https://files.example.org/a");
  // Storage refusals are reported, never taken for a lost session.
  sign_in(h, *h.auth);
  // The fake storage refuses this unscripted PUT with 403, which is reported with "Please retry."
  EXPECT_EQ(h.run(upload_file_to_storage(*h.auth, upload_of("b", {{"x-tavrenlok-upload-url", good},
                                                                  {"x-tavrenlok-content-type", "a/b"}})))
                .error()
                .text(),
            "Storage upload failed (403 Forbidden). Please retry.");
  // A status with no known reason text is shown as "<unknown status code>".
  h.server.script("PUT", "/storage/k", Response::empty(599));
  EXPECT_EQ(h.run(upload_file_to_storage(*h.auth, upload_of("", {{"x-tavrenlok-upload-url", good},
                                                                 {"x-tavrenlok-content-type", "a/b"}})))
                .error()
                .text(),
            "Storage upload failed (599 <unknown status code>). Please retry.");
  // Storage failures, including 403, leave the stored session in place.
  EXPECT_TRUE(h.store.session());
}

TEST(Downloads, AddressesStatusesAndBodies) {
  Harness h;
  const std::string token = sign_in(h, *h.auth);
  // "::" does not parse as an address, so no request is made.
  EXPECT_EQ(h.run(download_file(*h.auth, DownloadFileRequest{"::"})).error().text(), "Download URL is invalid");
  EXPECT_EQ(h.run(download_file(*h.auth, DownloadFileRequest{"http://example.org/f"})).error().text(),
            "Download URL must be a secure HTTPS URL");
  const std::string address = h.server.origin() + "/storage/x";
  h.server.script("GET", "/storage/x", Response::empty(404));
  EXPECT_EQ(h.run(download_file(*h.auth, DownloadFileRequest{address})).error().text(),
            "File download failed (404 Not Found).");
  // The type from a 2xx storage answer goes into the reply: "ab" encodes to "YWI=".
  Response typed = Response::text(200, "ab", "image/png");
  h.server.script("GET", "/storage/x", typed);
  EXPECT_EQ(h.run(download_file(*h.auth, DownloadFileRequest{address}))->text,
            R"({"contentType":"image/png","bytesBase64":"YWI="})");
  // A content type that is not visible ASCII is replaced by "", and an empty body gives an empty
  // base64 string.
  h.server.script("GET", "/storage/x", Response::text(200, "", "text/\xc3\xa9"));
  EXPECT_EQ(h.run(download_file(*h.auth, DownloadFileRequest{address}))->text,
            R"({"contentType":"","bytesBase64":""})");
  // The server stops after 100 of 1000 bytes. The download fails with a body-read error and gives
  // no partial reply.
  Response cut = Response::text(200, std::string(1000, 'z'), "application/octet-stream");
  cut.cut_after = 100;
  h.server.script("GET", "/storage/x", cut);
  auto partial = h.run(download_file(*h.auth, DownloadFileRequest{address}));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().text().starts_with("error reading response body")) << partial.error().text();
  // A dropped connection fails while sending, with the download fallback first.
  h.server.script("GET", "/storage/x", Response{.drop = true});
  EXPECT_TRUE(h.run(download_file(*h.auth, DownloadFileRequest{address})).error().text().starts_with(
      "File download failed: error sending request"));
  for (const auto& r : h.server.requests("GET", "/storage/x")) EXPECT_FALSE(r.header("authorization"));

  // Previews: 402 is an ordinary failure, 401 signs out.
  h.server.script("POST", "/api/file-management", Response::json(402, Json{{"error", "pay"}}));
  // 402 is reported with its status, and the session stays.
  EXPECT_EQ(h.run(get_file_preview(*h.auth, FilePreviewRequest{})).error().text(),
            "Preview request failed: 402 Payment Required");
  h.server.script("POST", "/api/file-management", Response::json(401, Json::object()));
  // A 401 clears the stored session and reports AUTH_REQUIRED.
  EXPECT_EQ(h.run(get_file_preview(*h.auth, FilePreviewRequest{})).error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(h.store.session());
  // Once signed out, a preview fails before anything is sent: the request count is unchanged.
  const auto before = h.server.requests().size();
  EXPECT_EQ(h.run(get_file_preview(*h.auth, FilePreviewRequest{})).error().text(), "AUTH_REQUIRED");
  EXPECT_EQ(h.server.requests().size(), before);
}

TEST(Downloads, TimeOutsAndStalls) {
  Harness h;
  // Requests of this service time out after 400 ms, and transfers fail when no data moves for 400
  // ms.
  auto quick = testing::quick_service(h, std::chrono::milliseconds(400));
  sign_in(h, *quick);
  const std::string address = h.server.origin() + "/storage/slow";
  // A body that keeps moving arrives even when it takes longer than the
  // time-out in all; one that stops moving fails.
  Response moving = Response::text(200, std::string(12, 'm'), "text/plain");
  // 12 one-byte chunks 60 ms apart take about 720 ms, longer than the 400 ms timeout. Each gap is
  // shorter than 400 ms, so the body still arrives.
  moving.chunk_size = 1;
  moving.chunk_delay = std::chrono::milliseconds(60);
  h.server.script("GET", "/storage/slow", moving);
  auto arrived = h.run(download_file(*quick, DownloadFileRequest{address}));
  ASSERT_TRUE(arrived) << arrived.error().text();
  EXPECT_EQ(json::parse(arrived->text)->at("bytesBase64"), ids::base64_encode(std::string(12, 'm')));
  Response stalled = Response::text(200, "ab", "text/plain");
  stalled.chunk_size = 1;
  // A 2500 ms gap between the two bytes is far past 400 ms, so the transfer fails as stalled.
  stalled.chunk_delay = std::chrono::milliseconds(2500);
  h.server.script("GET", "/storage/slow", stalled);
  auto stuck = h.run(download_file(*quick, DownloadFileRequest{address}));
  ASSERT_FALSE(stuck);
  EXPECT_NE(stuck.error().text().find("no data moved"), std::string::npos) << stuck.error().text();

  Response late = Response::json(200, Json::object());
  // The answer is held back 1500 ms, so this service request times out while sending.
  late.delay = std::chrono::milliseconds(1500);
  h.server.script("POST", "/api/v1/backups/trigger", late);
  auto timed_out = h.run(trigger_backup(*quick));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().text().starts_with("error sending request")) << timed_out.error().text();
}

TEST(PermanentCopy, OperationsAndAnswers) {
  Harness h;
  // Before sign-in the command fails with AUTH_REQUIRED.
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"b1", "view"})).error().text(), "AUTH_REQUIRED");
  sign_in(h, *h.auth);
  // A bookmark id of only spaces is refused before anything is sent.
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"  ", "view"})).error().text(), "bookmarkId is required");
  EXPECT_TRUE(h.server.requests("POST", "/api/permanent-copy").empty());
  struct Case {
    const char* operation;
    const char* sent;
    const char* reply;
  } cases[] = {
      {" view ", "get", R"({"status":"success","data":{"content":"<html>copy of  b1</html>","operation":"view"}})"},
      {"download", "get", R"({"status":"success","data":{"content":"<html>copy of  b1</html>","operation":"download"}})"},
      {"View", "View", R"({"status":"success","data":{}})"},
      {"create", "create", R"({"status":"success","data":{"_id":" b1","created":true}})"},
  };
  // Per the cases: " view " and "download" are sent as "get", while "View" is sent as it stands
  // and gets back empty data. The bookmark id " b1" is sent untrimmed.
  for (const auto& c : cases) {
    auto r = h.run(get_permanent_copy(*h.auth, {" b1", c.operation}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.reply);
    Json sent = h.server.requests("POST", "/api/permanent-copy").back().json();
    EXPECT_EQ(sent, (Json{{"_id", " b1"}, {"operation", c.sent}}));
  }
  // A 200 answer without "data" reads back as data null.
  h.server.script("POST", "/api/permanent-copy", Response::json(200, Json{{"other", 1}}));
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"b", "create"}))->text, R"({"status":"success","data":null})");
  // A 200 answer that is not JSON fails to decode rather than reporting success.
  h.server.script("POST", "/api/permanent-copy", Response::text(200, "not json"));
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"b", "create"})).error().text(), "error decoding response body");
  h.server.script("POST", "/api/permanent-copy", Response::json(500, Json{{"error", "x"}}));
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"b", "get"})).error().text(),
            "Permanent-copy fetch failed: 500 Internal Server Error");
  h.server.script("POST", "/api/permanent-copy", Response::json(402, Json::object()));
  EXPECT_EQ(h.run(get_permanent_copy(*h.auth, {"b", "get"})).error().text(),
            "Permanent-copy fetch failed: 402 Payment Required");
  // A permanent-copy record without operation is refused.
  EXPECT_FALSE(record<PermanentCopyRequest>(R"({"bookmarkId":"b"})"));
}

// The lengths 0, 2 and 3 give remainders 0 and 2 by 3, and the last one crosses the 196608-byte
// encoding step, with a remainder of 1.
TEST(FileBytes, Base64OfEveryLengthRemainder) {
  EXPECT_EQ(file_bytes_result(std::nullopt, "").text, R"({"contentType":"","bytesBase64":""})");
  EXPECT_EQ(file_bytes_result("a/b", "xy").text, R"({"contentType":"a/b","bytesBase64":"eHk="})");
  // Quotes in the type are escaped by json::quote; "xyz" is one whole group with no padding.
  EXPECT_EQ(file_bytes_result("a/\"b\"", "xyz").text, R"({"contentType":"a/\"b\"","bytesBase64":"eHl6"})");
  std::string big(3 * 65536 + 7, '\xfe');
  EXPECT_EQ(json::parse(file_bytes_result(std::nullopt, big).text)->at("bytesBase64"), ids::base64_encode(big));
}

// A body encoded as it arrives, in pieces that split three-byte groups
// anywhere, reads back as the whole body encoded at once.
TEST(FileBytes, PiecesEncodeAsTheWhole) {
  std::string body;
  // The body is 196808 bytes, a mixed byte pattern, long enough to span more than one 3 << 16
  // step.
  for (int i = 0; i < 3 * 65536 + 200; ++i) body += static_cast<char>(i * 7 + i / 251);
  // Each list gives piece lengths, and the rest of the body is added last. The cuts split groups
  // after 1 or 2 bytes, send single bytes and land just past the step boundary.
  const std::vector<std::vector<size_t>> cuts = {
      {}, {1}, {2}, {1, 1, 1, 1}, {5, 1, 3}, {3 * 65536 + 1, 2}, {100, 3 * 65536 + 2, 1}};
  for (const auto& pieces : cuts) {
    // The limit equals the body size, and reaching the limit exactly is allowed.
    FileBytesCollector c(body.size());
    // Beginning with no length skips the reservation; the text must still match the one-shot
    // result.
    c.begin("t/x", std::nullopt);
    size_t at = 0;
    for (size_t n : pieces) {
      ASSERT_TRUE(c.add(std::string_view(body).substr(at, n)));
      at += n;
    }
    ASSERT_TRUE(c.add(std::string_view(body).substr(at)));
    EXPECT_EQ(c.finish(std::nullopt).text, file_bytes_result("t/x", body).text) << pieces.size();
  }
  // Past the limit the collector stops; with no head the finish names the type.
  FileBytesCollector small(4);
  // 3 bytes fit under the limit of 4; the next 2 would make 5.
  EXPECT_TRUE(small.add("abc"));
  EXPECT_FALSE(small.add("de"));
  EXPECT_TRUE(small.too_large());
  FileBytesCollector headless(10);
  // With no head and no chunks, finish starts the text with the type it is given.
  EXPECT_EQ(headless.finish("a/b").text, R"({"contentType":"a/b","bytesBase64":""})");
}

}  // namespace
}  // namespace tavrenlok::cloud_services
