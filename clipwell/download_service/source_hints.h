#pragma once

#include <optional>
#include <string>

#include "clipwell/download_service/download_mode.h"

// What a pasted text cannot be, told before anything reaches the network: a text without any address, a
// collection page in single-video mode, a single Bilibili video in collection mode.
namespace clipwell::download_service {

inline constexpr const char* NO_ADDRESS_HINT =
    "没有在文本中找到视频地址。请粘贴以 http:// 或 https:// 开头的视频地址，或包含这类地址的完整分享文案。";
inline constexpr const char* COLLECTION_IN_SINGLE_MODE_HINT =
    "这是合集地址，请切换到“视频合集”模式后再开始。";
inline constexpr const char* VIDEO_IN_COLLECTION_MODE_HINT =
    "这是单个视频地址，请切换到“单个视频”模式后再开始；下载合集请粘贴合集页面的地址。";

// The hint for `source` in `mode`, or absent when nothing is wrong with it as far
// as can be told without asking the site. Any Douyin video may open its collection, so only Bilibili video
// pages are refused in collection mode.
std::optional<std::string> source_hint(DownloadMode mode, const std::string& source);

// The next step after a failure whose own words leave a person without one (the collection listing's
// "无法从地址中 解析抖音视频 ID。", say), for a "[hint]" line after it; absent for the others.
std::optional<std::string> failure_hint(const std::string& message);

}  // namespace clipwell::download_service
