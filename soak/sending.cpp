// What the soak run's script sends: each stream's packet lists, kept within a window of its
// slowest receiver, the system-exclusive requests and messages, and the wait at the end until
// everything sent has arrived.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "soak.h"

namespace soak {

Obj Soak::MakeList(Stream& st, int size) {
  std::vector<Obj>& packets = st.packets[size - 1];
  packets.clear();
  for (int k = 0; k < size; ++k) {
    packets.push_back(h_.New("MidiPacketVKT"));
    ++objectsMade_;
  }
  Obj list = h_.New("MidiPacketListVKT");
  ++objectsMade_;
  if (!list || !Call(list, "FillList", {Value(h_.MakeObjectArray(packets))}).value.b)
    ++scriptFaults_.statusErrors;
  return list;
}

// Sends the stream's next records in a list of 1 to 4 packets, through the given virtual source
// (Received) or to the given destination through the output port (client Send).
void Soak::SendList(Stream& st, const Obj& via) {
  const int size = 1 + static_cast<int>(st.lists % kMaxPackets);
  const int perPacket = 1 + static_cast<int>((st.lists / kMaxPackets) % 2);
  if (st.lists % kRebuildEvery == 0 || !st.list[size - 1]) st.list[size - 1] = MakeList(st, size);
  std::string bytes;
  for (const Obj& p : st.packets[size - 1]) {
    bytes.clear();
    Set(p, "TimeStampValue", Value::U64(StampOf(st.sent)));
    for (int r = 0; r < perPacket; ++r) PutRecord(&bytes, st.channel, st.sent++);
    Set(p, "DataString", Value(h_.MakeString(bytes, kRawBytes)));
  }
  const Obj& list = st.list[size - 1];
  bool isSource = false;
  for (const Obj& s : sources_) isSource = isSource || s == via;
  if (isSource || via == tempSource_) {
    Call(via, "Received", {Value(list)});
    Status(via, "MidiEndpointVKT.Received");
  } else {
    Call(client_, "Send", {Value(outPort_), Value(via), Value(list)});
    Status(client_, "MidiClientVKT.Send");
  }
  ++st.lists;
  ++listsSent_;
}

uint32_t Soak::Lag(const Stream& st) const {
  uint32_t slowest = st.sent;
  for (const Receiver* r : st.mustSee) slowest = std::min(slowest, r->tracks[st.channel].next);
  return st.sent - slowest;
}

// A request of its own each time, dropped by the script right after Send: the send in flight
// keeps it alive until its Complete event.
void Soak::SendSysexRequest() {
  Obj req = h_.New("MIDISysexSendRequestVKT");
  ++objectsMade_;
  if (!req) {
    ++scriptFaults_.statusErrors;
    return;
  }
  const uint32_t seq = sysexSent_[kSysexRequests];
  const size_t length = 16 + (seq * 97) % 900;  // up to four of the platform's chunks
  h_.SetHandler(req, "Complete", [this](const Obj&, const std::vector<Value>&) {
    ++sysexCompletes_;
    --sysexInFlight_;
  });
  Set(req, "Destination", Value(dest_[1]));
  Set(req, "Data", Value(h_.MakeMemoryBlock(SysexMessage(kSysexRequests, seq, length))));
  Call(req, "Send");
  if (!Status(req, "MIDISysexSendRequestVKT.Send")) return;
  ++sysexSent_[kSysexRequests];
  ++sysexInFlight_;
  sysexBytes_ += length;
}

// A whole system-exclusive message in one packet from the first source: to the input port and,
// routed by the first thru connection, to the first destination.
void Soak::SendSourceSysex() {
  Obj p = h_.New("MidiPacketVKT");
  Obj list = h_.New("MidiPacketListVKT");
  objectsMade_ += 2;
  const uint32_t seq = sourceSysexSeq_++;
  Set(p, "DataMemory", Value(h_.MakeMemoryBlock(SysexMessage(kSysexInSource, seq, 24 + seq % 40))));
  Call(list, "FillList", {Value(h_.MakeObjectArray({p}))});
  Call(sources_[0], "Received", {Value(list)});
  if (Status(sources_[0], "MidiEndpointVKT.Received (sysex)")) ++sysexSent_[kSysexInSource];
}

// Runs the main queue until every receiver has all that was sent to it and every request has
// completed.
bool Soak::Drain(int timeoutMs) {
  auto done = [this] {
    for (const Stream& st : streams_)
      if (Lag(st) != 0) return false;
    return sysexInFlight_ == 0 &&
           destR_[1].sysex[kSysexRequests].next == sysexSent_[kSysexRequests] &&
           portR_.sysex[kSysexInSource].next == sysexSent_[kSysexInSource] &&
           destR_[0].sysex[kSysexInSource].next == sysexSent_[kSysexInSource];
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (h_.RunPending() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace soak
