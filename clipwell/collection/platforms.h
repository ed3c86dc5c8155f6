#pragma once

#include <string>

// Hosts of the two platforms. Each is a setting read from the environment with the public host as default;
// a value may also be a whole origin ("http://127.0.0.1:8080"), which is how tests reach a loopback server.
//
//   CLIPWELL_DOUYIN_WEB_HOST           www.douyin.com     detail and collection endpoints, video addresses
//   CLIPWELL_BILIBILI_API_HOST         api.bilibili.com   the two series endpoints
//   CLIPWELL_BILIBILI_WEB_HOST         www.bilibili.com   Referer and video addresses
//   CLIPWELL_BILIBILI_SHORT_LINK_HOST  b23.tv             share short links
//   CLIPWELL_DOUYIN_DOMAIN             douyin.com         suffix that marks a Douyin address
//   CLIPWELL_BILIBILI_DOMAIN           bilibili.com       suffix that marks a Bilibili address
namespace clipwell::collection {

inline constexpr int COLLECTION_PAGE_SIZE = 20;
inline constexpr int BILIBILI_COLLECTION_PAGE_SIZE = 30;

// "https://host" for a bare host name, or the configured origin without a final "/".
std::string douyin_web_origin();
std::string bilibili_api_origin();
std::string bilibili_web_origin();

std::string bilibili_short_link_host();
std::string douyin_domain();
std::string bilibili_domain();

std::string douyin_detail_api();
std::string douyin_mix_api();
std::string bilibili_series_api();
std::string bilibili_series_archives_api();

// Canonical video addresses.
std::string douyin_video_url(const std::string& video_id);
std::string bilibili_video_url(const std::string& bvid);

}  // namespace clipwell::collection
