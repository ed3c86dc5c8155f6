#pragma once

#include <string>
#include <vector>

#include "download_collection/clients.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/json_io.h"

namespace clipwell::fuzz {

// Serves the given answer texts in order, one per request, as the API would; read as the client reads a
// body (a body that is no JSON fails the request, which the client reports as a ReelnoteError).
class ScriptedAnswers {
  public:
    explicit ScriptedAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {}

    download_collection::RequestFunction function() {
        return [this](const std::string&, const reelnote::Json&) {
            if (next_ >= answers_.size()) throw reelnote::ReelnoteError("no more answers");
            try {
                return reelnote::parse_json_limited(answers_[next_++]);
            } catch (const reelnote::Json::parse_error& error) {
                throw reelnote::ReelnoteError(error.what());
            }
        };
    }

  private:
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

}  // namespace clipwell::fuzz
