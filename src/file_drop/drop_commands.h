#pragma once

#include "file_drop/drops.h"
#include "framework/ipc.h"

namespace qorv {

// Page command read_dropped_file ("id", "catalog"): answers the offered file's bytes as a raw
// byte answer, or rejects with a plain text. The id and the offer's age are checked at once; the
// file is read on the blocking pool.
void read_dropped_file(Drops& drops, const framework::Invocation& call);

// Page command next_project_file (no arguments): answers null, or the offer or refusal of the
// oldest handed-over project file. Never blocks: answered at once.
void answer_next_project_file(Drops& drops, const framework::Invocation& call);

}  // namespace qorv
