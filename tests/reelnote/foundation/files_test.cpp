/*
 * Checks JSON layout, atomic file replacement and the linked speech engine version. The file tests
 * write into a fresh temporary directory, then look at both the target's content and the number of
 * entries beside it, so a leftover temporary file fails the test even when the content is right.
 */
#include <gtest/gtest.h>

#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/json_io.h"
#include "reelnote/foundation/system_errors.h"
#include "reelnote/foundation/version.h"
#include "test_support.h"

namespace reelnote {
namespace {

using clipwell::testing::TempDir;

std::size_t entries(const std::filesystem::path& dir) {
    // The braces stand for the end iterator. Only direct children are counted, not what lies
    // inside subdirectories.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(JsonLayout, TwoSpacesUnescapedKeyOrderFinalNewline) {
    Json value = Json::object();
    value["title"] = "视频 \"标题\"";
    value["duration"] = 95.0;
    value["id"] = 7;
    value["tags"] = Json::array({"a"});
    EXPECT_EQ(dump_json(value),
              "{\n  \"title\": \"视频 \\\"标题\\\"\",\n  \"duration\": 95.0,\n  \"id\": 7,\n  \"tags\": [\n    \"a\"\n  ]\n}\n");
    // A lone 0xFF byte is not valid UTF-8, so the dump must throw instead of producing broken
    // JSON.
    EXPECT_THROW(dump_json(Json("\xFF")), Json::type_error);
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    const auto target = dir / "collection.json";
    Json first = Json::object({{"episode", 1}});
    write_json_file_atomic(target, first);
    write_json_file_atomic(target, Json::object({{"episode", 2}}));
    EXPECT_EQ(read_json_file(target)["episode"], 2);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailureKeepsOldContentAndRemovesTemporary) {
    TempDir dir;
    const auto target = dir / "state.json";
    atomic_write_file(target, "old\n");
    EXPECT_THROW(atomic_replace_with(target,
                                     [](const std::filesystem::path& temporary) {
                                         // The producer writes part of its output before throwing,
                                         // so there is a real temporary file to clean up.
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
    // The two entries are state.json and blocked; inner lies one level down and is not counted.
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(SpeechEngine, LinkedVersionIsThePinnedOne) { EXPECT_EQ(speech_engine_version(), "1.9.1"); }

}  // namespace
}  // namespace reelnote
