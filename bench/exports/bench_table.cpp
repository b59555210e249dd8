#include "exports/bench_table.h"

#include <algorithm>
#include <cstdio>

namespace klv::bench {

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

std::string Microseconds(double us) {
    char text[32];
    std::snprintf(text, sizeof text, us >= 100 ? "%.0f µs" : "%.1f µs", us);
    return text;
}

void Row(const std::string& benchmark, const std::string& item, const std::string& measured,
         const std::string& against, const std::string& ratio, const std::string& own) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", benchmark.c_str(), item.c_str(),
                measured.c_str(), against.c_str(), ratio.c_str(), own.c_str());
}

std::string Ratio(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

std::string RatioWithSpread(const std::vector<double>& ratios) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f]", Quantile(ratios, 0.5),
                  Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return text;
}

}  // namespace klv::bench
