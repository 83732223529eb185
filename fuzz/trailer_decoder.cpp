// Fuzz target: the trailer's reader on trailers whose own checksum holds, so
// that the fuzzer reaches the fields behind it (an archive target's inputs
// almost never keep the checksum whole).
//
// Input: a trailer from its start tag up to its closing fields; the target
// adds them (length, checksum, marker) and decodes. A trailer read as intact
// must come back the same from what the writer makes of its records, in the
// version the writer picks and in versions 2 and 3.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/byte_fields.h"
#include "format/trailer.h"
#include "platform/checksum.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  kelzo::put_number(bytes, bytes.size() + kelzo::trailer_closing_size, 4);
  kelzo::put_number(bytes, kelzo::checksum_of(bytes.data(), bytes.size()), 8);
  bytes += kelzo::trailer_marker;
  const kelzo::FoundTrailer found = kelzo::decode_trailer(bytes);
  if (found.state != kelzo::TrailerState::intact) return 0;
  for (const int version : {0, kelzo::trailer_version_sections, kelzo::trailer_version_compact}) {
    const std::string again = kelzo::encode_trailer_as(found.trailer, version);
    if (again.empty()) continue;  // a body too long for version 3
    const kelzo::FoundTrailer back = kelzo::decode_trailer(again);
    if (back.state != kelzo::TrailerState::intact || !(back.trailer == found.trailer)) std::abort();
  }
  return 0;
}
