/*
 * Converts text between host-order UTF-16 and bytes in a CF string encoding. Decode and Encode
 * both start from Info, whose kind selects the path and whose name is handed to iconv. ASCII text
 * is copied directly and UTF-16 is copied or byte-swapped, while the rest goes through iconv
 * descriptors cached per thread. A cached descriptor keeps state between calls, so it is reset
 * when fetched again and after a loss byte is substituted. A failed Decode leaves its output
 * empty, whereas Encode keeps what it has written and reports how many units that covers.
 */
#include "cf_encoding.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pf {
namespace cf {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kHostBigEndian = true;
#else
constexpr bool kHostBigEndian = false;
#endif
// Naming the byte order keeps iconv from adding or consuming a byte order mark of its own, which
// leaves marks to Decode and Encode.
const char* const kHostUTF16 = kHostBigEndian ? "UTF-16BE" : "UTF-16LE";

enum class Kind { EightBit, UTF8, UTF16, UTF32, Unsupported };

struct EncodingInfo {
  Kind kind;
  const char* iconvName;  // for UTF-16/32: null when generic (host order, BOM aware)
  bool bigEndian;         // UTF-16/32 only
};

EncodingInfo Info(CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingMacRoman:
      return {Kind::EightBit, "MACINTOSH", false};
    case kCFStringEncodingWindowsLatin1:
      return {Kind::EightBit, "CP1252", false};
    case kCFStringEncodingISOLatin1:
      return {Kind::EightBit, "ISO-8859-1", false};
    case kCFStringEncodingASCII:
      return {Kind::EightBit, "ASCII", false};
    case kCFStringEncodingUTF8:
      return {Kind::UTF8, "UTF-8", false};
    // The null name is what makes Decode look for a byte order mark and Encode write one. The
    // explicit BE and LE forms treat a mark as ordinary text.
    case kCFStringEncodingUnicode:
      return {Kind::UTF16, nullptr, kHostBigEndian};
    case kCFStringEncodingUTF16BE:
      return {Kind::UTF16, "UTF-16BE", true};
    case kCFStringEncodingUTF16LE:
      return {Kind::UTF16, "UTF-16LE", false};
    case kCFStringEncodingUTF32:
      return {Kind::UTF32, nullptr, kHostBigEndian};
    case kCFStringEncodingUTF32BE:
      return {Kind::UTF32, "UTF-32BE", true};
    case kCFStringEncodingUTF32LE:
      return {Kind::UTF32, "UTF-32LE", false};
    default:
      return {Kind::Unsupported, nullptr, false};
  }
}

const char* UTF32Name(bool bigEndian) {
  return bigEndian ? "UTF-32BE" : "UTF-32LE";
}

// iconv descriptors are costly to open and not safe to share: one cache per thread.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& e : entries_) iconv_close(e.cd);
  }
  iconv_t Get(const char* to, const char* from) {
    for (auto& e : entries_) {
      if (e.to == to && e.from == from) {
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        return e.cd;
      }
    }
    iconv_t cd = iconv_open(to, from);
    // A failed open is returned but not stored, so a later call tries again and the destructor
    // closes only valid descriptors.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    entries_.push_back({to, from, cd});
    return cd;
  }

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

// The descriptor stays owned by the calling thread's cache, which closes it when the thread ends.
// Callers must neither close it nor pass it to another thread.
iconv_t Converter(const char* to, const char* from) {
  thread_local IconvCache cache;
  return cache.Get(to, from);
}

bool IsInvalid(iconv_t cd) {
  return cd == reinterpret_cast<iconv_t>(-1);
}

uint16_t Swap16(uint16_t v) {
  // The shift happens in int and the cast drops the excess: 0x1234 becomes 0x123400 | 0x12 =
  // 0x123412, cut to 0x3412.
  return static_cast<uint16_t>((v << 8) | (v >> 8));
}

bool AllAscii(const UInt8* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] >= 0x80) return false;
  return true;
}

// Runs iconv over the whole input into a UTF-16 host-order string.
bool DecodeWithIconv(const char* from, const UInt8* bytes, size_t size, std::u16string* out) {
  iconv_t cd = Converter(kHostUTF16, from);
  if (IsInvalid(cd)) return false;
  // Every supported encoding yields at most one UTF-16 unit per input byte (plus slack).
  std::vector<char> buffer(2 * size + 8);
  char* in = reinterpret_cast<char*>(const_cast<UInt8*>(bytes));
  size_t inLeft = size;
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  // Input that is invalid or ends inside a character fails here, before out is touched.
  if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  // A null input makes iconv flush anything it still holds back into the buffer, so this must run
  // before the produced size is taken.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  size_t produced = buffer.size() - outLeft;
  out->resize(produced / 2);
  std::memcpy(&(*out)[0], buffer.data(), produced & ~size_t(1));
  return true;
}

}  // namespace

bool EncodingSupported(CFStringEncoding encoding) {
  return Info(encoding).kind != Kind::Unsupported;
}

bool AsciiCompatible(CFStringEncoding encoding) {
  Kind k = Info(encoding).kind;
  return k == Kind::EightBit || k == Kind::UTF8;
}

// An unsupported encoding also gives 1, so the result does not tell whether the encoding can be
// converted.
size_t TerminatorSize(CFStringEncoding encoding) {
  switch (Info(encoding).kind) {
    case Kind::UTF16:
      return 2;
    case Kind::UTF32:
      return 4;
    default:
      return 1;
  }
}

bool Decode(const UInt8* bytes, size_t size, CFStringEncoding encoding, bool external,
            std::u16string* out) {
  out->clear();
  EncodingInfo info = Info(encoding);
  // Leaving early on empty input also protects the mark checks below: once the size is a non-zero
  // multiple of 2 or 4, the first 2 or 4 bytes can be read.
  if (size == 0) return info.kind != Kind::Unsupported;
  switch (info.kind) {
    case Kind::Unsupported:
      return false;
    case Kind::EightBit:
    case Kind::UTF8: {
      if (info.kind == Kind::UTF8 && external && size >= 3 && bytes[0] == 0xEF &&
          bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        size -= 3;
      }
      if (AllAscii(bytes, size)) {
        out->assign(bytes, bytes + size);
        return true;
      }
      return DecodeWithIconv(info.iconvName, bytes, size, out);
    }
    case Kind::UTF16: {
      if (size % 2 != 0) return false;
      bool big = info.bigEndian;
      if (info.iconvName == nullptr && external) {
        // For FE FF 00 41 the mark selects big-endian and leaves one unit. A little-endian host
        // loads it as 0x4100 and the swap below makes it 0x0041.
        if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
          big = true;
          bytes += 2;
          size -= 2;
        } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
          big = false;
          bytes += 2;
          size -= 2;
        }
      }
      out->resize(size / 2);
      if (size == 0) return true;
      std::memcpy(&(*out)[0], bytes, size);
      if (big != kHostBigEndian)
        for (auto& u : *out) u = Swap16(u);
      return true;
    }
    case Kind::UTF32: {
      if (size % 4 != 0) return false;
      bool big = info.bigEndian;
      if (info.iconvName == nullptr && external) {
        static const UInt8 kBE[4] = {0, 0, 0xFE, 0xFF};
        static const UInt8 kLE[4] = {0xFF, 0xFE, 0, 0};
        if (std::memcmp(bytes, kBE, 4) == 0) {
          big = true;
          bytes += 4;
          size -= 4;
        } else if (std::memcmp(bytes, kLE, 4) == 0) {
          big = false;
          bytes += 4;
          size -= 4;
        }
      }
      if (size == 0) return true;
      // UTF-32 needs iconv rather than a plain copy because characters above U+FFFF become two
      // UTF-16 units.
      return DecodeWithIconv(UTF32Name(big), bytes, size, out);
    }
  }
  return false;
}

EncodeResult Encode(const char16_t* units, size_t count, CFStringEncoding encoding, UInt8 lossByte,
                    bool external, size_t maxBytes, std::string* out) {
  EncodeResult result;
  EncodingInfo info = Info(encoding);
  if (info.kind == Kind::Unsupported) {
    result.stoppedUnrepresentable = true;
    return result;
  }
  size_t written = 0;
  // written never exceeds maxBytes, so the subtraction cannot wrap. It counts only this call's
  // bytes, since out may already hold text.
  auto room = [&](size_t n) { return maxBytes - written >= n; };
  auto put = [&](const void* p, size_t n) {
    out->append(static_cast<const char*>(p), n);
    written += n;
  };

  // The mark counts against maxBytes. If it does not fit, nothing is written and the result shows
  // zero units without the unrepresentable flag.
  if (external && info.iconvName == nullptr) {
    if (info.kind == Kind::UTF16) {
      uint16_t bom = 0xFEFF;
      if (!room(2)) return result;
      put(&bom, 2);
    } else if (info.kind == Kind::UTF32) {
      uint32_t bom = 0xFEFF;
      if (!room(4)) return result;
      put(&bom, 4);
    }
  }

  if (info.kind == Kind::UTF16) {
    bool swap = info.bigEndian != kHostBigEndian;
    // Only whole units are written: with maxBytes 7 and a 2-byte mark, (7 - 2) / 2 gives 2 units
    // and one byte stays unused.
    size_t n = std::min(count, (maxBytes - written) / 2);
    for (size_t i = 0; i < n; ++i) {
      uint16_t u = swap ? Swap16(units[i]) : static_cast<uint16_t>(units[i]);
      put(&u, 2);
    }
    result.unitsConverted = n;
    return result;
  }

  // ASCII text is the same in every 8-bit encoding and in UTF-8.
  size_t i = 0;
  if (info.kind == Kind::EightBit || info.kind == Kind::UTF8) {
    while (i < count && units[i] < 0x80 && room(1)) {
      out->push_back(static_cast<char>(units[i]));
      ++written;
      ++i;
    }
    // Going on from here means that unit i is not ASCII and at least one byte of room is left.
    if (i == count || !room(1)) {
      result.unitsConverted = i;
      return result;
    }
  }

  const char* to = info.kind == Kind::UTF32 ? UTF32Name(info.bigEndian) : info.iconvName;
  iconv_t cd = Converter(to, kHostUTF16);
  if (IsInvalid(cd)) {
    result.unitsConverted = i;
    result.stoppedUnrepresentable = true;
    return result;
  }
  char chunk[256];
  while (i < count) {
    size_t space = std::min(sizeof chunk, maxBytes - written);
    if (space == 0) break;
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units + i));
    size_t inLeft = (count - i) * 2;
    char* outPtr = chunk;
    size_t outLeft = space;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // errno is saved at once because the append inside put could change it.
    int err = rc == static_cast<size_t>(-1) ? errno : 0;
    put(chunk, space - outLeft);
    // iconv lowers inLeft only for input it has converted, so i lands on the first unconverted
    // unit: count 10 with 6 bytes left gives 7.
    i = count - inLeft / 2;
    if (err == 0) break;
    if (err == E2BIG) {
      // A full chunk just needs another pass. If the limit was also 256 and iconv stopped at 254,
      // the next pass has space 2 and ends here.
      if (space < sizeof chunk) break;  // the caller's limit, not the chunk's
      continue;
    }
    // EILSEQ or EINVAL: the character at i cannot be represented (or is a lone surrogate).
    size_t width = 1;
    // A valid surrogate pair is skipped as a whole, so one loss byte replaces one character; a
    // lone surrogate skips one unit.
    if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000)
      width = 2;
    if (lossByte == 0 || !room(1)) {
      // With a loss byte but no room for it, the stop counts as reaching the limit, so the flag
      // stays false.
      result.stoppedUnrepresentable = lossByte == 0;
      break;
    }
    put(&lossByte, 1);
    i += width;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  result.unitsConverted = i;
  return result;
}

}  // namespace cf
}  // namespace pf
