/*
 * Parses the command line, registers the theme benchmarks by hand, then runs them with those
 * registered during static initialisation.
 */
#include <benchmark/benchmark.h>

void register_theme_benchmarks();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_theme_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
