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

TEST(FormatCompilerMessages, LongLinesAreCutAroundTheCaretAndManyMessagesEndInACutMark)
{
    std::string strLong;
    for (int i = 0; i < 1000; ++i)
        strLong += char('a' + i % 26);
    const std::string strSource = "short\n" + strLong;
    struct
    {
        std::string strMessages;
        std::string strExpected;
    } cases[] = {
        // 60 characters either side of the caret, cut ends marked.
        {"(2,500): middle", "(2,500): middle\n..." + strLong.substr(440, 120) + "...\n" + std::string(63, ' ') + "^\n"},
        {"(2,5): start", "(2,5): start\n" + strLong.substr(0, 120) + "...\n" + std::string(5, ' ') + "^\n"},
        {"(2,990): end", "(2,990): end\n..." + strLong.substr(880) + "\n" + std::string(113, ' ') + "^\n"},
        {"(2,5000): past the end", "(2,5000): past the end\n..." + strLong.substr(880) + "\n" + std::string(123, ' ') + "^\n"},
        {"Line 2: no column", "Line 2: no column\n" + strLong.substr(0, 120) + "...\n"},
        // A message line itself is cut after 300 characters.
        {"(1,1): " + strLong, "(1,1): " + strLong.substr(0, 293) + "...\nshort\n ^\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatCompilerMessages(strSource, c.strMessages), c.strExpected) << c.strMessages.substr(0, 40);

    // Forty messages are shown, then a line of "..." stands for the rest.
    std::string strMany, strShown;
    for (int i = 0; i < 100; ++i)
    {
        strMany += "Line 1: message " + std::to_string(i) + "\n";
        if (i < 40)
            strShown += "Line 1: message " + std::to_string(i) + "\nshort\n";
    }
    EXPECT_EQ(FormatCompilerMessages(strSource, strMany), strShown + "...\n");
    EXPECT_EQ(FormatCompilerMessages(strSource, strMany.substr(0, strMany.find("Line 1: message 40"))), strShown);
}

TEST(FormatCompilerMessages, AFloodOfMessagesOverALongLineStaysSmall)
{
    // A message at every column of a 20,000-character line: each quoted the whole line and a
    // caret as wide, hundreds of megabytes for 540 KB of messages.
    const std::string strSource(20000, 'x');
    std::string strMessages;
    for (int i = 0; i < 20000; ++i)
        strMessages += "s(1," + std::to_string(i) + "): error X3000: syntax error\n";
    ASSERT_GT(strMessages.size(), 500000u);
    const std::string strText = FormatCompilerMessages(strSource, strMessages);
    EXPECT_LE(strText.size(), 16384u + 4u);
    EXPECT_EQ(strText.substr(strText.size() - 4), "...\n");
    EXPECT_EQ(strText.compare(0, 32, "s(1,0): error X3000: syntax erro"), 0);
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
