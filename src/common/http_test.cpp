// The HTTP client against the fake cloud server on 127.0.0.1: bodies and
// headers on the wire, answers of every status, transport failures, body
// faults, the protocol and redirect rules, streaming, and that no secret
// reaches an error text.
#include "common/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::http {
namespace {

using fake_cloud::Response;
using fake_cloud::Server;
using json::Json;
using namespace std::chrono_literals;

std::shared_ptr<Client> make_client(ClientOptions o = {}) {
  o.allow_http = true;
  auto c = Client::create(o);
  EXPECT_TRUE(c) << c.error().text();
  return *c;
}

// A 418 still counts as an answer, since send fails only when no answer arrives.
TEST(HttpClient, SendsJsonWithBearerAndReadsAnyStatus) {
  Server server;
  server.route("POST", "/api/echo", [](const fake_cloud::Request&) {
    auto r = Response::json(418, Json{{"ok", true}});
    r.headers.emplace_back("X-Extra", "yes");
    return r;
  });
  auto client = make_client();
  Request req = Request::post(server.api_base() + "/echo");
  // The nested object is given out of order so the wire body can show keys sorted at every level.
  req.bearer("tok-123").json(Json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}});
  auto answer = client->send_blocking(req);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 418);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_EQ(answer->header("x-EXTRA").value_or(""), "yes");
  EXPECT_FALSE(answer->body_error);

  auto seen = server.requests("POST", "/api/echo");
  ASSERT_EQ(seen.size(), 1u);
  // Keys go out in ascending byte order, compact.
  EXPECT_EQ(seen[0].body, R"({"alpha":{"a":1,"b":2},"zeta":1})");
  EXPECT_EQ(seen[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer tok-123");
  EXPECT_FALSE(seen[0].header("expect"));
}

TEST(HttpClient, AwaitableSendResumesWithTheAnswer) {
  Server server;
  auto client = make_client();
  // The coroutine runs on two runtime threads while the transfer itself runs on the client's own
  // threads.
  Runtime runtime(2);
  auto result = runtime.block_on([&]() -> boost::asio::awaitable<Result<http::Response>> {
    co_return co_await client->send(Request::get(server.api_base() + "/nowhere"));
  }());
  runtime.shutdown();
  ASSERT_TRUE(result);
  // No route serves /nowhere, so the fake server's 404 comes back as a Response, not a failure.
  EXPECT_EQ(result->status, 404);
}

TEST(HttpClient, BodyFaultsAreKeptApartFromEmptyOrForeignBodies) {
  Server server;
  // The three scripted answers are served in turn, one per GET: a JSON body cut after 100 of its
  // 1011 bytes, an empty 200, and an HTML 500.
  Response cut = Response::json(200, Json{{"data", std::string(1000, 'x')}});
  cut.cut_after = 100;
  server.script("GET", "/api/x", cut);
  server.script("GET", "/api/x", Response::empty(200));
  server.script("GET", "/api/x", Response::text(500, "<html>oops</html>"));
  auto client = make_client();

  auto a = client->send_blocking(Request::get(server.api_base() + "/x"));
  ASSERT_TRUE(a) << "the head arrived, so the answer is there";
  EXPECT_EQ(a->status, 200);
  ASSERT_TRUE(a->body_error);
  auto parsed = json_body(*a);
  ASSERT_FALSE(parsed);
  // json_body hands back the read fault itself rather than the not-JSON text, so a cut body is
  // never mistaken for a foreign one.
  EXPECT_EQ(parsed.error(), *a->body_error);
  EXPECT_NE(parsed.error().text(), kNotJsonText);

  auto b = client->send_blocking(Request::get(server.api_base() + "/x"));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->body_error);
  // An empty body read whole has no body_error, yet it is still not JSON.
  EXPECT_EQ(json_body(*b).error().text(), kNotJsonText);

  auto c = client->send_blocking(Request::get(server.api_base() + "/x"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 500);
  EXPECT_EQ(json_body(*c).error().text(), kNotJsonText);
}

TEST(HttpClient, TotalTimeOutCoversTheHeadAndTheBody) {
  Server server;
  // The head is held back 3 s, past the 400 ms total, so no answer arrives and send fails.
  Response slow_head = Response::json(200, Json::object());
  slow_head.delay = 3s;
  // The head comes at once but the 75-byte body trickles in 8-byte pieces 1 s apart, so the same
  // total time-out expires while reading the body.
  Response slow_body = Response::json(200, Json{{"data", std::string(64, 'y')}});
  slow_body.chunk_size = 8;
  slow_body.chunk_delay = 1s;
  server.script("GET", "/api/slow", slow_head);
  server.script("GET", "/api/slow", slow_body);
  auto client = make_client(ClientOptions{.timeout = 400ms});

  auto a = client->send_blocking(Request::get(server.api_base() + "/slow"));
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().text().starts_with("error sending request: ")) << a.error().text();

  auto b = client->send_blocking(Request::get(server.api_base() + "/slow"));
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_TRUE(b->body_error);
  EXPECT_TRUE(b->body_error->text().starts_with("error reading response body: "));
}

TEST(HttpClient, StreamedBodiesGoToTheSinkAndOnlyAStallEndsThem) {
  Server server;
  std::string body;
  // Six NDJSON lines of 11 bytes, 66 bytes in all.
  for (int i = 0; i < 6; ++i) body += "{\"line\":" + std::to_string(i) + "}\n";
  Response flowing = Response::text(200, body, "application/x-ndjson");
  // 10-byte pieces 120 ms apart take about 7 × 120 = 840 ms, past the 300 ms total time-out but
  // never idle for the 1 s stall limit.
  flowing.chunk_size = 10;
  flowing.chunk_delay = 120ms;
  Response stalled = Response::text(200, body, "application/x-ndjson");
  // The first 40 bytes arrive, then a 3 s gap exceeds the 1 s stall limit.
  stalled.chunk_size = 40;
  stalled.chunk_delay = 3s;
  server.script("GET", "/api/stream", flowing);
  server.script("GET", "/api/stream", stalled);
  // A total time-out shorter than the whole flowing transfer.
  auto client = make_client(ClientOptions{.timeout = 300ms});

  // The sink writes into the caller's variables through reference captures, which outlive the
  // blocking send.
  auto run = [&](std::string& got, int& heads, int& status) {
    Request req = Request::get(server.api_base() + "/stream");
    req.stall_timeout = 1s;
    req.sink = std::make_shared<BodySink>();
    req.sink->on_head = [&](int s, const Headers&) {
      ++heads;
      status = s;
      return true;
    };
    req.sink->on_chunk = [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    };
    return client->send_blocking(req);
  };

  std::string got;
  int heads = 0, status = 0;
  auto a = run(got, heads, status);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_FALSE(a->body_error) << a->body_error->text();
  EXPECT_EQ(got, body);
  // A streamed body goes only to the sink, so Response::body stays empty.
  EXPECT_TRUE(a->body.empty());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(status, 200);

  std::string got2;
  int heads2 = 0, status2 = 0;
  auto b = run(got2, heads2, status2);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->body_error);
  // Only the first 40-byte piece reached the sink before the stall ended the transfer.
  EXPECT_EQ(got2, body.substr(0, 40));
}

TEST(HttpClient, SinkCanStopTheTransfer) {
  Server server;
  server.script("GET", "/api/stream", Response::text(200, std::string(100000, 'z')));
  auto client = make_client();
  Request req = Request::get(server.api_base() + "/stream");
  req.sink = std::make_shared<BodySink>();
  // Refusing the first piece stops the transfer; the head had arrived, so the result is still a
  // Response, with body_error set.
  req.sink->on_chunk = [](std::string_view) { return false; };
  auto a = client->send_blocking(req);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->body_error);
}

TEST(HttpClient, OnlyHttpsUnlessHttpIsAllowed) {
  Server server;
  // Made without make_client, so this client keeps the default https-only rule.
  auto strict = Client::create({});
  ASSERT_TRUE(strict);
  auto refused = (*strict)->send_blocking(Request::get(server.api_base() + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "error building request: URL scheme is not allowed: http");

  Request image = Request::get(server.api_base() + "/x");
  image.allow_http = true;
  auto allowed = (*strict)->send_blocking(image);
  ASSERT_TRUE(allowed) << allowed.error().text();
  EXPECT_EQ(allowed->status, 404);
  // The refused request never reached the wire; the one request seen is the allowed one.
  EXPECT_EQ(server.requests().size(), 1u);

  auto lax = make_client();
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
    auto r = lax->send_blocking(Request::get(url));
    EXPECT_FALSE(r) << url;
  }
}

TEST(HttpClient, RedirectsKeepTheTokenOnlyOnTheSameOrigin) {
  Server a;
  Server b;
  // Servers a and b listen on different ports, so a redirect between them leaves the origin.
  a.script("GET", "/api/here", Response::redirect(302, a.api_base() + "/there"));
  a.script("GET", "/api/away", Response::redirect(307, b.api_base() + "/there"));
  a.script("GET", "/api/file", Response::redirect(302, "file:///etc/passwd"));
  auto client = make_client();

  Request same = Request::get(a.api_base() + "/here");
  same.bearer("secret-token");
  auto r1 = client->send_blocking(same);
  ASSERT_TRUE(r1);
  auto there = a.requests("GET", "/api/there");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].bearer().value_or(""), "secret-token");

  Request away = Request::get(a.api_base() + "/away");
  away.bearer("secret-token");
  auto r2 = client->send_blocking(away);
  ASSERT_TRUE(r2);
  auto elsewhere = b.requests("GET", "/api/there");
  ASSERT_EQ(elsewhere.size(), 1u);
  // The 307 to the other port arrives without the Authorization header.
  EXPECT_FALSE(elsewhere[0].header("authorization"));

  auto r3 = client->send_blocking(Request::get(a.api_base() + "/file"));
  // A redirect to a file URL falls under the same scheme rule and yields no answer.
  EXPECT_FALSE(r3);
}

TEST(HttpClient, NoSecretInFailureTexts) {
  int port;
  {
    Server gone;
    // The server is destroyed at the end of this block, so nothing listens on the port and the
    // connection fails.
    port = gone.port();
  }
  auto client = make_client();
  // The query value and the bearer token both contain "secret", so one search covers the URL and
  // the header.
  Request req = Request::get("http://127.0.0.1:" + std::to_string(port) +
                             "/api/ws?clientId=c&sessionId=query-secret");
  req.bearer("header-secret");
  auto r = client->send_blocking(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();

  // The whole "Bearer tok" must go, not just its "tok": "a [redacted] b tok", then "a [redacted] b
  // [redacted]"; the empty secret is ignored.
  EXPECT_EQ(redact("a Bearer tok b tok", {"Bearer tok", "tok", ""}), "a [redacted] b [redacted]");
}

TEST(HttpClient, RefusesHeaderLineBreaks) {
  Server server;
  auto client = make_client();
  Request req = Request::get(server.api_base() + "/x");
  // A CR LF in a value would start a new header line; the send must fail before anything reaches
  // the server.
  req.header("X-Name", "a\r\nInjected: yes");
  EXPECT_FALSE(client->send_blocking(req));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, HonoursTheProxyVariables) {
  Server origin;
  Server proxy;
  proxy.route("GET", "/*", [](const fake_cloud::Request&) { return Response::json(200, Json::object()); });
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Created after no_proxy is cleared, so the local address is not exempt from the proxy.
  auto client = make_client();
  // http_proxy is removed right after the send, before any assertion can end the test and leave it
  // set.
  auto r = client->send_blocking(Request::get(origin.api_base() + "/x"));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(origin.requests().empty());
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Through a proxy the request target is the origin's absolute URL, not just its path.
  EXPECT_EQ(proxy.requests()[0].target, origin.api_base() + "/x");
}

TEST(HttpClient, MultipartBodyNamesCannotAddHeaderLines) {
  std::vector<FormPart> parts = {
      {"importId", "42", std::nullopt, std::nullopt},
      {"file", "a,b\n", "evil\"\r\nContent-Type: x/y.csv", "text/csv"},
  };
  // The filename's quote, CR and LF become %22, %0D and %0A and stay inside the quoted value,
  // while part data is copied raw.
  EXPECT_EQ(multipart_body(parts, "B"),
            "--B\r\nContent-Disposition: form-data; name=\"importId\"\r\n\r\n42\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"evil%22%0D%0AContent-Type: x/y.csv\"\r\nContent-Type: text/csv\r\n\r\n"
            "a,b\n\r\n--B--\r\n");

  Server server;
  auto client = make_client();
  Request req = Request::post(server.api_base() + "/import");
  req.multipart(parts);
  ASSERT_TRUE(client->send_blocking(req));
  auto seen = server.requests("POST", "/api/import");
  ASSERT_EQ(seen.size(), 1u);
  auto type = seen[0].header("content-type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The boundary is read back after the "=" of the content type, and the sent body must match one
  // rebuilt with it.
  EXPECT_EQ(seen[0].body, multipart_body(parts, type.substr(type.find('=') + 1)));
}

// A reused connection that closes without answering: libcurl would write
// the request again on a new one, and the service would act on it twice.
TEST(HttpClient, ARequestWhoseAnswerIsLostIsNeverSentAgain) {
  Server server;
  server.route("POST", "/api/logout", [](const fake_cloud::Request&) { return Response::empty(204); });
  Response dropped = Response::empty(204);
  dropped.drop = true;
  // Scripted answers come first, one per request: a normal 204, then a closed connection; the
  // third request falls back to the route.
  server.script("POST", "/api/logout", Response::empty(204));
  server.script("POST", "/api/logout", dropped);
  auto client = make_client();
  auto first = client->send_blocking(Request::post(server.api_base() + "/logout"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->status, 204);
  // Goes out on the connection the first one left open.
  auto second = client->send_blocking(Request::post(server.api_base() + "/logout"));
  ASSERT_FALSE(second) << "answered " << second->status;
  EXPECT_EQ(second.error().text(), "error sending request: Server returned nothing (no headers, no data)");
  // The server saw the lost request exactly once, so it was not written again on a new connection.
  EXPECT_EQ(server.requests("POST", "/api/logout").size(), 2u);
  // The next request opens a connection of its own and is answered.
  auto third = client->send_blocking(Request::post(server.api_base() + "/logout"));
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(server.requests("POST", "/api/logout").size(), 3u);
}

TEST(HttpClient, StatusTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {401, "401 Unauthorized"},
               {402, "402 Payment Required"},
               {404, "404 Not Found"},
               {500, "500 Internal Server Error"},
               {503, "503 Service Unavailable"},
               {599, "599 <unknown status code>"},
               {299, "299 <unknown status code>"}};
  // Codes without a registry phrase, even inside the 2xx and 5xx ranges, get the unknown text.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text);
}

}  // namespace
}  // namespace tavrenlok::http
