// The command of a line, before anything is sent.
#include "parlix/sendpipeline.h"

#include <gtest/gtest.h>

namespace {

struct CommandCase {
    const wchar_t* line;
    const wchar_t* command;
};

// The last apostrophe starts the comment, so "A'B'C" keeps "A'B". Outer blanks go, those before a
// closing semicolon stay, and a semicolon is added only where text remains without one.
TEST(CommandOfALine, CommentsBlanksAndTheClosingSemicolon) {
    const CommandCase cases[] = {
        {L"ADC,1", L"ADC,1;"},
        {L"ADC,1;", L"ADC,1;"},
        {L"  ADC,1  ;  ", L"ADC,1  ;"},
        {L"ADC,1 'read", L"ADC,1;"},
        {L"A'B'C", L"A'B;"},
        {L"A>B'x", L"A>B;"},
        {L"   'only a comment", L""},
        {L"", L""},
        {L"\tERR\r\n", L"ERR;"},
        {L"DIG,O,\u00e9'", L"DIG,O,\u00e9;"},
    };
    for (const CommandCase& c : cases) {
        // Filled by the call; its value is not checked here.
        size_t apostrophe;
        EXPECT_EQ(CSendPipeline::CommandOf(c.line, apostrophe), c.command) << "line [" << c.line << "]";
    }
}

}  // namespace
