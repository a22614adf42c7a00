// Shared helpers of the port, endpoint and send tests: packet lists built as a script builds them,
// Read events recorded as a script's handler sees them, and ports made through the client.
#pragma once

#include <string>
#include <vector>

#include "midi/midi_test.h"
#include "support/script_packet.h"

namespace midi_test {

// One Read event as the handler saw it.
struct ReadEvent {
  Obj self;
  Obj endpoint;  // kept beyond the handler on purpose: it must stay a live object
  bool listNil = true;
  std::vector<Pkt> packets;
};

class PortsTest : public MidiTest {
 protected:
  void TearDown() override {
    reads_.clear();
    MidiTest::TearDown();
  }

  Obj Packet(uint64_t timeStamp, const std::string& bytes) {
    Obj p = Make("MidiPacketVKT");
    EXPECT_FALSE(H().Set(p, "TimeStampValue", Value::U64(timeStamp)).exception);
    EXPECT_FALSE(H().Set(p, "DataString", Value(H().MakeString(bytes, kRawBytes))).exception);
    return p;
  }
  Obj List(const std::vector<Pkt>& packets) {
    std::vector<Obj> objs;
    for (const Pkt& p : packets) objs.push_back(Packet(p.timeStamp, p.bytes));
    Obj list = Make("MidiPacketListVKT");
    EXPECT_TRUE(Call(list, "FillList", {Value(H().MakeObjectArray(objs))}).b);
    return list;
  }
  std::vector<Pkt> Packets(const Obj& list) {
    std::vector<Pkt> out;
    const int64_t count = Get(list, "Count").i;
    for (int64_t i = 0; i < count; ++i) {
      Obj p = Call(list, "Item", {Value(i)}).o;
      EXPECT_TRUE(p) << i;
      if (!p) continue;
      out.push_back({Get(p, "TimeStampValue").u, Text(Get(p, "DataString"))});
    }
    return out;
  }

  // Records every Read event of obj into reads_.
  void ListenRead(const Obj& obj) {
    H().SetHandler(obj, "Read", [this](const Obj& self, const std::vector<Value>& args) {
      ReadEvent e;
      e.self = self;
      EXPECT_EQ(args.size(), 2u);
      if (args.size() != 2) return;
      e.endpoint = args[0].o;
      if (e.endpoint) {
        EXPECT_TRUE(H().IsA(e.endpoint, "MidiEndpointVKT")) << e.endpoint.ClassName();
        EXPECT_GT(e.endpoint.RefCount(), 0);
      }
      e.listNil = !args[1].o;
      if (args[1].o) e.packets = Packets(args[1].o);
      reads_.push_back(std::move(e));
    });
  }

  // The endpoint object a script gets for a platform endpoint, through its unique ID.
  Obj Endpoint(const Obj& client, MIDIEndpointRef ref) {
    Obj e = Call(client, "FindObjectByUniqueID", {Value(static_cast<long long>(UniqueID(ref)))}).o;
    EXPECT_TRUE(e);
    return e;
  }
  Obj InputPort(const Obj& client, const char* name = "in") {
    return NewPort(client, "CreateInputPort", name);
  }
  Obj OutputPort(const Obj& client, const char* name = "out") {
    return NewPort(client, "CreateOutputPort", name);
  }
  // A new MidiPortVKT made by the client's method (CreateInputPort or CreateOutputPort).
  Obj NewPort(const Obj& client, const char* method, const char* name) {
    Obj port = Make("MidiPortVKT");
    Call(client, method, {Value(Str(name)), Value(port)});
    EXPECT_EQ(Lasterror(client), 0) << method << " " << name;
    return port;
  }

  // The route most send tests take: the default setup, a client with an output port, and the
  // external device's destination as the client's endpoint object. Taken apart where used:
  // auto [s, c, out, dst] = ToDevice();
  struct DeviceRoute {
    pf::DefaultSetup s;
    Obj c, out, dst;
  };
  DeviceRoute ToDevice() {
    pf::DefaultSetup s = pf::Default();
    Obj c = Client();
    Obj out = OutputPort(c);
    Obj dst = Endpoint(c, s.externalDestination);
    return {s, c, out, dst};
  }

  // Everything sent so far has been through the read procedures and their main-thread halves.
  void Deliver() {
    EXPECT_TRUE(pf::WaitMidiIdle());
    Pump();
  }

  std::vector<ReadEvent> reads_;
};

}  // namespace midi_test
