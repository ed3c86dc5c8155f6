/*
 * Checks subtitle parsing, the writing and loading of transcripts and the ranking of subtitle
 * files against exact texts and times. Writing and reading meet in the SRT file: write_transcript
 * formats the seconds, and load_transcript_segments parses them back, cleaning markup and merging
 * repeats on the way, so a round trip need not return what was written. Tests that touch the disk
 * work in a TempDir of their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <typeinfo>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/transcription/transcript.h"
#include "clipwell/transcription/transcript_internal.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_clean_subtitle_text;
using ::clipwell::detail::_srt_timestamp;
using ::clipwell::detail::_timestamp_seconds;

namespace fs = std::filesystem;
using clipwell::testing::TempDir;

std::vector<std::string> texts(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& segment : segments) out.push_back(segment.text);
    return out;
}

// Replaces the content of a file that already exists, which the loader test relies on.
void touch(const fs::path& path, const std::string& content = "") {
    write_text_file(path, content);
}

TEST(ParseVtt, ReadsWebVttWithHeadersNotesSettingsAndRepeats) {
    // Mixes all three kinds of line end. The second a follows the first directly and is dropped as
    // a repeat, the cue holding just tags comes out empty, and the timing without hours is not
    // taken as one. The last a is kept, since other text stands between.
    const std::string vtt =
        "WEBVTT\r\nKind: captions\r\n\r\nNOTE a note\r\n00:00:09.000 --> 00:00:10.000\r\n\r\n"
        "1\r\n00:00:01.000 --> 00:00:02.500 align:start position:0%\r\n<v Roger>a</v>\r\n\r\n"
        "00:00:02.500 --> 00:00:03.000\ra\r\r"
        "00:00:03.000 --> 00:00:04.000\n <c.yellow>b</c> \n  second line \n\n"
        "00:00:04.000 --> 00:00:05.000\n<00:00:04.100><c></c>\n\n"
        "00:01.000 --> 00:02.000\nno hours\n\n"
        "01:02:03,456 --> 01:02:04,000\na\n";
    const auto segments = parse_vtt(vtt);
    // The NOTE line holds a timing, so its (empty) cue is read and dropped.
    ASSERT_EQ(segments.size(), 3u);
    // The end stays 2.5: dropping the repeat does not stretch the first cue to 3.0.
    EXPECT_EQ(segments[0], (Segment{1.0, 2.5, "a"}));
    EXPECT_EQ(segments[1], (Segment{3.0, 4.0, "b second line"}));
    EXPECT_EQ(segments[2].text, "a");
    // 1 x 3600 + 2 x 60 + 3.456, read from a timing with a comma.
    EXPECT_DOUBLE_EQ(segments[2].start, 3723.456);
}

TEST(ParseVtt, TimingLineRightAfterTimingLineIsCueText) {
    // After a timing line, the lines up to the next blank one are text whatever they look like,
    // joined by a space.
    const auto segments = parse_vtt("00:00:01.000 --> 00:00:02.000\n00:00:02.000 --> 00:00:03.000\nx\n");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "00:00:02.000 --> 00:00:03.000 x");
    // Merging looks at neighbours alone, so the b in between keeps both cues with a.
    EXPECT_EQ(texts(parse_vtt("00:00:01.000 --> 00:00:02.000\na\n\n00:00:02.000 --> 00:00:03.000\nb\n\n"
                              "00:00:03.000 --> 00:00:04.000\na\n")),
              (std::vector<std::string>{"a", "b", "a"}));
}

TEST(ParseVtt, ReadsAnyDecimalDigitsAndFailsOnlyWithTheProgramsError) {
    struct Case {
        std::string name;
        std::string content;
        std::optional<Segment> first;  // absent: a ClipwellError is expected
    };
    // U+1D7D9 is a double-struck digit one, so the third case starts at 00:01:00, which is 60
    // seconds. The bytes FF and C0 cannot occur in valid UTF-8.
    const std::vector<Case> cases = {
        {"full-width digits", "００:００:０１.５００ --> ００:０１:０２,０００\nx\n",
         Segment{1.5, 62.0, "x"}},
        {"Arabic-Indic digits", "٠٠:٠٠:٠٣.٢٥٠ --> ٠٠:٠٠:٠٤.٠٠٠\ny\n", Segment{3.25, 4.0, "y"}},
        {"mixed with ASCII", "0０:0\U0001D7D9:00.000 --> 00:01:00.001\nz\n", Segment{60.0, 60.001, "z"}},
        {"not UTF-8 in a cue", "00:00:01.000 --> 00:00:02.000\n\xFF\n", std::nullopt},
        {"not UTF-8 in a timing line", "00:00:01.000 --> 00:00:02.000\xC0\na\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto segments = parse_vtt(c.content);
            // Reaching this line with no expected segment means that invalid bytes were accepted.
            ASSERT_TRUE(c.first) << "expected an error";
            ASSERT_EQ(segments.size(), 1u);
            EXPECT_EQ(segments[0].text, c.first->text);
            EXPECT_DOUBLE_EQ(segments[0].start, c.first->start);
            EXPECT_DOUBLE_EQ(segments[0].end, c.first->end);
        } catch (const ClipwellError& error) {
            EXPECT_FALSE(c.first) << error.what();
        } catch (const std::exception& error) {
            // An error of another type, say from a decoding helper, must not leave parse_vtt; the
            // type name helps to find its origin.
            ADD_FAILURE() << "not the program's error: " << typeid(error).name() << ": " << error.what();
        }
    }
}

TEST(TranscriptFiles, NumbersAreTheSameUnderACommaLocale) {
    // In such a locale C functions like strtod expect a comma, so 01.500 would be read as 1 and
    // 61.5 printed with a comma. The guard has to last through all the expectations below.
    clipwell::testing::ScopedLocale locale(clipwell::testing::COMMA_LOCALE);
    if (!locale.active()) GTEST_SKIP() << "locale " << clipwell::testing::COMMA_LOCALE << " is not installed";
    EXPECT_EQ(parse_vtt("00:00:01.500 --> 00:00:02,250\na\n"), (std::vector<Segment>{{1.5, 2.25, "a"}}));
    EXPECT_DOUBLE_EQ(_timestamp_seconds("01:02:03,456"), 3723.456);
    TempDir dir;
    write_transcript({{0.25, 61.5, "a"}}, dir.path());
    EXPECT_EQ(read_text_file(dir / "transcript.srt"), "1\n00:00:00,250 --> 00:01:01,500\na\n");
    // 0.25 and 61.5 have exact binary forms, so comparing them for equality is sound after the
    // trip through text.
    EXPECT_EQ(load_transcript_segments(dir.path()), (std::vector<Segment>{{0.25, 61.5, "a"}}));
}

TEST(CleanSubtitleText, RemovesMarkupBeforeDecodingReferencesOnce) {
    // An escaped b tag turns into visible text and stays, and a doubly escaped sign is decoded one
    // level only. Numbers follow the HTML rules: 128 gives the euro sign, while 0, a surrogate and
    // a value above 10FFFF give U+FFFD. A name may lack its semicolon, so notit is read as the
    // sign for not followed by it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"  <i>x</i> ", "", " y "}, "x y"},
        {{"&lt;b&gt;bold&lt;/b&gt;"}, "<b>bold</b>"},
        {{"&amp;lt;"}, "&lt;"},
        {{"&#60;&#x3C;&#X3c;&#x4e2d;&#20013;"}, "<<<中中"},
        {{"caf&eacute; &NotNestedGreaterGreater; &amp &ampx &notin; &notit;"}, "café ⪢̸ & &x ∉ ¬it;"},
        {{"&#128; &#0; &#xD800; &#x110000; &#; &#x; &unknown; & ;"},
         "€ \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD &#; &#x; &unknown; & ;"},
        {{"&nbsp;x&nbsp;"}, "x"},
        {{"<00:00:01.000><c>  </c>"}, ""},
    };
    for (const auto& [lines, expected] : cases) {
        SCOPED_TRACE(lines[0]);
        EXPECT_EQ(_clean_subtitle_text(lines), expected);
    }
}

TEST(SrtTimestamp, RoundsHalfToEvenAndWidensHours) {
    // 0.0005 seconds is half a millisecond and goes to the even 0, while 0.0015 is 1.5 and goes to
    // 2. 59.9995 becomes 60000 milliseconds and has to carry into the minutes, and 360000 seconds
    // need three digits for the hours.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "00:00:00,000"},
        {0.0005, "00:00:00,000"},
        {0.0015, "00:00:00,002"},
        {59.9995, "00:01:00,000"},
        {360000.0, "100:00:00,000"},
        {3723.456, "01:02:03,456"},
        // before the start of the media: written as the start
        {-0.5, "00:00:00,000"},
        {-3723.456, "00:00:00,000"},
        {-0.0004, "00:00:00,000"},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(_srt_timestamp(seconds), expected);
    }
    EXPECT_DOUBLE_EQ(_timestamp_seconds("01:02:03,456"), 3723.456);
    EXPECT_DOUBLE_EQ(_timestamp_seconds("00:00:02.500"), 2.5);
}

TEST(WriteTranscript, WritesExactLayoutsAndSkipsBlankSegments) {
    TempDir dir;
    // Neither directory exists yet; the writer has to create both.
    const fs::path work = dir / "a" / "b";
    // The blank second segment takes no cue number, and the line break inside the last text is
    // kept in both files.
    const auto path = write_transcript(
        {{0.0, 2.5, " hello "}, {1.0, 2.0, " \t"}, {2.5, 61.0, "world"}, {61.0, 62.0, "two\nlines"}}, work);
    EXPECT_EQ(path, work / "transcript.txt");
    EXPECT_EQ(read_text_file(work / "transcript.txt"), "hello\nworld\ntwo\nlines\n");
    EXPECT_EQ(read_text_file(work / "transcript.srt"),
              "1\n00:00:00,000 --> 00:00:02,500\nhello\n\n"
              "2\n00:00:02,500 --> 00:01:01,000\nworld\n\n"
              "3\n00:01:01,000 --> 00:01:02,000\ntwo\nlines\n");
}

TEST(WriteTranscript, NothingToWriteLeavesEarlierFiles) {
    TempDir dir;
    touch(dir / "transcript.txt", "old");
    try {
        write_transcript({{0, 1, "  "}}, dir.path());
        FAIL() << "expected an error";
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "转写结果为空：视频可能没有人声或字幕。");
    }
    EXPECT_EQ(read_text_file(dir / "transcript.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "transcript.srt"));
    // The text is checked before the directory is made, so a failed call leaves no empty folder
    // behind.
    EXPECT_THROW(write_transcript({}, dir / "new"), ClipwellError);
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(LoadTranscriptSegments, RoundTripsAndMergesRepeats) {
    TempDir dir;
    // Both repeats are written, but loading keeps one, with the times 0 to 1 of the first. The
    // third text is written as it stands and then read as markup: the tag goes, the reference is
    // decoded and the space at the end is trimmed.
    write_transcript({{0, 1, "same"}, {1, 2, "same"}, {2, 3.25, "a &amp; <b>"}}, dir.path());
    EXPECT_EQ(read_text_file(dir / "transcript.txt"), "same\nsame\na &amp; <b>\n");
    EXPECT_EQ(load_transcript_segments(dir.path()), (std::vector<Segment>{{0, 1, "same"}, {2, 3.25, "a &"}}));
}

TEST(LoadTranscriptSegments, ReportsMissingEmptyAndUndecodableFiles) {
    TempDir dir;
    try {
        load_transcript_segments(dir.path());
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "缺少 transcript.srt，无法读取时间轴；请先完成转写阶段。");
    }
    // A file without a timing gets a message different from that for a missing file.
    touch(dir / "transcript.srt", "1\nno timing\n");
    try {
        load_transcript_segments(dir.path());
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "transcript.srt 没有有效时间轴；请重新完成转写阶段。");
    }
    touch(dir / "transcript.srt", "1\n00:00:00,000 --> 00:00:01,000\n\xff\n");
    EXPECT_THROW(load_transcript_segments(dir.path()), std::invalid_argument);
}

TEST(SubtitleFiles, RanksByLanguageThenName) {
    TempDir dir;
    // Two names must be left out: one ends in .part, the other does not start with subtitle.
    for (const char* name : {"subtitle.en.vtt", "subtitle.zh.vtt", "subtitle.ja.vtt", "subtitle.zh-Hans.vtt",
                             "subtitle.zh-Hant.vtt", "subtitle.vtt.part", "subs.zh.vtt", "subtitle.fr.vtt"}) {
        touch(dir / name);
    }
    // A directory with a fitting name and a fitting file one level down; only files directly in
    // the given directory count.
    fs::create_directories(dir / "subtitle.zh-CN.vtt");
    fs::create_directories(dir / "nested");
    touch(dir / "nested" / "subtitle.zh-Hans.vtt");
    std::vector<std::string> names;
    for (const auto& path : _subtitle_files(dir.path())) names.push_back(path.filename().string());
    // zh-Hans, zh and en lead in that order. The others follow by name, zh-Hant among them,
    // without any preference.
    EXPECT_EQ(names,
              (std::vector<std::string>{"subtitle.zh-Hans.vtt", "subtitle.zh.vtt", "subtitle.en.vtt",
                                        "subtitle.fr.vtt", "subtitle.ja.vtt", "subtitle.zh-Hant.vtt"}));
    EXPECT_TRUE(_subtitle_files(dir / "missing").empty());
}

}  // namespace
}  // namespace clipwell
