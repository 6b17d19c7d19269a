#include "host/Startup.h"

#include <cstdio>
#include <cstdlib>

#include "core/Settings.h"
#include "host/HeadlessRun.h"
#include "platform/ComputerName.h"
#include "platform/Thread.h"

namespace qv {

int RunQuilvane(int argc, char** argv) {
    Settings settings;
    try {
        settings = LoadSettingsFile(SettingsFilePath());
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    settings.ComputerName = GetComputerName();
    return RunHeadless(settings);
}

}  // namespace qv
