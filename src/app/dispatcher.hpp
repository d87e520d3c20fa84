#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace gw {

class Reply;

// The single handler of the pages' calls; fits `CommandHandler`. Answers false for a name that
// is not exactly one of the table's (the bridge answers its own "not found"); otherwise reads
// the arguments in the table's order and answers through `reply` exactly once: at once for an
// immediate command (run on the main thread), from a task of its own for a spawning one. A body
// that returns without answering answers null; one that throws answers an error text.
bool dispatch_command(const std::string& name, const nlohmann::json& args,
                      std::shared_ptr<Reply> reply);

}  // namespace gw
