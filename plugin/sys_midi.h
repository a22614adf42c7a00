// Seam: CoreMIDI, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <CoreMIDI/CoreMIDI.h>
#else
#include "pf/coremidi.h"
#endif

// ---- MIDI 2.0: the protocol functions (macOS 11 on) and their receive blocks
//
// The platform hands MIDI 2.0 input to a block, and the protocol functions exist from macOS 11
// on only (weak imports on the Intel slice, which runs from 10.9). Both stay in this header: the
// plugin's receive functions are plain functions, the blocks that call them are made here, and
// every protocol function is reached through one of the calls below, which check first that the
// system has it. On macOS that is the compiler's availability check around a real block literal;
// elsewhere the stand-in's presence test around its std::function block.

// [receive] The plugin's side of a receive block: the list, the reference the block was made
// with, and the connection reference the platform passes.
typedef void (*MIDIEventReceiveProc)(const MIDIEventList* evtlist, void* refCon,
                                     void* srcConnRefCon);

// The status a protocol call gives, without calling, on a system that has no protocol functions
// (the system's "unimplemented" status, unimpErr).
constexpr OSStatus kMIDIProtocolsUnavailable = -4;

// [any] [no refs] True when the system has the protocol functions (macOS 11 and later).
inline bool ProtocolsAvailable() {
#if defined(__APPLE__)
  if (__builtin_available(macOS 11.0, *)) return true;
  return false;
#else
  return PFMIDIProtocolsPresent() != 0;
#endif
}

#if !defined(__APPLE__)
// [any] [no refs] The receive block that calls proc(list, refCon, srcConnRefCon); the platform
// copies it.
inline MIDIReceiveBlock MakeReceiveBlock(MIDIEventReceiveProc proc, void* refCon) {
  return [proc, refCon](const MIDIEventList* evtlist, void* srcConnRefCon) {
    proc(evtlist, refCon, srcConnRefCon);
  };
}
#endif

// On macOS the block literal is written out in each call: a block made in a helper would live
// in the helper's stack frame only. The platform copies the block it keeps.
#if defined(__APPLE__)
#define PLUGIN_RECEIVE_BLOCK(proc, refCon)               \
  ^(const MIDIEventList* evtlist, void* srcConnRefCon) { \
    (proc)(evtlist, (refCon), srcConnRefCon);            \
  }
#define PLUGIN_IF_PROTOCOLS if (__builtin_available(macOS 11.0, *))
#else
#define PLUGIN_RECEIVE_BLOCK(proc, refCon) MakeReceiveBlock((proc), (refCon))
#define PLUGIN_IF_PROTOCOLS if (PFMIDIProtocolsPresent())
#endif

// [any] [no refs] MIDIInputPortCreateWithProtocol with a block that calls proc(list, refCon,
// srcConnRefCon); kMIDIProtocolsUnavailable on an older system.
inline OSStatus ProtocolInputPortCreate(MIDIClientRef client, CFStringRef name,
                                        MIDIProtocolID protocol, MIDIEventReceiveProc proc,
                                        void* refCon, MIDIPortRef* outPort) {
  PLUGIN_IF_PROTOCOLS {
    return MIDIInputPortCreateWithProtocol(client, name, protocol, outPort,
                                           PLUGIN_RECEIVE_BLOCK(proc, refCon));
  }
  return kMIDIProtocolsUnavailable;
}

// [any] [no refs] MIDIDestinationCreateWithProtocol, the same way.
inline OSStatus ProtocolDestinationCreate(MIDIClientRef client, CFStringRef name,
                                          MIDIProtocolID protocol, MIDIEventReceiveProc proc,
                                          void* refCon, MIDIEndpointRef* outDest) {
  PLUGIN_IF_PROTOCOLS {
    return MIDIDestinationCreateWithProtocol(client, name, protocol, outDest,
                                             PLUGIN_RECEIVE_BLOCK(proc, refCon));
  }
  return kMIDIProtocolsUnavailable;
}

// [any] [no refs] MIDISourceCreateWithProtocol; kMIDIProtocolsUnavailable on an older system.
inline OSStatus ProtocolSourceCreate(MIDIClientRef client, CFStringRef name,
                                     MIDIProtocolID protocol, MIDIEndpointRef* outSrc) {
  PLUGIN_IF_PROTOCOLS {
    return MIDISourceCreateWithProtocol(client, name, protocol, outSrc);
  }
  return kMIDIProtocolsUnavailable;
}

// [any] [no refs] MIDISendEventList; kMIDIProtocolsUnavailable on an older system.
inline OSStatus ProtocolSendEventList(MIDIPortRef port, MIDIEndpointRef dest,
                                      const MIDIEventList* evtlist) {
  PLUGIN_IF_PROTOCOLS {
    return MIDISendEventList(port, dest, evtlist);
  }
  return kMIDIProtocolsUnavailable;
}

// [any] [no refs] MIDIReceivedEventList; kMIDIProtocolsUnavailable on an older system.
inline OSStatus ProtocolReceivedEventList(MIDIEndpointRef src, const MIDIEventList* evtlist) {
  PLUGIN_IF_PROTOCOLS {
    return MIDIReceivedEventList(src, evtlist);
  }
  return kMIDIProtocolsUnavailable;
}

#undef PLUGIN_RECEIVE_BLOCK
#undef PLUGIN_IF_PROTOCOLS
