/*
 * Checks three pieces: how the string list splits lines and finds names, how the memory stream
 * reads, seeks and overwrites, and how the message box uses an installed handler or, with none,
 * prints to stderr. Each expected value is worked out by hand from the literal the test starts
 * with.
 */
#include "rtl/Classes.h"

#include <gtest/gtest.h>

namespace {

TEST(TStringList, SplitsLinesAndLooksUpNamesWithoutCase) {
    rtl::TStringList l;
    // CRLF and a lone LF both end a line, and a blank line stays as an empty entry. The text
    // splits into five entries: A=1, b=x=y, an empty one, C= and last.
    l.SetText("A=1\r\nb=x=y\r\n\r\nC=\nlast");
    ASSERT_EQ(l.Count(), 5);
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l.Values("a"), "1");
    // Only the first = splits name from value, so the value is the rest of the line, including its
    // own =.
    EXPECT_EQ(l.Values("B"), "x=y");
    EXPECT_EQ(l.Values("c"), "");
    EXPECT_EQ(l.Values("missing"), "");
    // A line without = has no name, so not even its whole text matches.
    EXPECT_EQ(l.IndexOfName("last"), -1);
    // Every line comes back ended by CRLF, including the last one, which had no line end.
    EXPECT_EQ(l.Text(), "A=1\r\nb=x=y\r\n\r\nC=\r\nlast\r\n");
    l.SetText("K=first\r\nk=second\r\n");
    // When two names differ only in case, the earlier line wins.
    EXPECT_EQ(l.Values("K"), "first");
}

TEST(TMemoryStream, SeekReadWrite) {
    rtl::TMemoryStream s(std::string("abcdef"));
    char buf[4];
    EXPECT_EQ(s.Read(buf, 4), 4);
    // After 4 of the 6 bytes only 2 are left, and a third read at the end gives 0.
    EXPECT_EQ(s.Read(buf, 4), 2);
    EXPECT_EQ(s.Read(buf, 4), 0);
    // Going back 3 from position 6 lands on 3. The 4-byte write replaces def and adds one byte, so
    // the buffer is 7 bytes long and the position is 7.
    s.Seek(-3, rtl::TSeekOrigin::soCurrent);
    EXPECT_EQ(s.Write("XYZW", 4), 4);
    EXPECT_EQ(s.Bytes(), "abcXYZW");
    EXPECT_EQ(s.Position(), 7);
}

} // namespace

#include "rtl/Dialogs.h"

namespace {

TEST(MessageBox, HandlerAnswersAndDefaultTakesTheDefaultButton) {
    std::string seen;
    rtl::SetMessageBoxHandler([&](const std::string& t, const std::string& c, unsigned f) {
        seen = c + "|" + t + "|" + std::to_string(f);
        return rtl::IDNO;
    });
    EXPECT_EQ(rtl::MessageBox("text", "cap", rtl::MB_YESNO | rtl::MB_ICONQUESTION), rtl::IDNO);
    // The handler gets text, caption and flags as they were passed; MB_YESNO | MB_ICONQUESTION
    // arrives as 36.
    EXPECT_EQ(seen, "cap|text|36");
    // An empty handler brings back the default, which answers with the default button and prints
    // to stderr.
    rtl::SetMessageBoxHandler({});
    testing::internal::CaptureStderr();
    // With MB_DEFBUTTON2 the second button, No, is the answer; without it the first, Yes, is.
    EXPECT_EQ(rtl::MessageBox("q", "c", rtl::MB_YESNO | rtl::MB_DEFBUTTON2), rtl::IDNO);
    EXPECT_EQ(rtl::MessageBox("q", "c", rtl::MB_YESNO), rtl::IDYES);
    // The CRLF inside the text prints as a single space, so the message stays on one line.
    EXPECT_EQ(rtl::MessageBox("i\r\nj", "c", rtl::MB_OK | rtl::MB_ICONWARNING), rtl::IDOK);
    // Caption and text, one line each.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "c\nq\nc\nq\nc\ni j\n");
}

} // namespace
