/*
 * Pins down how a video gets its directory under an output root, from turning a title into a safe
 * folder name to searching, numbering and renaming directories. Name rules are compared as plain
 * strings, while the directory tests build a temporary tree and compare the returned path.
 * Resolving tries a directory named by the id, then one whose metadata matches, then a free name,
 * so the order in which a test adds directories decides which stage answers. The path rules are
 * ambient state that a scoped object switches to Windows, and expectations after that scope rely
 * on the host rules being back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/acquisition/work_dirs_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

using ::clipwell::detail::_available_output_work_dir;
using ::clipwell::detail::_metadata_matches;
using ::clipwell::detail::_work_dir_matches;

using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

// Counts units, not bytes, so repeat("字", 80) is 80 code points but 240 bytes.
std::string repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// The same id fills the first two fields, so a test that needs source_id to differ from id changes
// it afterwards.
VideoMetadata video(const std::string& id, const std::string& title = "Same Title") {
    return VideoMetadata{id, id, title, "https://site/" + id, "", ""};
}

// Binary mode keeps deliberately invalid bytes as given. The stream is a temporary, so it is
// flushed and closed by the end of the statement and the file can be read at once.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void make_task_dir(const fs::path& directory, const VideoMetadata& metadata) {
    fs::create_directories(directory);
    write_metadata_json(directory, metadata);
}

struct NameCase {
    std::string title;
    std::string fallback;
    std::string expected;
};

TEST(OutputFolderName, MakesWindowsSafeNames) {
    const std::vector<NameCase> cases = {
        {"第1集：开始/结束?", "x", "第1集：开始-结束"},
        {"a<>b|c\"d*e", "x", "a-b-c-d-e"},
        {std::string("a\x01\x02") + "\tb", "x", "a-b"},
        {"  -.title.-  ", "x", "title"},
        {"a\u3000\u00a0 b\u2028c", "x", "a b c"},
        {"e\u0301t\u00e9", "x", "\u00e9t\u00e9"},  // NFC
        {"# # Heading", "x", "# Heading"},
        {"## 标题 #", "x", "标题 #"},
        {"###", "BV1xx411c7mD", "BV1xx411c7mD"},
        {" # . ", "BV1 xx/411?", "BV1-xx-411"},
        {"", "???", "video"},
        {"", "", "video"},
        {"CON", "x", "_CON"},
        {"con.part1", "x", "_con.part1"},
        {"lpt9.txt", "x", "_lpt9.txt"},
        {"Nul", "x", "_Nul"},
        {"COM10", "x", "COM10"},
        {"COM0", "x", "COM0"},
        {"LPT1 notes", "x", "LPT1 notes"},
        {"", "aux", "_aux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(output_folder_name(c.title, c.fallback), c.expected);
    }
}

TEST(OutputFolderName, CutsAtEightyCodePoints) {
    EXPECT_EQ(output_folder_name(repeat("a", 100), "x"), repeat("a", 80));
    // The cut comes before the final trim: 78 letters plus " -" make exactly 80 code points, and
    // the trim then takes the two separators off.
    EXPECT_EQ(output_folder_name(repeat("a", 78) + " -" + repeat("b", 20), "x"), repeat("a", 78));
    EXPECT_EQ(output_folder_name(repeat("字", 100), "x"), repeat("字", 80));
    // The ideographic full stop is the 80th code point and stays, since the trim takes ASCII dots
    // but not this one; the dot after it is already beyond the cut.
    EXPECT_EQ(output_folder_name(repeat("字", 79) + "。.", "x"), repeat("字", 79) + "。");
}

TEST(OutputFolderName, FitsTheFileSystemsNameLimitWithoutSplittingACharacter) {
    // Emoji lie outside the basic plane: one code point each, two UTF-16 units, four bytes.
    EXPECT_EQ(output_folder_name(repeat("😀", 90), "x"), repeat("😀", 63));  // 252 of 255 bytes
    // Fills the limit exactly: 3 bytes and 63 characters of 4 bytes make 255.
    EXPECT_EQ(output_folder_name(repeat("a", 3) + repeat("𝐀", 70), "x"), repeat("a", 3) + repeat("𝐀", 63));
    // 63 emoji and " ." take 254 bytes, so the next emoji does not fit. The separators left at the
    // end are then trimmed, as after the code-point cut.
    EXPECT_EQ(output_folder_name(repeat("😀", 63) + " ." + repeat("😀", 9), "x"), repeat("😀", 63));
    // A reserved name's prefix never pushes the name past the limit.
    const std::string reserved = output_folder_name("con." + repeat("😀", 70), "x");
    // The underscore, "con." and 62 emoji take 1 + 4 + 248 = 253 bytes; a 63rd emoji would make
    // 257.
    EXPECT_EQ(reserved, "_con." + repeat("😀", 62));
    EXPECT_LE(file_name_units(reserved), FILE_NAME_MAX_UNITS);
    {
        // Under these rules a name is measured in UTF-16 units instead of bytes, so the 80
        // code-point limit is the one that bites here.
        ScopedPathRules windows(PathRules::windows);
        EXPECT_EQ(output_folder_name(repeat("😀", 90), "x"), repeat("😀", 80));  // 160 UTF-16 units
        // Three surrogate pairs are 6 units, and the two characters of the basic plane add one
        // each.
        EXPECT_EQ(file_name_units(repeat("😀", 3) + "字a"), 8u);
        // The suffix is kept whole and the title gives way: 80 code points less the 6 of " [BV1]"
        // leave 74.
        EXPECT_EQ(fit_folder_name(repeat("😀", 80), " [BV1]"), repeat("😀", 74) + " [BV1]");
    }
    // Back under byte counting, the suffix takes 8 bytes and 61 emoji take 244, which makes 252;
    // one more emoji would make 256.
    EXPECT_EQ(fit_folder_name(repeat("😀", 80), " [BV1]-2"), repeat("😀", 61) + " [BV1]-2");
}

TEST(LocalVideoId, StableDigestOfTheResolvedPath) {
    // The digest covers the whole path, so a fixed absolute path is needed for a literal
    // expectation. The file does not exist, which shows that an id can be made without reading it.
    const std::string posix = local_video_id("/nonexistent-clipwell/Dir/Lecture.mp4");
    EXPECT_EQ(posix, "local-Lecture-d58aa8d9de");
    {
        ScopedPathRules windows(PathRules::windows);
        // Lower case and backslashes before hashing, so letter case in the path does not matter.
        EXPECT_EQ(local_video_id("/nonexistent-clipwell/Dir/Lecture.mp4"), "local-Lecture-0b8733e6f0");
        EXPECT_EQ(local_video_id("/NONEXISTENT-clipwell/dIR/Lecture.mp4"), "local-Lecture-0b8733e6f0");
    }

    TempDir dir;
    write(dir / "讲座 第一集.mp4", "x");
    write(dir / "other" / "讲座 第一集.mp4", "x");
    const std::string id = local_video_id(dir / "讲座 第一集.mp4");
    EXPECT_TRUE(id.starts_with("local-讲座-第一集-")) << id;
    // The digest adds ten characters after the readable part. Counting code points keeps the
    // Chinese file name from distorting the length.
    EXPECT_EQ(code_point_count(id), code_point_count("local-讲座-第一集-") + 10);
    // The file name is the same and the directory differs, so the digest alone has to tell the two
    // apart.
    EXPECT_NE(local_video_id(dir / "other" / "讲座 第一集.mp4"), id);
    // The link leads back to the directory that holds it. The id through the link must equal the
    // direct one, so links are resolved before hashing.
    fs::create_directory_symlink(dir.path(), dir / "link");
    EXPECT_EQ(local_video_id(dir / "link" / "讲座 第一集.mp4"), id);
    ScopedEnv env;
    env.set("HOME", path_to_utf8(dir.path()));
    EXPECT_EQ(local_video_id("~/讲座 第一集.mp4"), id);
    // A stem of nothing but punctuation cleans to empty, and "video" takes its place in the id.
    EXPECT_EQ(local_video_id(dir / "!!.mp4").substr(0, 12), "local-video-");
    // The last extension alone is dropped, so "a.b.tar.gz" keeps "a.b.tar".
    EXPECT_EQ(local_video_id(dir / "a.b.tar.gz").substr(0, 14), "local-a.b.tar-");
}

TEST(MetadataMatches, SourceIdFirstThenId) {
    VideoMetadata expected = video("BV1");
    EXPECT_TRUE(_metadata_matches(Json::parse(R"({"source_id": "  BV1 ", "id": "other"})"), expected));
    EXPECT_TRUE(_metadata_matches(Json::parse(R"({"id": "BV1"})"), expected));
    // A source_id that is present decides alone; the matching id beside it does not rescue the
    // record.
    EXPECT_FALSE(_metadata_matches(Json::parse(R"({"source_id": "BV2", "id": "BV1"})"), expected));
    // The id is compared as it stands, whereas the source_id above was trimmed before comparing.
    EXPECT_FALSE(_metadata_matches(Json::parse(R"({"id": "BV1 "})"), expected));
    EXPECT_FALSE(_metadata_matches(Json::parse(R"({"title": "Same Title"})"), expected));
    // A numeric source_id is compared by its text, so 123 in the file equals the id "123".
    EXPECT_TRUE(_metadata_matches(Json::parse(R"({"source_id": 123, "id": "x"})"), video("123")));
    // With no source_id on the expected side, the comparison moves to id, and the differing
    // source_id in the file no longer counts.
    expected.source_id = "";
    EXPECT_TRUE(_metadata_matches(Json::parse(R"({"source_id": "BV9", "id": "BV1"})"), expected));
}

TEST(WorkDirMatches, AnythingButAReadableMatchingObjectIsNoMatch) {
    TempDir root;
    const VideoMetadata metadata = video("BV1");
    make_task_dir(root / "good", metadata);
    fs::create_directories(root / "empty");
    // The metadata name exists but is a directory, so a check for existence alone would not be
    // enough.
    fs::create_directories(root / "dir-instead" / "metadata.json");
    // The byte 0xFF cannot occur in UTF-8, so this file has to end as no match instead of letting
    // an error out.
    write(root / "binary" / "metadata.json", "{\"id\": \"BV1\xff\"}");
    write(root / "broken" / "metadata.json", "{\"id\": ");
    write(root / "list" / "metadata.json", "[\"BV1\"]");
    EXPECT_TRUE(_work_dir_matches(root / "good", metadata));
    for (const char* name : {"empty", "dir-instead", "binary", "broken", "list", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(_work_dir_matches(root / name, metadata));
    }
}

TEST(ResolveOutputWorkDir, LegacyThenMatchingThenFreeName) {
    TempDir root;
    const VideoMetadata metadata = video("BV1xx411c7mD");
    // A root that does not exist yet still gives a path, and resolving creates nothing; making the
    // directory is left to the caller.
    EXPECT_EQ(resolve_output_work_dir(root / "not-yet", metadata), root / "not-yet" / "Same Title");
    EXPECT_FALSE(fs::exists(root / "not-yet"));

    // Two matching directories: the first by code-point order wins ("Beta" sorts before "alpha").
    make_task_dir(root / "alpha", metadata);
    make_task_dir(root / "Beta", metadata);
    // Holds the plain title for another id. The metadata search passes over it, and the request
    // for BV2 below finds the name taken.
    make_task_dir(root / "Same Title", video("other"));
    EXPECT_EQ(resolve_output_work_dir(root.path(), metadata), root / "Beta");

    // A legacy directory named by the id wins without any metadata.
    fs::create_directories(root / "BV1xx411c7mD");
    EXPECT_EQ(resolve_output_work_dir(root.path(), metadata), root / "BV1xx411c7mD");

    // Nothing matches: the title's name is held by another video, so the id suffix is added.
    EXPECT_EQ(resolve_output_work_dir(root.path(), video("BV2")), root / "Same Title [BV2]");

    ScopedEnv env;
    env.set("HOME", path_to_utf8(root.path()));
    EXPECT_EQ(resolve_output_work_dir("~", metadata), root / "BV1xx411c7mD");
}

TEST(AvailableOutputWorkDir, SuffixesWhenTheNameIsTaken) {
    TempDir root;
    const VideoMetadata metadata = video("BV1xx411c7mD");
    fs::create_directories(root / "Same Title");
    // The existing directory has no metadata and still counts as taken: this search asks whether
    // the name is in use, not whose it is.
    EXPECT_EQ(_available_output_work_dir(root.path(), "Same Title", metadata, std::nullopt),
              root / "Same Title [BV1xx411c7mD]");
    write(root / "Same Title [BV1xx411c7mD]", "a file holds the name too");
    fs::create_symlink(root / "nowhere", root / "Same Title [BV1xx411c7mD]-2");  // so does a dangling link
    // The plain suffix and "-2" are both held, so the answer is "-3"; numbering starts at 2
    // because the unnumbered suffix comes first.
    EXPECT_EQ(_available_output_work_dir(root.path(), "Same Title", metadata, std::nullopt),
              root / "Same Title [BV1xx411c7mD]-3");
    // The directory being retitled may keep its own name.
    EXPECT_EQ(_available_output_work_dir(root.path(), "Same Title", metadata, root / "Same Title"),
              root / "Same Title");

    const VideoMetadata long_id = video("ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 characters
    // The suffix keeps the last 20 characters of the id, so A to E fall away and F to Y remain.
    EXPECT_EQ(_available_output_work_dir(root.path(), "Same Title", long_id, std::nullopt),
              root / "Same Title [FGHIJKLMNOPQRSTUVWXY]");

    // A long title is cut so that title and suffix together stay within 80 code points.
    const std::string title = repeat("字", 64) + " " + repeat("字", 30);
    // The name shortened without a suffix must be occupied first, or the search would return it at
    // once.
    fs::create_directories(root / path_from_utf8(output_folder_name(title, "x")));
    const fs::path cut = _available_output_work_dir(root.path(), title, metadata, std::nullopt);
    EXPECT_EQ(path_to_utf8(cut.filename()), repeat("字", 64) + " [BV1xx411c7mD]");
    fs::create_directories(cut);
    const fs::path numbered = _available_output_work_dir(root.path(), title, metadata, std::nullopt);
    EXPECT_EQ(path_to_utf8(numbered.filename()), repeat("字", 63) + " [BV1xx411c7mD]-2");
}

TEST(ResolveOutputWorkDir, ALongTitleGivesNamesTheFileSystemTakes) {
    TempDir root;
    const std::string title = repeat("😀", 75);  // 300 bytes
    const auto create = [](const fs::path& path) {
        std::error_code error;
        // The call returns true only for a directory it has just made, so it proves both that the
        // system accepts the name and that the name was free.
        EXPECT_TRUE(fs::create_directory(path, error)) << error.message();
        EXPECT_LE(file_name_units(path_to_utf8(path.filename())), FILE_NAME_MAX_UNITS);
        return path;
    };
    make_task_dir(create(resolve_output_work_dir(root.path(), video("BV1", title))), video("BV1", title));
    // The directory now holds metadata for BV1, so it is found by its content and no suffix is
    // added.
    EXPECT_EQ(resolve_output_work_dir(root.path(), video("BV1", title)), root / repeat("😀", 63));
    EXPECT_EQ(create(resolve_output_work_dir(root.path(), video("BV2", title))),
              root / path_from_utf8(repeat("😀", 62) + " [BV2]"));
    // The BV2 directory was created without metadata, so it is a taken name and not a match. "
    // [BV2]" leaves room for 62 emoji within 255 bytes, and " [BV2]-2" for 61.
    EXPECT_EQ(create(resolve_output_work_dir(root.path(), video("BV2", title))),
              root / path_from_utf8(repeat("😀", 61) + " [BV2]-2"));
}

TEST(AvailableOutputWorkDir, ProbingFailuresAndCancellationEndTheSearch) {
    TempDir root;
    // A name the system cannot examine is neither free nor taken.
    fs::create_directory_symlink(root / "loop", root / "loop");
    try {
        _available_output_work_dir(root / "loop", "Same Title", video("BV1"), std::nullopt);
        ADD_FAILURE() << "a probing failure passed";
    } catch (const ClipwellError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("无法检查输出目录名“Same Title”："))
            << error.what();
    }

    fs::create_directories(root / "Same Title");
    fs::create_directories(root / "Same Title [BV1]");
    // Together with the two directories above, this occupies each name the search may try, up to
    // and including the highest number.
    for (unsigned number = 2; number <= OUTPUT_FOLDER_MAX_NUMBER; ++number) {
        fs::create_directory(root / ("Same Title [BV1]-" + std::to_string(number)));
    }
    int checks = 0;
    // Answers false three times and true on the fourth call. The count of 4 below shows that the
    // search stops at the first true and does not ask again.
    const CancellationCheck cancel = [&checks] { return ++checks > 3; };
    EXPECT_THROW(_available_output_work_dir(root.path(), "Same Title", video("BV1"), std::nullopt, cancel),
                 DownloadCancelled);
    EXPECT_EQ(checks, 4);
    // Every numbered name taken: a clear failure instead of an endless search.
    EXPECT_THROW(_available_output_work_dir(root.path(), "Same Title", video("BV1"), std::nullopt),
                 ClipwellError);
}

TEST(RetitleOutputWorkDir, MovesOnlyToFreeNamesAndReportsRefusals) {
    TempDir root;
    const VideoMetadata metadata = video("BV1", "Old");
    make_task_dir(root / "Old", metadata);

    EXPECT_EQ(retitle_output_work_dir(root / "Old", root.path(), "Old", metadata), root / "Old");
    // With no source directory there is nothing to move, so the call returns the name that would
    // be used and creates nothing.
    EXPECT_EQ(retitle_output_work_dir(root / "Ghost", root.path(), "新标题", metadata), root / "新标题");
    EXPECT_FALSE(fs::exists(root / "新标题"));

    fs::create_directories(root / "Taken");
    // A retitle does not merge into or replace an occupied directory; it takes the next free name,
    // and the metadata travels with the move.
    const fs::path moved = retitle_output_work_dir(root / "Old", root.path(), "Taken", metadata);
    EXPECT_EQ(moved, root / "Taken [BV1]");
    EXPECT_FALSE(fs::exists(root / "Old"));
    EXPECT_TRUE(_work_dir_matches(moved, metadata));

    // The output root lies under a regular file, so the new place cannot be made.
    write(root / "file", "x");
    try {
        retitle_output_work_dir(moved, root / "file" / "out", "New", metadata);
        FAIL() << "expected ClipwellError";
    } catch (const ClipwellError& error) {
        // Errno 20 is ENOTDIR on Linux: a component of the target path is a file. The check stops
        // at the prefix because the rest is system text.
        EXPECT_TRUE(std::string(error.what()).starts_with("无法将输出目录改名为“New”：[Errno 20] "))
            << error.what();
        EXPECT_TRUE(error.cause());
    }
    // A refused move has to leave the source directory where it was, with its content intact.
    EXPECT_TRUE(_work_dir_matches(moved, metadata));
}

TEST(WindowsPathRules, LetterCaseDoesNotMakeAnotherDirectory) {
    TempDir root;
    const VideoMetadata metadata = video("BV1", "Hello");
    make_task_dir(root / "Hello", metadata);
    {
        ScopedPathRules windows(PathRules::windows);
        EXPECT_TRUE(same_path(root / "Hello", root / "hELLO/"));
        EXPECT_EQ(normcase_path("C:/Users/Me"), "c:\\users\\me");
        // Both spellings name one directory under these rules, so the retitle counts as already
        // done and the old spelling is returned.
        EXPECT_EQ(retitle_output_work_dir(root / "Hello", root.path(), "hello", metadata), root / "Hello");
        EXPECT_TRUE(fs::exists(root / "Hello"));
    }
    EXPECT_FALSE(same_path(root / "Hello", root / "hello"));
    EXPECT_EQ(normcase_path("C:/Users/Me"), "C:/Users/Me");
    // With case-sensitive rules "hello" is a different and free name, so the same call now does
    // rename the directory.
    EXPECT_EQ(retitle_output_work_dir(root / "Hello", root.path(), "hello", metadata), root / "hello");
}

}  // namespace
}  // namespace clipwell
