// Reading compiler messages: the places the three message forms name, the source line and caret
// beneath them, and which messages are errors.
#include "Graphics/Effects/ShaderCompiler.h"

#include <gtest/gtest.h>

TEST(FormatCompilerMessages, EachLocatedMessageShowsItsSourceLineAndColumn)
{
    const std::string strSource = "first\r\nsecond line\n\nfourth";
    struct
    {
        const char* szMessages;
        std::string strExpected;
    } cases[] = {
        {"file.fx(2,3): error X3000: syntax error", "file.fx(2,3): error X3000: syntax error\nsecond line\n   ^\n"},
        {"<anonymous>:1:2: E5005: Function \"tex2D\" is not defined.",
         "<anonymous>:1:2: E5005: Function \"tex2D\" is not defined.\nfirst\n  ^\n"},
        {"Line 4: Unexpected input f", "Line 4: Unexpected input f\nfourth\n"},
        // The last "(L,C):" of a line counts; a bracket that is no place is passed over.
        {"f(x) (9,9): (4,1): note", "f(x) (9,9): (4,1): note\nfourth\n ^\n"},
        // No place, or none inside the text: the message alone.
        {"warning: something", "warning: something\n"},
        {"(0,1): at nothing", "(0,1): at nothing\n"},
        {"(5,1): past the end", "(5,1): past the end\n"},
        {"(123456789012,1): too long to read", "(123456789012,1): too long to read\n"},
        // The caret stops at the end of its line, however far the column is.
        {"(1,4000000000): far", "(1,4000000000): far\nfirst\n     ^\n"},
        {"(3,7): empty line", "(3,7): empty line\n\n^\n"},
        // Runs of line breaks between messages leave no empty lines.
        {"Line 1: a\r\n\r\nLine 2: b\n", "Line 1: a\nfirst\nLine 2: b\nsecond line\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatCompilerMessages(strSource, c.szMessages), c.strExpected) << c.szMessages;
}

TEST(HasCompilerError, ErrorLinesCountWarningsDoNot)
{
    struct
    {
        const char* szMessages;
        bool bError;
    } cases[] = {
        {"<anonymous>:3:1: E5017: Aborting due to not yet implemented feature", true},
        {"warning: first\nfile.fx(1,1): error X3000: syntax error", true},
        {"E5005: at the start", true},
        {"file.fx(1,1): warning X3206: implicit truncation of vector type", false},
        {"ERROR5: no code number", false},
        {"BE5017: part of a word", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasCompilerError(c.szMessages), c.bError) << c.szMessages;
}
