// A small MIDI tool made of the plugin's classes, driven through the simulated host as a script
// drives them. Without a command it runs the whole show: the MIDI setup, a phrase through the
// loopback bus, to a virtual destination and from a virtual source, a thru connection, and last
// a one-screen summary of the classes (`demo reference` lists them in full).
//
//   demo [--plugin PATH] [COMMAND [ARGUMENTS]]      (see `demo help`)
//
// The plugin is PATH, else $MIDIPLUGIN_PATH, else the one built with the demo. A usage error
// (unknown command, malformed message) exits with 2; a failed step (a member the plugin lacks
// among them), a registration error, a host violation or a leak with 1.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_listing.h"
#include "host/host.h"
#include "midi_text.h"
#include "pf/midi_control.h"
#include "player.h"
#include "reference.h"
#include "session.h"
#include "thru.h"
#include "ump.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: demo [--plugin PATH] [COMMAND [ARGUMENTS]]\n"
    "\n"
    "Commands:\n"
    "  (none)      the whole show: MIDI setup, a phrase, a thru connection, the classes in brief\n"
    "  reference   the classes the plugin registered, with their members\n"
    "  list        the MIDI setup: devices, entities, sources and destinations\n"
    "  send [--to DEST] [--spacing MS] [--protocol 2] MESSAGE...\n"
    "              sends the messages and prints what comes back. DEST is a destination's\n"
    "              name or index (see list) or 'virtual' for the demo's own destination\n"
    "              \"demo in\"; the default is the loopback bus \"Bus 1\". MS spaces the\n"
    "              messages by time stamp. --protocol 2 sends them as a MIDI 2.0 event\n"
    "              list (FromMIDI1Bytes) and shows what MIDI 2.0 ports receive.\n"
    "  monitor [--for SECONDS] [--protocol 2] [MESSAGE...]\n"
    "              prints what arrives at every source and at \"demo in\" until Ctrl-C or for\n"
    "              SECONDS; the messages are first played into \"Bus 1\" as hardware input.\n"
    "              --protocol 2 listens with MIDI 2.0 ports: what arrives, scaled up\n"
    "  ump         MIDI 2.0: a MIDI 2.0 source to a MIDI 2.0 port (as sent) and a MIDI 1.0\n"
    "              port (scaled down), and MIDI 1.0 bytes to a MIDI 2.0 port (scaled up)\n"
    "  thru        a thru connection from \"Bus 1\" to \"demo in\" (channel 1 to 10, notes +12,\n"
    "              velocity x0.75): what was sent next to what arrives, then the connection\n"
    "              found by its owner id, read back and removed\n"
    "  file [--events] FILE\n"
    "              a Standard MIDI File's tracks and events, loaded with MidiFileVKT; with\n"
    "              --events one line per event (tick, seconds, bytes) and a Write/Read check\n"
    "  play [--scale X] [--stamps] FILE\n"
    "              plays a Standard MIDI File to \"Bus 1\" (X times as fast) and prints each\n"
    "              message as it comes back, with the time it was due and the time it arrived;\n"
    "              --stamps: its time stamp in ns after the first message's, and its bytes\n"
    "  help        this text\n"
    "\n";

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
  interrupted = 1;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "demo: %s\n(try: demo help)\n", error.c_str());
  return kUsageError;
}

bool ParseNumber(const std::string& word, double* out) {
  char* end = nullptr;
  double v = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || !(v >= 0) || v > 1e6) return false;
  *out = v;
  return true;
}

// The command line after the plugin path, checked before anything is loaded.
struct Command {
  std::string name = "show";
  std::string to = "Bus 1";
  double spacingMs = 0;
  double seconds = -1;  // monitor: -1 until Ctrl-C
  int protocol = 1;     // send, monitor: 2 for MIDI 2.0 event lists and ports
  std::vector<demo::Message> messages;
  std::string file;     // file and play: the path
  bool events = false;  // file: the machine listing
  double scale = 1.0;   // play: the tempo scale
  bool stamps = false;  // play: the machine listing
};

int ParseCommand(const std::vector<std::string>& args, Command* c) {
  if (args.empty()) return 0;
  c->name = args[0];
  if (c->name == "-h" || c->name == "--help") c->name = "help";
  std::vector<std::string> words;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (c->name == "send" && a == "--to") {
      if (!hasValue) return Usage("send: --to needs a destination");
      c->to = args[++i];
    } else if (c->name == "send" && a == "--spacing") {
      if (!hasValue || !ParseNumber(args[i + 1], &c->spacingMs))
        return Usage("send: --spacing needs a number of milliseconds");
      ++i;
    } else if ((c->name == "send" || c->name == "monitor") && a == "--protocol") {
      if (!hasValue || (args[i + 1] != "1" && args[i + 1] != "2"))
        return Usage(c->name + ": --protocol needs 1 or 2");
      c->protocol = args[++i][0] - '0';
    } else if (c->name == "play" && a == "--scale") {
      if (!hasValue || !ParseNumber(args[i + 1], &c->scale) || c->scale <= 0)
        return Usage("play: --scale needs a number above 0");
      ++i;
    } else if (c->name == "play" && a == "--stamps") {
      c->stamps = true;
    } else if (c->name == "monitor" && a == "--for") {
      if (!hasValue || !ParseNumber(args[i + 1], &c->seconds))
        return Usage("monitor: --for needs a number of seconds");
      ++i;
    } else {
      words.push_back(a);
    }
  }
  if (c->name == "show" || c->name == "reference" || c->name == "list" || c->name == "thru" ||
      c->name == "ump" || c->name == "help") {
    if (!words.empty()) return Usage(c->name + " takes no arguments, not '" + words[0] + "'");
    return 0;
  }
  if (c->name == "play") {
    if (words.size() != 1) return Usage("play needs one file");
    c->file = words[0];
    return 0;
  }
  if (c->name == "file") {
    if (!words.empty() && words[0] == "--events") {
      c->events = true;
      words.erase(words.begin());
    }
    if (words.size() != 1) return Usage("file: give one file");
    c->file = words[0];
    return 0;
  }
  if (c->name != "send" && c->name != "monitor") return Usage("unknown command '" + c->name + "'");
  std::string error;
  if (!demo::ParseMessages(words, &c->messages, &error)) return Usage(c->name + ": " + error);
  if (c->name == "send" && c->messages.empty()) return Usage("send: no messages given");
  return 0;
}

// --- the phrase -----------------------------------------------------------------------------

// Notes, a controller sweep, a pitch bend and a 32-byte system-exclusive message.
std::vector<demo::Message> Phrase() {
  std::string line =
      "note-on 1 C4 100  note-on 1 E4 90  note-on 1 G4 80 "
      "cc 1 74 0  cc 1 74 32  cc 1 74 64  cc 1 74 96  cc 1 74 127 "
      "pb 1 12288  pb 1 16383  pb 1 8192 "
      "note-off 1 C4 0  note-off 1 E4 0  note-off 1 G4 0 "
      "sysex F0 7D";  // 7D: the id for non-commercial use
  // Counting data bytes make 32 bytes in all.
  for (int i = 0; i < 29; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", i);
    line += b;
  }
  line += " F7";
  std::vector<demo::Message> messages;
  std::string error;
  demo::ParseMessages(demo::SplitWords(line), &messages, &error);
  return messages;
}

void PrintSent(const std::vector<demo::Message>& messages) {
  for (const auto& m : messages)
    std::printf("    %-28s %s\n", m.IsSysex() ? "sysex" : m.text.c_str(),
                demo::Hex(m.bytes, 12).c_str());
}

// A step that did not work, a member the plugin lacks included: every class is registered in
// full, so the demo fails with it. Always false.
bool Report(const demo::Session& s, const char* what) {
  std::printf("  %s: failed: %s\n", what, s.Error().c_str());
  return false;
}

// Sends the messages and runs the main loop until as many have arrived at `at`; false, with a
// line saying what is missing, when they did not.
bool SendAndWait(host::Host& h, demo::Session& s, const host::Obj& dest,
                 const std::vector<demo::Message>& messages, double spacingMs,
                 const std::string& at) {
  size_t target = s.ArrivalsAt(at).size() + messages.size();
  if (!s.Send(dest, messages, spacingMs)) return Report(s, "send");
  h.RunUntil([&] { return s.ArrivalsAt(at).size() >= target; }, std::chrono::seconds(3));
  h.RunPending();
  size_t got = messages.size() - std::min(messages.size(), target - s.ArrivalsAt(at).size());
  if (got < messages.size()) {
    std::printf("  failed: only %zu of %zu messages arrived at %s\n", got, messages.size(),
                at.c_str());
    return false;
  }
  return true;
}

// Feeds the messages to the session's virtual source and runs the main loop until they are back
// at the input port; false, with a line saying what is missing, when they are not.
bool FeedAndWait(host::Host& h, demo::Session& s, const std::vector<demo::Message>& messages,
                 double spacingMs) {
  const std::string at = demo::kVirtualSourceName;
  size_t target = s.ArrivalsAt(at).size() + messages.size();
  if (!s.Feed(messages, spacingMs)) return Report(s, "feed");
  h.RunUntil([&] { return s.ArrivalsAt(at).size() >= target; }, std::chrono::seconds(3));
  h.RunPending();
  size_t got = messages.size() - std::min(messages.size(), target - s.ArrivalsAt(at).size());
  if (got < messages.size()) {
    std::printf("  failed: only %zu of %zu messages arrived from %s\n", got, messages.size(),
                at.c_str());
    return false;
  }
  return true;
}

// The show's middle part: the phrase through the loopback bus, to the virtual destination, and
// from the virtual source.
bool ShowPhrase(host::Host& h) {
  std::vector<demo::Message> phrase = Phrase();
  std::printf(
      "\nA phrase of %zu messages, sent through an output port 2 ms apart (the sysex by\n"
      "a request of its own, which the platform paces to the destination's speed: 3125\n"
      "bytes a second where the destination names none, so its 32 bytes take 10 ms):\n",
      phrase.size());
  PrintSent(phrase);
  demo::Session s(h);
  if (!s.Ok()) return Report(s, "session");
  bool ok = true;
  std::printf(
      "\nTo the loopback bus \"Bus 1\"; the input port's Read events and the request's\n"
      "Complete event deliver:\n%s\n",
      demo::kArrivalHeader);
  if (s.ListenToSources())
    ok = SendAndWait(h, s, s.FindDestination("Bus 1"), phrase, 2, "Bus 1");
  else
    ok = Report(s, "input port");
  std::printf("\nTo the virtual destination \"demo in\"; its Read events deliver:\n%s\n",
              demo::kArrivalHeader);
  if (s.MakeVirtualDestination())
    ok = SendAndWait(h, s, s.VirtualDestination(), phrase, 2, "demo in") && ok;
  else
    ok = Report(s, "virtual destination") && ok;
  std::printf(
      "\nFrom the virtual source \"%s\", fed with Received 2 ms apart, each packet stamped\n"
      "with CurrentTime; the input port's Read events deliver:\n%s\n",
      demo::kVirtualSourceName, demo::kArrivalHeader);
  if (s.MakeVirtualSource())
    ok = FeedAndWait(h, s, phrase, 2) && ok;
  else
    ok = Report(s, "virtual source") && ok;
  return ok;
}

// --- commands -------------------------------------------------------------------------------

bool Interrupted() {
  return interrupted != 0;
}

int RunSend(host::Host& h, const Command& c) {
  if (c.protocol == 2) return demo::SendProtocol2(h, c.to, c.messages);
  demo::Session s(h);
  if (!s.Ok()) return Report(s, "session"), kFailed;
  if (!s.ListenToSources()) return Report(s, "input port"), kFailed;
  if (!s.MakeVirtualDestination()) return Report(s, "virtual destination"), kFailed;
  host::Obj dest = s.FindDestination(c.to);
  if (!dest) {
    std::fprintf(stderr, "demo: send: no destination '%s' (see demo list)\n", c.to.c_str());
    return kUsageError;
  }
  std::printf("Sending %zu message%s to \"%s\":\n", c.messages.size(),
              c.messages.size() == 1 ? "" : "s", s.NameOf(dest).c_str());
  PrintSent(c.messages);
  std::printf("What arrives:\n%s\n", demo::kArrivalHeader);
  // What goes to the loopback bus or to the demo's own destination comes back to this process.
  bool isVirtual = dest == s.VirtualDestination();
  std::string at = isVirtual ? "demo in" : s.NameOf(dest);
  if (isVirtual || s.FindSource(at))
    return SendAndWait(h, s, dest, c.messages, c.spacingMs, at) ? 0 : kFailed;
  if (!s.Send(dest, c.messages, c.spacingMs)) return Report(s, "send"), kFailed;
  h.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  return 0;
}

int RunMonitor(host::Host& h, const Command& c) {
  if (c.protocol == 2) {
    std::signal(SIGINT, OnInterrupt);
    const int status = demo::MonitorProtocol2(h, c.messages, c.seconds, Interrupted);
    std::signal(SIGINT, SIG_DFL);
    return status;
  }
  demo::Session s(h);
  if (!s.Ok()) return Report(s, "session"), kFailed;
  if (!s.ListenToSources()) return Report(s, "input port"), kFailed;
  if (!s.MakeVirtualDestination()) return Report(s, "virtual destination"), kFailed;
  std::vector<std::string> heard;
  for (const host::Obj& src : s.Sources()) heard.push_back("\"" + s.NameOf(src) + "\"");
  heard.push_back("\"demo in\"");
  std::string names;
  for (size_t i = 0; i < heard.size(); ++i)
    names += (i == 0 ? "" : i + 1 == heard.size() ? " and " : ", ") + heard[i];
  char until[64] = "";
  if (c.seconds >= 0)
    std::snprintf(until, sizeof until, " for %g s", c.seconds);
  else if (c.messages.empty())
    std::snprintf(until, sizeof until, "; Ctrl-C ends");
  std::printf("Listening to %s%s.\n", names.c_str(), until);
  std::printf("%s\n", demo::kArrivalHeader);
  // Played as the hardware behind the loopback bus would send them, one packet each.
  MIDIEndpointRef bus = pf::Default().loopbackSource;
  for (const auto& m : c.messages)
    if (OSStatus e = pf::InjectInput(bus, m.bytes))
      return std::printf("demo: input at Bus 1 refused: status %d\n", static_cast<int>(e)), kFailed;
  std::signal(SIGINT, OnInterrupt);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  for (;;) {
    if (interrupted) break;
    if (c.seconds >= 0 && elapsed() >= std::chrono::duration<double>(c.seconds)) break;
    // Played input and nothing else to wait for: done once it is all here.
    if (c.seconds < 0 && !c.messages.empty() && s.Arrivals().size() >= c.messages.size()) break;
    if (c.seconds < 0 && !c.messages.empty() && elapsed() >= std::chrono::seconds(3)) {
      std::printf("only %zu of %zu played messages arrived\n", s.Arrivals().size(),
                  c.messages.size());
      return kFailed;
    }
    h.RunUntil([] { return interrupted != 0; }, std::chrono::milliseconds(50));
  }
  std::signal(SIGINT, SIG_DFL);
  std::printf("%zu message%s\n", s.Arrivals().size(), s.Arrivals().size() == 1 ? "" : "s");
  return 0;
}

int Run(host::Host& h, const std::string& path, const Command& c) {
  pf::ResetMidi();  // the stand-in's default setup: a loopback bus and an external synth
  if (c.name == "reference") {
    demo::PrintReference(h, path);
    return 0;
  }
  if (c.name == "list") return demo::PrintMidiSetup(h) ? 0 : kFailed;
  if (c.name == "send") return RunSend(h, c);
  if (c.name == "monitor") return RunMonitor(h, c);
  if (c.name == "thru") return demo::ShowThru(h) ? 0 : kFailed;
  if (c.name == "ump") return demo::ShowUmp(h, false) ? 0 : kFailed;
  if (c.name == "file") return demo::ListFile(h, c.file, c.events);
  if (c.name == "play") return demo::PlayFile(h, c.file, c.scale, c.stamps);
  // MIDI first; the classes that made it last, counted, with the way to the whole listing.
  bool ok = demo::PrintMidiSetup(h);
  ok = ShowPhrase(h) && ok;
  std::printf("\n");
  ok = demo::ShowThru(h) && ok;
  std::printf("\n");
  ok = demo::ShowUmp(h, true) && ok;
  std::printf("(bash scripts/demo.sh ump shows the way back too)\n\n");
  ok = demo::ShowShortFile(h) && ok;
  std::printf("\n");
  demo::PrintClassSummary(h, path);
  return ok ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = MIDIPLUGIN_PATH;
  if (const char* env = std::getenv("MIDIPLUGIN_PATH"); env && *env) path = env;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 1 && args[0] == "--plugin") {
    if (args.size() < 2) return Usage("--plugin needs a path");
    path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  Command command;
  if (int e = ParseCommand(args, &command)) return e;
  if (command.name == "help") {
    std::printf("%s%s", kUsage, demo::kGrammar);
    return 0;
  }

  int status = 0;
  {
    host::Host h;
    if (!h.Load(path)) {
      std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), h.LoadError().c_str());
      return kFailed;
    }
    try {
      status = Run(h, path, command);
    } catch (const std::exception& e) {
      // A member the host could not call as declared: the plugin and the demo disagree.
      std::fprintf(stderr, "demo: %s\n", e.what());
      status = kFailed;
    }
    std::fflush(stdout);

    for (const auto& n : h.UnansweredLookups())
      std::fprintf(stderr, "note: the plugin asked for \"%s\", which this host lacks\n", n.c_str());
    auto errors = h.RegistrationErrors();
    for (const auto& e : errors) std::fprintf(stderr, "registration error: %s\n", e.c_str());
    h.RunPending();
    auto audit = h.TakeAudit();
    for (const auto& v : audit.violations) std::fprintf(stderr, "host violation: %s\n", v.c_str());
    for (const auto& l : audit.leaked) std::fprintf(stderr, "left alive: %s\n", l.c_str());
    if (!errors.empty() || !audit.violations.empty() || !audit.leaked.empty()) status = kFailed;
  }
  return status;
}
