/*
 * Checks the collection manifest from merge to disk. Most merge tests pass a listing and an
 * earlier manifest to merge_manifest, turn the result into JSON with manifest_json and compare
 * statuses, key order and folder names. Others call the internal helpers directly to see which
 * stored folder names are accepted, how entries are selected and how loosely typed entries are
 * read. The file tests save and read real files under a temporary root, and the directory tests
 * first plant manifests there, because resolve_collection_dir decides by what it finds on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "http_server.h"
#include "test_support.h"

namespace clipwell::collection {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::TempDir;

// The reported total of 9 differs from the number of videos any test here lists, so total_reported
// and video_count cannot be mistaken for each other.
const CollectionInfo COLLECTION{"7300000000000000001", "测试合集", "说明", "101", 9};

// An empty title becomes "标题" plus the id, so video("102", 2) is titled "标题102" and its default
// folder is "0002-标题102".
CollectionVideo video(const std::string& id, long long episode, const std::string& title = "") {
    return {id, title.empty() ? "标题" + id : title, episode, "https://www.douyin.com/video/" + id};
}

// Collects the keys in the order the object yields them, so comparing the result checks the
// layout's order as well as which keys are present.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(ManifestMerge, NewManifestHasTheFixedLayout) {
    // The empty object stands for a collection with no earlier manifest, so every value comes from
    // the listing or from a default.
    const Json manifest = manifest_json(
        merge_manifest(COLLECTION, "https://v.douyin.com/x/", {video("101", 3, "标题")}, Json::object()));
    EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"version", "collection_id", "title", "description",
                                                           "source_url", "seed_video_id", "total_reported",
                                                           "video_count", "updated_at", "videos"}));
    EXPECT_EQ(manifest["version"], 2);
    EXPECT_EQ(manifest["total_reported"], 9);
    EXPECT_EQ(manifest["video_count"], 1);
    // regex_match must consume the whole string, so fractional seconds or a "Z" instead of
    // "+00:00" would fail.
    EXPECT_TRUE(std::regex_match(manifest["updated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    const Json& entry = manifest["videos"][0];
    EXPECT_EQ(keys_of(entry), (std::vector<std::string>{
                                  "episode", "id", "title", "url", "status", "directory", "video_file",
                                  "audio_file", "transcript_file", "subtitle_file", "error", "available"}));
    EXPECT_EQ(entry["status"], "pending");
    EXPECT_EQ(entry["directory"], "0003-标题");
    EXPECT_EQ(entry["available"], true);
}

TEST(ManifestMerge, StatusesFilesDirectoriesAndStaleEntries) {
    // Ids 101 to 104 are listed again below, while 201 to 204 are not and so are stale. Id 103 is
    // stored as a number and still has to match the listed string "103". The entry with an empty
    // id and the bare string have nothing to be matched by.
    const Json existing = clipwell::Json::parse(R"({
      "version": 1, "extra_top_level": 1,
      "videos": [
        {"id": "101", "status": "downloading", "error": "断网", "directory": "旧目录", "video_file": "旧目录/video.mp4"},
        {"id": "102", "status": "completed", "directory": "../x"},
        {"id": 103, "status": "failed", "directory": "a/b"},
        {"id": "104", "status": "unavailable", "directory": "/abs"},
        {"id": "201", "status": "completed", "directory": "d201", "custom": [1], "available": true},
        {"id": "202", "status": "failed", "directory": "d202"},
        {"id": "203", "status": "pending", "directory": "d203"},
        {"id": "203", "status": "downloading", "directory": "d203b"},
        {"id": "", "status": "completed"},
        "not an entry",
        {"id": "204", "error": "旧错误"}
      ]})");
    const Json manifest = manifest_json(merge_manifest(
        COLLECTION, "src",
        {video("101", 1), video("102", 2), video("103", 3), video("104", 4), video("105", 5)}, existing));
    EXPECT_FALSE(manifest.contains("extra_top_level"));
    EXPECT_EQ(manifest["video_count"], 5);
    const Json& videos = manifest["videos"];
    // Five listed videos come first, then four stale ones: 201, 202, 203 and 204. The two entries
    // for 203 count once, and the entry without an id and the bare string are dropped.
    ASSERT_EQ(videos.size(), 9u);

    // A stored "downloading" means the earlier run never finished the episode, so it turns into
    // "interrupted" while its error, folder and file paths are kept.
    EXPECT_EQ(videos[0]["status"], "interrupted");
    EXPECT_EQ(videos[0]["error"], "断网");
    EXPECT_EQ(videos[0]["directory"], "旧目录");
    EXPECT_EQ(videos[0]["video_file"], "旧目录/video.mp4");
    // Refusing the stored folder does not reset the status: the two are judged separately.
    EXPECT_EQ(videos[1]["status"], "completed");
    EXPECT_EQ(videos[1]["directory"], "0002-标题102");  // ../x is not reused
    EXPECT_EQ(videos[2]["status"], "failed");
    EXPECT_EQ(videos[2]["directory"], "0003-标题103");
    EXPECT_EQ(videos[3]["status"], "unavailable");  // listed again: kept, and worked on by the run
    EXPECT_EQ(videos[3]["available"], true);
    EXPECT_EQ(videos[3]["directory"], "0004-标题104");
    // Video 105 has no stored entry, so it starts from the defaults.
    EXPECT_EQ(videos[4]["status"], "pending");

    // Stale entries in index order, every stored key kept in place, missing ones added at the end.
    EXPECT_EQ(videos[5]["id"], "201");
    // A stale entry keeps a finished status such as "completed" or "failed"; only its availability
    // changes.
    EXPECT_EQ(videos[5]["status"], "completed");
    EXPECT_EQ(videos[5]["available"], false);
    // "available" was already stored, so it is overwritten where it stands and nothing is added at
    // the end.
    EXPECT_EQ(keys_of(videos[5]),
              (std::vector<std::string>{"id", "status", "directory", "custom", "available"}));
    EXPECT_EQ(videos[6]["status"], "failed");
    EXPECT_EQ(videos[7]["id"], "203");  // the later duplicate, at the earlier one's place
    EXPECT_EQ(videos[7]["directory"], "d203b");
    // The same "downloading" that became "interrupted" for a listed video becomes "unavailable"
    // here, because a video missing from the listing cannot be taken up again.
    EXPECT_EQ(videos[7]["status"], "unavailable");
    EXPECT_EQ(videos[8]["id"], "204");
    // This entry had neither key, so both are appended, "available" before "status".
    EXPECT_EQ(keys_of(videos[8]), (std::vector<std::string>{"id", "error", "available", "status"}));
    EXPECT_EQ(videos[8]["error"], "旧错误");
}

TEST(ManifestMerge, CoincidingNamesGetTheIdSuffixWithinTheLimit) {
    // With the prefix "0002-" this title makes 95 characters, more than the 80 a folder name may
    // have, so it has to be cut.
    const std::string long_title(90, 'a');
    const Json manifest = manifest_json(
        merge_manifest(COLLECTION, "src",
                       {video("id-one-1234567890", 1, "同名"), video("id-two-1234567890", 1, "同名"),
                        video("x1", 2, long_title), video("x2-abcdefghijklmnop", 2, long_title)},
                       Json::object()));
    const Json& videos = manifest["videos"];
    EXPECT_EQ(videos[0]["directory"], "0001-同名");
    // The first video keeps the plain name and the second gets the last 12 characters of its id:
    // "id-two-1234567890" gives "o-1234567890".
    EXPECT_EQ(videos[1]["directory"], "0001-同名 [o-1234567890]");
    const std::string full = videos[2]["directory"];
    EXPECT_EQ(full.size(), 80u);
    const std::string suffixed = videos[3]["directory"];
    // The suffix takes 15 characters: a space, two brackets and 12 from the id. The name is
    // therefore cut to 65 before it is added, so the total stays at 80 and the suffix is never
    // what gets cut off.
    EXPECT_EQ(suffixed, full.substr(0, 80 - 15) + " [efghijklmnop]");
}

TEST(CollectionDirectory, ALongTitleGivesFoldersTheFileSystemTakes) {
    TempDir root;
    std::string title;
    // Each emoji is one code point but four bytes in UTF-8. 75 of them stay below the 80-character
    // limit, so only a limit in bytes can shorten this title.
    for (int i = 0; i < 75; ++i) title += "😀";  // 300 bytes
    const CollectionInfo collection{"7300000000000000001", title, "", "1", 2};
    // The first resolve gives the plain folder. Saving another collection's id there occupies it,
    // which forces the second resolve below to add a suffix.
    save_manifest(resolve_collection_dir(root.path(), collection) / "collection.json",
                  Json{{"collection_id", "other"}});
    const fs::path suffixed = resolve_collection_dir(root.path(), collection);
    EXPECT_LE(suffixed.filename().string().size(), 255u);
    // The last 22 bytes are a space, two brackets and the 19 digits of the id, so the cut fell on
    // the title and left the id whole.
    EXPECT_EQ(suffixed.filename().string().substr(suffixed.filename().string().size() - 22),
              " [7300000000000000001]");
    // Both videos share episode and title, so the second one also needs an id suffix on a name
    // that is already at the limit.
    const Json manifest = manifest_json(merge_manifest(
        collection, "src", {video("v-one", 1, title), video("v-two", 1, title)}, Json::object()));
    for (const Json& entry : manifest["videos"]) {
        const std::string directory = entry["directory"];
        EXPECT_LE(directory.size(), 255u);
        std::error_code error;
        // The file system itself gives the verdict. create_directories returns true only when it
        // made something, so two entries with the same folder name would fail here too. It also
        // creates the collection folder, which resolving alone does not do.
        EXPECT_TRUE(fs::create_directories(suffixed / directory, error)) << error.message();
    }
    EXPECT_EQ(manifest["videos"][1]["directory"].get<std::string>().substr(
                  manifest["videos"][1]["directory"].get<std::string>().size() - 8),
              " [v-two]");
}

// The helper decides whether a folder name from a stored manifest may be used again. The s
// literals matter: they keep the full length, so "\0x"s holds two characters, where a plain C
// string would end at the NUL and test only the empty name.
TEST(ManifestMerge, SafeExistingDirectory) {
    using namespace std::string_literals;
    // A NUL ends the name for the operating system: "\0x" would be the collection directory itself.
    for (const std::string& unsafe : {"../x"s, "a/b"s, "a\\b"s, "/abs"s, "."s, ".."s, "  "s, ""s, "C:evil"s,
                                      "\0"s, "\0x"s, "0001-标题\0x"s}) {
        SCOPED_TRACE(unsafe);
        const Json value = unsafe;
        EXPECT_FALSE(_safe_existing_directory(&value));
    }
    // A value that is not a string gives no name, and neither does a null pointer; both are
    // ordinary answers rather than errors.
    const Json number = 5;
    EXPECT_FALSE(_safe_existing_directory(&number));
    EXPECT_FALSE(_safe_existing_directory(nullptr));
    const Json plain = "0001-标题";
    EXPECT_EQ(_safe_existing_directory(&plain), "0001-标题");
}

TEST(ManifestMerge, VideoDirectoryPadsTheEpisodeAndFallsBackToTheId) {
    EXPECT_EQ(_video_directory(video("9", 3, "标题")), "0003-标题");
    // Four digits are a minimum width, not a limit: 123456 is written in full.
    EXPECT_EQ(_video_directory(video("9", 123456, "t")), "123456-t");
}

TEST(ManifestSelection, StartLimitOrderAndAvailability) {
    CollectionManifest manifest;
    // The episodes are pushed out of order so that the selection has to sort them; v5 lands at
    // index 2, which the write-through check below relies on.
    for (int episode : {7, 3, 5, 1, 6, 2, 4}) {
        manifest.episodes.push_back({.episode = episode, .id = "v" + std::to_string(episode)});
    }
    // These three entries probe the rules: an unavailable one, a second episode 5 whose id sorts
    // before "v5", and one without an episode number.
    manifest.episodes.push_back({.episode = 5, .id = "a-stale", .available = false});
    manifest.episodes.push_back({.episode = 5, .id = "a-second-five"});
    manifest.episodes.push_back({.id = "no-episode"});

    // Starting at 5, the candidates are both episode 5 entries, then 6 and 7, and the limit of 3
    // drops 7. Equal episodes are ordered by id, so "a-second-five" comes before "v5" although it
    // was pushed later.
    const auto selected = _selected_entries(manifest, 5, 3);
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0]->id, "a-second-five");
    EXPECT_EQ(selected[1]->id, "v5");
    EXPECT_EQ(selected[2]->id, "v6");
    // The manifest's own entries: a change through the selection is in the manifest.
    selected[1]->status = "completed";
    EXPECT_EQ(manifest.episodes[2].status, "completed");

    // Seven numbered episodes plus the second 5 make eight; the unavailable entry and the one
    // without a number stay out even with no limit.
    EXPECT_EQ(_selected_entries(manifest, 1, std::nullopt).size(), 8u);
    EXPECT_TRUE(_selected_entries(manifest, 9, std::nullopt).empty());
}

TEST(ManifestEntry, ReadsAnyStoredFormAndWritesTheFixedOne) {
    // Nearly every field has an unexpected type: the number 42 is read as text, the text "5" as a
    // number, null and 0 as empty strings, an array as its JSON text, and 1 as true. The folder
    // "../x" is refused and read as empty.
    const Json stored = clipwell::Json::parse(R"({"episode": "5", "id": 42, "title": "标题", "status": null,
        "directory": "../x", "video_file": 0, "error": ["断网"], "available": 1, "custom": true})");
    const EpisodeEntry entry = episode_from_json(stored);
    EXPECT_EQ(entry, (EpisodeEntry{.episode = 5,
                                   .id = "42",
                                   .title = "标题",
                                   .status = "",
                                   .directory = "",
                                   .error = R"(["断网"])",
                                   .available = true}));
    // An entry read from an empty object differs from one built in code, which starts as "pending"
    // and available. Missing keys must not make a stored entry look ready to be worked on.
    EXPECT_EQ(episode_from_json(Json::object()), (EpisodeEntry{.status = "", .available = false}));
    // Once an entry has been read, writing it and reading it again changes nothing more.
    EXPECT_EQ(episode_from_json(episode_json(entry)), entry);
    // This pins the exact bytes: two-space indent, Chinese text unescaped, all twelve keys even
    // when empty, and a final newline.
    EXPECT_EQ(clipwell::dump_json(episode_json({.episode = 3, .id = "v3", .directory = "0003-标题"})),
              "{\n  \"episode\": 3,\n  \"id\": \"v3\",\n  \"title\": \"\",\n  \"url\": \"\",\n"
              "  \"status\": \"pending\",\n  \"directory\": \"0003-标题\",\n  \"video_file\": \"\",\n"
              "  \"audio_file\": \"\",\n  \"transcript_file\": \"\",\n  \"subtitle_file\": \"\",\n"
              "  \"error\": \"\",\n  \"available\": true\n}\n");
}

TEST(ManifestFiles, AnEarlierRunsFileIsWrittenBackByteForByte) {
    // What a run saves when the listing has not changed: the same bytes, stale entries and their keys
    // included.
    const std::string text =
        "{\n  \"version\": 2,\n  \"collection_id\": \"7300000000000000001\",\n  \"title\": \"测试合集\",\n"
        "  \"description\": \"说明\",\n  \"source_url\": \"src\",\n  \"seed_video_id\": \"101\",\n"
        "  \"total_reported\": 9,\n  \"video_count\": 1,\n  \"updated_at\": \"T\",\n  \"videos\": [\n"
        "    {\n      \"episode\": 1,\n      \"id\": \"101\",\n      \"title\": \"标题101\",\n"
        "      \"url\": \"https://www.douyin.com/video/101\",\n      \"status\": \"completed\",\n"
        "      \"directory\": \"旧目录\",\n      \"video_file\": \"旧目录/video.mp4\",\n"
        "      \"audio_file\": \"旧目录/audio.m4a\",\n      \"transcript_file\": \"\",\n"
        "      \"subtitle_file\": \"\",\n      \"error\": \"\",\n      \"available\": true\n    },\n"
        "    {\n      \"id\": 7,\n      \"status\": \"failed\",\n      \"custom\": [\n        1.5\n      ],\n"
        "      \"available\": false\n    }\n  ]\n}\n";
    CollectionManifest merged =
        merge_manifest(COLLECTION, "src", {video("101", 1)}, clipwell::Json::parse(text));
    // The merge stamps the current time, so the stored value is put back; it is the one field that
    // may differ from the earlier file.
    merged.updated_at = "T";
    EXPECT_EQ(clipwell::dump_json(manifest_json(merged)), text);
}

TEST(ManifestFiles, SaveWritesTheLayoutAndLeavesNoTemporaryFile) {
    TempDir root;
    // The parent folder does not exist yet, so saving has to create it.
    const fs::path path = root / "新目录" / "collection.json";
    save_manifest(path, Json{{"title", "合集"}, {"videos", Json::array({1})}});
    EXPECT_EQ(clipwell::testing::read_file(path),
              "{\n  \"title\": \"合集\",\n  \"videos\": [\n    1\n  ]\n}\n");
    EXPECT_FALSE(fs::exists(root / "新目录" / ".collection.json.tmp"));
    EXPECT_EQ(_read_manifest(path)["title"], "合集");

    // A failed save keeps the previous manifest and removes its temporary file.
    const Json invalid_text = {{"title", std::string("\xff")}};
    // The byte 0xff cannot occur in UTF-8, so the title cannot be written as JSON and the save has
    // to fail.
    EXPECT_ANY_THROW(save_manifest(path, invalid_text));
    EXPECT_EQ(_read_manifest(path)["title"], "合集");
    EXPECT_FALSE(fs::exists(root / "新目录" / ".collection.json.tmp"));
}

TEST(ManifestFiles, ReadingMissingBrokenAndNonObjectManifests) {
    TempDir root;
    // A missing file is the normal first run and reads as an empty object, which merge_manifest
    // accepts as "nothing stored".
    EXPECT_EQ(_read_manifest(root / "collection.json"), Json::object());
    fs::create_directory(root / "dir.json");
    // A directory under the manifest's name is treated like a missing file, not like a broken one.
    EXPECT_EQ(_read_manifest(root / "dir.json"), Json::object());

    // Returns the error text for a given file content. If nothing is thrown, "(no error)" comes
    // back and the checks below fail with it.
    const auto message = [&](const std::string& content) -> std::string {
        clipwell::testing::TempDir scratch;
        const fs::path path = scratch / "collection.json";
        // The stream is a temporary, so it is closed at the end of this statement and the content
        // is on disk before it is read.
        std::ofstream(path, std::ios::binary) << content;
        try {
            _read_manifest(path);
        } catch (const clipwell::ClipwellError& error) {
            return error.what();
        }
        return "(no error)";
    };
    // Valid JSON of the wrong kind has its own message, distinct from text that cannot be parsed.
    EXPECT_TRUE(message("[1, 2]").starts_with("合集清单必须是 JSON 对象："));
    // A second value after a complete object makes the whole file unreadable; the first object is
    // not used on its own.
    EXPECT_TRUE(message("{} {}").starts_with("无法读取合集清单 "));
    const std::string broken = message("{\"a\": ");
    EXPECT_NE(broken.find("无法读取合集清单 "), std::string::npos) << broken;
    EXPECT_NE(message("\"\xff\"").find("无法读取合集清单 "), std::string::npos);
    // 100000 nested arrays go far beyond the limit of 256 levels. The reader has to refuse them
    // with an ordinary error instead of exhausting the stack by recursion.
    const std::string deep =
        message("{\"videos\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_TRUE(deep.starts_with("无法读取合集清单 ")) << deep;
    EXPECT_NE(deep.find("：JSON 数据嵌套超过 256 层，不可接受。"), std::string::npos) << deep;
}

TEST(CollectionDirectory, FoundByStoredIdElseNamedFromTitle) {
    TempDir root;
    // Nothing there: the title's name, not created.
    EXPECT_EQ(resolve_collection_dir(root.path(), COLLECTION), fs::canonical(root.path()) / "测试合集");
    EXPECT_FALSE(fs::exists(root / "测试合集"));

    // A directory of that name holding another collection: the id suffix.
    save_manifest(root / "测试合集" / "collection.json", Json{{"collection_id", "other"}});
    EXPECT_EQ(resolve_collection_dir(root.path(), COLLECTION).filename(), "测试合集 [7300000000000000001]");
    const CollectionInfo long_id{"abcdefghij0123456789XYZ", "测试合集", "", "1", 0};
    // The suffix takes at most the last 20 characters of the id, so this 23-character id loses its
    // leading "abc".
    EXPECT_EQ(resolve_collection_dir(root.path(), long_id).filename(), "测试合集 [defghij0123456789XYZ]");

    // A broken manifest only makes its directory ineligible; a renamed directory is found by its id.
    fs::create_directories(root / "aaa");
    std::ofstream(root / "aaa" / "collection.json") << "{broken";
    // Two folders now carry this id, and the first by name, "zz-renamed", has to win so that
    // repeated runs settle on the same one. It also goes before a new name made from the title.
    save_manifest(root / "zz-renamed" / "collection.json", Json{{"collection_id", COLLECTION.collection_id}});
    save_manifest(root / "zzz-later" / "collection.json", Json{{"collection_id", COLLECTION.collection_id}});
    EXPECT_EQ(resolve_collection_dir(root.path(), COLLECTION), fs::canonical(root.path()) / "zz-renamed");
}

}  // namespace
}  // namespace clipwell::collection
