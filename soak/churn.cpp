// The objects the soak run makes and ends while MIDI flows, one at a time, and the devices
// plugged in under the long-lived input port, unplugged, plugged back in and removed; between two
// of them the live host objects are counted.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pf/midi_control.h"
#include "soak.h"

namespace soak {

namespace {

// Native callback of the temporary input port: runs on the receive thread.
std::atomic<uint64_t> gCallbacks{0};
void CountCallback(void*, const void*) {
  gCallbacks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The objects that come and go, one at a time, each while kChurnLists lists are sent:
//   0 a second input port on a permanent source, with a native callback, joining mid-stream;
//   1 a virtual source of its own stream, connected to the input port;
//   2 a virtual destination of its own stream, sent to through the output port;
//   3 a thru connection from the second source to a destination made for it;
//   4 a second client with an input port on two sources;
//   5 the permanent connections' parameters read back and set again while MIDI flows.
void Soak::Churn() {
  const int kind = churnKind_;
  churnActive_ = true;
  churnEnds_ = listsSent_ + kChurnLists;
  ++churnCycles_[kind];
  const int which = static_cast<int>(churnCycles_[kind] % kSources);
  static const char* const kNames[] = {"second input port",    "extra source",
                                       "extra destination",    "thru destination",
                                       "second client's port", "parameter rewrite"};
  tempR_ = std::make_unique<Receiver>(kNames[kind]);
  // A receiver on the first source gets its system-exclusive messages too, from where it joined.
  tempR_->sysex[kSysexInSource].Expect(false);
  tempWhich_ = which;
  switch (kind) {
    case 0: {
      tempPort_ = h_.New("MidiPortVKT");
      tempTag_ = h_.New("MidiPacketVKT");  // the callback's reference object
      objectsMade_ += 2;
      Call(client_, "CreateInputPort", {Value(Name("soak extra in")), Value(tempPort_)});
      Status(client_, "MidiClientVKT.CreateInputPort");
      callbacksAtStart_ = gCallbacks.load();
      Call(
          tempPort_, "SetCallback",
          {Int(static_cast<int64_t>(reinterpret_cast<intptr_t>(&CountCallback))), Value(tempTag_)});
      tempR_->tracks[which].Expect(false);
      tempR_->sourceOf[which] = sources_[which].get();
      Listen(tempPort_, tempR_.get());
      Call(tempPort_, "ConnectSource", {Value(sources_[which])});
      Status(tempPort_, "MidiPortVKT.ConnectSource");
      break;
    }
    case 1: {
      tempSource_ = Call(client_, "CreateSource", {Value(Name("soak extra source"))}).value.o;
      ++objectsMade_;
      Status(client_, "MidiClientVKT.CreateSource");
      Stream& st = streams_[kTempSourceStream];
      st.sent = 0;
      st.lists = 0;
      st.mustSee = {&portR_};
      portR_.tracks[kTempSourceStream].Expect(true);
      portR_.sourceOf[kTempSourceStream] = tempSource_.get();
      Call(inPort_, "ConnectSource", {Value(tempSource_)});
      Status(inPort_, "MidiPortVKT.ConnectSource");
      break;
    }
    case 2: {
      tempDest_ = MakeDestination("soak extra destination", tempR_.get());
      Stream& st = streams_[kTempDestStream];
      st.sent = 0;
      st.lists = 0;
      st.mustSee = {tempR_.get()};
      tempR_->tracks[kTempDestStream].Expect(true);
      break;
    }
    case 3: {
      tempDest_ = MakeDestination("soak thru destination", tempR_.get());
      tempR_->tracks[1].Expect(false);
      tempThru_ = MakeThru({sources_[1]}, {tempDest_});
      break;
    }
    case 4: {
      tempClient_ = h_.New("MidiClientVKT");
      tempPort_ = h_.New("MidiPortVKT");
      objectsMade_ += 2;
      Call(tempClient_, "Init", {Value(Name("soak second client"))});
      Status(tempClient_, "MidiClientVKT.Init");
      Call(tempClient_, "CreateInputPort", {Value(Name("soak second in")), Value(tempPort_)});
      Status(tempClient_, "MidiClientVKT.CreateInputPort");
      Listen(tempPort_, tempR_.get());
      for (int ch : {which, (which + 1) % kSources}) {
        tempR_->tracks[ch].Expect(false);
        tempR_->sourceOf[ch] = sources_[ch].get();
        Call(tempPort_, "ConnectSource", {Value(sources_[ch])});
        Status(tempPort_, "MidiPortVKT.ConnectSource");
      }
      break;
    }
    case 5: {
      for (const Obj& t : thru_) {
        host::Result r = Get(t, "Parameter");
        if (r.exception || !r.value.o || !Status(t, "MidiThruConnectionVKT.Parameter")) {
          ++scriptFaults_.statusErrors;
          continue;
        }
        ++objectsMade_;
        Set(t, "Parameter", r.value);
        Status(t, "MidiThruConnectionVKT.Parameter =");
        Call(r.value.o, "Close");
        ++paramRewrites_;
      }
      break;
    }
  }
}

// Ends the object of the moment: what it must have seen in full is waited for first, as a
// script that wants everything would.
void Soak::EndChurn() {
  churnActive_ = false;
  const uint32_t* sent = nullptr;
  uint32_t sentCounts[16] = {};
  // Every other time the script just lets go of what it made: the destructors end it.
  const bool drop = churnCycles_[churnKind_] % 2 == 0;
  switch (churnKind_) {
    case 0: {
      if (drop) {
        // Closed by its destructor while connected. A list queued for the main thread then
        // finds no object to raise Read on, so there may be fewer events than callbacks.
        tempPort_.reset();
        tempTag_.reset();
        h_.RunPending();
      } else {
        Call(tempPort_, "DisconnectSource", {Value(sources_[tempWhich_])});
        Status(tempPort_, "MidiPortVKT.DisconnectSource");
        Call(tempPort_, "Close");
        Status(tempPort_, "MidiPortVKT.Close");
        // Close waited for a running read procedure: every list the callback saw is queued by
        // now, and each becomes one Read event.
        h_.RunPending();
        h_.ClearHandler(tempPort_, "Read");
        tempPort_.reset();
        tempTag_.reset();
      }
      const uint64_t callbacks = gCallbacks.load() - callbacksAtStart_;
      if (drop ? callbacks < tempR_->lists : callbacks != tempR_->lists)
        tempR_->Fault(&tempR_->faults.callbackMismatch,
                      std::to_string(callbacks) + " callbacks, " + std::to_string(tempR_->lists) +
                          " Read events" + (drop ? " (port dropped)" : ""));
      break;
    }
    case 1: {
      Stream& st = streams_[kTempSourceStream];
      if (!Drain(10000)) ++tempR_->faults.lost;
      if (drop) {
        // Disconnected, then let go of: its destructor disposes it.
        Call(inPort_, "DisconnectSource", {Value(tempSource_)});
        Status(inPort_, "MidiPortVKT.DisconnectSource");
      } else {
        // Closed while the port is still connected to it: the port hears nothing of it.
        Call(tempSource_, "Close");
        Status(tempSource_, "MidiEndpointVKT.Close");
      }
      // The permanent port's count of this stream goes into the run's figures here.
      Track& t = portR_.tracks[kTempSourceStream];
      t.Close(st.sent);
      tempR_->faults.lost += t.lost;
      tempR_->faults.reordered += t.reordered;
      t = Track();
      portR_.sourceOf[kTempSourceStream] = nullptr;
      st.mustSee.clear();
      tempSource_.reset();
      break;
    }
    case 2: {
      Stream& st = streams_[kTempDestStream];
      if (!Drain(10000)) ++tempR_->faults.lost;
      if (!drop) {
        Call(tempDest_, "Close");
        Status(tempDest_, "MidiEndpointVKT.Close");
      }
      sentCounts[kTempDestStream] = st.sent;
      sent = sentCounts;
      st.mustSee.clear();
      tempDest_.reset();
      h_.RunPending();
      break;
    }
    case 3: {
      if (drop) {
        tempThru_.reset();  // one without owner ends with its object
      } else {
        Call(tempThru_, "Close");
        Status(tempThru_, "MidiThruConnectionVKT.Close");
      }
      pf::WaitMidiIdle();
      h_.RunPending();
      if (!drop) {
        Call(tempDest_, "Close");
        Status(tempDest_, "MidiEndpointVKT.Close");
      }
      tempThru_.reset();
      tempDest_.reset();
      h_.RunPending();
      break;
    }
    case 4: {
      if (drop) {
        // The client first, with its port still open and connected.
        tempClient_.reset();
        tempPort_.reset();
      } else {
        // Ports first, then the client, as a tidy script does.
        Call(tempPort_, "Close");
        Status(tempPort_, "MidiPortVKT.Close");
        Call(tempClient_, "Close");
        Status(tempClient_, "MidiClientVKT.Close");
        tempPort_.reset();
        tempClient_.reset();
      }
      h_.RunPending();
      break;
    }
    default:
      break;
  }
  // A receiver that joined mid-stream must have heard something in all that time, or the
  // checks above passed for want of data.
  const bool listened = churnKind_ == 0 || churnKind_ == 3 || churnKind_ == 4;
  if (listened && tempR_->records == 0) tempR_->Fault(&tempR_->faults.lost, "heard nothing");
  tempR_->Close(sent, nullptr);
  tempFaults_.Add(tempR_->faults);
  tempLists_ += tempR_->lists;
  tempRecords_ += tempR_->records;
  tempR_.reset();
  churnKind_ = (churnKind_ + 1) % 6;
  HotPlug();
  CountObjects();
}

// A device is plugged in and the input port connects to its source; the device is unplugged (it
// stays in the setup, offline, and its source leaves the client's source list while the
// connection stays) and plugged back in, and then its driver removes it under the connected
// port; every other time the script then disconnects the source that is gone (the platform
// answers that it knows no such endpoint).
void Soak::HotPlug() {
  const MIDIDeviceRef device = pf::AddDevice("soak hot-plug");
  const MIDIEndpointRef source = pf::AddSource(pf::AddEntity(device, "port"), "out");
  SInt32 id = 0;
  MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &id);
  Obj endpoint = Call(client_, "FindObjectByUniqueID", {Int(id)}).value.o;
  if (!endpoint) {
    scriptFaults_.statusErrors++;
    Note("hot-plug", "the plugged-in source was not found");
  } else {
    Call(inPort_, "ConnectSource", {Value(endpoint)});
    Status(inPort_, "MidiPortVKT.ConnectSource");
  }
  const int64_t sources = Call(client_, "NumberOfSources").value.i;
  pf::UnplugDevice(device);
  if (Call(client_, "NumberOfSources").value.i != sources - 1) {
    scriptFaults_.statusErrors++;
    Note("hot-plug", "an unplugged device's source stayed in the source list");
  }
  pf::PlugInDevice(device);
  if (Call(client_, "NumberOfSources").value.i != sources) {
    scriptFaults_.statusErrors++;
    Note("hot-plug", "a device plugged back in did not bring its source back");
  }
  pf::RemoveObject(device);
  ++hotPlugs_;
  if (endpoint && hotPlugs_ % 2 == 0) {
    Call(inPort_, "DisconnectSource", {Value(endpoint)});
    if (Get(inPort_, "Lasterror").value.i != kMIDIUnknownEndpoint) {
      scriptFaults_.statusErrors++;
      Note("hot-plug", "DisconnectSource of an unplugged source did not answer -10834");
    }
  }
  h_.RunPending();  // the notifications of the change
}

// Counts the live host objects between two churn cycles and judges the count once settled.
void Soak::CountObjects() {
  h_.RunPending();
  const int64_t live = h_.LiveObjects();
  objectSamples_.emplace_back(listsSent_, live);
  if (listsSent_ < settledAt_) return;
  if (objectsSettled_ < 0) objectsSettled_ = live;
  objectsPeak_ = std::max(objectsPeak_, live);
  if (live > objectsSettled_ + kObjectSlack && objectsBeyondAt_ == 0) {
    objectsBeyondAt_ = listsSent_;
    Note("host objects", std::to_string(live) + " alive after " + std::to_string(listsSent_) +
                             " lists, " + std::to_string(objectsSettled_) + " once settled");
  }
}

}  // namespace soak
