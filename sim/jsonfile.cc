// Reading the JSON files of the simulator, with messages that say where.
#include "jsonfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vrexsim::detail {

// Loads a JSON file and checks a document's member names against a list of allowed ones.
// readJsonFile keeps the whole text in memory, so that the byte offset of a parse failure can be
// turned into a line and a column. The other two work on values already loaded: one returns a path
// or "", the other builds the list for messages.
nlohmann::json readJsonFile(const std::string &path, const std::string &what) {
    // Opening a stream need not set errno; without the reset an older error could be given as the
    // reason.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        throw std::runtime_error("cannot open " + what + " " + path + ": " +
                                 (err ? std::strerror(err) : "unreadable"));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(errno));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        // e.byte counts from 1 and points at the byte where reading stopped.
        std::size_t at = e.byte > 0 ? std::min<std::size_t>(e.byte - 1, text.size()) : 0;
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string msg = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        auto colon = msg.find(": ");
        if (colon != std::string::npos) msg = msg.substr(colon + 2);
        throw std::runtime_error(what + " " + path + ": line " + std::to_string(line) + ", column " +
                                 std::to_string(column) + ": not valid JSON: " + msg);
    }
}

std::string firstUnknownMember(const nlohmann::json &doc, const KnownMembers &known) {
    for (const auto &[path, names] : known) {
        const nlohmann::json *obj = &doc;
        if (!path.empty()) {
            if (!doc.is_object() || !doc.contains(path)) continue;
            obj = &doc[path];
        }
        // A group that is absent or not an object has no members to compare and is passed over.
        if (!obj->is_object()) continue;
        for (const auto &[key, value] : obj->items()) {
            if (!key.empty() && key[0] == '_') continue;
            bool listed = false;
            for (const auto &n : names) listed = listed || n == key;
            if (!listed) return path.empty() ? key : path + "." + key;
        }
    }
    return "";
}

std::string joinNames(const std::vector<std::string> &names) {
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace vrexsim::detail
