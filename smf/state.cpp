// The file classes' state, recording packets into a track, and whole files on disk. See state.h.
#include "smf/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace smf {

// ---- FileState

void FileState::NumberNewTracks() {
  while (slots.size() < file.tracks.size()) {
    TrackSlot s;
    s.id = nextId++;
    slots.push_back(s);
  }
  slots.resize(file.tracks.size());
}

void FileState::RenumberAll() {
  slots.clear();
  NumberNewTracks();
}

long FileState::IndexOf(uint64_t id) const {
  for (size_t i = 0; i < slots.size() && i < file.tracks.size(); ++i)
    if (slots[i].id == id) return static_cast<long>(i);
  return -1;
}

const TempoMap& FileState::Tempo(int track) {
  if (tempoGeneration_ != generation || tempoTrack_ != track) {
    tempo_ = TempoMap::Of(file, track);
    tempoGeneration_ = generation;
    tempoTrack_ = track;
  }
  return tempo_;
}

// ---- Recording

namespace {

// The data bytes a system common status takes (F1..F7); F7 alone is the end of nothing here.
size_t CommonDataLength(uint8_t status) {
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

void Add(Track* track, TrackSlot* slot, Event e) {
  size_t at = Insert(track, std::move(e));
  if (slot->sysexOpen && at <= slot->openSysex) ++slot->openSysex;
}

void AddEscape(Track* track, TrackSlot* slot, uint64_t tick, const uint8_t* p, size_t n) {
  Event e;
  e.tick = tick;
  e.kind = Kind::Escape;
  e.status = 0xF7;
  e.data.assign(p, p + n);
  Add(track, slot, std::move(e));
}

}  // namespace

void RecordPacket(Track* track, TrackSlot* slot, uint64_t tick, const uint8_t* p, size_t n) {
  if (slot->sysexOpen && slot->openSysex >= track->events.size()) slot->sysexOpen = false;
  uint8_t running = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b >= 0xF8) {  // real-time: may stand anywhere, even inside a sysex
      AddEscape(track, slot, tick, p + i, 1);
      ++i;
      continue;
    }
    if (slot->sysexOpen) {
      Event& grow = track->events[slot->openSysex];
      if (b < 0x80 || b == 0xF7) {
        grow.data.push_back(b);
        ++i;
        if (b == 0xF7) slot->sysexOpen = false;
        continue;
      }
      slot->sysexOpen = false;  // cut off by another status: kept as it stands
    }
    if (b == 0xF0) {
      Event e;
      e.tick = tick;
      e.kind = Kind::SysEx;
      e.status = 0xF0;
      size_t at = Insert(track, std::move(e));
      if (slot->sysexOpen && at <= slot->openSysex) ++slot->openSysex;
      slot->sysexOpen = true;
      slot->openSysex = at;
      running = 0;
      ++i;
      continue;
    }
    if (b >= 0xF1) {  // system common (and a lone F7): as it came
      size_t end = i + 1;
      size_t want = CommonDataLength(b);
      while (end < n && end - i - 1 < want && p[end] < 0x80) ++end;
      AddEscape(track, slot, tick, p + i, end - i);
      running = 0;
      i = end;
      continue;
    }
    // A channel message, with its status byte or with the packet's running status.
    uint8_t status = b >= 0x80 ? b : running;
    size_t first = b >= 0x80 ? i + 1 : i;
    size_t want = status ? static_cast<size_t>(ChannelDataLength(status)) : 0;
    size_t end = first;
    while (end < n && end - first < want && p[end] < 0x80) ++end;
    if (status && end - first == want) {
      Event e;
      e.tick = tick;
      e.kind = Kind::Channel;
      e.status = status;
      e.data.assign(p + first, p + end);
      Add(track, slot, std::move(e));
      running = status;
      i = end;
      continue;
    }
    // No whole message: the bytes up to the next status byte, as they came, with the F7 that
    // ends them when one does (the rest of a system-exclusive message whose start was ended).
    end = i + 1;
    while (end < n && p[end] < 0x80) ++end;
    if (end < n && p[end] == 0xF7) ++end;
    AddEscape(track, slot, tick, p + i, end - i);
    running = 0;
    i = end;
  }
}

// ---- Files on disk

namespace {

std::string Reason(int e) {
  return std::generic_category().message(e);
}

bool Failed(std::string* error, const char* what, const std::string& path, int e) {
  if (error) *error = std::string(what) + " " + path + ": " + Reason(e);
  return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  if (path.find('\0') != std::string::npos) return Failed(error, "cannot open", path, EINVAL);
  // Non-blocking, so that a FIFO cannot hold the open up; a regular file reads the same.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(error, "cannot open", path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return Failed(error, "cannot read", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (error) *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxLoadBytes) {
    close(fd);
    if (error) *error = "cannot read " + path + ": larger than 1 GiB";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      close(fd);
      return Failed(error, "cannot read", path, e);
    }
    if (r == 0) break;  // the file shrank meanwhile: what it holds now
    got += static_cast<size_t>(r);
  }
  close(fd);
  bytes.resize(got);
  *out = std::move(bytes);
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  if (path.empty()) return Failed(error, "cannot write", path, ENOENT);
  if (path.find('\0') != std::string::npos) return Failed(error, "cannot write", path, EINVAL);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // A name of our own beside the file; O_EXCL never opens what is there already (nor follows a
  // link planted under that name).
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp =
        folder + ".midifile-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return Failed(error, "cannot write", path, errno);
  auto fail = [&](int e) {
    close(fd);
    unlink(temp.c_str());
    return Failed(error, "cannot write", path, e);
  };
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0)
    return fail(errno);
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + put, bytes.size() - put);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(errno);
    put += static_cast<size_t>(w);
  }
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return Failed(error, "cannot write", path, e);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return Failed(error, "cannot write", path, e);
  }
  return true;
}

}  // namespace smf
