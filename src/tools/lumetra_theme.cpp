// lumetra-theme: the product's library without the window, for theme authors
// and tests. Each subcommand is one function below.
#include "app/core/metrics/metrics.h"
#include "app/platform/clock.h"
#include "app/platform/meta.h"
#include "app/platform/os.h"
#include "tools/check_command.h"
#include "tools/new_command.h"
#include "tools/stream_command.h"
#include "tools/theme_commands.h"
#include "tools/watch_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Command = std::function<int(const std::vector<std::string>& args)>;

struct Subcommand {
    const char* summary;
    Command run;
};

// One sample through a metrics hub, as one line of JSON: the record's fields
// in order, then the hub's source label and the sensor sources behind it.
int run_metrics(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: lumetra-theme metrics\n");
        return 2;
    }
    try {
        lumetra::MetricsHub hub;
        // The first sample probes the sensors and starts nvidia-smi's thread
        // when it is needed; the printed one then finds its reading. Processor
        // load is measured from the hub's first reading to the sample; back to
        // back, that span is too short to mean anything.
        hub.sample();
        hub.local().settle_nvidia();
        hub.sample();
        hub.local().settle_nvidia();
        lumetra::clock().sleep_s(0.25);
        auto line = lumetra::to_json(hub.sample());
        line["source_label"] = hub.source_label();
        line["sensors"] = hub.sensor_names();
        std::printf("%s\n",
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme metrics: %s\n", e.what());
        return 1;
    }
}

const std::map<std::string, Subcommand>& subcommands() {
    static const std::map<std::string, Subcommand> table = {
        {"check",
         {"draw themes over awkward samples and report errors, stretching and time",
          lumetra::tools::run_check}},
        {"list", {"list the themes and their load errors", lumetra::tools::run_list}},
        {"metrics", {"print one metrics sample as JSON", run_metrics}},
        {"new", {"write a starter theme that uses the shipped kit", lumetra::tools::run_new}},
        {"python",
         {"run a Python script in the scripting environment", lumetra::tools::run_python}},
        {"render", {"render one frame of a theme to PNG", lumetra::tools::run_render}},
        {"stream", {"stream a theme to the virtual display", lumetra::tools::run_stream}},
        {"watch",
         {"show a theme in a window (or a PNG) that redraws on every save",
          lumetra::tools::run_watch}},
    };
    return table;
}

int usage(std::FILE* out) {
    std::fprintf(out, "usage: lumetra-theme <command> [options]\n\ncommands:\n");
    for (const auto& [name, cmd] : subcommands())
        std::fprintf(out, "  %-10s %s\n", name.c_str(), cmd.summary);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    lumetra::platform::limit_heap_arenas();
    if (argc < 2) return usage(stderr);
    const std::string name = argv[1];
    if (name == "-h" || name == "--help") return usage(stdout);
    if (name == "--version") {
        std::printf("%s\n", lumetra::APP_VERSION);
        return 0;
    }
    const auto it = subcommands().find(name);
    if (it == subcommands().end()) {
        std::fprintf(stderr, "lumetra-theme: unknown command '%s'\n", name.c_str());
        return usage(stderr);
    }
    return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
