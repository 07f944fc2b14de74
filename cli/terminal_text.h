// Text from outside (peers' names and messages, bytes of data files) made safe to print on a
// terminal, where control characters would move the cursor, clear the screen, retitle the
// window or forge lines.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character written as \xNN: C0 (0x00-0x1f), DEL (0x7f) and C1
// (U+0080-U+009F, whether UTF-8 encoded or a lone byte 0x80-0x9f, which 8-bit terminals
// obey). Valid UTF-8 and every other byte are kept as they are (never replaced by U+FFFD).
// Characters in `keep` (say "\n" for a multi-line report of our own) pass unescaped.
std::string EscapeControls(std::string_view text, std::string_view keep = {});
