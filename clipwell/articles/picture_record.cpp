/*
 * Keeps the record of taken pictures as one JSON object, keyed by file name under "pictures", and
 * computes the digest that ties a picture to a draft. The writer and the reader must agree on the
 * keys draft, moment and sha256, since a key the reader cannot find empties the whole record.
 */
#include "clipwell/articles/picture_record.h"

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/text.h"

namespace clipwell {

namespace fs = std::filesystem;

std::string draft_digest(const Article& article) {
    // A draft read back from article.draft.json comes trimmed; the one just polished is compared the same
    // way.
    return sha256_hex(strip(article.markdown));
}

PictureRecord read_picture_record(const fs::path& images_dir) {
    PictureRecord record;
    std::error_code error;
    const fs::path path = images_dir / PICTURE_RECORD_NAME;
    if (!fs::is_regular_file(path, error)) return record;
    try {
        const Json stored = read_json_file(path);
        for (const auto& [name, picture] : stored.at("pictures").items()) {
            record[name] = {.draft = picture.at("draft").get<std::string>(),
                            .moment = picture.at("moment").get<double>(),
                            .sha256 = picture.at("sha256").get<std::string>()};
        }
    } catch (const std::exception&) {
        // Entries already read are dropped as well: one missing key or wrong type in the third
        // picture also discards the first two, so a record is taken whole or not at all.
        return {};
    }
    return record;
}

void write_picture_record(const fs::path& images_dir, const PictureRecord& record) {
    Json pictures = Json::object();
    for (const auto& [name, picture] : record) {
        pictures[name] = {{"draft", picture.draft}, {"moment", picture.moment}, {"sha256", picture.sha256}};
    }
    save_whole_file(images_dir / PICTURE_RECORD_NAME, dump_json(Json{{"pictures", std::move(pictures)}}));
}

}  // namespace clipwell
