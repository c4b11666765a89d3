#include "base/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/http.h"
#include "fakes/raw_conn.h"

namespace tolvane::base::http {
namespace {

using fakes::RawConn;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Answers with the handler's name and what it saw of the request.
Handler Echo(std::string name) {
  return [name](const ServerRequest& req, ResponseWriter& w) {
    w.AddHeader("Content-Type", "text/plain");
    (void)w.Write(name + " " + req.method + " " + req.path + " q=" + req.raw_query +
                  " body=" + req.body);
  };
}

std::unique_ptr<Server> MustListen(Router router, ServerOptions options = {}) {
  auto server = Server::Listen("127.0.0.1:0", std::move(router), options);
  EXPECT_TRUE(server) << server.error().text();
  return server ? std::move(*server) : nullptr;
}

TEST(HttpServerTest, RoutesExactPathsThenLongestPrefixElseNotFound) {
  Router router;
  router.Exact("/callback", Echo("exact"));
  router.Prefix("/static/", Echo("static"));
  router.Prefix("/static/deep/", Echo("deep"));
  auto server = MustListen(std::move(router));
  ASSERT_TRUE(server);
  const std::string base = "http://" + server->Address();

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/callback?code=a%20b", 200, "exact GET /callback q=code=a%20b body="},
      {"/callback/", 404, "404 page not found\n"},
      {"/callbackx", 404, "404 page not found\n"},
      {"/static/a.css", 200, "static GET /static/a.css q= body="},
      {"/static/deep/x", 200, "deep GET /static/deep/x q= body="},
      {"/static", 404, "404 page not found\n"},
      {"/", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = Fetch(DefaultClient(), {.method = "GET", .url = base + c.target});
    ASSERT_TRUE(got) << got.error().error.text();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(got->headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(got->headers.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(HttpServerTest, KeepAliveChunkedBodiesAndConnectionClose) {
  Router router;
  router.Fallback(Echo("any"));
  auto server = MustListen(std::move(router), {.max_kept_body = 8});
  ASSERT_TRUE(server);

  RawConn conn(server->Port());
  ASSERT_TRUE(
      conn.Send("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n"
                "PUT /b?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwxyz"));
  auto first = conn.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("HTTP/1.1 200 OK\r\n"), std::string::npos) << *first;
  EXPECT_NE(first->find("any POST /a q= body=abcde"), std::string::npos) << *first;
  auto second = conn.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("any PUT /b q=x=1 body=wxyz"), std::string::npos) << *second;

  // A body beyond what is kept is read and dropped; the connection stays usable.
  ASSERT_TRUE(conn.Send("POST /c HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789"));
  auto third = conn.ReadResponse();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->ends_with("\r\n\r\nany POST /c q= body=")) << *third;

  ASSERT_TRUE(conn.Send("GET /d HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto last = conn.ReadResponse();
  ASSERT_TRUE(last);
  EXPECT_NE(last->find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));

  RawConn old(server->Port());
  ASSERT_TRUE(old.Send("GET /e HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.ReadResponse());
  EXPECT_TRUE(old.ClosedWithin(milliseconds(2000)));
}

TEST(HttpServerTest, BodiesAreKeptUpToExactlyTheLimit) {
  Router router;
  router.Fallback([](const ServerRequest& req, ResponseWriter& w) {
    (void)w.Write("size=" + std::to_string(req.body_size) +
                  " truncated=" + (req.body_truncated ? "yes" : "no") + " body=" + req.body);
  });
  auto server = MustListen(std::move(router), {.max_kept_body = 8});
  ASSERT_TRUE(server);
  struct Case {
    std::string request;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"POST /x HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678",
       "size=8 truncated=no body=12345678"},
      {"POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", "size=9 truncated=yes body="},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n",
       "size=8 truncated=no body=abcdefgh"},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n4\r\nfghi\r\n0\r\n\r\n",
       "size=9 truncated=yes body="},
  };
  RawConn conn(server->Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(conn.Send(c.request));
    auto got = conn.ReadResponse();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ends_with("\r\n\r\n" + c.want)) << *got;
  }
}

// An answer that declared more bytes than its handler wrote can only end with the connection:
// a client waiting for the rest would otherwise wait for ever, or read the next answer as body.
TEST(HttpServerTest, AnswerShortOfItsContentLengthClosesTheConnection) {
  Router router;
  router.Exact("/short", [](const ServerRequest&, ResponseWriter& w) {
    w.AddHeader("Content-Length", "10");
    (void)w.Write("four");
  });
  router.Exact("/whole", [](const ServerRequest&, ResponseWriter& w) {
    w.AddHeader("Content-Length", "4");
    (void)w.Write("four");
  });
  auto server = MustListen(std::move(router));
  ASSERT_TRUE(server);

  RawConn whole(server->Port());
  ASSERT_TRUE(whole.Send("GET /whole HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(whole.ReadResponse());
  EXPECT_FALSE(whole.ClosedWithin(milliseconds(300))) << "a complete answer keeps it open";

  RawConn conn(server->Port());
  ASSERT_TRUE(conn.Send("GET /short HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));
}

TEST(HttpServerTest, MalformedOrOversizedRequestsGet400AndTheServerGoesOn) {
  Router router;
  router.Fallback(Echo("any"));
  auto server = MustListen(std::move(router), {.max_header_bytes = 1024});
  ASSERT_TRUE(server);
  const std::vector<std::string> requests = {
      "garbage\r\n\r\n",
      "GET /x HTTP/2.0\r\n\r\n",
      "GET /x\r\n\r\n",
      "G\x01T /x HTTP/1.1\r\n\r\n",
      "GET /x HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /x HTTP/1.1\r\nBad Name: v\r\n\r\n",
      "GET /x HTTP/1.1\r\n folded first\r\n\r\n",
      "POST /x HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
      "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n",
      // Chunk data runs past its size instead of ending with CRLF.
      "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
      // A blank or a DEL inside the request target.
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET /a\x7f HTTP/1.1\r\n\r\n",
      "GET /x HTTP/1.1\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n",
      "GET /" + std::string(4096, 'a') + " HTTP/1.1\r\n\r\n",
      std::string(2048, '\n'),
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 60));
    RawConn conn(server->Port());
    conn.Send(request);
    auto got = conn.ReadResponse();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *got;
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));
  }
  auto fine = Fetch(DefaultClient(), {.method = "GET", .url = "http://" + server->Address() + "/"});
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST(HttpServerTest, ShutdownClosesIdleAndSilentConnectionsAtOnce) {
  Router router;
  router.Fallback(Echo("any"));
  auto server = MustListen(std::move(router));
  ASSERT_TRUE(server);
  const int port = server->Port();

  RawConn keep_alive(port);
  ASSERT_TRUE(keep_alive.Send("GET /callback?code=c HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(keep_alive.ReadResponse());
  RawConn silent(port);

  auto start = Clock::now();
  EXPECT_TRUE(server->Shutdown(std::chrono::seconds(2)));
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  EXPECT_TRUE(keep_alive.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(silent.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(fakes::PortFree(port));
  EXPECT_THROW(RawConn late(port), std::runtime_error);
  EXPECT_TRUE(server->Shutdown(std::chrono::seconds(2))) << "a second call returns at once";
}

TEST(HttpServerTest, ShutdownStopsWaitingForRequestsInProgressAfterGrace) {
  // A handler that returns only when the test lets it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  Router router;
  router.Exact("/block", [gate](const ServerRequest&, ResponseWriter& w) {
    std::unique_lock lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    (void)w.Write("late");
  });
  auto server = MustListen(std::move(router));
  ASSERT_TRUE(server);
  const int port = server->Port();

  RawConn blocked(port);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\n\r\n"));
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->entered; }));
  }
  RawConn half(port);
  ASSERT_TRUE(half.Send("GET /x HT"));

  auto start = Clock::now();
  EXPECT_FALSE(server->Shutdown(milliseconds(300)));
  auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(1500));
  EXPECT_TRUE(blocked.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(half.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(fakes::PortFree(port));

  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(server->WaitForConnections(std::chrono::seconds(5)));
}

TEST(HttpServerTest, ListenFailures) {
  Router router;
  auto taken = MustListen(router);
  ASSERT_TRUE(taken);
  const std::string in_use = taken->Address();
  struct Case {
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", R"(address "127.0.0.1" has no port)"},
      {"[::1]", R"(address "[::1]" has no port)"},
      {"[::1:80", R"(address "[::1:80" has no closing "]")"},
      {"127.0.0.1:99999", R"(port "99999" is not a number from 0 to 65535)"},
      {"127.0.0.1:http", R"(port "http" is not a number from 0 to 65535)"},
      {"::1:80", R"(address "::1:80" has an IPv6 host without brackets)"},
      {in_use, "bind: address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = Server::Listen(c.address, router);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tolvane::base::http
