#pragma once

#include <string>
#include <vector>

#include "clipwell/collection/clients.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"

namespace clipwell::fuzz {

// Serves the given answer texts in order, one per request, as the API would; read as the client reads a
// body (a body that is no JSON fails the request, which the client reports as a ClipwellError).
class ScriptedAnswers {
  public:
    explicit ScriptedAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {}

    clipwell::collection::RequestFunction function() {
        return [this](const std::string&, const clipwell::Json&) {
            if (next_ >= answers_.size()) throw clipwell::ClipwellError("no more answers");
            try {
                return clipwell::parse_json_limited(answers_[next_++]);
            } catch (const clipwell::Json::parse_error& error) {
                throw clipwell::ClipwellError(error.what());
            }
        };
    }

  private:
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

}  // namespace clipwell::fuzz
