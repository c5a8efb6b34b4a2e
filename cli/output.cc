// Tables, sizes, colour and messages for uldar.
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace uldar {

// Writes text to the two standard streams: tables and titles to standard output, failures and
// notes to standard error. Colour is decided per stream, so redirected output carries no escape
// codes while errors on a terminal stay red. A table collects its rows and prints them at the end,
// since column widths depend on all of them.
bool colourOn(int fd) {
    const char *no = getenv("NO_COLOR");
    return isatty(fd) && !(no && *no);
}

std::string humanSize(uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = double(bytes);
    int unit = -1;
    // The size is at least 1024 here, so the loop runs at least once and unit is never -1 when it
    // indexes kUnits: 1572864 becomes 1536, then 1.5 with unit 1, giving "1.5 MiB".
    while (v >= 1024 && unit < 5) {
        v /= 1024;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
    return text;
}

std::string orDash(const char *text) { return text && *text ? text : "-"; }
nlohmann::json orNull(const char *text) { return text ? nlohmann::json(text) : nlohmann::json(nullptr); }

void fail(const std::string &text) {
    bool c = colourOn(STDERR_FILENO);
    fprintf(stderr, "%suldar: %s%s\n", c ? "\033[31m" : "", text.c_str(), c ? "\033[0m" : "");
}

void note(const std::string &text) { fprintf(stderr, "%s\n", text.c_str()); }

Table::Table(std::vector<std::string> headings, std::vector<bool> numeric)
    : headings_(std::move(headings)), numeric_(std::move(numeric)) {
    // Columns without a flag count as text, so print() can index numeric_ for every heading.
    numeric_.resize(headings_.size(), false);
}

void Table::add(std::vector<std::string> row) {
    // Short rows gain empty cells and longer ones lose the surplus, which keeps r[i] in range in
    // print().
    row.resize(headings_.size());
    rows_.push_back(std::move(row));
}

void Table::print() const {
    if (rows_.empty()) {
        printf("  (none)\n");
        return;
    }
    std::vector<size_t> width(headings_.size());
    for (size_t i = 0; i < headings_.size(); i++) {
        width[i] = headings_[i].size();
        for (const auto &r : rows_) width[i] = std::max(width[i], r[i].size());
    }
    bool c = colourOn(STDOUT_FILENO);
    auto line = [&](const std::vector<std::string> &cells, bool head) {
        std::string out = "  ";
        for (size_t i = 0; i < cells.size(); i++) {
            std::string pad(width[i] - cells[i].size(), ' ');
            bool last = i + 1 == cells.size();
            out += numeric_[i] ? pad + cells[i] : cells[i] + (last ? "" : pad);
            if (!last) out += "  ";
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        // Added after padding and trimming, so the escape codes never count towards a width.
        if (head && c) out = "\033[1m" + out + "\033[0m";
        printf("%s\n", out.c_str());
    };
    line(headings_, true);
    for (const auto &r : rows_) line(r, false);
}

void heading(const std::string &text) {
    bool c = colourOn(STDOUT_FILENO);
    printf("%s%s%s\n", c ? "\033[1m" : "", text.c_str(), c ? "\033[0m" : "");
}

}  // namespace uldar
