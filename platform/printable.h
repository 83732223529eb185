// Makes text that an archive controls safe to show on a terminal.
//
// Stored names, bytes decoded from a stream and anything else taken from an
// archive may hold control sequences that set a terminal's title, move its
// cursor or clear its lines. printable() replaces every control with '?':
//   - C0 controls (0x00..0x1F) and DEL (0x7F);
//   - C1 controls as raw bytes (0x80..0x9F), wherever they are not part of a
//     well-formed UTF-8 sequence;
//   - C1 controls in UTF-8 form (C2 80 .. C2 9F), one '?' for the pair.
// Well-formed UTF-8 of any other code point passes through unchanged, and so
// do the bytes 0xA0..0xFF outside one (printable in 8-bit character sets).
// Printable ASCII is never changed, so output of plain names stays as it was.
#pragma once

#include <string>
#include <string_view>

namespace kelzo {

std::string printable(std::string_view text);

// A name at the start of a message of its own: printable, and "\"\"" when empty.
std::string message_name(const std::string& name);

}  // namespace kelzo
