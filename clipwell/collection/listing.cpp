/*
 * Turns a pasted address into a collection's identity and its list of videos, for Douyin and
 * Bilibili. On the Douyin side an address yields a seed video id, that video's detail yields the
 * collection id, and the pages are followed by cursor until the answer reports no more. On the
 * Bilibili side the address itself carries the series, pages are counted from 1, and the title is
 * derived from the videos already listed, so listing comes before parse_bilibili_collection_info.
 * Both loops drop repeated ids, ask for cancellation before and after each request, and throw when
 * nothing was listed.
 */
#include "clipwell/collection/listing.h"
#include "clipwell/collection/listing_internal.h"

#include <algorithm>
#include <set>

#include "clipwell/acquisition/source.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/text.h"
#include "clipwell/foundation/url.h"

namespace clipwell::collection {

using detail::_episode_map;
using detail::_item_episode;
using detail::_shared_title_prefix;

using clipwell::ClipwellError;

namespace {

// The digits of a path that is exactly `prefix` + digits, with or without one final "/".
std::optional<std::string> path_digits(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    // Only one slash is dropped: "/video/12/" gives "12", while "/video/12//" leaves "12/" and is
    // refused.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (!all_digits(rest)) return std::nullopt;
    return std::string(rest);
}

// Fields without a value read as empty text.
std::string trimmed_text(const Json* value) {
    return json_has_value(value) ? clipwell::strip(json_text(*value)) : "";
}

// Stands in for a missing `meta` object, so the field lookups need no null case; being static, it
// outlives the pointers to it.
const Json EMPTY_OBJECT = Json::object();

}  // namespace

std::string _source_url(const std::string& value) {
    return clipwell::normalize_video_url(value);
}

std::optional<std::string> direct_seed_video_id(const std::string& value) {
    const UrlParts address = split_url(_source_url(value));
    if (!address.hostname.ends_with(douyin_domain())) return std::nullopt;
    // A numeric modal_id wins over the path: "/video/11?modal_id=22" gives 22. One that is not
    // numeric does not end the search; the path is still tried.
    if (const auto modal_id = first_query_value(address.query, "modal_id");
        modal_id && all_digits(*modal_id)) {
        return modal_id;
    }
    return path_digits(address.path, "/video/");
}

std::string read_video_source_id_with_extractor(const std::string& address,
                                                const std::optional<std::string>& proxy,
                                                const std::optional<std::string>& cookies_from_browser) {
    return clipwell::extract_video_metadata(address,
                                            {.proxy = proxy, .cookies_from_browser = cookies_from_browser})
        .first.source_id;
}

std::string resolve_seed_video_id(const std::string& source, const std::optional<std::string>& proxy,
                                  const std::optional<std::string>& cookies_from_browser,
                                  AcquisitionHooks hooks) {
    // An address that names its video costs no extractor call; the hook runs only for the others.
    if (auto direct = direct_seed_video_id(source)) return *direct;
    const std::string source_id =
        hooks.read_video_source_id(_source_url(source), proxy, cookies_from_browser);
    // The extractor may answer with an id that is not all digits; it is refused here, before a
    // caller can take it for a Douyin video id.
    if (!all_digits(source_id)) throw ClipwellError("无法从地址中解析抖音视频 ID。");
    return source_id;
}

// Each field is looked up in `mix_info` and then in `series_info` on its own, so the two objects
// can complete each other, for example an id from one and a title from the other.
CollectionInfo parse_collection_info(const Json& detail, const std::string& seed_video_id) {
    const Json* mix = object_field(&detail, "mix_info");
    const Json* series = object_field(&detail, "series_info");

    CollectionInfo info;
    info.collection_id = trimmed_text(first_of({field(mix, "mix_id"), field(series, "series_id")}));
    // Paging is done by this id, so a detail without one is an error, whereas a missing title is
    // replaced by a made-up one that contains the id.
    if (info.collection_id.empty()) throw ClipwellError("该视频不属于可读取的抖音合集。");
    info.title = trimmed_text(first_of({field(mix, "mix_name"), field(series, "series_name")}));
    if (info.title.empty()) info.title = "抖音合集-" + info.collection_id;
    info.description = trimmed_text(first_of({field(mix, "desc"), field(series, "desc")}));

    const Json* statis = object_field(mix, "statis");
    const Json* total = first_of({field(statis, "updated_to_episode"), field(statis, "current_episode")});
    // A count that is absent, no whole number or negative becomes 0, so -3 is reported as 0 and no
    // error is raised.
    const auto number = total == nullptr ? std::optional<long long>(0) : as_whole_number(*total);
    info.total_reported = number ? std::max(0LL, *number) : 0;
    info.seed_video_id = seed_video_id;
    return info;
}

// Accepts the map as an object or as text that holds the JSON of one. A missing field, malformed
// text or another type gives an empty map, and _item_episode then relies on the item's own number
// or the fallback.
std::map<std::string, long long> detail::_episode_map(const Json& page) {
    std::map<std::string, long long> episodes;
    const Json* raw = field(&page, "item_id_to_episode");
    if (raw == nullptr) return episodes;
    Json parsed;
    if (raw->is_string()) {
        try {
            parsed = clipwell::parse_json_limited(raw->get_ref<const std::string&>());
        } catch (const Json::parse_error&) {
            return episodes;
        }
        // `parsed` is declared outside the branch so that this pointer stays valid for the loop
        // below.
        raw = &parsed;
    }
    if (!raw->is_object()) return episodes;
    for (const auto& [key, value] : raw->items()) {
        // An entry whose number cannot be read is left out alone; the rest of the map still
        // counts.
        if (const auto number = as_whole_number(value)) episodes[key] = *number;
    }
    return episodes;
}

// The candidates in order of preference are the item's own number, the page's map, and the
// fallback. With no own number, a mapped 12 and a fallback of 3 the result is 12.
long long detail::_item_episode(const Json& item, const std::map<std::string, long long>& episodes,
                                long long fallback) {
    const Json* own = field(object_field(object_field(&item, "mix_info"), "statis"), "current_episode");
    Json mapped;
    if (const Json* id = field(&item, "aweme_id")) {
        if (const auto it = episodes.find(json_text(*id)); it != episodes.end()) mapped = it->second;
    }
    const Json fallback_value = fallback;
    const Json* value = first_of({own, &mapped, &fallback_value});
    // Covers the case that first_of accepts none of the candidates, so the dereference below has a
    // value.
    if (value == nullptr) value = &fallback_value;
    const auto number = as_whole_number(*value);
    // A chosen number below 1 is raised to 1, so -2 becomes 1. A chosen value that is no whole
    // number goes straight to the fallback; the map is not tried after it.
    return number ? std::max(1LL, *number) : fallback;
}

std::vector<CollectionVideo> list_collection_videos(DouyinCollectionClient& client,
                                                    const CollectionInfo& collection,
                                                    const clipwell::CancellationCheck& cancel_check) {
    std::vector<CollectionVideo> videos;
    std::set<std::string> seen_ids;
    std::set<long long> seen_cursors;
    long long cursor = 0;
    while (true) {
        clipwell::_raise_if_cancelled(cancel_check);
        // Catches cycles longer than one step before another request is made: after the cursors 0,
        // 20 and 40, a return to 20 fails the insert and ends the listing.
        if (!seen_cursors.insert(cursor).second) {
            throw ClipwellError("抖音合集分页游标重复：" + std::to_string(cursor) + "，已停止以避免死循环。");
        }
        const Json page = client.collection_page(collection.collection_id, cursor);
        // Asked again because the request may have taken long; a cancelled run does not go on to
        // process the page.
        clipwell::_raise_if_cancelled(cancel_check);

        const Json* items = field(&page, "aweme_list");
        if (items == nullptr || !items->is_array()) throw ClipwellError("抖音合集分页缺少 aweme_list。");
        const auto episodes = _episode_map(page);
        for (const Json& item : *items) {
            // Entries without a `video` object are passed over without an error, since there is
            // nothing to download for them.
            if (!item.is_object() || object_field(&item, "video") == nullptr) continue;
            const Json* raw_id = field(&item, "aweme_id");
            const std::string id = trimmed_text(raw_id);
            // The empty test comes first, so an empty id never enters the set. When an id comes
            // back on a later page, the first entry keeps its title and episode.
            if (id.empty() || !seen_ids.insert(id).second) continue;
            const Json fallback_title = "视频-" + id;
            const std::string title =
                trimmed_text(first_of({field(&item, "desc"), field(&item, "item_title"), &fallback_title}));
            // The fallback counts over all pages, not within one: with 20 videos kept so far, the
            // next one gets 21.
            const auto fallback = static_cast<long long>(videos.size()) + 1;
            videos.push_back({id, title, _item_episode(item, episodes, fallback), douyin_video_url(id)});
        }

        // Tested before the cursor is read, so the last page may come without one.
        if (!json_has_value(field(&page, "has_more"))) break;
        const Json* next_value = field(&page, "cursor");
        const auto next = next_value == nullptr ? std::nullopt : as_whole_number(*next_value);
        if (!next) throw ClipwellError("抖音合集分页缺少下一个 cursor。");
        // The immediate repeat gets its own message here; the set at the top of the loop handles a
        // return to an older cursor.
        if (*next == cursor)
            throw ClipwellError("抖音合集分页游标没有前进：" + std::to_string(cursor) + "。");
        cursor = *next;
    }

    // Videos with the same episode number are ordered by id, compared as text, so "10" comes
    // before "9". Ids are unique at this point, which makes the result independent of the order of
    // the pages.
    std::stable_sort(videos.begin(), videos.end(), [](const CollectionVideo& a, const CollectionVideo& b) {
        if (a.episode != b.episode) return a.episode < b.episode;
        return a.video_id < b.video_id;
    });
    if (videos.empty()) throw ClipwellError("合集没有返回任何可下载的视频。");
    return videos;
}

std::optional<BilibiliSeriesReference> parse_bilibili_series_reference(const std::string& value) {
    const UrlParts address = split_url(_source_url(value));
    if (!address.hostname.ends_with(bilibili_domain())) return std::nullopt;
    // "/list/123?sid=456&bvid=BV1" gives uploader 123, series 456 and seed BV1. The first two are
    // required; without a bvid the seed stays empty and parse_bilibili_collection_info picks one.
    const auto uploader = path_digits(address.path, "/list/");
    const auto series = first_query_value(address.query, "sid");
    if (!uploader || !series || !all_digits(*series)) return std::nullopt;
    const auto seed = first_query_value(address.query, "bvid");
    return BilibiliSeriesReference{*uploader, *series, seed ? clipwell::strip(*seed) : ""};
}

std::vector<CollectionVideo> list_bilibili_series_videos(BilibiliCollectionClient& client,
                                                         const BilibiliSeriesReference& reference,
                                                         const clipwell::CancellationCheck& cancel_check) {
    std::vector<CollectionVideo> videos;
    std::set<std::string> seen_ids;
    // Fixed by the first page's total: a server that raises its total page by page cannot page forever.
    std::optional<long long> page_limit;
    for (long long page_number = 1;; ++page_number) {
        clipwell::_raise_if_cancelled(cancel_check);
        const Json response = client.series_page(reference.uploader_id, reference.series_id, page_number);
        clipwell::_raise_if_cancelled(cancel_check);

        const Json* data = field(&response, "data");
        if (data == nullptr || !data->is_object()) throw ClipwellError("Bilibili 合集分页缺少 data。");
        const Json* archives = field(data, "archives");
        if (archives == nullptr || !archives->is_array())
            throw ClipwellError("Bilibili 合集分页缺少 archives。");

        const Json* page_info = object_field(data, "page");
        const Json* total_value = field(page_info, "total");
        const auto total_number =
            json_has_value(total_value) ? as_whole_number(*total_value) : std::optional<long long>(0);
        // 0 stands for a total that is missing, unreadable or negative; the loop then ends after
        // the current page.
        const long long total = total_number ? std::max(0LL, *total_number) : 0;

        // With a page size of 30, a total of 45 gives 45 / 30 + 1 = 2 pages. A total of 60 gives
        // 3, but the comparison with the total already stops after page 2.
        if (!page_limit) page_limit = total / BILIBILI_COLLECTION_PAGE_SIZE + 1;

        const std::size_t known = videos.size();
        for (const Json& archive : *archives) {
            if (!archive.is_object()) continue;
            const std::string id = trimmed_text(field(&archive, "bvid"));
            if (id.empty() || !seen_ids.insert(id).second) continue;
            const Json fallback_title = "视频-" + id;
            const std::string title = trimmed_text(first_of({field(&archive, "title"), &fallback_title}));
            // The episode is the place in the list, so skipped and repeated archives leave no gap:
            // after two kept videos the next is 3.
            videos.push_back({id, title, static_cast<long long>(videos.size()) + 1, bilibili_video_url(id)});
        }

        // Counts the raw entries, skipped ones included, so a full page with some unusable entries
        // is not mistaken for a short last page.
        const auto delivered = static_cast<long long>(archives->size());
        // The ordinary ends are tested before the check for new videos, so a last page that only
        // repeats known videos ends the listing without an error.
        if (delivered == 0 || total == 0 || page_number * BILIBILI_COLLECTION_PAGE_SIZE >= total ||
            delivered < BILIBILI_COLLECTION_PAGE_SIZE || page_number >= *page_limit) {
            break;
        }
        // A full page of videos already listed: the server repeats itself, and the next page would too.
        if (videos.size() == known) {
            throw ClipwellError("Bilibili 合集第 " + std::to_string(page_number) +
                                " 页没有新视频，已停止以避免死循环。");
        }
    }
    if (videos.empty()) throw ClipwellError("Bilibili 合集没有返回任何可下载的视频。");
    return videos;
}

// Takes the part of the first title before a separator and accepts it when each non-blank title
// starts with that part and the separator: "猫咪·一" and "猫咪·二" give "猫咪". Fewer than two non-blank
// titles share nothing, so the result is empty.
std::string detail::_shared_title_prefix(const std::vector<std::string>& titles) {
    std::vector<std::string> clean;
    for (const auto& title : titles) {
        std::string trimmed = clipwell::strip(title);
        if (!trimmed.empty()) clean.push_back(std::move(trimmed));
    }
    if (clean.size() < 2) return "";
    // The order decides when several would fit: "ab:cd·1" and "ab:cd·2" give "ab:cd", because "·"
    // is tried before ":".
    for (const std::string separator : {"·", "：", ":", " - ", " | ", "｜"}) {
        // Without the separator `at` is npos and the whole title becomes the prefix; the first
        // title then cannot start with prefix plus separator, so the test below fails as it
        // should.
        const auto at = clean.front().find(separator);
        const std::string prefix = clipwell::strip(clean.front().substr(0, at));
        // Counted in code points, since a single Chinese character already takes three bytes in
        // UTF-8.
        if (clipwell::code_point_count(prefix) < 2) continue;
        const std::string head = prefix + separator;
        if (std::all_of(clean.begin(), clean.end(),
                        [&](const std::string& title) { return title.starts_with(head); })) {
            return prefix;
        }
    }
    return "";
}

CollectionInfo parse_bilibili_collection_info(const Json& detail, const BilibiliSeriesReference& reference,
                                              const std::vector<CollectionVideo>& videos) {
    const Json* meta = object_field(object_field(&detail, "data"), "meta");
    if (meta == nullptr) meta = &EMPTY_OBJECT;

    std::vector<std::string> titles;
    for (const auto& video : videos) titles.push_back(video.title);

    CollectionInfo info;
    info.collection_id = "bilibili-series-" + reference.series_id;
    // The common beginning of the video titles is preferred to the name in `meta`, and a title
    // built from the series id comes last, so the title is not left empty.
    info.title = _shared_title_prefix(titles);
    if (info.title.empty()) info.title = trimmed_text(field(meta, "name"));
    if (info.title.empty()) info.title = "Bilibili 合集-" + reference.series_id;
    info.description = trimmed_text(field(meta, "description"));

    const auto listed = static_cast<long long>(videos.size());
    const Json* total = field(meta, "total");
    const auto number = json_has_value(total) ? as_whole_number(*total) : std::optional<long long>(listed);
    // A missing or unreadable total falls back to the number of listed videos, for example 12 for
    // twelve videos; a negative one becomes 0.
    info.total_reported = number ? std::max(0LL, *number) : listed;

    info.seed_video_id = !reference.seed_video_id.empty() ? reference.seed_video_id
                         : videos.empty()                 ? std::string()
                                                          : videos.front().video_id;
    return info;
}

}  // namespace clipwell::collection
