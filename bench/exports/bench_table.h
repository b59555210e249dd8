// What the export benchmark measures with and prints: quantiles, the times of a scenario's rounds,
// the table's cells, and the child process each round runs in.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace klv::bench {

// The q-quantile (0 <= q <= 1), interpolated between neighbours.
double Quantile(std::vector<double> values, double q);
double Median(const std::vector<double>& values);

// All turns of all rounds of a scenario: each contender's microseconds, turn by turn.
struct Result {
    std::vector<std::vector<double>> microseconds;  // per contender
    std::vector<int> statuses;                      // the first nonzero status of each, if any
    std::vector<double> roundMedians;               // the first contender's, round by round
    long childExit = 0;

    bool failed() const {
        return childExit != 0 || std::any_of(statuses.begin(), statuses.end(),
                                             [](int status) { return status != 0; });
    }
    int turns() const {
        return microseconds.empty() ? 0 : static_cast<int>(microseconds[0].size());
    }
    double Median(std::size_t contender) const { return Quantile(microseconds[contender], 0.5); }
    // Per turn, contender a's time over contender b's.
    std::vector<double> Ratios(std::size_t a, std::size_t b) const {
        std::vector<double> ratios;
        for (std::size_t t = 0; t < microseconds[a].size(); ++t) {
            ratios.push_back(microseconds[a][t] / microseconds[b][t]);
        }
        return ratios;
    }
    // Per turn, contender a's time less contender b's.
    std::vector<double> Differences(std::size_t a, std::size_t b) const {
        std::vector<double> differences;
        for (std::size_t t = 0; t < microseconds[a].size(); ++t) {
            differences.push_back(microseconds[a][t] - microseconds[b][t]);
        }
        return differences;
    }
};

std::string Microseconds(double us);
std::string Ratio(double ratio);
// The median of per-turn ratios and, in brackets, their middle half.
std::string RatioWithSpread(const std::vector<double>& ratios);
// One row of the table, six cells.
void Row(const std::string& benchmark, const std::string& item, const std::string& measured,
         const std::string& against, const std::string& ratio, const std::string& own = "");

// A process, ended and closed when it goes.
class ChildProcess {
  public:
    explicit ChildProcess(std::wstring commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info_) != 0;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!started_) return;
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    // The exit code, or -1 when the process did not start or ended abnormally.
    long Wait() {
        if (!started_) return -1;
        WaitForSingleObject(info_.hProcess, INFINITE);
        DWORD code = 0;
        if (!GetExitCodeProcess(info_.hProcess, &code)) return -1;
        return static_cast<long>(code);
    }

  private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

}  // namespace klv::bench
