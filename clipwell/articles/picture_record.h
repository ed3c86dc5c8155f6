#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "clipwell/articles/article.h"

// images/pictures.json: what the program knows of the pictures it took. Each one is tied to the draft it was
// taken for and to the moment of its placeholder, so that a picture of an older draft (or of an older time
// axis) is never shown under a newer draft's description; and the file's digest as written tells the
// program's own pictures from pictures a user put there by hand, which it never replaces on its own.
namespace clipwell {

inline constexpr const char* PICTURE_RECORD_NAME = "pictures.json";

struct TakenPicture {
    std::string draft = {};   // draft_digest of the article it was taken for
    double moment = 0;        // the computed moment of its placeholder, in seconds
    std::string sha256 = {};  // of the PNG file as written
};

// File name ("01.png") → what was taken there.
using PictureRecord = std::map<std::string, TakenPicture>;

// The digest that ties pictures to a draft: of the draft's markdown, where its placeholders stand.
std::string draft_digest(const Article& article);

// The record in `images_dir`; a missing or unreadable one is empty (every picture there then counts as the
// user's).
PictureRecord read_picture_record(const std::filesystem::path& images_dir);

// Replaces the record in `images_dir` in one step.
void write_picture_record(const std::filesystem::path& images_dir, const PictureRecord& record);

}  // namespace clipwell
