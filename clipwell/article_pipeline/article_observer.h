#pragma once

#include <functional>
#include <string>

#include "clipwell/articles/chat_client.h"

// What the stages after the transcript tell while they work: lines for a log, the model's waiting, and where
// they are, for a progress label. Every member may be empty.
namespace clipwell {

enum class ArticleStep { plan, format, image, assemble };

struct ArticleStepProgress {
    ArticleStep step = ArticleStep::plan;
    long long number = 0;  // plan, format: the attempt; image: the image's number; assemble: 0
    long long count = 0;   // plan, format: the most attempts; image: the number of images; assemble: 0
};

struct ArticleObserver {
    std::function<void(const std::string& line)> line = {};  // a line that stays: "[polish] …"
    ChatWaitObserver waiting = {};
    std::function<void(const ArticleStepProgress& progress)> step = {};
};

}  // namespace clipwell
