// The stand-in's MIDI stream parser with arbitrary bytes, cut into arbitrary packets. The input
// is a series of pieces, each one length byte and then up to that many bytes; every piece is fed
// from a buffer of its own exact size, so a read past it is a sanitizer report. Checks: every
// event is a well-formed message or names bytes inside its piece, the stream parsed piece by
// piece gives the same messages as the whole stream fed at once, and those are the messages a
// byte-by-byte model of the wire finds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "midi_thru_route.h"

using pf::midi::StreamEvent;
using pf::midi::StreamParser;

using fuzz::Expect;
using fuzz::Fail;

namespace {

size_t MessageSize(UInt8 status) {
  if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

// One message, or one whole run of system-exclusive bytes (start and end as marks).
struct Item {
  StreamEvent::Kind kind;
  std::vector<UInt8> bytes;
  bool start = false, end = false;
  bool operator==(const Item& o) const {
    return kind == o.kind && bytes == o.bytes && start == o.start && end == o.end;
  }
};

// Checks the events of one piece and appends them to the stream's items; system-exclusive pieces
// that continue one another join into one item.
UNTRACED void Collect(const std::vector<StreamEvent>& events, const std::vector<UInt8>& piece,
                      std::vector<Item>& items, bool& openSysex) {
  for (const StreamEvent& e : events) {
    if (e.kind == StreamEvent::Sysex) {
      Expect(e.offset <= piece.size() && e.length <= piece.size() - e.offset,
             "sysex bytes outside the piece", static_cast<long>(e.offset),
             static_cast<long>(e.length));
      Expect(e.start != openSysex, "sysex start out of turn", e.start, openSysex);
      const UInt8* d = piece.data() + e.offset;
      for (size_t i = 0; i < e.length; ++i) {
        const bool first = e.start && i == 0, last = e.end && i + 1 == e.length;
        if (first) {
          Expect(d[i] == 0xF0, "sysex without F0", d[i]);
        } else if (!(last && d[i] == 0xF7)) {
          Expect(d[i] < 0x80, "status byte inside sysex data", d[i]);
        }
      }
      if (e.start || items.empty() || items.back().kind != StreamEvent::Sysex || items.back().end) {
        items.push_back({StreamEvent::Sysex, {}, e.start, false});
      }
      items.back().bytes.insert(items.back().bytes.end(), d, d + e.length);
      items.back().end = e.end;
      openSysex = !e.end;
      continue;
    }
    Expect(e.size >= 1 && e.size <= 3, "message size", e.size);
    const UInt8 status = e.msg[0];
    Expect(status >= 0x80 && status != 0xF0 && status != 0xF7, "message status", status);
    Expect(e.size == MessageSize(status), "message size for its status", status, e.size);
    for (size_t i = 1; i < e.size; ++i) Expect(e.msg[i] < 0x80, "data byte", e.msg[i]);
    switch (e.kind) {
      case StreamEvent::Channel:
        Expect(status < 0xF0, "channel message status", status);
        break;
      case StreamEvent::Common:
        Expect(status > 0xF0 && status < 0xF8, "common message status", status);
        break;
      case StreamEvent::RealTime:
        Expect(status >= 0xF8, "real-time status", status);
        break;
      default:
        Fail("event kind", e.kind);
    }
    // A real-time byte inside sysex leaves the sysex run open; anything else cannot come there.
    Expect(!openSysex || e.kind == StreamEvent::RealTime, "message inside open sysex", status);
    Item item{e.kind, std::vector<UInt8>(e.msg, e.msg + e.size)};
    if (e.kind == StreamEvent::RealTime && openSysex) {
      // Real time interrupts sysex without ending it: set it beside the run, which goes on.
      items.insert(items.end() - 1, item);
    } else {
      items.push_back(item);
    }
  }
}

// The items of a stream as a wire reader takes it, byte by byte, written apart from the parser:
// real time anywhere, running status for channel messages only, a new status abandoning an
// unfinished message, stray data bytes and a lone F7 dropped, sysex cut short by any status.
UNTRACED std::vector<Item> Model(const std::vector<UInt8>& stream) {
  std::vector<Item> items;
  bool sysex = false;
  UInt8 running = 0;
  std::vector<UInt8> msg;  // the message being collected; empty when none
  size_t need = 0;
  for (UInt8 b : stream) {
    if (b >= 0xF8) {
      const Item rt{StreamEvent::RealTime, {b}};
      items.insert(sysex ? items.end() - 1 : items.end(), rt);
      continue;
    }
    if (sysex) {
      if (b < 0x80) {
        items.back().bytes.push_back(b);
        continue;
      }
      sysex = false;
      items.back().end = true;
      if (b == 0xF7) {
        items.back().bytes.push_back(b);
        continue;
      }
    }
    if (b >= 0x80) {
      msg.clear();
      running = b < 0xF0 ? b : 0;
      if (b == 0xF0) {
        sysex = true;
        items.push_back({StreamEvent::Sysex, {b}, true, false});
        continue;
      }
      if (b == 0xF7) continue;
      msg.push_back(b);
      need = MessageSize(b);
    } else if (!msg.empty()) {
      msg.push_back(b);
    } else if (running) {
      msg = {running, b};
      need = MessageSize(running);
    } else {
      continue;
    }
    if (msg.size() == need) {
      items.push_back({msg[0] < 0xF0 ? StreamEvent::Channel : StreamEvent::Common, msg});
      msg.clear();
    }
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<UInt8>> pieces;
  std::vector<UInt8> whole;
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    pieces.emplace_back(data + at + 1, data + at + 1 + n);
    whole.insert(whole.end(), data + at + 1, data + at + 1 + n);
    at += 1 + n;
  }

  StreamParser byPiece;
  std::vector<Item> pieceItems;
  bool open = false;
  std::vector<StreamEvent> events;
  for (const std::vector<UInt8>& piece : pieces) {
    // An empty piece gets a null pointer, as an empty packet might.
    events.clear();
    byPiece.Feed(piece.empty() ? nullptr : piece.data(), piece.size(), events);
    Collect(events, piece, pieceItems, open);
    Expect(byPiece.InSysex() == open, "InSysex disagrees with the events");
  }

  StreamParser atOnce;
  std::vector<Item> wholeItems;
  bool wholeOpen = false;
  events.clear();
  atOnce.Feed(whole.data(), whole.size(), events);
  Collect(events, whole, wholeItems, wholeOpen);

  Expect(pieceItems.size() == wholeItems.size(), "item count piecewise and at once",
         static_cast<long>(pieceItems.size()), static_cast<long>(wholeItems.size()));
  for (size_t i = 0; i < pieceItems.size(); ++i)
    Expect(pieceItems[i] == wholeItems[i], "items differ piecewise and at once",
           static_cast<long>(i));
  Expect(byPiece.InSysex() == atOnce.InSysex(), "end state piecewise and at once");

  const std::vector<Item> model = Model(whole);
  Expect(model.size() == wholeItems.size(), "item count of the parser and of the model",
         static_cast<long>(wholeItems.size()), static_cast<long>(model.size()));
  for (size_t i = 0; i < model.size(); ++i)
    Expect(model[i] == wholeItems[i], "the parser and the model differ", static_cast<long>(i));
  return 0;
}
