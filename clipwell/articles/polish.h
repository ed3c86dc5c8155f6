#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/articles/article.h"
#include "clipwell/articles/chat_client.h"
#include "clipwell/articles/format_plan.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"

// The polish stage: a transcript becomes a verified, formatted article draft. The chat model plans the
// article and then its layout, each in up to POLISH_MAX_ATTEMPTS attempts whose failures are sent back to it;
// the program builds and checks every body itself.
namespace clipwell {

// The model's plans (or layouts) were refused by the checks in every attempt; the message is the last
// refusal, as a single failed check would say it, so the command lines print what they always did.
class ArticlePlansRefused : public ClipwellError {
  public:
    using ClipwellError::ClipwellError;
};

inline constexpr const char* ARTICLE_DRAFT_JSON = "article.draft.json";
inline constexpr const char* ARTICLE_DRAFT_MD = "article.draft.md";

// One request of a polishing run, told before it is sent: its loop ("polish" plans the article, "format" lays
// it out), its attempt (1 to POLISH_MAX_ATTEMPTS) and, from the second attempt on, why the one before was
// refused.
struct PolishAttempt {
    std::string stage = {};
    int attempt = 1;
    std::string refusal = {};
};
using PolishAttemptObserver = std::function<void(const PolishAttempt&)>;

struct PolishRequest {
    std::string transcript = {};          // the content of transcript.txt, trimmed
    std::string video_title = {};         // from the metadata record
    std::filesystem::path work_dir = {};  // created with its parents when missing
    Config config = {};                   // article_model, api_key, text_base_url
    long long image_count = 0;
    std::optional<std::string> category_override = {};
    std::optional<std::vector<std::string>> tags_override = {};
    // Used for both requests when given; otherwise one is made from `config`.
    ChatClient* client = nullptr;
    // Asked before every request and while one waits for its answer.
    CancellationCheck cancel_check = {};
    // Without an observer every refused attempt is printed on standard output: "[polish] 第 2/5
    // 次尝试：{reason}".
    PolishAttemptObserver attempt_observer = {};
};

// Writes article.draft.json and article.draft.md once every check has passed, and returns the article.
Article polish_article(const PolishRequest& request);

// A body with the format plan applied, and the plan's headings in document order.
struct FormattedBody {
    std::string markdown = {};
    std::vector<SectionHeading> headings = {};
};

// The plan's body formatted (without the title line), asked of `client` with the request's model,
// cancellation and observer; bodies of short transcripts come back unchanged, unrequested.
FormattedBody format_article_markdown(const PolishRequest& request, const Article& plan, ChatClient& client);

// The text of article.draft.json.
std::string article_draft_json(const Article& article);

}  // namespace clipwell
