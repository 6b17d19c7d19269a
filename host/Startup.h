// Program start-up: settings, run-mode choice, the main loop.
#pragma once

namespace qv {

int RunQuilvane(int argc, char** argv);

}  // namespace qv
