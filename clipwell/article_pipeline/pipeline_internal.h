#pragma once

#include "clipwell/article_pipeline/pipeline.h"

namespace clipwell {

// Comma-separated tags, trimmed, without empty pieces and repeats. Absent gives absent.
std::optional<std::vector<std::string>> _parse_tags(const std::optional<std::string>& value);

// The JSON object stored at `path`; `label` names the stage in the message of a missing file.
Json _load_json_file(const std::filesystem::path& path, const std::string& label);

// The stored article draft (article.draft.json), checked like a model answer.
Article _load_article(const std::filesystem::path& work_dir);

// The trimmed, non-empty text of `path`; `stage` names the stage in the messages.
std::string _require_text(const std::filesystem::path& path, const std::string& stage);

// A stored metadata.json object read into a record; keys that are missing give empty texts.
VideoMetadata _metadata_from_json(const Json& stored);

}  // namespace clipwell
