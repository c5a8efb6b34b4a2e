// Paging, filtering and attribute selection shared by every get-iter API.
//
// A listing is ordered by its record keys; a next-tag names the API and the
// key of the last record handed out, so the next page starts after that key
// even when records were added or removed in between.
#include "cluster/iter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <strings.h>

#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Turns a Listing into one page of a get-iter reply. Rows are sorted by key first, because
// answerPage finds its range by binary search; it then renders rows one at a time, drops those the
// query rejects, prunes the rest to the desired attributes and writes a tag if another match
// follows. Rendering is left this late so that rows outside the scanned range cost nothing. With a
// memo on the call, the sorted listing is kept and shared by later calls to the same API.
constexpr char kHex[] = "0123456789abcdef";

std::string encodeTag(const std::string &api, const std::string &key) {
    // Hex keeps the tag plain text whatever bytes the key holds: API "a" with key "b" gives
    // "610a62", the 0a being the newline between them.
    std::string plain = api + '\n' + key, out;
    out.reserve(plain.size() * 2);
    // The unsigned type matters: a negative char would index outside kHex.
    for (unsigned char c : plain) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key a tag carries, when the tag is well formed and was made for this API.
std::string decodeTag(const std::string &api, const std::string &tag) {
    std::string plain;
    // An odd length is refused before the loop, which reads digits in pairs and would otherwise
    // run past the last one.
    bool ok = tag.size() % 2 == 0;
    for (std::size_t i = 0; ok && i < tag.size(); i += 2) {
        int hi = hexDigit(tag[i]), lo = hexDigit(tag[i + 1]);
        ok = hi >= 0 && lo >= 0;
        plain += static_cast<char>(hi * 16 + lo);
    }
    // The newline belongs to the prefix, so an API whose name merely begins another's cannot
    // accept that one's tag.
    std::string prefix = api + '\n';
    if (!ok || plain.compare(0, prefix.size(), prefix) != 0) fail(kErrInvalidInput, "Invalid value specified for \"tag\"");
    return plain.substr(prefix.size());
}

int maxRecords(pugi::xml_node api) {
    auto text = param(api, "max-records");
    if (!text) return kDefaultMaxRecords;
    int n = 0;
    // from_chars takes no blanks or plus sign and reports overflow; with the end test, "50x", ""
    // and "0" are all refused.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size() || n <= 0)
        fail(kErrInvalidInput, "Invalid value specified for \"max-records\"");
    return n;
}

// The marker is not counted as a child, so an element holding nothing else is treated as a leaf.
bool isMarker(pugi::xml_node n) { return strcasecmp(n.name(), "_haschild") == 0; }

bool hasElementChildren(pugi::xml_node n) {
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element && !isMarker(c)) return true;
    return false;
}

bool globMatch(const char *p, const char *s) {
    const char *star = nullptr, *resume = nullptr;
    while (*s) {
        if (*p == '*') {
            // Only the latest star is remembered. On a mismatch it takes in one more character and
            // matching resumes after it: "*ab" on "aab" fails at the second "a", restarts there
            // and succeeds.
            star = p++;
            resume = s;
        } else if (*p == *s) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

bool matchesQuery(pugi::xml_node rec, pugi::xml_node query) {
    for (pugi::xml_node q : query.children()) {
        if (q.type() != pugi::node_element) continue;
        bool found = false;
        // One matching sibling is enough, so a query on a repeated element asks whether any of
        // them fits, while all elements of the query must be met.
        for (pugi::xml_node r = rec.child(q.name()); r && !found; r = r.next_sibling(q.name()))
            found = hasElementChildren(q) ? matchesQuery(r, q) : matchValue(q.text().get(), r.text().get());
        if (!found) return false;
    }
    return true;
}

// Drops the record children that the desired element does not list; a listed
// child that itself lists names is narrowed the same way.
void prune(pugi::xml_node rec, pugi::xml_node desired, const std::vector<const char *> &always) {
    // A desired element that names no children keeps the whole subtree.
    if (!hasElementChildren(desired)) return;
    for (pugi::xml_node r = rec.first_child(); r;) {
        // The sibling is fetched first, since a removed node no longer leads to it.
        pugi::xml_node next = r.next_sibling();
        if (r.type() == pugi::node_element) {
            pugi::xml_node d = desired.child(r.name());
            bool keep = d || std::any_of(always.begin(), always.end(),
                                         [&](const char *a) { return std::strcmp(a, r.name()) == 0; });
            if (!keep)
                rec.remove_child(r);
            else if (d)
                prune(r, d, {});
        }
        r = next;
    }
}

// The request's "query" or "desired-attributes" body, which must be named
// after the record type.
pugi::xml_node bodyOf(pugi::xml_node api, const char *wrapper, const char *record) {
    pugi::xml_node w = api.child(wrapper);
    if (!w) return {};
    // A wrapper without an element inside gives an empty node, which callers treat as no filter at
    // all.
    pugi::xml_node body = w.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    if (body && std::strcmp(body.name(), record) != 0)
        fail(kErrInvalidInput, std::string("Invalid element \"") + body.name() + "\" in \"" + wrapper +
                                   "\", expected \"" + record + "\"");
    return body;
}

// When the query only names the key exactly, the text it gives.
const char *exactKeyQuery(pugi::xml_node query, const std::vector<const char *> &keyPath) {
    if (!query || keyPath.empty()) return nullptr;
    pugi::xml_node n = query;
    for (const char *step : keyPath) {
        pugi::xml_node only;
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            // Each level must hold the next step of the key path and nothing else; a second
            // element adds a condition that the key alone cannot answer.
            if (only || std::strcmp(c.name(), step) != 0) return nullptr;
            only = c;
        }
        if (!only) return nullptr;
        n = only;
    }
    if (hasElementChildren(n)) return nullptr;
    const char *text = n.text().get();
    // These characters have a meaning in matchValue, so such a text may fit several keys. Null
    // merely leads to the full scan.
    return std::strpbrk(text, "*!|") ? nullptr : text;
}

}  // namespace

bool matchValue(const std::string &pattern, const std::string &value) {
    std::size_t start = 0;
    while (true) {
        std::size_t bar = pattern.find('|', start);
        std::string alt = pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        bool negate = !alt.empty() && alt[0] == '!';
        if (negate) alt.erase(0, 1);
        // Alternatives are joined by "or", each with its own negation: "!a|b" accepts "b" and "c"
        // but not "a".
        if (globMatch(alt.c_str(), value.c_str()) != negate) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

void Listing::add(std::string key, const nlohmann::json *obj, const nlohmann::json *owner) {
    // The row's key is only a view of the string stored in keys, so that container must not move
    // its strings as it grows.
    rows.push_back({keys.emplace_back(std::move(key)), obj, owner});
}

void Listing::addAll(const nlohmann::json &array, const char *keyField) {
    rows.reserve(rows.size() + array.size());
    for (const auto &o : array) {
        if (!o.is_object()) continue;
        const nlohmann::json *k = member(o, keyField);
        // A string key is viewed directly in the model; a missing or other value has no such text
        // to view, so add stores one. The listing must not outlive the array.
        if (k && k->is_string())
            rows.push_back({k->get_ref<const std::string &>(), &o});
        else
            add(str(o, keyField), &o);
    }
}

namespace {

bool byKey(const Row &a, const Row &b) { return a.key < b.key; }

void sortRows(Listing &listing) {
    auto &rows = listing.rows;
    // The stable sort leaves rows with equal keys in model order, so the order is the same for
    // each page.
    if (!std::is_sorted(rows.begin(), rows.end(), byKey)) std::stable_sort(rows.begin(), rows.end(), byKey);
}

// One page of a sorted listing: a search for where the tag left off, then
// only the records of this page (and, with a query, those it passes over).
void answerPage(Call &call, const Listing &listing) {
    const std::string api = call.api.name();
    const int max = maxRecords(call.api);
    pugi::xml_node query = bodyOf(call.api, "query", listing.record);
    pugi::xml_node desired = bodyOf(call.api, "desired-attributes", listing.record);
    auto tag = param(call.api, "tag");
    std::string after = tag && !tag->empty() ? decodeTag(api, *tag) : std::string();

    const auto &rows = listing.rows;
    auto first = rows.begin(), last = rows.end();
    // An exact key narrows the scan to its equal range; the query is still checked on those rows,
    // and the tag search below stays inside the range.
    if (const char *key = exactKeyQuery(query, listing.keyPath)) {
        Row probe{std::string_view(key), nullptr};
        std::tie(first, last) = std::equal_range(rows.begin(), rows.end(), probe, byKey);
    }
    if (tag && !tag->empty()) {
        Row probe{std::string_view(after), nullptr};
        first = std::upper_bound(first, last, probe, byKey);
    }

    pugi::xml_node list = call.results.append_child("attributes-list");
    pugi::xml_document scratch;
    int count = 0;
    bool more = false;
    std::string lastKey;
    for (auto it = first; it != last; ++it) {
        // The page is full, and the loop goes on only to learn whether another record matches. It
        // renders into scratch to leave the reply alone: with max 2 and rows a, b, c, finding c
        // sets more, and the tag carries b.
        if (count == max) {
            scratch.reset();
            pugi::xml_node rec = scratch.append_child(listing.record);
            listing.render(*it, rec);
            if (!query || matchesQuery(rec, query)) {
                more = true;
                break;
            }
            continue;
        }
        pugi::xml_node rec = list.append_child(listing.record);
        listing.render(*it, rec);
        // The query is tested before pruning, as it may name a child that the desired attributes
        // leave out.
        if (query && !matchesQuery(rec, query)) {
            list.remove_child(rec);
            continue;
        }
        if (desired) prune(rec, desired, listing.always);
        ++count;
        lastKey.assign(it->key);
    }
    // An empty page has no attributes-list, but still reports num-records 0.
    if (count == 0) call.results.remove_child(list);
    if (more) addText(call.results, "next-tag", encodeTag(api, lastKey));
    addInt(call.results, "num-records", count);
}

}  // namespace

void answerGetIter(Call &call, Listing listing) {
    sortRows(listing);
    answerPage(call, listing);
}

void answerGetIter(Call &call, const std::function<Listing()> &build) {
    if (!call.memo) return answerGetIter(call, build());
    // The key holds only the API name, so a builder must not depend on anything else in the
    // request.
    const std::string key = std::string("get-iter listing\n") + call.api.name();
    auto found = call.memo->entries.find(key);
    if (found == call.memo->entries.end()) {
        // The stored rows still point into the model, so a memo entry must not be used after the
        // model changes.
        auto made = std::make_shared<Listing>(build());
        sortRows(*made);
        found = call.memo->entries.emplace(key, std::move(made)).first;
    }
    answerPage(call, *std::static_pointer_cast<const Listing>(found->second));
}

}  // namespace vrexsim::cluster
