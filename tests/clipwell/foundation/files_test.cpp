/*
 * Checks how data is laid out as JSON, how deeply nested input is refused, and how files are
 * replaced without leaving damage behind. The file tests write into a temporary directory, then
 * read the target back and count the directory's entries, so a forgotten temporary file shows up
 * as one entry too many. The nesting tests work right at the limit and one level past it, for
 * text, for stored files and for values built in memory. A last test pins the version of the
 * speech engine.
 */
#include <gtest/gtest.h>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/version.h"
#include "clipwell/platform/files.h"
#include "clipwell/transcription/speech_engine.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::TempDir;

// Counts the direct children of a directory, files and subdirectories alike, hidden names
// included. It does not descend, so what lies inside a subdirectory adds nothing.
std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Keys come out in the order of insertion, not sorted, and a whole-valued double keeps its ".0",
// so it reads back as a double.
TEST(JsonLayout, TwoSpacesUnescapedKeyOrderFinalNewline) {
    Json value = Json::object();
    value["title"] = "视频 \"标题\"";
    value["duration"] = 95.0;
    value["id"] = 7;
    value["tags"] = Json::array({"a"});
    EXPECT_EQ(dump_json(value),
              "{\n  \"title\": \"视频 \\\"标题\\\"\",\n  \"duration\": 95.0,\n  \"id\": 7,\n  \"tags\": [\n  "
              "  \"a\"\n  ]\n}\n");
    // A string that is not valid UTF-8 makes the dump throw instead of being silently altered on
    // its way to disk.
    EXPECT_THROW(dump_json(Json("\xFF")), Json::type_error);
}

// For depth 2 this gives "[[]]", so the text is twice as long as it is deep.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// An answer nested 400,000 deep used to be accepted, and writing it back out recursively overflowed the
// stack.
TEST(JsonNestingLimit, OutsideTextDeeperThanTheLimitIsRefusedInChinese) {
    // The dump having the same length as the input, 512 characters for 256 levels, shows that no
    // level was lost.
    EXPECT_EQ(parse_json_limited(nested_arrays(JSON_NESTING_LIMIT)).dump().size(), 2u * JSON_NESTING_LIMIT);
    // Objects count as levels like arrays do: 255 arrays around one object make exactly 256.
    const std::string objects =
        std::string(JSON_NESTING_LIMIT - 1, '[') + R"({"a":1})" + std::string(JSON_NESTING_LIMIT - 1, ']');
    EXPECT_NO_THROW(parse_json_limited(objects));

    // The first and third texts are 257 levels deep, one past the limit, the third by putting an
    // object inside 256 arrays.
    for (const std::string& text :
         {nested_arrays(JSON_NESTING_LIMIT + 1), "{\"desc\":" + nested_arrays(400000) + "}",
          std::string(JSON_NESTING_LIMIT, '[') + R"({"a":1})" + std::string(JSON_NESTING_LIMIT, ']')}) {
        // The trace is cut short because the deepest text has more than 800,000 characters.
        SCOPED_TRACE(text.substr(0, 40));
        try {
            parse_json_limited(text);
            ADD_FAILURE() << "accepted";
        } catch (const ClipwellError& error) {
            EXPECT_STREQ(error.what(), "JSON 数据嵌套超过 256 层，不可接受。");
        }
    }
    // Syntax errors stay what the JSON parser raises, so callers keep their own wording for them.
    EXPECT_THROW(parse_json_limited("[1,"), Json::parse_error);
    // So is a number no double holds, which nlohmann reports as out_of_range, an error nobody expected.
    EXPECT_THROW(parse_json_limited(R"({"aweme_id": 1E99999})"), Json::parse_error);

    Json built = Json::array();
    // The empty array above is level one and the loop wraps it 255 times, which reaches the limit
    // of 256 exactly.
    for (int level = 1; level < JSON_NESTING_LIMIT; ++level) built = Json::array({std::move(built)});
    EXPECT_NO_THROW(require_json_nesting_within_limit(built));
    // One more level, this time an object, takes the value to 257.
    built = Json::object({{"deeper", std::move(built)}});
    EXPECT_THROW(require_json_nesting_within_limit(built), ClipwellError);
}

TEST(JsonNestingLimit, StoredFilesAreReadWithTheLimit) {
    TempDir dir;
    write_text_file(dir / "collection.json", nested_arrays(JSON_NESTING_LIMIT + 1));
    EXPECT_THROW(read_json_file(dir / "collection.json"), ClipwellError);
}

// The second write goes over an existing file. A single entry afterwards means that neither write
// left its temporary file next to the target.
TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    const auto target = dir / "collection.json";
    Json first = Json::object({{"episode", 1}});
    atomic_write_file(target, dump_json(first));
    atomic_write_file(target, dump_json(Json::object({{"episode", 2}})));
    EXPECT_EQ(read_json_file(target)["episode"], 2);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailureKeepsOldContentAndRemovesTemporary) {
    TempDir dir;
    const auto target = dir / "state.json";
    atomic_write_file(target, "old\n");
    // The producer fails after writing part of the temporary file. Its own exception must reach
    // the caller, the target must keep its old text, and the half-written file must be gone.
    EXPECT_THROW(atomic_replace_with(target,
                                     [](const std::filesystem::path& temporary) {
                                         write_text_file(temporary, "half");
                                         throw std::runtime_error("producer failed");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(read_text_file(target), "old\n");
    EXPECT_EQ(entries(dir.path()), 1u);

    // Renaming onto a directory fails after the temporary file was written: it must not stay behind.
    std::filesystem::create_directory(dir / "blocked");
    std::filesystem::create_directory(dir / "blocked" / "inner");
    EXPECT_THROW(atomic_write_file(dir / "blocked", "data"), OsError);
    // The two entries are state.json and blocked; "inner" is not counted because entries() does
    // not descend.
    EXPECT_EQ(entries(dir.path()), 2u);
}

// A secret replaces a file anyone could read, and no step leaves it readable by others or a copy behind.
TEST(AtomicFile, PrivateSaveIsOwnerOnlyWholeAndAlone) {
    TempDir dir;
    const auto target = dir / "secret.json";
    write_text_file(target, "old, readable by everyone\n");
    // Without this precondition the later check would prove nothing, as the file might have been
    // private from the start.
    ASSERT_FALSE(platform::is_owner_only(target));
    save_private_file(target, "new\n");
    EXPECT_EQ(read_text_file(target), "new\n");
    EXPECT_TRUE(platform::is_owner_only(target));
    // A file that does not exist yet takes the same path and must be private as well, with no
    // older file to take permissions from.
    save_private_file(dir / "fresh.json", "first\n");
    EXPECT_TRUE(platform::is_owner_only(dir / "fresh.json"));
    EXPECT_EQ(entries(dir.path()), 2u);
}

// Upgrading the linked engine makes this fail until the expected version is changed too, so an
// upgrade cannot slip in unnoticed.
TEST(SpeechEngine, LinkedVersionIsThePinnedOne) {
    EXPECT_EQ(speech_engine_version(), "1.9.1");
}

}  // namespace
}  // namespace clipwell
