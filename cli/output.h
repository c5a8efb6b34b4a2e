// How uldar writes: aligned tables with sizes in human units on standard
// output, messages on standard error, colour only on a terminal that has not
// asked for none (NO_COLOR), and one JSON document for scripts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace uldar {

// Exit statuses: 0 success, 1 a failure (its text on standard error), 2 a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Colour is for people: a terminal on that stream, and NO_COLOR unset or empty.
bool colourOn(int fd);

// "1.5 GiB": binary units with one decimal, plain bytes below 1 KiB.
std::string humanSize(uint64_t bytes);

// A text that may be null, as shown in a table ("-") and as written in JSON (null).
std::string orDash(const char *text);
nlohmann::json orNull(const char *text);

// A failure line on standard error ("uldar: <text>"), red on a terminal.
void fail(const std::string &text);
// A progress or information line on standard error.
void note(const std::string &text);

// An aligned table: columns are left-aligned unless marked numeric.
class Table {
public:
    Table(std::vector<std::string> headings, std::vector<bool> numeric = {});
    void add(std::vector<std::string> row);
    bool empty() const { return rows_.empty(); }
    // Writes the table to standard output; an empty one as "(none)".
    void print() const;

private:
    std::vector<std::string> headings_;
    std::vector<bool> numeric_;
    std::vector<std::vector<std::string>> rows_;
};

// A title line above a table, bold on a terminal.
void heading(const std::string &text);

}  // namespace uldar
