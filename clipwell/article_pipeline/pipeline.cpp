/*
 * Takes a video through the article stages and returns the path of the finished article or
 * transcript. The entries for online addresses and local files settle the task work directory,
 * metadata and transcript first; the entry for an already transcribed video reads its stored
 * transcript. All three fill an ArticleRun for finish_article, where a present transcript means
 * polishing and an absent one means loading the stored draft. Retaking one image takes a shorter
 * way, from the draft to screenshots and assembly. Progress leaves through an ArticleObserver,
 * which the command line connects to TerminalLines.
 */
#include "clipwell/article_pipeline/pipeline.h"
#include "clipwell/article_pipeline/pipeline_internal.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "clipwell/acquisition/download.h"
#include "clipwell/acquisition/source_internal.h"
#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/article_pipeline/terminal_lines.h"
#include "clipwell/articles/article_plan.h"
#include "clipwell/articles/chat_client_internal.h"
#include "clipwell/articles/fidelity.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/articles/polish.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/media/media_files.h"
#include "clipwell/platform/console.h"
#include "clipwell/transcription/current_transcript.h"
#include "clipwell/transcription/transcribe.h"
#include "clipwell/transcription/transcript.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

// Only a log line that begins with exactly this text, trailing space included, counts as progress;
// any other line stays on the screen.
constexpr std::string_view TRANSCRIBE_PROGRESS_PREFIX = "[transcribe] 进度 ";

std::string file_name_of(const fs::path& path) {
    return path_to_utf8(path.filename());
}

// Speech recognition reports its progress as log lines; on a terminal they become one updating line.
LogCallback transcription_log(TerminalLines& lines) {
    // The callback keeps a reference to `lines`, so it must not be called after that object is
    // gone.
    return [&lines](const std::string& text) {
        if (std::string_view(text).starts_with(TRANSCRIBE_PROGRESS_PREFIX)) {
            lines.update(text);
            // The last report closes the updating line, so that the next output does not overwrite
            // it.
            if (text.ends_with(" 100%")) lines.finish();
        } else {
            lines.line(text);
        }
    };
}

// A blank file gives an empty string here, where _require_text would refuse it.
std::string trimmed_file_text(const fs::path& path) {
    return strip(read_text_file(path));
}

// While the model thinks: on a terminal one line counts the seconds; a log gets a line after 5 and 15 seconds
// and then every half minute.
ChatWaitObserver terminal_waiting(TerminalLines& lines) {
    // `reported` is the last second count shown for the request in progress; 0 means that nothing
    // has been shown yet.
    return [&lines, reported = 0LL](const std::string& label, std::chrono::milliseconds waited,
                                    bool finished) mutable {
        // A quick answer that was never reported leaves no updating line to end. The reset lets
        // the next request count from its own start.
        if (finished) {
            if (reported > 0) lines.finish();
            reported = 0;
            return;
        }
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        // At 0 seconds the remainder test is also true, but `seconds <= reported` (0 <= 0) drops
        // that call. The same comparison drops repeated calls within one second, so a log gets 5,
        // 15, 30, 60 and a terminal 5, 6, 7.
        const bool due =
            lines.is_terminal() ? seconds >= 5 : seconds == 5 || seconds == 15 || seconds % 30 == 0;
        if (!due || seconds <= reported) return;
        reported = seconds;
        // Each request is tagged with its stage, like the stage's other lines.
        lines.update("[" + label + "] 正在等待文章模型回复，已等待 " + std::to_string(seconds) + " 秒");
    };
}

// `step` stays empty, so tell_step does nothing on the command line; the log lines carry the
// progress there.
ArticleObserver terminal_observer(TerminalLines& lines) {
    return {.line = [&lines](const std::string& text) { lines.line(text); },
            .waiting = terminal_waiting(lines)};
}

// Calling an empty std::function throws std::bad_function_call, so an observer member is tested
// before it is used.
void tell(const ArticleObserver& observer, const std::string& line) {
    if (observer.line) observer.line(line);
}

void tell_step(const ArticleObserver& observer, const ArticleStepProgress& progress) {
    if (observer.step) observer.step(progress);
}

// The request is taken by value because its client and attempt observer are filled in here. Both
// refer to objects that live only as long as this call, so neither may be kept beyond it.
Article polish(const ArticleObserver& observer, PolishRequest request) {
    ChatClient client = _create_chat_client(request.config);
    if (observer.waiting) client.set_wait_observer(observer.waiting);
    request.client = &client;
    request.attempt_observer = [&observer](const PolishAttempt& attempt) {
        // The first attempt is told only as a step; from the second on, a line also gives the
        // refusal that came with the attempt.
        if (attempt.attempt > 1) {
            tell(observer, "[" + attempt.stage + "] 第 " + std::to_string(attempt.attempt) + "/" +
                               std::to_string(POLISH_MAX_ATTEMPTS) + " 次尝试：" + attempt.refusal);
        }
        // Any stage name other than "format" is shown as the plan step.
        tell_step(observer, {.step = attempt.stage == "format" ? ArticleStep::format : ArticleStep::plan,
                             .number = attempt.attempt,
                             .count = POLISH_MAX_ATTEMPTS});
    };
    return polish_article(request);
}

void take_images(const ArticleObserver& observer, const Article& article, const fs::path& work,
                 const fs::path& video, const Config& config, const ScreenshotRun& run) {
    // The caller's run is const, so a copy receives the step callback, replacing whatever
    // `before_image` held; the index filter and cancel check carry over.
    ScreenshotRun told = run;
    told.before_image = [&observer](long long number, long long count) {
        tell_step(observer, {.step = ArticleStep::image, .number = number, .count = count});
    };
    capture_screenshots(article, work, video, config.screenshot_crop_bottom, told);
}

}  // namespace

// Callers compare these positions to decide what to skip, so the order of STAGES is the order of
// the work: download is 0, polish 2 and assemble 4.
std::size_t stage_index(std::string_view stage) {
    const auto found = std::find(STAGES.begin(), STAGES.end(), stage);
    if (found == STAGES.end()) throw std::invalid_argument("unknown stage: " + std::string(stage));
    return static_cast<std::size_t>(found - STAGES.begin());
}

// Only the last extension is dropped for the title: "talk.v2.mp4" becomes "talk.v2".
VideoMetadata local_metadata(const fs::path& absolute_path) {
    const std::string path_text = path_to_utf8(absolute_path);
    return VideoMetadata{
        .id = local_video_id(absolute_path),
        .source_id = path_text,
        .title = path_to_utf8(absolute_path.stem()),
        .url = path_text,
        .uploader = "",
        .duration = "",
    };
}

std::optional<std::vector<std::string>> _parse_tags(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::vector<std::string> tags;
    std::size_t start = 0;
    // With `<=` an empty text or a trailing comma gets one more pass over an empty piece, which is
    // dropped. For "a, b,a" (size 6) the pieces start at 0, 2 and 5; the second "a" is a repeat,
    // and start = 7 ends the loop.
    while (start <= value->size()) {
        // Without a further comma, find gives npos; the minimum turns that into the end of the
        // text, so the last piece is cut correctly and the next start lies past the end.
        const std::size_t comma = std::min(value->find(',', start), value->size());
        std::string tag = strip(std::string_view(*value).substr(start, comma - start));
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(std::move(tag));
        start = comma + 1;
    }
    // An option that was given but holds only commas and blanks is an error, unlike an absent one,
    // which leaves the choice of tags open.
    if (tags.empty()) throw ClipwellError("--tags 至少要包含一个非空标签。");
    return tags;
}

Json _load_json_file(const fs::path& path, const std::string& label) {
    const std::string name = file_name_of(path);
    std::error_code error;
    // With an error code, exists does not throw: a path that cannot be examined is reported as
    // missing.
    if (!fs::exists(path, error)) throw ClipwellError("缺少 " + name + "，不能从 " + label + " 阶段继续。");
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const std::exception& read_error) {
        throw ClipwellError("无法读取 " + name + "：" + read_error.what(), std::current_exception());
    }
    Json value;
    try {
        // The JSON reader also refuses text that is not UTF-8.
        value = parse_json_limited(text);
    } catch (const Json::parse_error& parse_error) {
        // Malformed text and text that the limited parser refuses arrive as different exception
        // types; both become a ClipwellError that names the file and passes the cause along.
        throw ClipwellError(name + " 不是有效 JSON：" + parse_error.what(), std::current_exception());
    } catch (const ClipwellError& too_deep) {
        throw ClipwellError(name + " 不可用：" + too_deep.what(), std::current_exception());
    }
    // Valid JSON such as a list or a number is refused too, because callers look up fields by key.
    if (!value.is_object()) throw ClipwellError(name + " 必须包含 JSON 对象。");
    return value;
}

Article _load_article(const fs::path& work_dir) {
    // The label names both stages that can start from a stored draft. The object is then written
    // back to text, since parse_article_json takes text.
    const Json draft = _load_json_file(work_dir / ARTICLE_DRAFT_JSON, "images/assemble");
    return parse_article_json(draft.dump());
}

std::string _require_text(const fs::path& path, const std::string& stage) {
    const std::string name = file_name_of(path);
    std::error_code error;
    if (!fs::exists(path, error)) throw ClipwellError("缺少 " + name + "，不能从 " + stage + " 阶段继续。");
    // Trimming comes before the test, so a file of nothing but white space counts as empty.
    std::string text = strip(read_utf8_text_file(path));
    if (text.empty()) throw ClipwellError(name + " 为空，不能从 " + stage + " 阶段继续。");
    return text;
}

VideoMetadata _metadata_from_json(const Json& stored) {
    const auto text_of = [&](const char* key) {
        const auto found = stored.find(key);
        // A missing key is passed on as a null pointer, so an older or partial record still loads.
        return json_field_text(found == stored.end() ? nullptr : &*found);
    };
    return VideoMetadata{
        .id = text_of("id"),
        .source_id = text_of("source_id"),
        .title = text_of("title"),
        .url = text_of("url"),
        .uploader = text_of("uploader"),
        .duration = text_of("duration"),
    };
}

namespace {

// What the polish, images and assemble stages of a run share, whichever road it came by.
struct ArticleRun {
    // Replaced when the directory is retitled, so later steps must read the path from here and not
    // keep an earlier copy.
    fs::path work = {};
    fs::path output_root = {};
    VideoMetadata metadata = {};
    // Zero turns the screenshots off, and the polish request carries the same number.
    long long image_count = 0;
    // Category and tags are used twice, as overrides for polishing and again when article.md is
    // assembled, so they also apply to a stored draft.
    std::optional<std::string> category = {};
    std::optional<std::vector<std::string>> tags = {};
    std::optional<std::string> transcript =
        {};  // absent: the run starts after polishing, from the stored draft
    std::optional<fs::path> screenshot_source = {};  // absent: the media of the task work directory
    bool take_images = true;                         // false when the run starts at assemble
    // Looked at only after polishing; a run that loads the stored draft keeps its directory name.
    bool retitle = true;
};

// The one tail of every road: polish (or the stored draft), the missing images, article.md.
fs::path finish_article(const ArticleObserver& observer, const Config& config, ArticleRun run,
                        const CancellationCheck& cancel_check) {
    Article article;
    if (run.transcript) {
        tell(observer, "[polish] 使用 " + config.article_model + " 整理文章");
        article = polish(observer, {.transcript = *run.transcript,
                                    .video_title = run.metadata.title,
                                    .work_dir = run.work,
                                    .config = config,
                                    .image_count = run.image_count,
                                    .category_override = run.category,
                                    .tags_override = run.tags,
                                    .cancel_check = cancel_check});
        // Retitling needs the title that polishing produced and must come before the images and
        // article.md, which are written to the path it returns.
        if (run.retitle)
            run.work = retitle_output_work_dir(run.work, run.output_root, article.title, run.metadata);
    } else {
        article = _load_article(run.work);
    }
    if (run.image_count > 0 && run.take_images) {
        tell(observer, "[images] 从视频时间轴截取配图");
        // Searched for only now, because a retitled directory has a new path and media found
        // earlier would still point to the old one.
        const fs::path video =
            run.screenshot_source ? *run.screenshot_source : find_screenshot_media(run.work);
        take_images(observer, article, run.work, video, config, {.cancel_check = cancel_check});
    }
    // assemble_markdown takes no cancel check, so this is the last point at which a cancel stops
    // the run before article.md is written.
    _raise_if_cancelled(cancel_check);
    tell(observer, "[assemble] 写入 front matter 并生成 article.md");
    tell_step(observer, {.step = ArticleStep::assemble});
    assemble_markdown(article, run.metadata, run.work, run.category, run.tags);
    return run.work / ARTICLE_MARKDOWN_NAME;
}

// Whether polishing this transcript for `image_count` images could have written the stored draft: it reads
// back, its words are the transcript's and it holds that many placeholders. Anything else is polished anew.
bool draft_is_current(const fs::path& work, const std::string& transcript, long long image_count) {
    std::error_code error;
    // A missing draft, or one whose status cannot be read, simply means polishing.
    if (!fs::is_regular_file(work / ARTICLE_DRAFT_JSON, error)) return false;
    try {
        const Article draft = _load_article(work);
        // A draft that does not match the transcript is reported by a ClipwellError, which the
        // handler below turns into false; other exceptions pass through to the caller.
        validate_faithful_markdown(transcript, draft.markdown, draft.title, true);
        // The count must be equal, not merely sufficient: a draft with 3 placeholders is not
        // reused for 5 images, nor for 0.
        return static_cast<long long>(find_image_placeholders(draft.markdown).size()) == image_count;
    } catch (const ClipwellError&) {
        return false;
    }
}

}  // namespace

fs::path retake_article_image(const ImageRetake& retake, const Config& config,
                              const ArticleObserver& observer, const CancellationCheck& cancel_check) {
    const fs::path& work = retake.work_dir;
    // Metadata and draft are both read before the screenshot, so a missing or broken file ends the
    // retake while the old picture is still in place.
    const VideoMetadata metadata = _metadata_from_json(_load_json_file(work / METADATA_FILE_NAME, "images"));
    const Article article = _load_article(work);
    tell(observer, "[images] 重新截取第 " + std::to_string(retake.number) + " 张图片");
    const fs::path video = retake.screenshot_source ? *retake.screenshot_source : find_screenshot_media(work);
    take_images(observer, article, work, video, config,
                {.only_index = retake.number, .cancel_check = cancel_check});
    tell(observer, "[assemble] 重新组装 Markdown");
    tell_step(observer, {.step = ArticleStep::assemble});
    // A retake changes one picture, not what a later run chose for the article: unless given new ones, the
    // category and tags stay those article.md has now, which may differ from the draft's.
    const ArticleChoices current = read_article_choices(work);
    // An empty category or tag list counts as not given and falls back to the current choice.
    // Those choices had to be read before the assembly, which writes article.md anew.
    const bool new_category = retake.category && !retake.category->empty();
    const bool new_tags = retake.tags && !retake.tags->empty();
    assemble_markdown(article, metadata, work, new_category ? retake.category : current.category,
                      new_tags ? retake.tags : current.tags);
    return work / ARTICLE_MARKDOWN_NAME;
}

fs::path write_article(const TranscribedVideo& video, const Config& config, const ArticleObserver& observer,
                       const CancellationCheck& cancel_check) {
    if (video.image_count < 0) throw ClipwellError("图片数量不能小于 0。");
    // The transcript is left absent on purpose: if nothing sets it below, finish_article loads the
    // stored draft.
    ArticleRun run{.work = video.work_dir,
                   .output_root = video.output_root,
                   .metadata = video.metadata,
                   .image_count = video.image_count,
                   .category = video.category,
                   .tags = video.tags,
                   .screenshot_source = video.screenshot_source,
                   .retitle = video.retitle};
    // Read before the draft is considered, because the draft is judged against it; a missing or
    // blank transcript is an error even where a draft exists.
    std::string transcript = _require_text(video.work_dir / TRANSCRIPT_TXT_NAME, "polish");
    if (draft_is_current(video.work_dir, transcript, video.image_count)) {
        tell(observer, "[polish] 复用已有文章草稿：" + path_to_utf8(video.work_dir / ARTICLE_DRAFT_JSON) +
                           "（如需重新整理，删除它后再次开始）");
    } else {
        // Setting the transcript is what asks for polishing. It is moved only here, after the
        // draft check has finished with it.
        run.transcript = std::move(transcript);
    }
    return finish_article(observer, config, std::move(run), cancel_check);
}

namespace {

// The transcript the polish stage reads: made (or, from the download stage, reused when current) by the
// transcribe stage, read back when the run starts at polish, absent when it starts later.
std::optional<std::string> stage_transcript(TerminalLines& lines, const ArticleOptions& options,
                                            const Config& config, const fs::path& work, std::size_t stage,
                                            const CancellationCheck& cancel_check) {
    // Images and assemble work from the stored draft, and the absent value tells finish_article
    // so.
    if (stage > stage_index("polish")) return std::nullopt;
    if (stage == stage_index("polish")) return _require_text(work / TRANSCRIPT_TXT_NAME, options.start_stage);
    // Looked for after the download, so that media it replaced make an older transcript stale.
    std::optional<fs::path> current;
    // A run that starts at transcribe skips this lookup and so makes the transcript again, even if
    // the stored one is current.
    if (stage == stage_index("download")) current = current_transcript(work);
    if (!current) {
        lines.line("[transcribe] 生成文字稿和 SRT");
        current = transcribe_source(work, config,
                                    {.language = options.language,
                                     .log_callback = transcription_log(lines),
                                     .cancel_check = cancel_check});
    } else {
        lines.line("[transcribe] 复用已有文字稿和 SRT");
    }
    return trimmed_file_text(*current);
}

}  // namespace

fs::path run_pipeline(const ArticleOptions& options, const Config& config,
                      const CancellationCheck& cancel_check) {
    if (options.images && *options.images < 0) throw ClipwellError("--images 不能小于 0。");
    if (options.regen && *options.regen < 1) throw ClipwellError("--regen 必须是大于 0 的图片编号。");
    // Declared before the callbacks that refer to it, so it outlives them; its destructor ends a
    // half-written progress line, also when an exception unwinds.
    TerminalLines lines(std::cout, platform::stdout_is_terminal());

    const SourceAccess access{.proxy = resolve_proxy(options.proxy, config),
                              .cookies_from_browser = options.cookies_from_browser};
    const std::string url = options.url.value_or("");
    _raise_if_cancelled(cancel_check);
    // The live record finds the task work directory on every run, whatever stage the run starts at.
    std::pair<VideoMetadata, Json> live_record = extract_video_metadata(url, access, cancel_check);
    // A copy, because the pair is moved into download_source further down while the directory
    // steps still need the record.
    const VideoMetadata live = live_record.first;
    ArticleRun run{.output_root = expand_user(path_from_utf8(config.output_dir)),
                   .image_count = options.images.value_or(config.default_images)};
    run.work = resolve_output_work_dir(run.output_root, live, cancel_check);
    // A directory still named by the bare video id has not taken a title yet, so it gets the
    // video's title for now; polishing may rename it again.
    if (file_name_of(run.work) == live.id) {
        run.work = retitle_output_work_dir(run.work, run.output_root, live.title, live);
    }

    const std::size_t stage = stage_index(options.start_stage);
    run.tags = _parse_tags(options.tags);
    // A retake ends the run here, before any download or transcription, whatever start stage was
    // named.
    if (options.regen) {
        return retake_article_image(
            {.work_dir = run.work, .number = *options.regen, .category = options.category, .tags = run.tags},
            config, terminal_observer(lines), cancel_check);
    }

    if (stage <= stage_index("download")) {
        lines.line("[download] 读取字幕或下载最佳音频");
        run.metadata = download_source(url, run.work, access, cancel_check, std::move(live_record));
    } else {
        // A later start uses the record stored with the task, not the live one, which then serves
        // only to find and name the directory.
        run.metadata =
            _metadata_from_json(_load_json_file(run.work / METADATA_FILE_NAME, options.start_stage));
    }
    // Must follow the download step, whose subtitles or audio it works from.
    run.transcript = stage_transcript(lines, options, config, run.work, stage, cancel_check);
    if (options.transcribe_only) {
        lines.line("[transcribe] 已完成，跳过文章模型和 Markdown");
        return run.work / TRANSCRIPT_TXT_NAME;
    }
    // False only for a start at assemble, which uses the pictures as they are.
    run.take_images = stage <= stage_index("images");
    run.category = options.category;
    return finish_article(terminal_observer(lines), config, std::move(run), cancel_check);
}

fs::path run_local_pipeline(const fs::path& local_path, const ArticleOptions& options, const Config& config,
                            const CancellationCheck& cancel_check) {
    // The path becomes the source id and address of the record, so it is made absolute and its
    // links are resolved: two spellings of one file give the same text.
    const fs::path source = fs::weakly_canonical(fs::absolute(expand_user(local_path)));
    std::error_code error;
    // A directory or other special file is refused along with a missing one, before anything is
    // written.
    if (!fs::is_regular_file(source, error))
        throw ClipwellError("本地视频文件不存在：" + path_to_utf8(source));
    if (options.images && *options.images < 0) throw ClipwellError("--images 不能小于 0。");
    TerminalLines lines(std::cout, platform::stdout_is_terminal());

    ArticleRun run{.output_root = expand_user(path_from_utf8(config.output_dir)),
                   .metadata = local_metadata(source),
                   .image_count = options.images.value_or(config.default_images),
                   .tags = _parse_tags(options.tags),
                   .screenshot_source = source};
    run.work = resolve_output_work_dir(run.output_root, run.metadata, cancel_check);
    if (file_name_of(run.work) == run.metadata.id) {
        run.work = retitle_output_work_dir(run.work, run.output_root, run.metadata.title, run.metadata);
    }
    // The directory has to exist before the metadata is written into it; one left by an earlier
    // run is accepted.
    fs::create_directories(run.work);
    write_metadata_json(run.work, run.metadata);

    // The local file itself is transcribed: no subtitle is looked for and no earlier transcript reused.
    const fs::path transcript_path = transcribe_source(run.work, config,
                                                       {.language = options.language,
                                                        .media_path = source,
                                                        .log_callback = transcription_log(lines),
                                                        .cancel_check = cancel_check});
    if (options.transcribe_only) return transcript_path;
    // With the transcript set, finish_article polishes anew on each local run and does not look at
    // a stored draft.
    run.transcript = trimmed_file_text(transcript_path);
    run.category = options.category;
    return finish_article(terminal_observer(lines), config, std::move(run), cancel_check);
}

}  // namespace clipwell
