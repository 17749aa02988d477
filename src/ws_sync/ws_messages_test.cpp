// Frame splitting, the packet checks, hellos and the packet queue's rules.
#include "ws_sync/ws_messages.h"

#include <gtest/gtest.h>

namespace tavrenlok::ws_sync {
namespace {

using json::Json;

// Each case lists the compact JSON of every message split_frame returns: a frame that is one JSON
// value once trimmed is taken whole; otherwise LF, CR and CRLF all end lines, a line that is not
// JSON is skipped without losing the later ones, and two values on one line give no message at
// all. In the last case the non-ASCII bytes around the object are trimmed too.
TEST(SplitFrame, Cases) {
  struct Case {
    std::string frame;
    std::vector<std::string> messages;  // compact JSON of each
  };
  const Case cases[] = {
      {"", {}},
      {" \n\t\r\n ", {}},
      {R"( {"type":"a"} )", {R"({"type":"a"})"}},
      {"{\"type\":\"a\"}\n{\"type\":\"b\"}", {R"({"type":"a"})", R"({"type":"b"})"}},
      {"{\"type\":\"a\"}\r{\"type\":\"b\"}\r\n", {R"({"type":"a"})", R"({"type":"b"})"}},
      {"not json\n{\"type\":\"sync_hello\"}", {R"({"type":"sync_hello"})"}},
      {"{\"a\":1} {\"b\":2}", {}},
      {"\xc2\xa0{\"type\":\"a\"}\xe2\x80\x83", {R"({"type":"a"})"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // Messages are compared as compact text, and the frame is printed on failure so the failing
    // case can be told apart.
    for (const Json& m : split_frame(c.frame)) got.push_back(json::write_value(m));
    EXPECT_EQ(got, c.messages) << c.frame;
  }
}

// Only an object whose "type" is text gives a type: a numeric type, an array message and a missing
// member all give nothing.
TEST(MessageType, OnlyTextTypes) {
  EXPECT_EQ(message_type(json::parse(R"({"type":"sync_packet"})").value()), "sync_packet");
  EXPECT_FALSE(message_type(json::parse(R"({"type":5})").value()));
  EXPECT_FALSE(message_type(json::parse(R"([1])").value()));
  EXPECT_FALSE(message_type(json::parse(R"({})").value()));
}

// The table walks the edges of the packet checks: seq 2^63-1 passes and 2^63 fails, 0, negatives,
// fractions and numeric text fail, an empty or all-space epoch fails while " E " passes, "changes"
// must be an array, and an empty packet, an array packet or a missing "packet" member fail.
TEST(AcceptPacket, MalformedPackets) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"packet":{"seq":1,"epoch":"E","changes":[]}})", true},
      {R"({"packet":{"seq":9223372036854775807,"epoch":" E ","changes":[]}})", true},
      {R"({"packet":{"seq":0,"epoch":"E","changes":[]}})", false},
      {R"({"packet":{"seq":-3,"epoch":"E","changes":[]}})", false},
      {R"({"packet":{"seq":2.5,"epoch":"E","changes":[]}})", false},
      {R"({"packet":{"seq":"7","epoch":"E","changes":[]}})", false},
      {R"({"packet":{"seq":9223372036854775808,"epoch":"E","changes":[]}})", false},
      {R"({"packet":{"seq":1,"epoch":"","changes":[]}})", false},
      {R"({"packet":{"seq":1,"epoch":"  ","changes":[]}})", false},
      {R"({"packet":{"seq":1,"epoch":"E"}})", false},
      {R"({"packet":{"seq":1,"epoch":"E","changes":{}}})", false},
      {R"({"packet":{}})", false},
      {R"({"packet":[1]})", false},
      {R"({})", false},
  };
  for (const auto& [text, ok] : cases) {
    auto p = accept_packet(json::parse(text).value());
    EXPECT_EQ(p.has_value(), ok) << text;
  }
  // An accepted packet keeps its epoch untrimmed (" E") and its whole object, unknown members such
  // as "x" included.
  auto p = accept_packet(json::parse(R"({"packet":{"seq":4,"epoch":" E","changes":[],"x":1}})").value());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq, 4);
  EXPECT_EQ(p->epoch, " E");
  EXPECT_EQ(p->packet["x"], 1);
}

// Unlike a packet's seq, a hello's head is not required to be positive: -4 stays -4. A fractional
// or too-large head becomes 0, and a non-text epoch becomes empty while a valid epoch is still
// read beside a bad head.
TEST(ReadHello, Defaults) {
  const std::tuple<const char*, const char*, int64_t> cases[] = {
      {R"({"epoch":"E","headSeq":15})", "E", 15},
      {R"({"headSeq":2.5})", "", 0},
      {R"({"epoch":5,"headSeq":"3"})", "", 0},
      {R"({"epoch":"E","headSeq":9223372036854775808})", "E", 0},
      {R"({"epoch":"E","headSeq":-4})", "E", -4},
  };
  for (const auto& [text, epoch, head] : cases) {
    Hello h = read_hello(json::parse(text).value());
    EXPECT_EQ(h.epoch, epoch) << text;
    EXPECT_EQ(h.head_seq, head) << text;
  }
}

// Builds a packet whose body repeats its seq and epoch, so the tests can read "seq" back from what
// take_next returns.
AcceptedPacket packet(int64_t seq, std::string epoch = "E") {
  return AcceptedPacket{seq, epoch, Json{{"seq", seq}, {"epoch", epoch}, {"changes", Json::array()}}};
}

// 12 is queued before 11; with the cursor at 10, take_next returns 11, then with the cursor at 11
// it returns 12. head_seq is 12 after the adds, and with nothing queued catch_up_target falls back
// to that head.
TEST(WsQueue, PacketsFollowTheCursorOrAskForAPull) {
  WsQueue q;
  q.add_packet(packet(12));
  q.add_packet(packet(11));
  auto a = q.take_next("E", 10);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["seq"], 11);
  auto b = q.take_next("E", 11);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["seq"], 12);
  EXPECT_EQ(q.head_seq, 12);
  EXPECT_EQ(q.catch_up_target(), 12);

  // Ahead of the cursor: not kept for later, only the pull's target.
  q.add_packet(packet(14));
  // Cursor 12 with only 14 queued: 13 is missing, so nothing is returned and 14 is dropped. The
  // target is still 14 because queuing 14 raised the head.
  EXPECT_FALSE(q.take_next("E", 12));
  EXPECT_TRUE(q.packets.empty());
  EXPECT_EQ(q.catch_up_target(), 14);
  q.add_packet(packet(13));
  auto c = q.take_next("E", 12);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["seq"], 13);
  // 14 was dropped earlier, so after 13 is taken there is nothing left for cursor 13.
  EXPECT_FALSE(q.take_next("E", 13)) << "14 went to the pull";
}

// With the cursor at 12, both 11 and 12 are at or below it and are dropped; then 13 is dropped
// because the local epoch "other" differs from its "E".
TEST(WsQueue, StaleAndForeignPacketsAreDropped) {
  WsQueue q;
  q.add_packet(packet(11));
  q.add_packet(packet(12));
  EXPECT_FALSE(q.take_next("E", 12));
  EXPECT_TRUE(q.packets.empty());
  q.add_packet(packet(13));
  EXPECT_FALSE(q.take_next("other", 12));
  EXPECT_TRUE(q.packets.empty());
}

// A packet of epoch B empties A's queue and sets the head to its own seq 3, not to the larger 21
// seen before.
TEST(WsQueue, AnotherEpochRestartsTheQueue) {
  WsQueue q;
  q.add_packet(packet(20, "A"));
  q.add_packet(packet(21, "A"));
  q.add_packet(packet(3, "B"));
  EXPECT_EQ(q.epoch, "B");
  EXPECT_EQ(q.head_seq, 3);
  ASSERT_EQ(q.packets.size(), 1u);

  // A hello of the same epoch only raises the head (2 leaves 3, 9 gives 9) and keeps the queue; a
  // hello of epoch C takes C's head 1 and empties the queue.
  q.add_hello(Hello{"B", 2});
  EXPECT_EQ(q.head_seq, 3);
  q.add_hello(Hello{"B", 9});
  EXPECT_EQ(q.head_seq, 9);
  EXPECT_EQ(q.packets.size(), 1u);
  q.add_hello(Hello{"C", 1});
  EXPECT_EQ(q.epoch, "C");
  EXPECT_EQ(q.head_seq, 1);
  EXPECT_TRUE(q.packets.empty());
}

// Queuing seq 5 twice keeps the later packet, so take_next returns the one with v = 2.
TEST(WsQueue, ReplacesAPacketQueuedTwice) {
  WsQueue q;
  auto first = packet(5);
  first.packet["v"] = 1;
  auto second = packet(5);
  second.packet["v"] = 2;
  q.add_packet(first);
  q.add_packet(second);
  auto p = q.take_next("E", 4);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["v"], 2);
}

}  // namespace
}  // namespace tavrenlok::ws_sync
