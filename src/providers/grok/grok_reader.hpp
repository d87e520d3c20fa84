#pragma once

#include <atomic>
#include <chrono>

#include "providers/mod/read_outcome.hpp"

namespace gw {

// How long one exchange with the Grok CLI waits for each step.
struct GrokLimits {
    // The initialize answer: the first exchange of the program waits longer, for a CLI that
    // starts cold.
    std::chrono::milliseconds initialize_first{30'000};
    std::chrono::milliseconds initialize_later{15'000};
    std::chrono::milliseconds billing{4'000};
    // Stopping: after TERM to the CLI's group, then after the final kill.
    std::chrono::milliseconds term_grace{800};
    std::chrono::milliseconds kill_grace{500};
    // After a failure, for the last of the CLI's standard error to arrive.
    std::chrono::milliseconds stderr_wait{300};
};

// Set by the first exchange of the process that finds the CLI; later ones wait less for it.
std::atomic<bool>& grok_first_read_done();

// Reads Grok's billing through the CLI's agent mode (`grok --no-auto-update agent --no-leader
// stdio`, JSON-RPC over its standard input and output): initialize, then the billing request.
// The CLI and its whole process group are always stopped afterwards; a failure after it started
// leaves one poll.log line with the end of its standard error. Errors: "Grok CLI is not
// installed", "grok: {}" (start or write failure, error answers), "grok timed out
// (initialize)", "grok timed out (billing)", "grok closed before answering", "grok: the
// installed grok does not support the usage exchange" (another program of that name, which
// refused the options without a word of JSON-RPC), "grok: not signed in", "grok: format
// changed, ...".
ReadOutcome grok_billing_read(const GrokLimits& limits = {},
                              std::atomic<bool>& first_read_done = grok_first_read_done());

}  // namespace gw
