#pragma once

// Google Benchmark's own results kept by benchmark, and the summary a benchmark program prints
// at its end: each figure beside the limit measured in the same run, as a ratio. Summary lines
// read "  <label>: <value> <unit>[ (goal ...)]", which scripts/bench.sh gathers over runs.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qv::bench {

// The console's report as usual, and every run kept for the summary.
class Results : public benchmark::ConsoleReporter {
  public:
    Results() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median's aggregate comes last and stands for them all.
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                runs_[key(run)] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Real seconds per iteration of a benchmark named by function and arguments
    // ("BM_FileBatch/50/2"); none when it did not run or failed.
    std::optional<double> seconds(const std::string& name) const {
        const auto it = runs_.find(name);
        if (it == runs_.end() || it->second.iterations == 0)
            return std::nullopt;
        return it->second.real_accumulated_time / static_cast<double>(it->second.iterations);
    }

    // A user counter of that benchmark, as reported (rates per second).
    std::optional<double> counter(const std::string& name, const std::string& counter) const {
        const auto it = runs_.find(name);
        if (it == runs_.end())
            return std::nullopt;
        const auto found = it->second.counters.find(counter);
        if (found == it->second.counters.end())
            return std::nullopt;
        return found->second.value;
    }

  private:
    static std::string key(const Run& run) {
        return run.run_name.function_name +
               (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
    }

    std::map<std::string, Run> runs_;
};

// A goal beside a figure: "<=", "<" or ">=" a bound.
struct Goal {
    const char* op;
    double bound;

    bool met(double value) const {
        const std::string o = op;
        return o == "<=" ? value <= bound : o == "<" ? value < bound : value >= bound;
    }
};

// Prints the summary, one figure a line, under its heading.
class Summary {
  public:
    explicit Summary(const char* what) { std::printf("\n== summary: %s ==\n", what); }

    void figure(const std::string& label, std::optional<double> value, const char* unit,
                std::optional<Goal> goal = std::nullopt) const {
        if (!value) {
            std::printf("  %s: n/a\n", label.c_str());
            return;
        }
        std::printf("  %s: %.4g %s", label.c_str(), *value, unit);
        if (goal)
            std::printf(" (goal %s %g: %s)", goal->op, goal->bound,
                        goal->met(*value) ? "met" : "missed");
        std::printf("\n");
    }

    // figure / limit, where both ran.
    void ratio(const std::string& label, std::optional<double> figure, std::optional<double> limit,
               std::optional<Goal> goal = std::nullopt) const {
        std::optional<double> r;
        if (figure && limit && *limit > 0)
            r = *figure / *limit;
        this->figure(label, r, "x", goal);
    }

    // A figure, its limit and their ratio, on three lines: "<label>", "<label>, <limitName>",
    // "<label> / <limitName>".
    void beside(const std::string& label, std::optional<double> value, const std::string& limitName,
                std::optional<double> limit, const char* unit,
                std::optional<Goal> ratioGoal = std::nullopt) const {
        figure(label, value, unit);
        figure(label + ", " + limitName, limit, unit);
        ratio(label + " / " + limitName, value, limit, ratioGoal);
    }
};

// "64 KiB", "16 MiB": a size for a label.
inline std::string sizeLabel(std::int64_t bytes) {
    return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
                              : std::to_string(bytes >> 10) + " KiB";
}

// Scales a value that may be absent.
inline std::optional<double> scaled(std::optional<double> value, double factor) {
    if (!value)
        return std::nullopt;
    return *value * factor;
}

// Runs the benchmarks that the command line selects, then prints their summary; the
// program's exit status.
inline int runAndSummarise(int argc, char** argv, void (*summarise)(const Results&)) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    summarise(results);
    return 0;
}

}  // namespace qv::bench
