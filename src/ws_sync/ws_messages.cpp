// Frame splitting, message checks and the packet queue: see ws_messages.h.
#include "ws_sync/ws_messages.h"

#include <limits>

#include "common/text.h"

namespace tavrenlok::ws_sync {

namespace {

// Any parse failure becomes an empty optional, with no error kept.
std::optional<json::Json> parse_one(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// An integer member that fits a signed 64-bit value.
std::optional<int64_t> as_i64(const json::Json& v) {
  // Signed integers pass as they are. Unsigned ones pass only up to INT64_MAX, so 2^63 is refused;
  // floating values such as 1.0, and all other kinds, are refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

// The trimmed frame is first tried as one value; only if that fails is it split into lines. For
// example, "{\"a\":1}\n{\"b\":2}" fails as a whole and gives two values, and a line that does not
// parse is dropped.
std::vector<json::Json> split_frame(std::string_view frame) {
  std::vector<json::Json> out;
  const std::string_view trimmed = text::trim_unicode_whitespace(frame);
  if (trimmed.empty()) return out;
  if (auto whole = parse_one(trimmed)) {
    out.push_back(std::move(*whole));
    return out;
  }
  std::size_t start = 0;
  // `<=` makes sure the piece after the last line break is read too; after "\r\n", each character
  // ends a piece, and the empty one between them is skipped.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view piece = text::trim_unicode_whitespace(trimmed.substr(start, end - start));
    if (!piece.empty()) {
      if (auto v = parse_one(piece)) out.push_back(std::move(*v));
    }
    start = end + 1;
  }
  return out;
}

// Returns nothing for a non-object or for a missing or non-string "type".
std::optional<std::string> message_type(const json::Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("type");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A packet is accepted only when it is a non-empty object with an integer seq from 1 up, an epoch
// that is not blank and an array of changes; the whole packet object is kept.
std::optional<AcceptedPacket> accept_packet(const json::Json& message) {
  auto it = message.find("packet");
  if (it == message.end() || !it->is_object() || it->empty()) return std::nullopt;
  const json::Json& packet = *it;
  auto seq_it = packet.find("seq");
  if (seq_it == packet.end()) return std::nullopt;
  auto seq = as_i64(*seq_it);
  if (!seq || *seq < 1) return std::nullopt;
  auto epoch_it = packet.find("epoch");
  if (epoch_it == packet.end() || !epoch_it->is_string()) return std::nullopt;
  std::string epoch = epoch_it->get<std::string>();
  if (text::trim_unicode_whitespace(epoch).empty()) return std::nullopt;
  auto changes_it = packet.find("changes");
  if (changes_it == packet.end() || !changes_it->is_array()) return std::nullopt;
  return AcceptedPacket{*seq, std::move(epoch), packet};
}

Hello read_hello(const json::Json& message) {
  Hello h;
  if (auto it = message.find("epoch"); it != message.end() && it->is_string())
    h.epoch = it->get<std::string>();
  // A headSeq that is not a fitting integer counts as 0.
  if (auto it = message.find("headSeq"); it != message.end()) h.head_seq = as_i64(*it).value_or(0);
  return h;
}

void WsQueue::add_packet(AcceptedPacket p) {
  // A packet from a new epoch drops everything buffered and the old head.
  if (!epoch.empty() && epoch != p.epoch) {
    packets.clear();
    head_seq = 0;
  }
  epoch = std::move(p.epoch);
  // A repeated seq replaces the buffered packet.
  packets.insert_or_assign(p.seq, std::move(p.packet));
  head_seq = std::max(head_seq, p.seq);
}

void WsQueue::add_hello(const Hello& h) {
  // In the same epoch, the head can only rise; a new epoch takes the hello's head, even a lower
  // one, and drops the buffered packets.
  if (epoch == h.epoch) {
    head_seq = std::max(head_seq, h.head_seq);
    return;
  }
  epoch = h.epoch;
  head_seq = h.head_seq;
  packets.clear();
}

// Pruning first drops each packet at or below `last_applied`, and each packet whose epoch is not
// `local_epoch`.
std::optional<json::Json> WsQueue::take_next(const std::string& local_epoch, int64_t last_applied) {
  for (auto it = packets.begin(); it != packets.end();) {
    const json::Json& p = it->second;
    auto e = p.find("epoch");
    const bool same_epoch = e != p.end() && e->is_string() && e->get_ref<const std::string&>() == local_epoch;
    if (it->first <= last_applied || !same_epoch) {
      it = packets.erase(it);
    } else {
      ++it;
    }
  }
  // Prevents `last_applied + 1` from overflowing below.
  if (last_applied == std::numeric_limits<int64_t>::max()) return std::nullopt;
  // For example, with `last_applied` 4 and packets 5 and 7, this returns 5; the next call, with 5,
  // misses 6 and clears 7.
  auto it = packets.find(last_applied + 1);
  if (it == packets.end()) {
    // Every packet left is ahead of the cursor: the gap rule of a batch
    // applies. They only raise the catch-up target (head_seq already holds
    // them) and are never applied from here: a number the service's log
    // does not hold would hide its real change for good.
    packets.clear();
    return std::nullopt;
  }
  json::Json p = std::move(it->second);
  packets.erase(it);
  return p;
}

int64_t WsQueue::catch_up_target() const {
  // With nothing buffered, the target is the highest seq heard; otherwise it is the key of the
  // first buffered packet.
  return packets.empty() ? head_seq : packets.begin()->first;
}

}  // namespace tavrenlok::ws_sync
