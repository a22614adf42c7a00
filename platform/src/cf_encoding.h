// Conversion between the stand-in's UTF-16 string storage and the CF string encodings. Code pages
// go through iconv; only byte order and the ASCII range are handled here.
#pragma once

#include <string>

#include "pf/cf.h"

namespace pf {
namespace cf {

// True for the encodings this stand-in converts.
bool EncodingSupported(CFStringEncoding encoding);

// Bytes in `encoding` to UTF-16 (host order). With `external`, a byte order mark at the start of
// generic UTF-16 or UTF-32 input (either order) chooses the order and is dropped, and so is a
// UTF-8 signature; without one, generic UTF-16/32 input is in host order. False when the bytes
// are not valid in the encoding or the encoding is not supported.
bool Decode(const UInt8* bytes, size_t size, CFStringEncoding encoding, bool external,
            std::u16string* out);

struct EncodeResult {
  size_t unitsConverted = 0;  // UTF-16 units consumed
  bool stoppedUnrepresentable = false;
};

// UTF-16 units to bytes in `encoding`, appended to `out`, never more than `maxBytes` bytes.
// Stops at the first character that does not fit, or that the encoding cannot represent unless
// `lossByte` is not 0 (then one lossByte stands for it). With `external`, generic UTF-16/UTF-32
// output starts with a byte order mark in host order.
EncodeResult Encode(const char16_t* units, size_t count, CFStringEncoding encoding, UInt8 lossByte,
                    bool external, size_t maxBytes, std::string* out);

// Bytes of one NUL terminator in `encoding` (1, 2 or 4).
size_t TerminatorSize(CFStringEncoding encoding);

// True for the 8-bit encodings whose lower half is ASCII.
bool AsciiCompatible(CFStringEncoding encoding);

}  // namespace cf
}  // namespace pf
