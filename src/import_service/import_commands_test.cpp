// File imports against the fake service: the exact form sent, the base64
// and media-type checks, job ids in paths, and the answers to every status.
#include "import_service/import_commands.h"

#include <gtest/gtest.h>


#include "cloud_services/cloud_test_support.h"

namespace tavrenlok::import_service {
namespace {

using auth::testing::Harness;
using cloud_services::testing::record;
using cloud_services::testing::sign_in;
using fake_cloud::Response;
using json::Json;

// A file name with quotes and a line break reaches the form percent-encoded (%22, %0D%0A), so it
// stays inside the filename parameter and adds no header of its own; "Text/CSV" is sent as
// "text/csv", a null type as application/octet-stream, and the import id keeps its spaces.
TEST(ImportCsv, SendsOneFormWithTheIdFirstAndEveryFileInOrder) {
  Harness h;
  sign_in(h, *h.auth);
  auto r = h.run(import_csv(*h.auth, *record<ImportCsvRequest>(R"({"importId":" i1 ","files":[
      {"name":"a \"b\"\r\nContent-Type: x/y.csv","contentType":"Text/CSV","bytesBase64":"YSxi"},
      {"name":"c.json","contentType":null,"bytesBase64":""}]})")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, R"({"archiveJobId":"job 1","importId":" i1 ","sync":{"epoch":"epoch-after-import"}})");
  auto sent = h.server.requests("POST", "/api/import").at(0);
  const std::string type = *sent.header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string b = type.substr(prefix.size());
  // 67 characters are four groups of 16 hex digits plus three dashes, so the dashes sit at indexes
  // 16, 33 and 50, exactly where i % 17 is 16.
  ASSERT_EQ(b.size(), 67u) << b;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 17 == 16) {
      EXPECT_EQ(b[i], '-') << b;
    } else {
      EXPECT_TRUE((b[i] >= '0' && b[i] <= '9') || (b[i] >= 'a' && b[i] <= 'f')) << b;
    }
  }
  // The importId part comes first, then one "file" part per file in request order, each opened by
  // "--" and the boundary; the closing boundary ends in "--". "YSxi" arrives decoded as a,b, and
  // the empty base64 as an empty part.
  EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"importId\"\r\n\r\n i1 \r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a %22b%22%0D%0AContent-Type: "
                           "x/y.csv\"\r\nContent-Type: text/csv\r\n\r\na,b\r\n--" +
                           b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.json\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                           b + "--\r\n");
  // The length header counts the exact body bytes.
  EXPECT_EQ(sent.header("content-length"), std::to_string(sent.body.size()));
  // Each form gets a new random boundary.
  EXPECT_NE(import_boundary(), import_boundary());
}

// The empty file list is refused before the session is checked, but base64 is checked only after
// it: without a session the "%" case answers AUTH_REQUIRED.
TEST(ImportCsv, RefusesBadInputBeforeSending) {
  Harness h;
  const char* empty = R"({"importId":"i","files":[]})";
  EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(empty))).error().text(),
            "Choose at least one file to import.");
  EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(R"({"importId":"i","files":[{"name":"a","bytesBase64":"%"}]})")))
                .error()
                .text(),
            "AUTH_REQUIRED");
  sign_in(h, *h.auth);
  // The numbers are the ASCII codes of the first bad symbol ('%' is 37, 'a' after padding is 97,
  // 'R' is 82, whose spare low bits are not zero); five symbols make no whole group; missing and
  // extra padding share one text; the last four types fail for a space around, no slash, or a
  // parameter without a value.
  struct Case {
    const char* base64;
    const char* type;
    const char* error;
  } cases[] = {
      {"YW%i", "a/b", "Invalid import file encoding: Invalid symbol 37, offset 2."},
      {"YQ=a", "a/b", "Invalid import file encoding: Invalid symbol 97, offset 3."},
      {"YWJjZ", "a/b", "Invalid import file encoding: Invalid input length: 5"},
      {"YQ", "a/b", "Invalid import file encoding: Invalid padding"},
      {"YQ===", "a/b", "Invalid import file encoding: Invalid padding"},
      {"YR==", "a/b", "Invalid import file encoding: Invalid last symbol 82, offset 1."},
      {"YQ==", " text/csv", "builder error"},
      {"YQ==", "text/csv ", "builder error"},
      {"YQ==", "textcsv", "builder error"},
      {"YQ==", "text/csv; charset", "builder error"},
  };
  for (const auto& c : cases) {
    Json files = Json::array({Json{{"name", "a"}, {"contentType", c.type}, {"bytesBase64", c.base64}}});
    std::string text = json::write_value(Json{{"importId", "i"}, {"files", files}});
    EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(text))).error().text(), c.error) << c.base64;
  }
  // None of the refusals reached the service.
  EXPECT_TRUE(h.server.requests("POST", "/api/import").empty());
  // Blank text counts as no type; in a given type only type and subtype are lower-cased, and
  // parameters stay as written.
  EXPECT_EQ(*import_media_type(std::string(" \t")), "application/octet-stream");
  EXPECT_EQ(*import_media_type(std::string("Text/Plain; Charset=\"UTF-8\"")), "text/plain; Charset=\"UTF-8\"");
  EXPECT_EQ(*decode_import_base64("aGk="), "hi");
  EXPECT_EQ(*decode_import_base64(""), "");
  // The record decoder takes only the object form, and a file without bytesBase64 fails to decode.
  auto short_array = record<ImportCsvRequest>(R"(["i"])");
  EXPECT_EQ(short_array.error().text(), "invalid type: sequence, expected struct ImportCsvRequest");
  EXPECT_FALSE(record<ImportCsvRequest>(R"({"importId":"i","files":[{"name":"a"}]})"));
}

TEST(ImportJobs, PathsAndAnswers) {
  Harness h;
  // Without a session the answer is AUTH_REQUIRED before the job id is looked at; signed in, an id
  // that is blank after trimming is refused and no request is made.
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {"  "})).error().text(), "AUTH_REQUIRED");
  sign_in(h, *h.auth);
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {" \t"})).error().text(), "jobId is required");
  EXPECT_EQ(h.run(retry_import_tasks(*h.auth, {"", {}})).error().text(), "jobId is required");
  EXPECT_TRUE(h.server.requests().empty());

  // The id is trimmed, then percent-encoded as one path segment, "/" and space included; the
  // answer text lists its keys sorted.
  h.server.script("GET", "/api/import-jobs/a%2Fb%20c/tasks", Response::json(200, Json{{"z", 1}, {"a", 2}}));
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {" a/b c "}))->text, R"({"a":2,"z":1})");
  // A non-ASCII id is encoded byte by byte from UTF-8; a 404 reports the status line, not the
  // body's "error".
  h.server.script("GET", "/api/import-jobs/%C3%A9/tasks", Response::json(404, Json{{"error", "gone"}}));
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {"\xc3\xa9"})).error().text(),
            "Could not load import progress: 404 Not Found");
  h.server.script("GET", "/api/import-jobs/j/tasks", Response::text(200, "<html/>"));
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {"j"})).error().text(), "error decoding response body");

  // An empty 200 body becomes "{}", and an empty stage list is still sent as an empty array.
  h.server.script("POST", "/api/import-jobs/j/tasks/retry", Response::empty(200));
  EXPECT_EQ(h.run(retry_import_tasks(*h.auth, {"j", {}}))->text, "{}");
  EXPECT_EQ(h.server.requests("POST", "/api/import-jobs/j/tasks/retry").back().body, R"({"stages":[]})");
  EXPECT_EQ(h.run(retry_import_tasks(*h.auth, {"j", {"parse"}})).error().text(), "No such job");
  // A retry failing with a numeric "error" gives the fixed text; "message" is not shown.
  h.server.script("POST", "/api/import-jobs/j/tasks/retry", Response::json(500, Json{{"error", 3}, {"message", "m"}}));
  EXPECT_EQ(h.run(retry_import_tasks(*h.auth, {"j", {}})).error().text(), "Could not retry import tasks");

  const char* one = R"({"importId":"i","files":[{"name":"a","bytesBase64":"YQ=="}]})";
  // On import, a body with a non-string "error" gives the status line, while a body with only
  // "message" gives that message.
  h.server.script("POST", "/api/import", Response::json(500, Json{{"error", 7}, {"message", "m"}}));
  EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(one))).error().text(),
            "Import failed: 500 Internal Server Error");
  h.server.script("POST", "/api/import", Response::json(500, Json{{"message", "m"}}));
  EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(one))).error().text(), "m");
  h.server.script("POST", "/api/import", Response::json(402, Json::object()));
  EXPECT_EQ(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(one))).error().text(), "SUBSCRIPTION_REQUIRED");
  // The body is cut after 20 bytes, so reading it fails.
  Response cut = Response::json(200, Json{{"importId", std::string(100, 'i')}});
  cut.cut_after = 20;
  h.server.script("POST", "/api/import", cut);
  EXPECT_TRUE(h.run(import_csv(*h.auth, *record<ImportCsvRequest>(one))).error().text().starts_with("error reading"));
  // A 401 signs out: the stored session is gone afterwards.
  h.server.script("GET", "/api/import-jobs/j/tasks", Response::json(401, Json::object()));
  EXPECT_EQ(h.run(get_import_task_status(*h.auth, {"j"})).error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(h.store.session());
}

}  // namespace
}  // namespace tavrenlok::import_service
