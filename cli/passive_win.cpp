// Passive results on Windows: not there yet (libcurl and the engines'
// command files are the Linux host's). A site run that asks for them is
// refused before it starts; one without them runs as everywhere.
#include "passive.h"

namespace st::cli {

PassiveSender::PassiveSender(PassiveOptions options, std::function<void(const std::string&)> say)
    : options_(std::move(options)), say_(std::move(say)) {}

PassiveSender::~PassiveSender() = default;

std::vector<std::string> PassiveSender::start(const SiteFile&) {
    return {
        "passive results are not available on Windows yet: run the site from a Linux host, see docs/distributed.md"};
}

void PassiveSender::submit(const DeviceResult&) {}

bool PassiveSender::finish(std::chrono::steady_clock::time_point) { return true; }

}  // namespace st::cli
