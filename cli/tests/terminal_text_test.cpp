/*
 * Checks that EscapeControls turns control characters into visible text, a backslash, x and two
 * hex digits, and leaves other bytes alone. A table covers the default behaviour, and a second
 * test the controls a caller asks to keep.
 */
#include <gtest/gtest.h>

#include "cli/terminal_text.h"

namespace {

TEST(TerminalText, ControlsAreEscapedTextIsKept)
{
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    // A C1 control is escaped in both its forms: the UTF-8 pair c2 9b and the lone byte 9b each
    // become one \x9b. In a broken sequence the bytes are judged singly, so e2 86 keeps e2 and
    // escapes 86.
    const Case cases[] = {
        {"plain", "PlimoGesture=up", "PlimoGesture=up"},
        {"osc title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"clear screen", "\x1b[2J", "\\x1b[2J"},
        {"cr and lf forge lines", "a\r\nb", "a\\x0d\\x0ab"},
        {"nul tab del", std::string("\0\t\x7f", 3), "\\x00\\x09\\x7f"},
        {"utf-8 kept", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80"},
        {"c1 in utf-8",
         "\xc2\x9b"
         "2J \xc2\x85",
         "\\x9b2J \\x85"},
        {"nbsp kept", "\xc2\xa0", "\xc2\xa0"},
        {"lone c1 byte",
         "\x9b"
         "31m",
         "\\x9b31m"},
        {"latin-1 kept", "\xe9t\xe9", "\xe9t\xe9"},
        {"overlong slash kept raw", "\xc0\xaf", "\xc0\xaf"},
        {"overlong c1 escaped", "\xc1\x9b", "\xc1\\x9b"},
        {"truncated sequence", "\xe2\x86", "\xe2\\x86"},
        {"surrogate not utf-8", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EscapeControls(c.in), c.out);
    }
}

TEST(TerminalText, KeptControlsPass)
{
    EXPECT_EQ(EscapeControls("a\nb\x1b\n", "\n"), "a\nb\\x1b\n");
}

}  // namespace
